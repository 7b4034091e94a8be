/*
 * Implements a Socket.IO client over a TLS websocket. Owner threads call connect, emit and close,
 * while one network thread running an asio io_context does all connection work. A run looks the
 * host up on a detached thread and tries each address in turn. It then waits for the Engine.IO
 * open packet and for every namespace's acknowledgement before the open listener runs. Failures
 * are retried with doubling delays until the attempt limit. Emits are queued per namespace under
 * the shared lock and flushed on the network thread, and a generation counter makes tasks of an
 * ended run do nothing.
 */
#include "net/sio/sio_client.h"

#include "net/sio/sio_packet.h"
#include "net/sio/sio_tls.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

namespace sio
{

using ws_client = websocketpp::client<websocketpp::config::asio_tls_client>;
using ws_message_ptr = ws_client::message_ptr;

// ---- socket state ------------------------------------------------------------

struct socket::state
{
    // Guards only the two handler maps; the queue fields below use the client's lock, so enqueue
    // and flush coordinate all namespaces under one mutex.
    std::mutex lock;
    // A name is in at most one of these maps: each overload of on erases it from the other.
    std::map<std::string, socket::event_listener> handlers;
    std::map<std::string, socket::event_listener_aux> aux_handlers;
    std::deque<detail::encoded_event> queue; // guarded by client_impl::_lock
    // Sum of the text and attachment sizes of the queued events; checked against max_queue_bytes
    // in enqueue and reset to 0 when flush drains the queue.
    size_t queued_bytes = 0;                 // guarded by client_impl::_lock
    // Set at the first drop of an episode so only that drop is logged; cleared when flush drains
    // the queue.
    bool dropping = false;                   // guarded by client_impl::_lock
    // When set, emits are refused while the namespace is not connected, and the queue is emptied
    // when the namespace goes down.
    bool live_only = false;                  // guarded by client_impl::_lock
    // Set by the server's connect packet and cleared by its disconnect packet or when the
    // connection ends; read without a lock.
    std::atomic<bool> connected{false};
};

// ---- name lookup -------------------------------------------------------------

std::string lookup_failure_text(int gai_error, int errno_value)
{
    // With EAI_SYSTEM the reason is in errno, not in the getaddrinfo code.
    if (gai_error == EAI_SYSTEM)
        return std::string("system error: ") + std::strerror(errno_value);
    return gai_strerror(gai_error);
}

namespace
{
// The system's lookup, with the flags the websocket layer's own lookup used. A failed one says why in
// `why` (no such host, the resolver not reachable, ...).
std::vector<std::string> system_lookup(std::string const& host, std::string const& port, std::string& why)
{
    // AF_UNSPEC asks for IPv4 and IPv6 alike; AI_ADDRCONFIG limits them to the families configured
    // on this machine.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    std::vector<std::string> out;
    // errno is passed straight from the failed call, before anything else can change it.
    if (int const r = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); r != 0)
    {
        why = lookup_failure_text(r, errno);
        return out;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next)
    {
        char text[NI_MAXHOST];
        // Each address becomes numeric text and is kept once, in the resolver's order; entries
        // that cannot be converted are skipped.
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 &&
            std::find(out.begin(), out.end(), text) == out.end())
            out.emplace_back(text);
    }
    // The failing path above returned before any list was handed out, so only this path frees one.
    freeaddrinfo(found);
    return out;
}

// One lookup on its own thread; shared by that thread and the client.
struct lookup
{
    std::string host, port;
    // Set by the lookup thread before it posts its result; start_lookup reads it to decide whether
    // a running lookup of the same host and port can be waited on again.
    std::atomic<bool> done{false};
};
} // namespace

// ---- client_impl -------------------------------------------------------------

class client_impl : public std::enable_shared_from_this<client_impl>
{
public:
    enum class log_level
    {
        quiet,
        normal,
        verbose
    };

    client_impl();
    ~client_impl();

    template <typename Listener>
    void set_listener(Listener& slot, Listener l)
    {
        std::lock_guard<std::mutex> g(_lock);
        slot = std::move(l);
    }

    // Listeners (guarded by _lock; copied before a call).
    client::con_listener open_l, fail_l, reconnecting_l;
    client::close_listener close_l;
    client::reconnect_listener reconnect_l;
    client::socket_listener socket_open_l, socket_close_l;
    client::log_handler log_h;

    std::mutex _lock;
    // INT_MAX keeps retries going practically without end; a negative value counts as 0, so the
    // first failure ends the run.
    int reconn_attempts = INT_MAX;
    // Wait before the first retry in milliseconds; doubled per attempt made, up to
    // reconn_delay_max, in schedule_reconnect.
    unsigned reconn_delay = 5000;
    unsigned reconn_delay_max = 25000;
    // Largest incoming websocket message, set on the endpoint before each connection; the setter
    // keeps it at 1024 or more.
    size_t max_message = 64u * 1024u * 1024u;
    // Handed to the packet decoder at each connect attempt.
    size_t max_attachments = 64;
    // Per-namespace limits on queued emits, by count and by total bytes; an emit past either one
    // is dropped whole.
    size_t max_queue = 4096;
    size_t max_queue_bytes = 64u * 1024u * 1024u;
    // Bounds the wait for the lookup, the websocket handshake, the Engine.IO open packet and the
    // namespace acknowledgements.
    unsigned handshake_timeout_ms = 10000;
    log_level level = log_level::normal;
    client::resolver resolve_fn; // empty: the system's lookup

    // A socket made before connect is still connected at each open, since connect_namespaces sends
    // a connect for every entry.
    std::map<std::string, socket::ptr> sockets; // guarded by _lock; never erased

    void connect(std::string const& uri);
    socket::ptr const& get_socket(std::string const& nsp);
    void close();
    void sync_close();
    void shutdown_from_owner();
    // True from the Engine.IO open packet until the connection ends; it does not wait for the
    // namespaces.
    bool opened() const { return _state.load() == st_open; }
    std::string sessionid()
    {
        std::lock_guard<std::mutex> g(_lock);
        return _sid;
    }

    bool enqueue(std::string const& nsp, detail::encoded_event ev);
    void log(log_level lv, std::string const& line);
    size_t send_backlog();

private:
    enum run_state
    {
        st_closed,
        st_opening,      // websocket being made or Engine.IO handshake awaited
        st_open,         // Engine.IO open
        st_closing,      // closing on request
        st_reconnecting  // waiting before the next attempt
    };

    // The id is empty whenever no network thread runs, so no thread matches it then.
    bool on_network_thread() const { return std::this_thread::get_id() == _net_thread_id.load(); }
    void start_thread_locked();
    void post(std::function<void()> f);

