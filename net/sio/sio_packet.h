// Wire formats of the socket.io client: the websocket URL, Engine.IO 4 frames
// and Socket.IO 5 packets. Pure functions, no I/O; internal to the library
// (its tests include it).
#pragma once

#include "net/sio/sio_message.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sio::detail
{

// ---- URL -------------------------------------------------------------------

struct url_parts
{
    std::string scheme;   // as written (case kept)
    std::string host;     // without brackets
    int port = -1;        // -1 when the URL names none
    std::string resource; // "/" when no path is given
};

// Splits scheme://host[:port][/path...]. False for text that has no "://" or
// no host, or a port that is not a number in 1..65535.
bool parse_url(std::string const& uri, url_parts& out);

// True when the URL takes the "ws://" form: its scheme is exactly "http" or "ws".
bool is_plain_form(std::string const& scheme);

// The port the URL names, else its form's own (80 for "ws://", 443 for "wss://").
int port_of(url_parts const& parts);

// The websocket URL for a connection attempt; empty when uri cannot be parsed. A non-empty address
// (numeric) takes the place of uri's host.
std::string build_websocket_url(std::string const& uri, std::string const& sid, std::string const& query,
                                long long now_seconds, std::string const& address = {});

// True for an IPv4 or IPv6 literal (brackets allowed).
bool is_ip_literal(std::string const& host);

// ---- JSON <-> message --------------------------------------------------------

// Parses JSON text into a message tree; null on malformed text or nesting
// deeper than max_depth. Numbers with a fraction or exponent are doubles,
// others integers (those outside 64 bits are doubles).
message::ptr parse_json(std::string const& text, size_t max_depth = 64);
// Writes a message tree as JSON. Binary values must have been replaced by
// placeholders already (they are written as null). Non-finite doubles are null.
std::string write_json(message::ptr const& m);

// ---- Engine.IO ---------------------------------------------------------------

// The longest ping interval and ping timeout taken from a server, in milliseconds.
constexpr unsigned max_ping_ms = 60000;

struct engine_open
{
    std::string sid;
    unsigned ping_interval_ms = 25000;
    unsigned ping_timeout_ms = 20000;
    size_t max_payload = 1000000;
};

// Reads the handshake object of an open packet (the text after "0").
bool parse_engine_open(std::string const& json, engine_open& out);

// ---- Socket.IO ---------------------------------------------------------------

enum class packet_type
{
    connect = 0,
    disconnect = 1,
    event = 2,
    ack = 3,
    connect_error = 4,
    binary_event = 5,
    binary_ack = 6
};

struct packet
{
    packet_type type = packet_type::event;
    std::string nsp = "/";
    long long id = -1;
    message::ptr data; // the JSON payload after attachments are put back; may be null
};

// The Engine.IO message text ("4" + Socket.IO packet) of an event, plus its
// attachments, each to be sent as one binary frame after the text.
struct encoded_event
{
    std::string text;
    std::vector<std::shared_ptr<const std::string>> attachments;
};

encoded_event encode_event(std::string const& nsp, std::string const& name, message::list const& args);
std::string encode_connect(std::string const& nsp);
std::string encode_disconnect(std::string const& nsp);

// Assembles Socket.IO packets from the payloads of Engine.IO messages: the
// text after "4", followed by one binary frame per announced attachment.
class packet_decoder
{
public:
    enum class result
    {
        pending, // more binary frames are expected
        ready,   // take() gives the packet
        error    // the input was rejected; see error_text()
    };

    explicit packet_decoder(size_t max_attachments = 64) : _max_attachments(max_attachments) {}
    void set_max_attachments(size_t n) { _max_attachments = n; }
    // Bytes that the attachments of one packet may hold together.
    void set_max_attachment_bytes(size_t n) { _max_attachment_bytes = n; }

    result feed_text(std::string const& payload);
    result feed_binary(std::shared_ptr<const std::string> data);
    packet take() { return std::move(_packet); }
    std::string const& error_text() const { return _error; }
    bool awaiting_binary() const { return _expected > 0; }
    void reset();

private:
    result finish();
    result fail(std::string why);

    size_t _max_attachments;
    size_t _max_attachment_bytes = size_t(128) << 20;
    size_t _attachment_bytes = 0;
    size_t _expected = 0;
    std::vector<std::shared_ptr<const std::string>> _buffers;
    packet _packet;
    std::string _error;
};

// The event name and arguments of an event packet; false when the payload is
// not an array starting with a string.
bool split_event(packet const& p, std::string& name, message::list& args);

} // namespace sio::detail
