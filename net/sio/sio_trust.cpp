#include "net/sio/sio_trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

namespace sio
{

namespace
{

std::string env_value(char const* name)
{
    char const* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The first queued error as text; a system error (a missing file) reads as
// the system's message for it.
std::string take_error()
{
    unsigned long const e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return "unknown error";
    if (ERR_SYSTEM_ERROR(e))
        return std::strerror(ERR_GET_REASON(e));
    char const* reason = ERR_reason_error_string(e);
    return reason ? reason : "error " + std::to_string(e);
}

} // namespace

trust_paths trust_paths_from_environment()
{
    return {env_value("SSL_CERT_FILE"), env_value("SSL_CERT_DIR")};
}

trust_result add_trusted_authorities(SSL_CTX* ctx, trust_paths const& paths, bool system_store)
{
    trust_result out;
    ERR_clear_error();
    if (system_store)
    {
        // OpenSSL's own default paths give way to the variables when they
        // are set, so the system store is named by its fixed locations. A
        // system without one simply trusts less.
        SSL_CTX_load_verify_locations(ctx, X509_get_default_cert_file(), nullptr);
        SSL_CTX_load_verify_locations(ctx, nullptr, X509_get_default_cert_dir());
        ERR_clear_error();
    }
    if (!paths.file.empty())
    {
        if (SSL_CTX_load_verify_locations(ctx, paths.file.c_str(), nullptr) == 1)
            out.extra_loaded = true;
        else
        {
            out.file_failed = true;
            out.file_error = take_error();
        }
    }
    if (!paths.dir.empty())
    {
        if (SSL_CTX_load_verify_locations(ctx, nullptr, paths.dir.c_str()) == 1)
            out.extra_loaded = true;
        else
        {
            out.dir_failed = true;
            out.dir_error = take_error();
        }
    }
    ERR_clear_error();
    return out;
}

} // namespace sio