    // Network thread only.
    void do_connect();
    void start_lookup(std::string const& port, unsigned waitMs);
    void lookup_done(std::shared_ptr<lookup> const& l, std::vector<std::string> const& found, std::string const& why);
    void open_connection();
    void do_close();
    void attempt_failed();
    void connection_dropped();
    void finish_run(bool report_close);
    void fail_run();
    void schedule_reconnect();
    void reset_heartbeat();
    void flush();
    void sample_backlog();
    void send_text(std::string const& text);
    void send_binary(std::string const& data);
    void on_ws_open(websocketpp::connection_hdl h);
    void on_ws_fail(websocketpp::connection_hdl h);
    void on_ws_close(websocketpp::connection_hdl h);
    void on_ws_message(websocketpp::connection_hdl h, ws_message_ptr msg);
    void on_engine_text(std::string const& text);
    void on_socket_packet(detail::packet p);
    void connect_namespaces();
    void namespaces_down();
    bool all_namespaces_connected();
    void report_open();
    void watch_namespaces();
    void give_up_connection(std::string const& why);
    bool same_connection(websocketpp::connection_hdl const& h) const
    {
        // Two handles are the same connection when neither orders before the other and the stored
        // one still refers to a live connection; callbacks of an abandoned connection fail this.
        return !_hdl.owner_before(h) && !h.owner_before(_hdl) && !_hdl.expired();
    }

    // Listener and handler calls go through here, so a throwing callback is logged at quiet level
    // instead of unwinding the network thread's handler.
    template <typename F>
    void guarded(char const* what, F&& f)
    {
        try
        {
            f();
        }
        catch (std::exception const& e)
        {
            log(log_level::quiet, std::string("exception in ") + what + ": " + e.what());
        }
        catch (...)
        {
            log(log_level::quiet, std::string("exception in ") + what + ": <unknown>");
        }
    }

    std::mutex _api_lock; // serialises connect / close / sync_close from owner threads
    asio::io_context _io;
    ws_client _ep;
    std::thread _thread;
    // Id of the running network thread, empty once it leaves; read by on_network_thread from any
    // thread.
    std::atomic<std::thread::id> _net_thread_id{};
    // One of run_state; atomic because owner threads read it in connect and opened.
    std::atomic<int> _state{st_closed};
    // True while the network thread runs the io_context; enqueue and close post work only while it
    // is set.
    std::atomic<bool> _running{false};
    // Bumped at each thread start and at each connect made from a listener; post and the backlog
    // timer compare it, so work of an earlier run is dropped.
    std::atomic<unsigned> _gen{0};

    // Network thread state.
    std::string _uri;
    std::string _sid; // also read under _lock
    // Set from the URL's scheme at each connect and read by the TLS init handler when it picks the
    // context.
    bool _secure_form = false;
    // Whether the chosen context verifies certificates. It decides whether a failed handshake asks
    // for the verify error, and whether an open connection is logged as unverified.
    bool _verifying = false;
    std::string _host;
    websocketpp::connection_hdl _hdl;
    // Set by the Engine.IO open packet. It decides whether a lost connection is a drop to
    // reconnect from or one more failed attempt.
    bool _engine_open = false;
    bool _open_reported = false; // the open listener ran for this connection
    detail::engine_open _params;
    // Attempts since the last reported open. At 0 a failure is logged at normal level, later ones
    // only at verbose; report_open resets it.
    unsigned _attempts_made = 0;
    detail::packet_decoder _decoder;
    asio::steady_timer _heartbeat{_io};
    asio::steady_timer _reconnect_timer{_io};
    asio::steady_timer _close_timer{_io};
    asio::steady_timer _namespace_timer{_io};
    // The lookup of the host (the latest started; it may outlive the attempt), whether the attempt
    // waits for it, the addresses to try in turn and whether the current one took the TCP connection.
    std::shared_ptr<lookup> _lookup;
    bool _awaiting_lookup = false;
    asio::steady_timer _lookup_timer{_io};
    std::vector<std::string> _addresses;
    size_t _address_index = 0;
    bool _tcp_up = false;
    // Bytes of emits not yet handed to the operating system: added at each emit, then sampled on the
    // network thread after each flush and every few milliseconds until they are gone.
    std::atomic<size_t> _ws_backlog{0};
    bool _backlog_watched = false;
    asio::steady_timer _backlog_timer{_io};
};

client_impl::client_impl()
{
    // All websocket-layer logging is switched off; failures reach the client's own log through the
    // handlers below.
    _ep.clear_access_channels(websocketpp::log::alevel::all);
    _ep.clear_error_channels(websocketpp::log::elevel::all);
    _ep.init_asio(&_io);

    // The TLS context is picked per connection as it is made, from the scheme's form and trust
    // paths from the environment; the choice also records whether verification is on.
    _ep.set_tls_init_handler([this](websocketpp::connection_hdl) {
        auto choice = detail::shared_tls_context(_secure_form, trust_paths_from_environment());
        _verifying = choice.verifying;
        return choice.context;
    });
    // The stream is set up with _host even when an address is dialled, together with whether it
    // verifies.
    _ep.set_socket_init_handler([this](websocketpp::connection_hdl, asio::ssl::stream<asio::ip::tcp::socket>& s) {
        detail::prepare_tls_stream(s.native_handle(), _host, _verifying);
    });
    _ep.set_open_handler([this](websocketpp::connection_hdl h) { on_ws_open(h); });
    _ep.set_fail_handler([this](websocketpp::connection_hdl h) { on_ws_fail(h); });
    _ep.set_close_handler([this](websocketpp::connection_hdl h) { on_ws_close(h); });
    _ep.set_message_handler([this](websocketpp::connection_hdl h, ws_message_ptr m) { on_ws_message(h, m); });
}

client_impl::~client_impl()
{
    // The network thread's task holds a shared pointer to this object, so the destructor can run
    // on that thread itself, where it cannot be joined; it is detached instead.
    if (_thread.joinable())
        _thread.detach();
}

void client_impl::log(log_level lv, std::string const& line)
{
    client::log_handler h;
    {
        std::lock_guard<std::mutex> g(_lock);
        // Higher values are more verbose: a line is dropped when its level is above the configured
        // one, as a verbose line under the normal setting.
        if (static_cast<int>(lv) > static_cast<int>(level))
            return;
        // The handler is copied so it runs without _lock held; an exception from it is swallowed.
        h = log_h;
    }
    if (h)
    {
        try
        {
            h(line);
        }
        catch (...)
        {
        }
    }
    else
        std::cerr << "[sio] " << line << std::endl;
}

// Tasks belong to the run in which they were posted: one left over when a run
// ends must not act on the next one. Queued work holds the client weakly, so
// work left in a stopped queue cannot keep it alive.
void client_impl::post(std::function<void()> f)
{
    std::weak_ptr<client_impl> weak = shared_from_this();
    // The generation is read when the task is posted, so a task posted before a new run bumps it
    // does nothing when it runs.
    unsigned const gen = _gen.load();
    asio::post(_io, [weak, gen, f = std::move(f)] {
        auto self = weak.lock();
        if (self && self->_gen.load() == gen)
            f();
    });
}

