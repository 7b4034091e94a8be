// TLS set-up of the socket.io client's connections (internal).
#pragma once

#include <asio/ssl.hpp>

#include <memory>
#include <string>

namespace sio::detail
{

struct tls_choice
{
    std::shared_ptr<asio::ssl::context> context;
    bool verifying = false; // the server certificate and name are checked
};

// Makes the TLS context for one connection attempt, reading "SSL_CERT_FILE"
// and "SSL_CERT_DIR" each time. secure_form: the URL took the "wss://" form,
// which always verifies (default trust store plus those variables); the
// "ws://" form verifies only when one of the variables loads. Failures write
// their fixed message to the standard error stream and go on.
tls_choice make_tls_context(bool secure_form);

// Per-connection settings on the TLS object: the name or address check when
// verifying, and no IP literal as the server name.
void prepare_tls_stream(SSL* ssl, std::string const& host, bool verifying);

// Why the server's certificate was refused ("hostname mismatch", "certificate
// has expired", "self-signed certificate", ...); empty when it was not.
std::string tls_verify_failure(SSL const* ssl);

} // namespace sio::detail
