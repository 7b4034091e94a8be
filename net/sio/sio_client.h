// A small socket.io client: Engine.IO 4 over a TLS websocket only, Socket.IO 5
// packets, no acknowledgements.
//
// Every connection is made over TLS, whatever the URL's scheme; the scheme
// only picks the "ws://" form (http, ws) or the "wss://" form (anything else)
// of the websocket URL. The wss form always verifies the server certificate
// (default trust store plus "SSL_CERT_FILE" / "SSL_CERT_DIR") and its host
// name or address. The ws form verifies only when one of those variables
// loads authorities, and then checks the host name too.
//
// Each client runs one network thread (from connect until close); every
// listener and event handler runs on it. A listener or handler that throws is
// caught and logged.
#pragma once

#include "net/sio/sio_message.h"
#include "net/sio/sio_socket.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sio
{

class client
{
public:
    enum close_reason
    {
        close_reason_normal = 0,
        close_reason_drop = 1
    };

    using con_listener = std::function<void()>;
    using close_listener = std::function<void(close_reason const& reason)>;
    using reconnect_listener = std::function<void(unsigned attempt, unsigned delay_ms)>;
    using socket_listener = std::function<void(std::string const& nsp)>;
    using log_handler = std::function<void(std::string const& line)>;

    client();
    // Acts like sync_close (the listeners are removed first, so none is
    // called). Safe on the network thread itself, which then ends on its own.
    ~client();
    client(client const&) = delete;
    client& operator=(client const&) = delete;

    // Connection listeners. open: the Engine.IO handshake completed and the
    // server acknowledged every namespace socket made so far. fail: a
    // connection could not be made and no reconnection is left. close: the
    // connection ended normally (a close asked for by this side, or a close
    // frame with the normal status from the server). A drop (any other end)
    // is never reported as close while reconnection goes on; reconnect
    // (attempt, delay) announces the wait before an attempt, reconnecting the
    // attempt itself.
    void set_open_listener(con_listener l);
    void set_fail_listener(con_listener l);
    void set_close_listener(close_listener l);
    void set_reconnecting_listener(con_listener l);
    void set_reconnect_listener(reconnect_listener l);
    void clear_con_listeners();

    // Namespace listeners: the server acknowledged / ended a namespace.
    void set_socket_open_listener(socket_listener l);
    void set_socket_close_listener(socket_listener l);
    void clear_socket_listeners();

    // Reconnection after a drop or a failed attempt: at most `attempts` tries
    // (0 = none), waiting delay * 2^(n-1) ms, at most delay_max ms.
    void set_reconnect_attempts(int attempts);
    void set_reconnect_delay(unsigned millis);
    void set_reconnect_delay_max(unsigned millis);

    // Logging: default writes connection-level lines to stderr; quiet only
    // errors; verbose also every packet kind. A handler replaces stderr.
    void set_logs_default();
    void set_logs_quiet();
    void set_logs_verbose();
    void set_log_handler(log_handler h);

    // The server's ping interval and ping timeout are taken up to a minute
    // each, so a server gone silent is noticed within about two minutes.
    //
    // Limits: the largest websocket message accepted from the server
    // (default 64 MiB), the most attachments of one received event (default
    // 64), and what may wait for a namespace: at most `count` emits and
    // `bytes` bytes (defaults 4096 and 64 MiB); beyond that new emits are
    // dropped.
    void set_max_message_size(size_t bytes);
    // How long each step of making a connection may take: the websocket
    // (TLS) handshake, the Engine.IO open packet, and the acknowledgement of
    // the namespaces (default 10 s each). A step that takes longer fails the
    // attempt, and reconnection goes on as after any failure.
    void set_handshake_timeout(unsigned millis);
    void set_max_attachments(size_t count);
    void set_max_queued_emits(size_t count, size_t bytes = 64u * 1024u * 1024u);

    // How a host name becomes addresses (numeric, in the order to try): by
    // default the system's lookup. It runs on a thread of its own that
    // nothing joins, so a lookup that hangs holds up neither close nor the
    // client's end; a connection attempt waits for it at most the handshake
    // timeout, and the next attempt for the same host waits for the same
    // lookup instead of starting another. An empty list is a failed attempt;
    // a resolver that throws says why in the exception's text, which the
    // failure's log line carries (the system's lookup gives its own reason).
    using resolver = std::function<std::vector<std::string>(std::string const& host, std::string const& port)>;
    void set_resolver(resolver r);

    // Starts connecting on the network thread and returns at once. Ignored
    // while a connection is open or being made.
    void connect(std::string const& uri);

    // The socket for a namespace ("" and "/" are the default one), created on
    // first use. Sockets created before connect are connected once the
    // Engine.IO connection opens, and again after every reconnection.
    sio::socket::ptr const& socket(std::string const& nsp = "");

    // Ends the connection normally from any thread and returns at once.
    void close();
    // From any other thread: sends what is queued for connected namespaces,
    // closes normally and joins the network thread. On the network thread it
    // acts like close().
    void sync_close();

    bool opened() const;
    // Bytes of emits not yet handed to the operating system: those waiting for
    // their namespace and those the websocket layer holds (a peer that stops
    // reading makes this grow). Any thread; refreshed every few milliseconds
    // while it is not zero.
    size_t send_backlog() const;
    // The Engine.IO session id of the open connection; empty otherwise.
    std::string get_sessionid() const;

private:
    std::shared_ptr<client_impl> _impl;
};

// Why the system's lookup failed, from getaddrinfo's result (and errno for
// a system error): "Name or service not known", "Temporary failure in name
// resolution" (no resolver reachable), ...
std::string lookup_failure_text(int gai_error, int errno_value);

} // namespace sio