// Called with _api_lock held and no thread running.
void client_impl::start_thread_locked()
{
    // A thread that finished its run is joined before the io_context is restarted for the next
    // run.
    if (_thread.joinable())
        _thread.join();
    ++_gen;
    // A stopped io_context returns from run at once until it is restarted.
    _io.restart();
    // Keeps run from returning while no connection work is pending; finish_run's posted stop
    // undoes it.
    _ep.start_perpetual();
    _running = true;
    auto self = shared_from_this();
    _thread = std::thread([self] {
        self->_net_thread_id = std::this_thread::get_id();
        for (;;)
        {
            try
            {
                // run returns normally only once stopped. After a handler throws, the exception is
                // logged and run is entered again, so one throwing handler does not end the
                // thread.
                self->_io.run();
                break;
            }
            catch (std::exception const& e)
            {
                self->log(log_level::quiet, std::string("network thread exception: ") + e.what());
            }
            catch (...)
            {
                self->log(log_level::quiet, "network thread exception: <unknown>");
            }
        }
        // Both are reset as the thread leaves, so later calls take the owner paths and enqueue
        // stops posting.
        self->_net_thread_id = std::thread::id();
        self->_running = false;
    });
}

void client_impl::connect(std::string const& uri)
{
    // Listeners run on the network thread, which cannot join itself or start a second thread, so
    // the run continues on this thread.
    if (on_network_thread())
    {
        // From a listener: the run goes on on this thread.
        int expected = st_closed;
        // Only a closed client connects; a connect during any other state is ignored.
        if (!_state.compare_exchange_strong(expected, st_opening))
            return;
        _uri = uri;
        _attempts_made = 0;
        // The new generation drops tasks the finished run left queued, such as finish_run's posted
        // stop, so the thread keeps running for this run.
        ++_gen;
        post([this] { do_connect(); });
        return;
    }
    std::lock_guard<std::mutex> api(_api_lock);
    // Serialised with sync_close and other owner connects; ignored unless the previous run is
    // fully closed.
    if (_state.load() != st_closed)
        return;
    // A finished run may still be leaving its thread.
    if (_thread.joinable())
        _thread.join();
    _uri = uri;
    _attempts_made = 0;
    _state = st_opening;
    start_thread_locked();
    // Posted after start_thread_locked bumped the generation, so do_connect belongs to the new
    // run.
    post([this] { do_connect(); });
}

void client_impl::do_connect()
{
    // Reached from connect (opening) or the reconnect timer (reconnecting); any other state means
    // the run was closed meanwhile.
    if (_state.load() != st_opening && _state.load() != st_reconnecting)
        return;
    _state = st_opening;
    _engine_open = false;
    _open_reported = false;
    // A packet half-received on an old connection must not be joined to frames of the new one.
    _decoder.reset();
    _backlog_watched = false;
    _ws_backlog = 0;
    unsigned handshakeMs;
    {
        std::lock_guard<std::mutex> g(_lock);
        _decoder.set_max_attachments(max_attachments);
        handshakeMs = handshake_timeout_ms;
    }

    detail::url_parts parts;
    // An unparsable URL ends the run through fail_run, with no retry.
    if (!detail::parse_url(_uri, parts))
    {
        log(log_level::quiet, "Get Connection Error: invalid URL " + _uri);
        fail_run();
        return;
    }
    _secure_form = !detail::is_plain_form(parts.scheme);
    _host = parts.host;
    _addresses.clear();
    _address_index = 0;
    // An IP literal needs no lookup and is dialled as the only address.
    if (detail::is_ip_literal(_host))
    {
        _addresses.push_back(_host);
        open_connection();
        return;
    }
    // The port is passed as text for getaddrinfo; the lookup wait is the handshake timeout.
    start_lookup(std::to_string(detail::port_of(parts)), handshakeMs);
}

// The name is looked up on a thread of its own, never by the websocket layer: its lookups run on a
// thread that its end joins, so one that hangs would hold up closing and destroying the client.
void client_impl::start_lookup(std::string const& port, unsigned waitMs)
{
    _awaiting_lookup = true;
    // A lookup still running for the same host and port is waited on again rather than started
    // anew, so a hanging resolver does not get a new thread at each retry.
    if (!(_lookup && !_lookup->done.load() && _lookup->host == _host && _lookup->port == port))
    {
        auto l = std::make_shared<lookup>();
        l->host = _host;
        l->port = port;
        _lookup = l;
        client::resolver fn;
        {
            std::lock_guard<std::mutex> g(_lock);
            fn = resolve_fn;
        }
        std::weak_ptr<client_impl> weak = shared_from_this();
        // The thread holds the lookup but only a weak pointer to the client, so a lookup that
        // never returns keeps neither alive.
        std::thread([weak, l, fn = std::move(fn)] {
            std::vector<std::string> found;
            std::string why;
            try
            {
                // A custom resolver gives no reason. An exception from either lookup becomes the
                // reason, with no addresses.
                found = fn ? fn(l->host, l->port) : system_lookup(l->host, l->port, why);
            }
            catch (std::exception const& e)
            {
                why = e.what();
            }
            catch (...)
            {
            }
            // Set before posting, so an attempt starting meanwhile begins a fresh lookup instead
            // of waiting on this finished one.
            l->done = true;
            // The result is handled on the network thread; lookup_done drops it unless it is still
            // the lookup being awaited.
            if (auto self = weak.lock())
                self->post([raw = self.get(), l, found, why] { raw->lookup_done(l, found, why); });
        }).detach();
    }
    // Each attempt waits at most waitMs, even when it reuses a lookup started earlier.
    _lookup_timer.expires_after(std::chrono::milliseconds(waitMs));
    std::weak_ptr<client_impl> weak = shared_from_this();
    _lookup_timer.async_wait([weak, waitMs](asio::error_code const& ec) {
        auto self = weak.lock();
        // A cancelled wait, or a lookup that already answered, leaves the attempt alone.
        if (ec || !self || !self->_awaiting_lookup)
            return;
        self->_awaiting_lookup = false;
        self->log(self->_attempts_made == 0 ? log_level::normal : log_level::verbose,
                  "connection failed: the lookup of " + self->_host + " took longer than " + std::to_string(waitMs) + " ms");
        self->attempt_failed();
    });
}

void client_impl::lookup_done(std::shared_ptr<lookup> const& l, std::vector<std::string> const& found, std::string const& why)
{
    // A result that comes after the wait timed out, for an older lookup, or once the run left
    // opening is dropped.
    if (!_awaiting_lookup || l != _lookup || _state.load() != st_opening)
        return;
    _awaiting_lookup = false;
    _lookup_timer.cancel();
    if (found.empty())
    {
        log(_attempts_made == 0 ? log_level::normal : log_level::verbose,
            "connection failed: the lookup of " + _host + " found no address" + (why.empty() ? std::string() : " (" + why + ")"));
        attempt_failed();
        return;
    }
    // Addresses are tried in the resolver's order, from the first.
    _addresses = found;
    _address_index = 0;
    open_connection();
}

