/*
 * Turns a socket.io URL into the websocket URL to dial, converts between RapidJSON values and
 * message trees, and encodes and decodes Socket.IO packet text. Outgoing events become a JSON
 * array whose binary values are replaced by numbered placeholders and collected as attachments.
 * Incoming packets go through packet_decoder: feed_text parses the type digit, attachment count,
 * namespace, id and JSON. feed_binary then collects the announced frames, and finish puts them
 * back in place of their placeholders. feed_text must start each packet; feed_binary only
 * completes one that feed_text left pending.
 */
#include "net/sio/sio_packet.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sio::detail
{

// ---- URL -------------------------------------------------------------------

bool parse_url(std::string const& uri, url_parts& out)
{
    // Reset first so a failed parse leaves no fields from an earlier URL. port_of treats a
    // negative port as unset.
    out = url_parts{};
    auto const sep = uri.find("://");
    // sep == 0 rejects an empty scheme such as "://host".
    if (sep == std::string::npos || sep == 0)
        return false;
    out.scheme = uri.substr(0, sep);
    std::string rest = uri.substr(sep + 3);

    auto const slash = rest.find('/');
    std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
    out.resource = slash == std::string::npos ? std::string("/") : rest.substr(slash);

    std::string portText;
    // Bracketed IPv6 literal: the host is kept without brackets, and anything after ']' must be
    // ':' plus a non-empty port.
    if (!authority.empty() && authority.front() == '[')
    {
        auto const close = authority.find(']');
        if (close == std::string::npos)
            return false;
        out.host = authority.substr(1, close - 1);
        std::string const after = authority.substr(close + 1);
        if (!after.empty())
        {
            if (after.front() != ':')
                return false;
            portText = after.substr(1);
            if (portText.empty())
                return false;
        }
    }
    else
    {
        auto const colon = authority.find(':');
        if (colon != std::string::npos)
        {
            portText = authority.substr(colon + 1);
            authority.resize(colon);
            if (portText.empty())
                return false;
        }
        out.host = authority;
    }
    if (out.host.empty())
        return false;
    if (!portText.empty())
    {
        // Five digits at most keeps p from overflowing before the range check. "08080" passes as
        // 8080; "0" and "65536" are rejected.
        if (portText.size() > 5)
            return false;
        int p = 0;
        for (char c : portText)
        {
            if (c < '0' || c > '9')
                return false;
            p = p * 10 + (c - '0');
        }
        if (p < 1 || p > 65535)
            return false;
        out.port = p;
    }
    return true;
}

bool is_plain_form(std::string const& scheme) { return scheme == "http" || scheme == "ws"; }

int port_of(url_parts const& parts) { return parts.port >= 0 ? parts.port : (is_plain_form(parts.scheme) ? 80 : 443); }

std::string build_websocket_url(std::string const& uri, std::string const& sid, std::string const& query,
                                long long now_seconds, std::string const& address)
{
    url_parts u;
    if (!parse_url(uri, u))
        return {};
    // A resolved address replaces the host, so the URL names the exact address being dialled.
    if (!address.empty())
        u.host = address;
    bool const plain = is_plain_form(u.scheme);
    std::string s = plain ? "ws://" : "wss://";
    // A colon can only come from an IPv6 address, whose brackets parse_url removed and the URL
    // needs back.
    if (u.host.find(':') != std::string::npos)
        s += "[" + u.host + "]";
    else
        s += u.host;
    s += ":" + std::to_string(port_of(u));
    // Only a bare "/" gets the default socket.io path; any other resource is used as is.
    s += u.resource == "/" ? std::string("/socket.io/") : u.resource;
    s += "?EIO=4&transport=websocket";
    if (!sid.empty())
        s += "&sid=" + sid;
    s += "&t=" + std::to_string(now_seconds);
    // query is appended verbatim after the fixed parameters, e.g. "&token=x" gives
    // "...&t=<now_seconds>&token=x".
    s += query;
    return s;
}

bool is_ip_literal(std::string const& hostIn)
{
    std::string host = hostIn;
    // Strips one pair of brackets so "[::1]" is recognised like "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned char buf[16];
    // The 16-byte buffer fits either family's binary form.
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// ---- JSON <-> message --------------------------------------------------------

namespace
{

message::ptr from_json(rapidjson::Value const& v, size_t depth, size_t max_depth)
{
    // The top value is depth 0, so max_depth 8 accepts values down to eight levels of nesting
    // below it. Anything deeper makes the whole parse fail.
    if (depth > max_depth)
        return nullptr;
    switch (v.GetType())
    {
    case rapidjson::kNullType:
        return null_message::create();
    case rapidjson::kFalseType:
        return bool_message::create(false);
    case rapidjson::kTrueType:
        return bool_message::create(true);
    case rapidjson::kStringType:
        return string_message::create(std::string(v.GetString(), v.GetStringLength()));
    case rapidjson::kNumberType:
        // Integers that fit in int64 stay exact. Fractions and larger integers such as
        // 18446744073709551615 become doubles.
        if (v.IsInt64())
            return int_message::create(v.GetInt64());
        return double_message::create(v.GetDouble());
    case rapidjson::kArrayType:
    {
        auto a = array_message::create();
        auto& vec = a->get_vector();
        vec.reserve(v.Size());
        for (auto const& e : v.GetArray())
        {
            auto m = from_json(e, depth + 1, max_depth);
            // One failing child fails the whole tree rather than dropping the element.
            if (!m)
                return nullptr;
            vec.push_back(std::move(m));
        }
        return a;
    }
    case rapidjson::kObjectType:
    {
        auto o = object_message::create();
        auto& map = o->get_map();
        for (auto const& member : v.GetObject())
        {
            auto m = from_json(member.value, depth + 1, max_depth);
            if (!m)
                return nullptr;
            // With duplicate keys, the later value wins.
            map[std::string(member.name.GetString(), member.name.GetStringLength())] = std::move(m);
        }
        return o;
    }
    }
    return nullptr;
}

using json_writer = rapidjson::Writer<rapidjson::StringBuffer>;

void write_value(json_writer& w, message const* m, std::vector<std::shared_ptr<const std::string>>* attachments)
{
    if (!m)
    {
        w.Null();
        return;
    }
    switch (m->get_flag())
    {
    case message::flag_integer:
        w.Int64(m->get_int());
        break;
    case message::flag_double:
    {
        double const d = m->get_double();
        // JSON has no NaN or infinity, so those are written as null.
        if (std::isfinite(d))
            w.Double(d);
        else
            w.Null();
        break;
    }
    case message::flag_string:
    {
        auto const& s = m->get_string();
        w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
        break;
    }
    case message::flag_boolean:
        w.Bool(m->get_bool());
        break;
    case message::flag_null:
        w.Null();
        break;
    case message::flag_binary:
        // Without an attachment list, as from write_json, binary values are written as null.
        if (!attachments)
        {
            w.Null();
            break;
        }
        w.StartObject();
        w.Key("_placeholder");
        w.Bool(true);
        w.Key("num");
        // The placeholder number is the attachment's index, so attachments are numbered in
        // depth-first order of the arguments. A null binary still takes a slot, as an empty
        // string.
        w.Uint64(attachments->size());
        w.EndObject();
        {
            auto bin = m->get_binary();
            attachments->push_back(bin ? bin : std::make_shared<const std::string>());
        }
        break;
    case message::flag_array:
        w.StartArray();
        for (auto const& e : m->get_vector())
            write_value(w, e.get(), attachments);
        w.EndArray();
        break;
    case message::flag_object:
        w.StartObject();
        for (auto const& [k, e] : m->get_map())
        {
            w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
            write_value(w, e.get(), attachments);
        }
        w.EndObject();
        break;
    }
}

// Puts received attachments back where their placeholders stand. False when a
// placeholder names an attachment that was not announced.
bool restore_placeholders(message::ptr& m, std::vector<std::shared_ptr<const std::string>> const& buffers)
{
    if (!m)
        return true;
    if (m->get_flag() == message::flag_array)
    {
        for (auto& e : m->get_vector())
            if (!restore_placeholders(e, buffers))
                return false;
        return true;
    }
    if (m->get_flag() != message::flag_object)
        return true;
    auto& map = m->get_map();
    auto ph = map.find("_placeholder");
    // Only an object whose _placeholder is literally true is replaced. Any other object is
    // ordinary, and its members are searched.
    if (ph != map.end() && ph->second && ph->second->get_flag() == message::flag_boolean && ph->second->get_bool())
    {
        auto num = map.find("num");
        if (num == map.end() || !num->second || num->second->get_flag() != message::flag_integer)
            return false;
        int64_t const n = num->second->get_int();
        // num must index a received buffer: with two attachments only 0 and 1 are accepted.
        if (n < 0 || static_cast<uint64_t>(n) >= buffers.size())
            return false;
        // Assigning through the reference rewrites the slot in the parent array or map.
        m = binary_message::create(buffers[static_cast<size_t>(n)]);
        return true;
    }
    for (auto& [k, e] : map)
        if (!restore_placeholders(e, buffers))
            return false;
    return true;
}

} // namespace

message::ptr parse_json(std::string const& text, size_t max_depth)
{
    rapidjson::Document d;
    // Iterative parsing: deep nesting from the network cannot exhaust the stack.
    d.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (d.HasParseError())
        return nullptr;
    return from_json(d, 0, max_depth);
}

std::string write_json(message::ptr const& m)
{
    rapidjson::StringBuffer sb;
    json_writer w(sb);
    // No attachment list is given, so binary values become null.
    write_value(w, m.get(), nullptr);
    return std::string(sb.GetString(), sb.GetSize());
}

// ---- Engine.IO ---------------------------------------------------------------

bool parse_engine_open(std::string const& json, engine_open& out)
{
    // The handshake object is flat, so depth 8 is ample. sid must be a non-empty string of at most
    // 256 characters, or the packet is rejected.
    auto m = parse_json(json, 8);
    if (!m || m->get_flag() != message::flag_object)
        return false;
    auto const& sid = m->at("sid");
    if (!sid || sid->get_flag() != message::flag_string || sid->get_string().empty() ||
        sid->get_string().size() > 256)
        return false;
    // out is cleared only after sid passes, so a rejected packet leaves it untouched. Absent
    // fields keep engine_open's defaults.
    out = engine_open{};
    out.sid = sid->get_string();
    // A server may announce any period; longer than a minute would let a dead server go unnoticed
    // for too long, so more is taken as a minute.
    auto readMs = [&](char const* key, unsigned& field) {
        auto const& v = m->at(key);
        // Non-integer or non-positive values keep the default. Larger ones are cut to max_ping_ms.
        if (v && v->get_flag() == message::flag_integer && v->get_int() > 0)
            field = static_cast<unsigned>(std::min<int64_t>(v->get_int(), max_ping_ms));
    };
    readMs("pingInterval", out.ping_interval_ms);
    readMs("pingTimeout", out.ping_timeout_ms);
    auto const& mp = m->at("maxPayload");
    if (mp && mp->get_flag() == message::flag_integer && mp->get_int() > 0)
        out.max_payload = static_cast<size_t>(mp->get_int());
    return true;
}

// ---- Socket.IO ---------------------------------------------------------------

namespace
{
std::string nsp_prefix(std::string const& nsp)
{
    // The default namespace gets no prefix; "/chat" becomes "/chat," ahead of the JSON.
    return (nsp.empty() || nsp == "/") ? std::string() : nsp + ",";
}
} // namespace

// E.g. nsp "/chat", name "msg", args ["hi", binary] give text
// 451-/chat,["msg","hi",{"_placeholder":true,"num":0}] and one attachment. Without binary the text
// starts "42".
encoded_event encode_event(std::string const& nsp, std::string const& name, message::list const& args)
{
    encoded_event out;
    rapidjson::StringBuffer sb;
    json_writer w(sb);
    w.StartArray();
    w.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    for (auto const& a : args.get_vector())
        write_value(w, a.get(), &out.attachments);
    w.EndArray();
    if (out.attachments.empty())
        out.text = "42";
    else
        out.text = "45" + std::to_string(out.attachments.size()) + "-";
    out.text += nsp_prefix(nsp);
    out.text.append(sb.GetString(), sb.GetSize());
    return out;
}

// The default namespace sends only the two digits, "40" or "41".
std::string encode_connect(std::string const& nsp) { return "40" + nsp_prefix(nsp); }
std::string encode_disconnect(std::string const& nsp) { return "41" + nsp_prefix(nsp); }

void packet_decoder::reset()
{
    _expected = 0;
    _attachment_bytes = 0;
    _buffers.clear();
    _packet = packet{};
    _error.clear();
}

packet_decoder::result packet_decoder::fail(std::string why)
{
    // reset runs before the error is stored, so all partial state is dropped but the reason
    // survives.
    reset();
    _error = std::move(why);
    return result::error;
}

packet_decoder::result packet_decoder::feed_text(std::string const& payload)
{
    // A text packet while attachments are still expected abandons the
    // incomplete one.
    reset();
    if (payload.empty())
        return fail("empty packet");
    size_t i = 0;
    char const t = payload[i++];
    // The Engine.IO message digit is already stripped; the first character is the Socket.IO type,
    // 0 to 6, used as packet_type directly.
    if (t < '0' || t > '6')
        return fail("unknown packet type");
    _packet.type = static_cast<packet_type>(t - '0');

    size_t attachments = 0;
    if (_packet.type == packet_type::binary_event || _packet.type == packet_type::binary_ack)
    {
        size_t digits = 0;
        // Nine digits at most keeps the count within even a 32-bit size_t. The count must end with
        // '-': "51-" announces one attachment.
        while (i < payload.size() && payload[i] >= '0' && payload[i] <= '9')
        {
            if (++digits > 9)
                return fail("attachment count too long");
            attachments = attachments * 10 + static_cast<size_t>(payload[i] - '0');
            ++i;
        }
        if (digits == 0 || i >= payload.size() || payload[i] != '-')
            return fail("malformed attachment count");
        ++i;
        if (attachments > _max_attachments)
            return fail("too many attachments (" + std::to_string(attachments) + ")");
    }

    // A namespace starts with '/' and runs to the first comma. Without a comma the rest is the
    // namespace, e.g. "0/chat".
    if (i < payload.size() && payload[i] == '/')
    {
        auto const comma = payload.find(',', i);
        if (comma == std::string::npos)
        {
            _packet.nsp = payload.substr(i);
            i = payload.size();
        }
        else
        {
            _packet.nsp = payload.substr(i, comma - i);
            i = comma + 1;
        }
    }

    // Digits here are a packet id; fifteen digits at most keeps it within long long.
    if (i < payload.size() && payload[i] >= '0' && payload[i] <= '9')
    {
        long long id = 0;
        size_t digits = 0;
        while (i < payload.size() && payload[i] >= '0' && payload[i] <= '9')
        {
            if (++digits > 15)
                return fail("packet id too long");
            id = id * 10 + (payload[i] - '0');
            ++i;
        }
        _packet.id = id;
    }

    // Whatever remains must be one JSON document: "2["hi"]" leaves ["hi"] here.
    if (i < payload.size())
    {
        _packet.data = parse_json(payload.substr(i));
        if (!_packet.data)
            return fail("malformed JSON payload");
    }

    // A packet that announces attachments waits in _packet until feed_binary has them all.
    _expected = attachments;
    if (_expected == 0)
        return finish();
    return result::pending;
}

packet_decoder::result packet_decoder::feed_binary(std::shared_ptr<const std::string> data)
{
    if (_expected == 0)
        return fail("unexpected binary frame");
    // The cap applies to the total of all of this packet's attachments and is checked before the
    // frame is kept.
    _attachment_bytes += data ? data->size() : 0;
    if (_attachment_bytes > _max_attachment_bytes)
        return fail("attachments too large (" + std::to_string(_attachment_bytes) + " bytes)");
    // A null frame is kept as an empty string so later indexes still line up.
    _buffers.push_back(data ? std::move(data) : std::make_shared<const std::string>());
    if (_buffers.size() < _expected)
        return result::pending;
    return finish();
}

packet_decoder::result packet_decoder::finish()
{
    // Only binary packet types get placeholders restored; a plain event keeps a placeholder-shaped
    // object as an object.
    if (_packet.type == packet_type::binary_event || _packet.type == packet_type::binary_ack)
    {
        if (!restore_placeholders(_packet.data, _buffers))
            return fail("placeholder without attachment");
    }
    // _packet is left as decoded; only the attachment state is cleared.
    _expected = 0;
    _attachment_bytes = 0;
    _buffers.clear();
    return result::ready;
}

bool split_event(packet const& p, std::string& name, message::list& args)
{
    // The data must be an array whose first element is a string name. E.g. ["msg",1,null] gives
    // name "msg" and args [1, null].
    if (!p.data || p.data->get_flag() != message::flag_array)
        return false;
    auto const& v = p.data->get_vector();
    if (v.empty() || !v[0] || v[0]->get_flag() != message::flag_string)
        return false;
    name = v[0]->get_string();
    args = message::list();
    for (size_t i = 1; i < v.size(); ++i)
        args.push(v[i]);
    return true;
}

} // namespace sio::detail
