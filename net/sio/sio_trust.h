// The certificate authorities this program's TLS connections trust: the
// system store plus the authorities named by "SSL_CERT_FILE" (a PEM file) and
// "SSL_CERT_DIR" (an OpenSSL hashed-name folder). The socket.io client and the
// room service's HTTP requests both load them through here.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace sio
{

struct trust_paths
{
    std::string file; // PEM file of authorities; empty: none
    std::string dir;  // hashed-name folder of authorities; empty: none

    bool operator==(trust_paths const& o) const { return file == o.file && dir == o.dir; }
};

// "SSL_CERT_FILE" and "SSL_CERT_DIR" as they are now (unset reads empty).
// The environment is read here only, by the code that starts a connection,
// so tests hand their paths to the functions below instead of setting it.
trust_paths trust_paths_from_environment();

struct trust_result
{
    // Each step that was tried and failed, with OpenSSL's reason.
    bool file_failed = false, dir_failed = false;
    std::string file_error, dir_error;
    // The file or the folder added authorities.
    bool extra_loaded = false;
};

// Adds to the context's verify store, in this order: the system store
// (OpenSSL's default file and folder, whatever the variables say) when
// system_store, then paths.file, then paths.dir. Empty paths are skipped; a
// failed step leaves the others in place. OpenSSL's error queue is left
// empty.
trust_result add_trusted_authorities(SSL_CTX* ctx, trust_paths const& paths, bool system_store);

} // namespace sio