// Connects to the current address. The server still sees the host's name: in the TLS server name and,
// once the TCP connection is up, in the request's Host header.
void client_impl::open_connection()
{
    unsigned handshakeMs;
    size_t maxMessage;
    {
        std::lock_guard<std::mutex> g(_lock);
        handshakeMs = handshake_timeout_ms;
        maxMessage = max_message;
    }
    long long const now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    std::string const& address = _addresses[_address_index];
    // Two URLs: named carries the host name and becomes the request's URI once TCP is up; url
    // carries the address, so the websocket layer dials it directly.
    std::string const named = detail::build_websocket_url(_uri, _sid, std::string(), now);
    std::string const url = detail::build_websocket_url(_uri, _sid, std::string(), now, address);

    websocketpp::lib::error_code ec;
    // Set on the endpoint before get_connection, so this connection takes the current limit.
    _ep.set_max_message_size(maxMessage);
    ws_client::connection_ptr con = _ep.get_connection(url, ec);
    if (ec || !con)
    {
        log(log_level::quiet, "Get Connection Error: " + ec.message());
        fail_run();
        return;
    }
    con->set_open_handshake_timeout(handshakeMs);
    con->set_close_handshake_timeout(2000);
    // Reset per address: on_ws_fail moves on to the next address only while this stays false.
    _tcp_up = false;
    std::weak_ptr<client_impl> weak = shared_from_this();
    // False when _host is itself the address, as for an IP literal; the URI and server name then
    // stay as they are.
    bool const byName = address != _host;
    con->set_tcp_pre_init_handler([weak, named, byName](websocketpp::connection_hdl h) {
        auto self = weak.lock();
        // The handler can outlive its attempt; a handle that is no longer current is ignored.
        if (!self || !self->same_connection(h))
            return;
        self->_tcp_up = true;
        websocketpp::lib::error_code ignored;
        auto c = self->_ep.get_con_from_hdl(h, ignored);
        if (!c || !byName)
            return;
        c->set_uri(std::make_shared<websocketpp::uri>(named));
        SSL_set_tlsext_host_name(c->get_socket().native_handle(), self->_host.c_str());
    });
    // Storing the handle makes this the current connection for same_connection in every handler
    // and timer.
    _hdl = con->get_handle();
    log(log_level::verbose, "connecting " + url);
    _ep.connect(con);
}

void client_impl::on_ws_open(websocketpp::connection_hdl h)
{
    if (!same_connection(h))
        return;
    // Chunks go out as several TLS records; without this, Nagle's algorithm and the peer's delayed
    // acknowledgement hold the tail of every message back by tens of milliseconds.
    websocketpp::lib::error_code ignored;
    if (auto con = _ep.get_con_from_hdl(h, ignored))
    {
        asio::error_code ec;
        con->get_raw_socket().set_option(asio::ip::tcp::no_delay(true), ec);
    }
    // The Engine.IO open packet must follow promptly.
    reset_heartbeat();
}

void client_impl::on_ws_fail(websocketpp::connection_hdl h)
{
    if (!same_connection(h))
        return;
    // An address that took no TCP connection: the next one of the lookup, within this attempt.
    if (!_tcp_up && _address_index + 1 < _addresses.size() && _state.load() == st_opening)
    {
        // The handle is reset before the next address, so late callbacks of the abandoned
        // connection fail same_connection.
        ++_address_index;
        _hdl.reset();
        open_connection();
        return;
    }
    std::string why;
    websocketpp::lib::error_code ignored;
    if (auto con = _ep.get_con_from_hdl(h, ignored))
    {
        why = con->get_ec().message();
        // The websocket layer says only that the handshake failed; the certificate check says why.
        std::string const verify =
            _verifying ? detail::tls_verify_failure(con->get_socket().native_handle()) : std::string();
        if (!verify.empty())
            why += " (certificate verify failed: " + verify + ")";
    }
    // Only the first failure of a series: an absent server is retried every
    // second or so and must not flood the log.
    log(_attempts_made == 0 ? log_level::normal : log_level::verbose, "connection failed: " + why);
    attempt_failed();
}

void client_impl::attempt_failed()
{
    // Clearing the handle first turns every pending callback of this connection into a no-op.
    _hdl.reset();
    _heartbeat.cancel();
    _namespace_timer.cancel();
    // A failure while closing ends the run as a normal close.
    if (_state.load() == st_closing)
    {
        finish_run(true);
        return;
    }
    // Once Engine.IO was open the loss is a dropped connection, which also takes the namespaces
    // down; before that it is one more failed attempt.
    if (_engine_open)
    {
        connection_dropped();
        return;
    }
    schedule_reconnect();
}

void client_impl::on_ws_close(websocketpp::connection_hdl h)
{
    if (!same_connection(h))
        return;
    websocketpp::lib::error_code ignored;
    auto con = _ep.get_con_from_hdl(h, ignored);
    // A missing connection counts as an abnormal close, so it is never taken for the server's
    // deliberate one.
    auto const remote = con ? con->get_remote_close_code() : websocketpp::close::status::abnormal_close;
    _hdl.reset();
    _heartbeat.cancel();
    _namespace_timer.cancel();
    if (_state.load() == st_closing)
    {
        finish_run(true);
        return;
    }
    if (_engine_open && remote == websocketpp::close::status::normal)
    {
        // The server ended the connection on purpose.
        log(log_level::normal, "connection closed by the server");
        namespaces_down();
        // No reconnect follows: the run ends and the close listener is told.
        finish_run(true);
        return;
    }
    if (_engine_open)
        connection_dropped();
    else
        schedule_reconnect();
}

void client_impl::connection_dropped()
{
    log(log_level::normal, "connection dropped");
    _engine_open = false;
    {
        // The session id is cleared, so the next connection's URL is built without it.
        std::lock_guard<std::mutex> g(_lock);
        _sid.clear();
    }
    namespaces_down();
    schedule_reconnect();
}

void client_impl::schedule_reconnect()
{
    _engine_open = false;
    {
        std::lock_guard<std::mutex> g(_lock);
        _sid.clear();
    }
    unsigned attempts, delay, delayMax;
    client::reconnect_listener rl;
    {
        std::lock_guard<std::mutex> g(_lock);
        // A negative limit counts as 0 attempts.
        attempts = reconn_attempts < 0 ? 0u : static_cast<unsigned>(reconn_attempts);
        delay = reconn_delay;
        delayMax = reconn_delay_max;
        rl = reconnect_l;
    }
    // With the limit reached the run ends through fail_run, and the fail listener is told instead
    // of retrying.
    if (_attempts_made >= attempts)
    {
        fail_run();
        return;
    }
    unsigned long long d = delay;
    // The delay doubles once per attempt made until it reaches the maximum. With 5000 and 25000,
    // attempts 0 to 3 wait 5000, 10000, 20000 and then min(40000, 25000) = 25000 ms.
    for (unsigned i = 0; i < _attempts_made && d < delayMax; ++i)
        d *= 2;
    // A maximum below the first delay is ignored, so the wait is never shorter than the first
    // delay.
    unsigned const wait = static_cast<unsigned>(std::min<unsigned long long>(d, std::max(delayMax, delay)));
    ++_attempts_made;
    // Set before the listener runs: the check after it tells from the state whether the listener
    // ended the run.
    _state = st_reconnecting;
    if (rl)
        guarded("reconnect listener", [&] { rl(_attempts_made, wait); });
    if (_state.load() != st_reconnecting)
        return; // a listener closed the client
    _reconnect_timer.expires_after(std::chrono::milliseconds(wait));
    std::weak_ptr<client_impl> weak = shared_from_this();
    _reconnect_timer.async_wait([weak](asio::error_code const& ec) {
        auto self = weak.lock();
        // Only a client still waiting to reconnect goes on: the reconnecting listener runs, then a
        // new attempt starts.
        if (ec || !self || self->_state.load() != st_reconnecting)
            return;
        client::con_listener l;
        {
            std::lock_guard<std::mutex> g(self->_lock);
            l = self->reconnecting_l;
        }
        if (l)
            self->guarded("reconnecting listener", l);
        self->do_connect();
    });
}

