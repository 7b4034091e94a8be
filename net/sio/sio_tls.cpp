#include "net/sio/sio_tls.h"

#include "net/sio/sio_packet.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <iostream>

namespace sio::detail
{

namespace
{

std::string env_value(char const* name)
{
    char const* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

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

tls_choice make_tls_context(bool secure_form)
{
    tls_choice out;
    out.context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    auto& ctx = *out.context;

    asio::error_code ec;
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1,
                    ec);
    if (ec)
        std::cerr << "Init tls failed,reason:" << ec.message() << std::endl;

    bool loaded = false;
    if (secure_form)
    {
        // OpenSSL's own defaults are replaced by the variables when they are
        // set, so the system store is loaded by its fixed locations here and
        // the variables are added on top below.
        SSL_CTX* native = ctx.native_handle();
        SSL_CTX_load_verify_locations(native, X509_get_default_cert_file(), nullptr);
        SSL_CTX_load_verify_locations(native, nullptr, X509_get_default_cert_dir());
        ERR_clear_error();
    }

    std::string const certFile = env_value("SSL_CERT_FILE");
    if (!certFile.empty())
    {
        ec.clear();
        ctx.load_verify_file(certFile, ec);
        if (ec)
        {
            std::cerr << "TLS load_verify_file failed,reason:" << ec.message() << std::endl;
            ERR_clear_error();
        }
        else
            loaded = true;
    }

    std::string const certDir = env_value("SSL_CERT_DIR");
    if (!certDir.empty())
    {
        ec.clear();
        ctx.add_verify_path(certDir, ec);
        if (ec)
        {
            std::cerr << "TLS add_verify_path failed,reason:" << ec.message() << std::endl;
            ERR_clear_error();
        }
        else
            loaded = true;
    }

    out.verifying = secure_form || loaded;
    ec.clear();
    ctx.set_verify_mode(out.verifying ? asio::ssl::verify_peer : asio::ssl::verify_none, ec);
    if (ec)
        std::cerr << "TLS set_verify_mode failed,reason:" << ec.message() << std::endl;
    return out;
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
