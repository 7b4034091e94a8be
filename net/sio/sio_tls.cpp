#include "net/sio/sio_tls.h"

#include "net/sio/sio_packet.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>

#include <iostream>
#include <mutex>
#include <tuple>

namespace sio::detail
{

namespace
{

// Runs just before the ClientHello is built, after the websocket layer has set
// the server name from the URL's host: an IP literal is not a valid server
// name, so it is taken out again.
void drop_ip_server_name(SSL const* ssl, int where, int /*ret*/)
{
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    auto* s = const_cast<SSL*>(ssl);
    char const* name = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
    if (name && is_ip_literal(name))
        SSL_set_tlsext_host_name(s, nullptr);
}

} // namespace

tls_choice make_tls_context(bool secure_form, trust_paths const& trust)
{
    tls_choice out;
    out.context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    auto& ctx = *out.context;

    asio::error_code ec;
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1,
                    ec);
    if (ec)
    {
        std::cerr << "Init tls failed,reason:" << ec.message() << std::endl;
        out.complete = false;
    }

    trust_result const added = add_trusted_authorities(ctx.native_handle(), trust, secure_form);
    if (added.file_failed)
    {
        std::cerr << "TLS load_verify_file failed,reason:" << added.file_error << std::endl;
        out.complete = false;
    }
    if (added.dir_failed)
    {
        std::cerr << "TLS add_verify_path failed,reason:" << added.dir_error << std::endl;
        out.complete = false;
    }
    out.verifying = secure_form || added.extra_loaded;
    ec.clear();
    ctx.set_verify_mode(out.verifying ? asio::ssl::verify_peer : asio::ssl::verify_none, ec);
    if (ec)
    {
        std::cerr << "TLS set_verify_mode failed,reason:" << ec.message() << std::endl;
        out.complete = false;
    }
    return out;
}

namespace
{

// What a cached context was made from. The file's identity is part of it, so
// a certificate file rewritten in place is read again as before.
struct trust_key
{
    std::string file, dir;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long long mtime_ns = -1;

    bool operator==(trust_key const& o) const
    {
        return std::tie(file, dir, device, inode, size, mtime_ns) ==
               std::tie(o.file, o.dir, o.device, o.inode, o.size, o.mtime_ns);
    }
};

trust_key make_trust_key(trust_paths const& trust)
{
    trust_key k;
    k.file = trust.file;
    k.dir = trust.dir;
    struct stat st{};
    if (!k.file.empty() && ::stat(k.file.c_str(), &st) == 0)
    {
        k.device = st.st_dev;
        k.inode = st.st_ino;
        k.size = st.st_size;
        k.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return k;
}

struct cached_context
{
    bool valid = false;
    trust_key key;
    tls_choice choice;
};

} // namespace

tls_choice shared_tls_context(bool secure_form, trust_paths const& trust)
{
    // One slot per URL form, shared by every client of the process. Kept for
    // the process's life on purpose: released at exit it could outlive
    // OpenSSL's own clean-up.
    static std::mutex* const lock = new std::mutex;
    static cached_context* const slots = new cached_context[2];

    trust_key key = make_trust_key(trust);
    auto& slot = slots[secure_form ? 1 : 0];
    {
        std::lock_guard<std::mutex> g(*lock);
        if (slot.valid && slot.key == key)
            return slot.choice;
    }

    tls_choice made = make_tls_context(secure_form, trust);
    std::lock_guard<std::mutex> g(*lock);
    if (made.complete)
    {
        slot.valid = true;
        slot.key = std::move(key);
        slot.choice = made;
    }
    else
        slot.valid = false;
    return made;
}

void prepare_tls_stream(SSL* ssl, std::string const& host, bool verifying)
{
    if (!ssl)
        return;
    SSL_set_info_callback(ssl, &drop_ip_server_name);
    if (!verifying)
        return;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    if (is_ip_literal(bare))
        X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str());
    else
    {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, bare.c_str(), 0);
    }
}

std::string tls_verify_failure(SSL const* ssl)
{
    if (!ssl)
        return {};
    long const result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK)
        return {};
    return X509_verify_cert_error_string(result);
}

} // namespace sio::detail