void client_impl::reset_heartbeat()
{
    unsigned handshakeMs;
    {
        std::lock_guard<std::mutex> g(_lock);
        handshakeMs = handshake_timeout_ms;
    }
    // Before the open packet the handshake timeout bounds the wait. After it, the limit is ping
    // interval plus ping timeout: 25000 and 20000 give 45000 ms without any message before the
    // connection is given up.
    unsigned const ms = _engine_open ? _params.ping_interval_ms + _params.ping_timeout_ms : handshakeMs;
    _heartbeat.expires_after(std::chrono::milliseconds(ms));
    std::weak_ptr<client_impl> weak = shared_from_this();
    // The handle is captured so a timer of a replaced connection does nothing; arming the timer
    // again cancels its previous wait.
    auto hdl = _hdl;
    _heartbeat.async_wait([weak, hdl](asio::error_code const& ec) {
        auto self = weak.lock();
        if (ec || !self || !self->same_connection(hdl))
            return;
        self->give_up_connection(self->_engine_open ? "heartbeat timeout" : "no Engine.IO open packet in time");
    });
}

// Ends the current connection as failed: reconnection goes on as after any failure.
void client_impl::give_up_connection(std::string const& why)
{
    log(log_level::normal, why);
    websocketpp::lib::error_code ignored;
    if (auto con = _ep.get_con_from_hdl(_hdl, ignored))
    {
        // Cleared before terminate, so the fail or close callback it triggers is ignored, and
        // attempt_failed below decides what follows.
        _hdl.reset();
        con->terminate(websocketpp::lib::error_code());
    }
    attempt_failed();
}

void client_impl::on_ws_message(websocketpp::connection_hdl h, ws_message_ptr msg)
{
    if (!same_connection(h) || !msg)
        return;
    // Any message, text or binary, counts as a sign of life once Engine.IO is open.
    if (_engine_open)
        reset_heartbeat();
    if (msg->get_opcode() == websocketpp::frame::opcode::binary)
    {
        // Binary frames feed packet attachments and are only accepted after the open packet.
        if (!_engine_open)
            return;
        // The payload is moved, not copied, into a shared string the decoder can keep.
        auto data = std::make_shared<const std::string>(std::move(msg->get_raw_payload()));
        auto r = _decoder.feed_binary(std::move(data));
        if (r == detail::packet_decoder::result::ready)
            on_socket_packet(_decoder.take());
        else if (r == detail::packet_decoder::result::error)
            log(log_level::quiet, "rejected packet: " + _decoder.error_text());
        return;
    }
    on_engine_text(msg->get_payload());
}

void client_impl::on_engine_text(std::string const& text)
{
    if (text.empty())
        return;
    // The first character is the Engine.IO packet type; the rest is its payload.
    switch (text[0])
    {
    case '0':
    {
        // A second open packet on the same connection is ignored.
        if (_engine_open)
            return;
        detail::engine_open params;
        if (!detail::parse_engine_open(text.substr(1), params))
        {
            log(log_level::quiet, "rejected Engine.IO open packet");
            return;
        }
        _params = params;
        _engine_open = true;
        log(log_level::verbose, "Engine.IO open: ping interval " + std::to_string(params.ping_interval_ms) +
                                    " ms, ping timeout " + std::to_string(params.ping_timeout_ms) + " ms");
        {
            std::lock_guard<std::mutex> g(_lock);
            _sid = params.sid;
        }
        _state = st_open;
        // Armed again, now with ping interval plus ping timeout, since the parameters are known.
        reset_heartbeat();
        if (!_verifying)
            log(log_level::quiet, "TLS: connected to " + _host + " without certificate verification");
        // The connection counts as open once the server has acknowledged the namespaces too: a
        // server that stops after the handshake is given up on like one that never answers.
        connect_namespaces();
        if (all_namespaces_connected())
            report_open();
        else
            watch_namespaces();
        return;
    }
    case '1':
        // The server closes the Engine.IO session; the websocket close follows.
        return;
    case '2':
        // A ping is answered with a pong carrying the same payload.
        if (_engine_open)
            send_text("3" + text.substr(1));
        return;
    case '4':
    {
        if (!_engine_open)
            return;
        // A message packet carries a Socket.IO packet, fed to the same decoder as the binary
        // frames.
        auto r = _decoder.feed_text(text.substr(1));
        if (r == detail::packet_decoder::result::ready)
            on_socket_packet(_decoder.take());
        else if (r == detail::packet_decoder::result::error)
            log(log_level::quiet, "rejected packet: " + _decoder.error_text());
        return;
    }
    default:
        return;
    }
}

