// TLS set-up of the socket.io client's connections (internal).
#pragma once

#include "net/sio/sio_trust.h"

#include <asio/ssl.hpp>

#include <memory>
#include <string>

namespace sio::detail
{

struct tls_choice
{
    std::shared_ptr<asio::ssl::context> context;
    bool verifying = false; // the server certificate and name are checked
    bool complete = true;   // every set-up step succeeded
};

// Makes a TLS context. secure_form: the URL took the "wss://" form, which
// always verifies (system store plus the given authorities); the "ws://"
// form verifies only when trust.file or trust.dir loads. Failures write
// their fixed message to the standard error stream and go on.
tls_choice make_tls_context(bool secure_form, trust_paths const& trust);

// The TLS context for one connection attempt, whose caller reads the trust
// paths from the environment at each attempt. Loading the trust store costs
// far more than a handshake and reconnect attempts come every second or so,
// so a context is made once per URL form and shared for as long as the paths
// and the file named (path, size, modification time) stay the same. A
// context whose set-up failed in a step is never reused: the next attempt
// tries again (a missing file may appear) and writes its message again.
tls_choice shared_tls_context(bool secure_form, trust_paths const& trust);

// Per-connection settings on the TLS object: the name or address check when
// verifying, and no IP literal as the server name.
void prepare_tls_stream(SSL* ssl, std::string const& host, bool verifying);

// Why the server's certificate was refused ("hostname mismatch", "certificate
// has expired", "self-signed certificate", ...); empty when it was not.
std::string tls_verify_failure(SSL const* ssl);

} // namespace sio::detail