void client_impl::on_socket_packet(detail::packet p)
{
    socket::ptr s;
    {
        std::lock_guard<std::mutex> g(_lock);
        auto it = sockets.find(p.nsp);
        if (it != sockets.end())
            s = it->second;
    }
    // Packets for a namespace no socket was made for are ignored.
    if (!s)
        return;
    switch (p.type)
    {
    case detail::packet_type::connect:
    {
        // exchange makes a repeated connect packet do nothing, so the listener runs once per
        // connection.
        if (s->_state->connected.exchange(true))
            return;
        log(log_level::verbose, "namespace connected " + p.nsp);
        client::socket_listener l;
        {
            std::lock_guard<std::mutex> g(_lock);
            l = socket_open_l;
        }
        if (l)
            guarded("socket open listener", [&] { l(p.nsp); });
        // The last namespace to connect reports the open, when the open packet could not.
        if (!_open_reported && all_namespaces_connected())
            report_open();
        // This namespace's queued emits go out now that it is connected.
        flush();
        return;
    }
    case detail::packet_type::disconnect:
    {
        // Only a connected namespace reports a disconnect; a live-only one also loses what it had
        // queued.
        if (!s->_state->connected.exchange(false))
            return;
        client::socket_listener l;
        {
            std::lock_guard<std::mutex> g(_lock);
            l = socket_close_l;
            if (s->_state->live_only)
            {
                s->_state->queue.clear();
                s->_state->queued_bytes = 0;
            }
        }
        if (l)
            guarded("socket close listener", [&] { l(p.nsp); });
        return;
    }
    case detail::packet_type::connect_error:
    {
        // The reason is the message field of the packet's data when present, else empty.
        std::string why = p.data ? p.data->at("message") ? p.data->at("message")->get_string() : std::string()
                                 : std::string();
        log(log_level::quiet, "namespace " + p.nsp + " refused: " + why);
        return;
    }
    case detail::packet_type::event:
    case detail::packet_type::binary_event:
    {
        std::string name;
        message::list args;
        if (!detail::split_event(p, name, args))
        {
            log(log_level::quiet, "rejected event on " + p.nsp + ": not an array starting with a name");
            return;
        }
        socket::event_listener h;
        socket::event_listener_aux aux;
        {
            // Handlers are copied under the socket's lock and called after it is released, so a
            // handler may change the registrations.
            std::lock_guard<std::mutex> g(s->_state->lock);
            auto it = s->_state->handlers.find(name);
            if (it != s->_state->handlers.end())
                h = it->second;
            else
            {
                auto ia = s->_state->aux_handlers.find(name);
                if (ia != s->_state->aux_handlers.end())
                    aux = ia->second;
            }
        }
        // A plain handler takes precedence over an aux one for the same name.
        if (h)
        {
            event ev(p.nsp, name, std::move(args));
            guarded(("handler of " + name).c_str(), [&] { h(ev); });
        }
        else if (aux)
        {
            message::list ack;
            message::ptr first = args.at(0);
            // The aux form receives only the first argument; the ack list passed in is local and
            // is not sent back.
            guarded(("handler of " + name).c_str(), [&] { aux(name, first, false, ack); });
        }
        return;
    }
    default:
        return;
    }
}

bool client_impl::all_namespaces_connected()
{
    std::lock_guard<std::mutex> g(_lock);
    for (auto const& [nsp, s] : sockets)
        if (!s->_state->connected.load())
            return false;
    // With no sockets made this is true, so the open is reported right after the open packet.
    return true;
}

void client_impl::report_open()
{
    _namespace_timer.cancel();
    _open_reported = true;
    // A reported open resets the attempt count, so a later drop starts again from the first delay
    // and logs at normal level.
    _attempts_made = 0;
    client::con_listener l;
    {
        std::lock_guard<std::mutex> g(_lock);
        l = open_l;
    }
    if (l)
        guarded("open listener", l);
}

void client_impl::watch_namespaces()
{
    unsigned ms;
    {
        std::lock_guard<std::mutex> g(_lock);
        ms = handshake_timeout_ms;
    }
    _namespace_timer.expires_after(std::chrono::milliseconds(ms));
    std::weak_ptr<client_impl> weak = shared_from_this();
    auto hdl = _hdl;
    _namespace_timer.async_wait([weak, hdl, ms](asio::error_code const& ec) {
        auto self = weak.lock();
        // A late timer does nothing once every namespace answered.
        if (ec || !self || !self->same_connection(hdl) || self->_open_reported)
            return;
        self->give_up_connection("namespace not acknowledged within " + std::to_string(ms) + " ms");
    });
}

void client_impl::connect_namespaces()
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> g(_lock);
        for (auto const& [nsp, s] : sockets)
            names.push_back(nsp);
    }
    // Sent outside _lock, since send_text may log and log takes _lock.
    for (auto const& nsp : names)
        send_text(detail::encode_connect(nsp));
}

void client_impl::namespaces_down()
{
    std::vector<std::string> down;
    {
        std::lock_guard<std::mutex> g(_lock);
        for (auto const& [nsp, s] : sockets)
        {
            // Only namespaces that were connected are reported down; live-only queues are emptied
            // either way.
            if (s->_state->connected.exchange(false))
                down.push_back(nsp);
            if (s->_state->live_only)
            {
                s->_state->queue.clear();
                s->_state->queued_bytes = 0;
            }
        }
    }
    client::socket_listener l;
    {
        std::lock_guard<std::mutex> g(_lock);
        l = socket_close_l;
    }
    if (l)
        for (auto const& nsp : down)
            guarded("socket close listener", [&] { l(nsp); });
}

void client_impl::send_text(std::string const& text)
{
    websocketpp::lib::error_code ec;
    // A send on an expired handle returns an error code, logged only at verbose level.
    _ep.send(_hdl, text, websocketpp::frame::opcode::text, ec);
    if (ec)
        log(log_level::verbose, "send failed: " + ec.message());
}

void client_impl::send_binary(std::string const& data)
{
    websocketpp::lib::error_code ec;
    _ep.send(_hdl, data.data(), data.size(), websocketpp::frame::opcode::binary, ec);
    if (ec)
        log(log_level::verbose, "send failed: " + ec.message());
}

bool client_impl::enqueue(std::string const& nsp, detail::encoded_event ev)
{
    // The text and every attachment count: 200 bytes of text with two 1000-byte attachments count
    // as 2200.
    size_t bytes = ev.text.size();
    for (auto const& a : ev.attachments)
        bytes += a->size();
    enum
    {
        queued,
        dropped_first,
        dropped_again
    } outcome = queued;
    {
        std::lock_guard<std::mutex> g(_lock);
        auto it = sockets.find(nsp);
        // An emit for a namespace no socket was made for is refused.
        if (it == sockets.end())
            return false;
        auto& st = *it->second->_state;
        if (st.live_only && !st.connected.load())
            return false;
        // Past the count or the byte limit the whole emit is dropped; nothing is queued in part.
        if (st.queue.size() >= max_queue || st.queued_bytes + bytes > max_queue_bytes)
        {
            // One line per episode: a long outage must not flood the log.
            outcome = st.dropping ? dropped_again : dropped_first;
            st.dropping = true;
        }
        else
        {
            st.queued_bytes += bytes;
            st.queue.push_back(std::move(ev));
        }
    }
    if (outcome == dropped_first)
        log(log_level::quiet, "emit dropped: queue of " + nsp + " is full (further drops not logged)");
    if (outcome != queued)
        return false;
    // Counted at once, so a sender that checks the backlog before each emit never runs far past its
    // bound; the network thread replaces the count with what is really waiting.
    _ws_backlog.fetch_add(bytes);
    // Before any run nothing is posted; the queue is flushed once the namespace connects.
    if (_running.load())
        post([this] { flush(); });
    return true;
}

void client_impl::flush()
{
    // Closing still flushes; do_close relies on this to send the last events before the close
    // frame.
    if (_state.load() != st_open && _state.load() != st_closing)
        return;
    if (_hdl.expired())
        return;
    // Repeats until a pass finds every connected queue empty, so emits queued while a batch went
    // out leave in the same flush.
    for (;;)
    {
        std::vector<detail::encoded_event> batch;
        {
            std::lock_guard<std::mutex> g(_lock);
            for (auto& [nsp, s] : sockets)
            {
                // Events of unconnected namespaces stay queued until their connect.
                if (!s->_state->connected.load())
                    continue;
                while (!s->_state->queue.empty())
                {
                    batch.push_back(std::move(s->_state->queue.front()));
                    s->_state->queue.pop_front();
                }
                // The byte count and the drop episode restart once the queue is drained.
                s->_state->queued_bytes = 0;
                s->_state->dropping = false;
            }
        }
        if (batch.empty())
        {
            sample_backlog();
            return;
        }
        for (auto const& ev : batch)
        {
            size_t largest = ev.text.size();
            for (auto const& a : ev.attachments)
                largest = std::max(largest, a->size());
            // Text and each attachment go out as separate websocket messages, so the largest one
            // decides. With a limit of 1000000, an attachment of 1200000 bytes drops the whole
            // event.
            if (largest > _params.max_payload)
            {
                log(log_level::quiet, "emit dropped: " + std::to_string(largest) +
                                          " bytes exceed the server's limit of " +
                                          std::to_string(_params.max_payload));
                continue;
            }
            // Text first, then each attachment in its order as its own binary frame.
            send_text(ev.text);
            for (auto const& a : ev.attachments)
                send_binary(*a);
        }
    }
}

void client_impl::sample_backlog()
{
    size_t bytes = 0;
    if (!_hdl.expired())
    {
        websocketpp::lib::error_code ignored;
        // The backlog is the websocket layer's buffered amount plus the emits still queued.
        if (auto con = _ep.get_con_from_hdl(_hdl, ignored))
            bytes = con->get_buffered_amount();
    }
    {
        std::lock_guard<std::mutex> g(_lock);
        for (auto const& [nsp, s] : sockets)
            bytes += s->_state->queued_bytes;
    }
    _ws_backlog = bytes;
    // At most one timer is armed; it samples every 5 ms while bytes remain.
    if (bytes == 0 || _backlog_watched)
        return;
    _backlog_watched = true;
    _backlog_timer.expires_after(std::chrono::milliseconds(5));
    std::weak_ptr<client_impl> weak = shared_from_this();
    unsigned const gen = _gen.load();
    _backlog_timer.async_wait([weak, gen](asio::error_code const& e) {
        auto self = weak.lock();
        // A timer of an earlier run returns without touching the flag.
        if (!self || self->_gen.load() != gen)
            return;
        self->_backlog_watched = false;
        // A cancelled wait clears the flag without sampling again.
        if (!e)
            self->sample_backlog();
    });
}

size_t client_impl::send_backlog()
{
    // Any thread: the last sample plus what enqueue added since.
    return _ws_backlog.load();
}

socket::ptr const& client_impl::get_socket(std::string const& nspIn)
{
    // An empty name becomes "/" and a missing leading slash is added, so "chat" and "/chat" give
    // the same socket.
    std::string nsp = nspIn.empty() ? std::string("/") : nspIn;
    if (nsp.front() != '/')
        nsp = "/" + nsp;
    std::lock_guard<std::mutex> g(_lock);
    auto it = sockets.find(nsp);
    if (it != sockets.end())
        return it->second;
    // The socket holds the client weakly; the map never erases it, so the returned reference stays
    // valid for the client's life.
    socket::ptr s(new socket(weak_from_this(), nsp));
    auto& ref = sockets.emplace(nsp, std::move(s)).first->second;
    // During a run the new namespace is connected at once if Engine.IO is already open; otherwise
    // connect_namespaces sends it at the next open.
    if (_running.load())
    {
        std::weak_ptr<client_impl> weak = shared_from_this();
        asio::post(_io, [weak, nsp] {
            auto self = weak.lock();
            if (self && self->_state.load() == st_open)
                self->send_text(detail::encode_connect(nsp));
        });
    }
    return ref;
}

void client_impl::do_close()
{
    int const st = _state.load();
    // Closing a closed or closing client does nothing.
    if (st == st_closed || st == st_closing)
        return;
    _reconnect_timer.cancel();
    if (st == st_open && !_hdl.expired())
    {
        // Queued events go out before the close frame, so a final emit is not lost.
        flush();
        // No namespace disconnect packets: a server drops events that arrive in
        // the same read as such a packet, which would lose a final "leave".
        // Closing the websocket ends every namespace after those events.
        _state = st_closing;
        websocketpp::lib::error_code ec;
        _ep.close(_hdl, websocketpp::close::status::normal, "", ec);
        // If the close frame cannot be sent, the run ends at once.
        if (ec)
        {
            finish_run(true);
            return;
        }
        // Should the server never answer the close, end anyway.
        _close_timer.expires_after(std::chrono::milliseconds(3000));
        std::weak_ptr<client_impl> weak = shared_from_this();
        auto hdl = _hdl;
        _close_timer.async_wait([weak, hdl](asio::error_code const& e) {
            auto self = weak.lock();
            if (e || !self || self->_state.load() != st_closing)
                return;
            websocketpp::lib::error_code ignored;
            if (auto con = self->_ep.get_con_from_hdl(hdl, ignored))
                con->terminate(websocketpp::lib::error_code());
            self->finish_run(true);
        });
        return;
    }
    // Opening or waiting to reconnect: abandon the attempt.
    if (!_hdl.expired())
    {
        websocketpp::lib::error_code ignored;
        auto con = _ep.get_con_from_hdl(_hdl, ignored);
        // The handle is reset before terminate, so the callback terminate triggers is ignored.
        _hdl.reset();
        if (con)
            con->terminate(websocketpp::lib::error_code());
    }
    finish_run(true);
}

// Ends the run: the state is closed, the timers stop, the session id is
// forgotten, and the network thread leaves once nothing restarts it.
void client_impl::finish_run(bool report_close)
{
    bool const wasOpen = _engine_open;
    _engine_open = false;
    _hdl.reset();
    _heartbeat.cancel();
    _reconnect_timer.cancel();
    _close_timer.cancel();
    _namespace_timer.cancel();
    _backlog_timer.cancel();
    // lookup_done drops a lookup result still on its way once this is cleared.
    _awaiting_lookup = false;
    _lookup_timer.cancel();
    _ws_backlog = 0;
    _decoder.reset();
    {
        std::lock_guard<std::mutex> g(_lock);
        _sid.clear();
    }
    _state = st_closed;
    (void)wasOpen;
    // Each namespace that was connected is reported down before the close listener runs.
    namespaces_down();
    if (report_close)
    {
        client::close_listener l;
        {
            std::lock_guard<std::mutex> g(_lock);
            l = close_l;
        }
        if (l)
            guarded("close listener", [&] { l(client::close_reason_normal); });
    }
    // The stop is posted, not done here. A connect from a close or fail listener bumps the
    // generation, which drops this task, so the thread keeps running for the new run.
    post([this] {
        if (_state.load() == st_closed)
        {
            _ep.stop_perpetual();
            _io.stop();
        }
    });
}

// Ends a run that could not connect and has no attempt left, and tells the fail listener.
void client_impl::fail_run()
{
    // The run ends without the close listener; only the fail listener is told.
    finish_run(false);
    client::con_listener l;
    {
        std::lock_guard<std::mutex> g(_lock);
        l = fail_l;
    }
    if (l)
        guarded("fail listener", l);
}

void client_impl::close()
{
    // On the network thread the close happens at once; elsewhere it is posted, and this returns
    // without waiting.
    if (on_network_thread())
    {
        do_close();
        return;
    }
    // With no thread running there is no run to close.
    if (_running.load())
        post([this] { do_close(); });
}

void client_impl::sync_close()
{
    if (on_network_thread())
    {
        do_close();
        return;
    }
    std::lock_guard<std::mutex> api(_api_lock);
    // Nothing to wait for when no thread was started or it was already joined.
    if (!_thread.joinable())
        return;
    if (_running.load())
        post([this] { do_close(); });
    // Waits until the network thread leaves, which finish_run's posted stop brings about.
    _thread.join();
}

void client_impl::shutdown_from_owner()
{
    if (on_network_thread())
    {
        do_close();
        // The network thread cannot join itself; it is detached and leaves after do_close's posted
        // stop.
        std::lock_guard<std::mutex> api(_api_lock);
        if (_thread.joinable())
            _thread.detach();
        return;
    }
    sync_close();
}

// ---- socket ----------------------------------------------------------------

socket::socket(std::weak_ptr<client_impl> owner, std::string nsp)
    : _owner(std::move(owner)), _nsp(std::move(nsp)), _state(std::make_unique<state>())
{
}

socket::~socket() = default;

void socket::on(std::string const& event_name, event_listener handler)
{
    std::lock_guard<std::mutex> g(_state->lock);
    // Registering one form removes the other for that name, and an empty handler unregisters the
    // name.
    _state->aux_handlers.erase(event_name);
    if (handler)
        _state->handlers[event_name] = std::move(handler);
    else
        _state->handlers.erase(event_name);
}

void socket::on(std::string const& event_name, event_listener_aux handler)
{
    std::lock_guard<std::mutex> g(_state->lock);
    _state->handlers.erase(event_name);
    if (handler)
        _state->aux_handlers[event_name] = std::move(handler);
    else
        _state->aux_handlers.erase(event_name);
}

void socket::off(std::string const& event_name)
{
    std::lock_guard<std::mutex> g(_state->lock);
    _state->handlers.erase(event_name);
    _state->aux_handlers.erase(event_name);
}

void socket::off_all()
{
    std::lock_guard<std::mutex> g(_state->lock);
    _state->handlers.clear();
    _state->aux_handlers.clear();
}

bool socket::emit(std::string const& event_name, message::list const& args)
{
    auto owner = _owner.lock();
    if (!owner)
        return false;
    // Encoded on the calling thread, then queued. False when the client is gone or the emit is
    // refused or dropped.
    return owner->enqueue(_nsp, detail::encode_event(_nsp, event_name, args));
}

bool socket::connected() const { return _state->connected.load(); }

void socket::set_live_only(bool on)
{
    auto owner = _owner.lock();
    if (!owner)
        return;
    // Set under the client's lock, since enqueue and the disconnect paths read it there.
    std::lock_guard<std::mutex> g(owner->_lock);
    _state->live_only = on;
}

// ---- client ----------------------------------------------------------------

client::client() : _impl(std::make_shared<client_impl>()) {}

client::~client()
{
    try
    {
        // Listeners are cleared first, so none of them runs while shutdown closes the connection;
        // exceptions are swallowed in the destructor.
        clear_con_listeners();
        clear_socket_listeners();
        _impl->shutdown_from_owner();
    }
    catch (...)
    {
    }
}

void client::set_open_listener(con_listener l) { _impl->set_listener(_impl->open_l, std::move(l)); }
void client::set_fail_listener(con_listener l) { _impl->set_listener(_impl->fail_l, std::move(l)); }
void client::set_reconnecting_listener(con_listener l) { _impl->set_listener(_impl->reconnecting_l, std::move(l)); }

void client::set_close_listener(close_listener l) { _impl->set_listener(_impl->close_l, std::move(l)); }

void client::set_reconnect_listener(reconnect_listener l) { _impl->set_listener(_impl->reconnect_l, std::move(l)); }

void client::clear_con_listeners()
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    _impl->open_l = nullptr;
    _impl->fail_l = nullptr;
    _impl->reconnecting_l = nullptr;
    _impl->close_l = nullptr;
    _impl->reconnect_l = nullptr;
}

void client::set_socket_open_listener(socket_listener l) { _impl->set_listener(_impl->socket_open_l, std::move(l)); }

void client::set_socket_close_listener(socket_listener l) { _impl->set_listener(_impl->socket_close_l, std::move(l)); }

void client::clear_socket_listeners()
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    _impl->socket_open_l = nullptr;
    _impl->socket_close_l = nullptr;
}

void client::set_reconnect_attempts(int attempts)
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    _impl->reconn_attempts = attempts;
}

void client::set_reconnect_delay(unsigned millis)
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    // At least 1 ms, for both this and the maximum below.
    _impl->reconn_delay = std::max(1u, millis);
}

void client::set_reconnect_delay_max(unsigned millis)
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    _impl->reconn_delay_max = std::max(1u, millis);
}

void client::set_logs_default()
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    _impl->level = client_impl::log_level::normal;
}

void client::set_logs_quiet()
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    _impl->level = client_impl::log_level::quiet;
}

void client::set_logs_verbose()
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    _impl->level = client_impl::log_level::verbose;
}

void client::set_log_handler(log_handler h)
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    _impl->log_h = std::move(h);
}

void client::set_max_message_size(size_t bytes)
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    // Kept at 1024 bytes or more.
    _impl->max_message = std::max<size_t>(1024, bytes);
}

void client::set_resolver(resolver r)
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    _impl->resolve_fn = std::move(r);
}

void client::set_handshake_timeout(unsigned millis)
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    // 0 becomes 1 ms.
    _impl->handshake_timeout_ms = millis > 0 ? millis : 1;
}

void client::set_max_attachments(size_t count)
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    // Takes effect at the next connect attempt, when do_connect passes it to the decoder.
    _impl->max_attachments = count;
}

void client::set_max_queued_emits(size_t count, size_t bytes)
{
    std::lock_guard<std::mutex> g(_impl->_lock);
    // At least one event and 1024 bytes; enqueue checks these limits on every emit.
    _impl->max_queue = std::max<size_t>(1, count);
    _impl->max_queue_bytes = std::max<size_t>(1024, bytes);
}

void client::connect(std::string const& uri) { _impl->connect(uri); }
sio::socket::ptr const& client::socket(std::string const& nsp) { return _impl->get_socket(nsp); }
void client::close() { _impl->close(); }
void client::sync_close() { _impl->sync_close(); }
bool client::opened() const { return _impl->opened(); }
size_t client::send_backlog() const { return _impl->send_backlog(); }
std::string client::get_sessionid() const { return _impl->sessionid(); }

} // namespace sio
