// Wire formats of the socket.io client, on raw frames.
#include "net/sio/sio_packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace sio;
using namespace sio::detail;

namespace
{

// One row of the URL table below: the URI given to the client, the session id to attach, and the
// expected URL.
struct UrlCase
{
    char const* uri;
    char const* sid;
    char const* expected; // without the "&t=" part; "" = rejected
};

// build_websocket_url turns an http(s) or ws(s) URI into an engine.io websocket URL, filling in
// the scheme, default port and path.
TEST(SioUrl, BuildsTheWebsocketUrl)
{
    UrlCase const cases[] = {
        {"http://h:3000", "", "ws://h:3000/socket.io/?EIO=4&transport=websocket"},
        {"ws://h:3000", "", "ws://h:3000/socket.io/?EIO=4&transport=websocket"},
        {"https://h", "", "wss://h:443/socket.io/?EIO=4&transport=websocket"},
        {"https://h:8443", "", "wss://h:8443/socket.io/?EIO=4&transport=websocket"},
        {"wss://h/", "", "wss://h:443/socket.io/?EIO=4&transport=websocket"},
        {"http://h", "", "ws://h:80/socket.io/?EIO=4&transport=websocket"},
        {"ws://h", "", "ws://h:80/socket.io/?EIO=4&transport=websocket"},
        // The scheme comparison is exact: upper case is not "http".
        {"HTTP://h:3000", "", "wss://h:3000/socket.io/?EIO=4&transport=websocket"},
        {"http://[::1]:3101", "", "ws://[::1]:3101/socket.io/?EIO=4&transport=websocket"},
        {"https://[::1]", "", "wss://[::1]:443/socket.io/?EIO=4&transport=websocket"},
        {"http://127.0.0.1:3101", "", "ws://127.0.0.1:3101/socket.io/?EIO=4&transport=websocket"},
        {"http://h:3000/custom/", "", "ws://h:3000/custom/?EIO=4&transport=websocket"},
        {"http://h:3000", "abc", "ws://h:3000/socket.io/?EIO=4&transport=websocket&sid=abc"},
        {"h:3000", "", ""},
        {"http://", "", ""},
        {"http://h:", "", ""},
        {"http://h:70000", "", ""},
        {"http://h:30x0", "", ""},
        {"http://[::1", "", ""},
    };
    for (auto const& c : cases)
    {
        // The third argument is extra query text, empty here. The fixed timestamp makes the "&t="
        // suffix predictable.
        std::string const got = build_websocket_url(c.uri, c.sid, "", 1700000000);
        // A refused URI yields an empty string, with no timestamp suffix appended.
        if (!*c.expected)
            EXPECT_EQ(got, "") << c.uri;
        else
            EXPECT_EQ(got, std::string(c.expected) + "&t=1700000000") << c.uri;
    }
    // The extra query text is appended after "&t=5" exactly as given, including its own leading
    // '&'.
    EXPECT_EQ(build_websocket_url("http://h:1", "", "&a=b", 5), "ws://h:1/socket.io/?EIO=4&transport=websocket&t=5&a=b");
}

// Dotted IPv4 and IPv6 are accepted, IPv6 with or without brackets. A three-part dotted string and
// a host name are not.
TEST(SioUrl, IpLiterals)
{
    EXPECT_TRUE(is_ip_literal("127.0.0.1"));
    EXPECT_TRUE(is_ip_literal("::1"));
    EXPECT_TRUE(is_ip_literal("[::1]"));
    EXPECT_FALSE(is_ip_literal("localhost"));
    EXPECT_FALSE(is_ip_literal("1.2.3"));
}

// ---- values ------------------------------------------------------------------

TEST(SioMessage, AccessorsAreLenient)
{
    // One message of each kind, used to pin the flag numbers and to check what each accessor
    // returns on the wrong kind.
    auto i = int_message::create(-5);
    auto d = double_message::create(3.0);
    auto s = string_message::create("x");
    auto b = bool_message::create(true);
    auto n = null_message::create();
    auto bin = binary_message::create(std::make_shared<const std::string>("ab"));
    auto a = array_message::create();
    auto o = object_message::create();

    // Flags run 0 to 7: integer, double, string, binary, array, object, bool, null. The tests
    // compare raw numbers, so this order must not change.
    EXPECT_EQ(i->get_flag(), 0);
    EXPECT_EQ(d->get_flag(), 1);
    EXPECT_EQ(s->get_flag(), 2);
    EXPECT_EQ(bin->get_flag(), 3);
    EXPECT_EQ(a->get_flag(), 4);
    EXPECT_EQ(o->get_flag(), 5);
    EXPECT_EQ(b->get_flag(), 6);
    EXPECT_EQ(n->get_flag(), 7);

    // The only cross-kind conversion is integer to double. Here -5 reads as -5.0, but 3.0 does not
    // read as the integer 3.
    EXPECT_DOUBLE_EQ(i->get_double(), -5.0); // an integer read as a double keeps its value
    EXPECT_EQ(d->get_int(), 0);              // nothing else converts
    EXPECT_FALSE(i->get_bool());
    EXPECT_EQ(b->get_int(), 0);
    EXPECT_EQ(i->get_string(), "");
    // On a non-binary message get_binary gives an empty pointer, and at() on a missing key gives
    // nullptr.
    EXPECT_FALSE(s->get_binary());
    EXPECT_TRUE(s->get_vector().empty());
    EXPECT_TRUE(s->get_map().empty());
    EXPECT_FALSE(s->has("k"));
    EXPECT_EQ(s->at("k"), nullptr);

    // Writing into the view of another kind changes nothing.
    s->get_map()["k"] = i;
    // get_map is called again here, so a string message must hand out an empty map on each call
    // rather than keep what was written into it.
    EXPECT_TRUE(s->get_map().empty());
    n->get_vector().push_back(i);
    EXPECT_TRUE(n->get_vector().empty());

    // A list returns nullptr for any out-of-range index, through both at() and operator[], instead
    // of throwing.
    sio::message::list l;
    EXPECT_EQ(l.at(0), nullptr);
    EXPECT_EQ(l[3], nullptr);
}

// ---- encoding ----------------------------------------------------------------

TEST(SioEncode, EventsOnNamespacesWithEveryKind)
{
    auto o = object_message::create();
    // The 32-bit minimum is written as a plain integer, with no decimal point.
    o->get_map()["a"] = int_message::create(-2147483648LL);
    o->get_map()["b"] = double_message::create(0.5);
    o->get_map()["c"] = bool_message::create(false);
    o->get_map()["d"] = null_message::create();
    // NaN has no JSON form and is written as null. 3.0 is written as "3.0", keeping the point, so
    // a decoder reads it back as a double.
    o->get_map()["e"] = double_message::create(std::nan(""));
    o->get_map()["f"] = double_message::create(3.0);
    // A list built from a string starts with a string argument. The object follows, and its keys
    // come out sorted a to f.
    message::list l("room");
    l.push(o);
    // "42" is the engine.io message type 4 followed by the socket.io event type 2. The root
    // namespace is left out, while any other namespace is written and ended with a comma.
    EXPECT_EQ(encode_event("/", "control_chunk", l).text,
              "42[\"control_chunk\",\"room\",{\"a\":-2147483648,\"b\":0.5,\"c\":false,\"d\":null,\"e\":null,\"f\":3.0}]");
    EXPECT_EQ(encode_event("/bridge-audio-local", "bridge:hello", message::list()).text,
              "42/bridge-audio-local,[\"bridge:hello\"]");
    EXPECT_EQ(encode_event("/", "q", message::list(string_message::create("\"\\\n"))).text, "42[\"q\",\"\\\"\\\\\\n\"]");
    // Connect is type 0 and disconnect is type 1. Both end a non-root namespace with a comma.
    EXPECT_EQ(encode_connect("/"), "40");
    EXPECT_EQ(encode_connect("/bridge-audio-local"), "40/bridge-audio-local,");
    EXPECT_EQ(encode_disconnect("/x"), "41/x,");
}

TEST(SioEncode, BinaryBecomesAttachmentsWithPlaceholders)
{
    // A shared string pushed straight into the list is sent as binary data.
    auto pcm = std::make_shared<const std::string>(7680, '\x01');
    auto hdr = object_message::create();
    hdr->get_map()["seq"] = int_message::create(7);
    hdr->get_map()["blob"] = binary_message::create(std::make_shared<const std::string>("xy"));
    message::list l(hdr);
    l.push(pcm);
    l.push(binary_message::create(nullptr)); // no data: an empty attachment
    auto ev = encode_event("/bridge-audio-local", "bridge:pcm", l);
    // Type 5 carries the attachment count as "3-". Placeholders are numbered in the order they are
    // written: "blob" sorts before "seq", so it gets 0, the pcm buffer gets 1 and the empty binary
    // gets 2.
    EXPECT_EQ(ev.text, "453-/bridge-audio-local,[\"bridge:pcm\",{\"blob\":{\"_placeholder\":true,\"num\":0},"
                       "\"seq\":7},{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":2}]");
    ASSERT_EQ(ev.attachments.size(), 3u);
    EXPECT_EQ(*ev.attachments[0], "xy");
    // Pointer equality: the attachment is the very buffer that was pushed.
    EXPECT_EQ(ev.attachments[1], pcm);
    EXPECT_EQ(ev.attachments[2]->size(), 0u);

    // Round trip through the decoder.
    packet_decoder dec;
    // The leading engine.io '4' is stripped first. The decoder stays pending until every announced
    // attachment has arrived, and the last one makes it ready.
    ASSERT_EQ(dec.feed_text(ev.text.substr(1)), packet_decoder::result::pending);
    for (size_t k = 0; k + 1 < ev.attachments.size(); ++k)
        ASSERT_EQ(dec.feed_binary(ev.attachments[k]), packet_decoder::result::pending);
    ASSERT_EQ(dec.feed_binary(ev.attachments.back()), packet_decoder::result::ready);
    auto p = dec.take();
    EXPECT_EQ(p.nsp, "/bridge-audio-local");
    std::string name;
    message::list args;
    // split_event takes the first array element as the event name and the rest as arguments, with
    // placeholders already swapped for their attachment bytes.
    ASSERT_TRUE(split_event(p, name, args));
    EXPECT_EQ(name, "bridge:pcm");
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(*args[0]->at("blob")->get_binary(), "xy");
    EXPECT_EQ(args[0]->at("seq")->get_int(), 7);
    EXPECT_EQ(*args[1]->get_binary(), *pcm);
    EXPECT_EQ(args[2]->get_binary()->size(), 0u);
}

// ---- decoding ----------------------------------------------------------------

TEST(SioDecode, TextPacketsAndKinds)
{
    packet_decoder dec;
    // "3.0" decodes as a double, so get_int gives 0. "96" decodes as an integer. 2^64-1 does not
    // fit 64 bits and falls back to a double.
    ASSERT_EQ(dec.feed_text("2[\"control_chunk\",{\"type\":3.0,\"beatsPerBar\":3.0,\"bpm\":96,\"big\":"
                            "18446744073709551615,\"neg\":-1,\"t\":true,\"n\":null,\"arr\":[1,\"2\",[]]}]"),
              packet_decoder::result::ready);
    auto p = dec.take();
    EXPECT_EQ(p.type, packet_type::event);
    // A packet with no namespace belongs to "/".
    EXPECT_EQ(p.nsp, "/");
    std::string name;
    message::list args;
    ASSERT_TRUE(split_event(p, name, args));
    EXPECT_EQ(name, "control_chunk");
    auto const& m = args[0];
    EXPECT_EQ(m->at("type")->get_flag(), message::flag_double);
    EXPECT_EQ(m->at("type")->get_int(), 0);
    EXPECT_EQ(m->at("beatsPerBar")->get_int(), 0);
    EXPECT_EQ(m->at("bpm")->get_flag(), message::flag_integer);
    EXPECT_DOUBLE_EQ(m->at("bpm")->get_double(), 96.0);
    EXPECT_EQ(m->at("big")->get_flag(), message::flag_double); // beyond 64 bits
    EXPECT_EQ(m->at("neg")->get_int(), -1);
    EXPECT_TRUE(m->at("t")->get_bool());
    EXPECT_EQ(m->at("n")->get_flag(), message::flag_null);
    ASSERT_EQ(m->at("arr")->get_vector().size(), 3u);
    EXPECT_EQ(m->at("arr")->get_vector()[1]->get_string(), "2");

    // A connect packet may carry a JSON object after the namespace, and it lands in p.data.
    ASSERT_EQ(dec.feed_text("0/bridge-audio-local,{\"sid\":\"abc\"}"), packet_decoder::result::ready);
    p = dec.take();
    EXPECT_EQ(p.type, packet_type::connect);
    EXPECT_EQ(p.nsp, "/bridge-audio-local");
    EXPECT_EQ(p.data->at("sid")->get_string(), "abc");

    // A namespace with nothing after it needs no trailing comma.
    ASSERT_EQ(dec.feed_text("1/x"), packet_decoder::result::ready);
    p = dec.take();
    EXPECT_EQ(p.type, packet_type::disconnect);
    EXPECT_EQ(p.nsp, "/x");

    // Digits between the type and the payload are the ack id: "2" then "12" gives event id 12.
    ASSERT_EQ(dec.feed_text("212[\"e\"]"), packet_decoder::result::ready);
    EXPECT_EQ(dec.take().id, 12);

    // No arguments: the event has none; a payload that is not an event array is refused.
    ASSERT_EQ(dec.feed_text("2[\"only\"]"), packet_decoder::result::ready);
    ASSERT_TRUE(split_event(dec.take(), name, args));
    EXPECT_EQ(args.size(), 0u);
    EXPECT_EQ(args.at(0), nullptr);
    // Each of these decodes as a packet, but none is an array that starts with a string name, so
    // split_event refuses it.
    for (char const* bad : {"2{\"a\":1}", "2[]", "2[1,2]", "2"})
    {
        ASSERT_EQ(dec.feed_text(bad), packet_decoder::result::ready) << bad;
        EXPECT_FALSE(split_event(dec.take(), name, args)) << bad;
    }
}

TEST(SioDecode, RejectsMalformedAndOversizedInput)
{
    // The limit of 4 is the most attachments a packet may announce, so the count 5 below is
    // refused.
    packet_decoder dec(4);
    std::string deep(100, '[');
    deep += std::string(100, ']');
    struct Bad
    {
        std::string text;
        char const* why;
    };
    Bad const cases[] = {
        {"", "empty"},
        {"9[]", "unknown type"},
        {"2[\"e\",", "truncated JSON"},
        {"2[\"e\"] x", "trailing text"},
        {"2" + deep, "too deep"},
        {"5-[\"e\"]", "binary without count"},
        {"55[\"e\"]", "count without dash"},
        {"55-[\"e\"]", "more attachments than allowed"},
        {"51234567890-[\"e\"]", "count too long"},
    };
    // Each case is reported as an error, never as pending.
    for (auto const& c : cases)
        EXPECT_EQ(dec.feed_text(c.text), packet_decoder::result::error) << c.why;

    // A binary frame that nobody announced.
    EXPECT_EQ(dec.feed_binary(std::make_shared<const std::string>("x")), packet_decoder::result::error);

    // A placeholder pointing past the attachments that came.
    ASSERT_EQ(dec.feed_text("51-[\"e\",{\"_placeholder\":true,\"num\":1}]"), packet_decoder::result::pending);
    // Placeholder num 1 points past the single announced attachment, so completing the packet
    // fails.
    EXPECT_EQ(dec.feed_binary(std::make_shared<const std::string>("x")), packet_decoder::result::error);

    // Attachments that together exceed the byte limit are refused, whatever their count.
    dec.set_max_attachment_bytes(10);
    // With a 10-byte limit, 6 + 6 = 12 bytes goes over on the second frame even though only two
    // were announced.
    ASSERT_EQ(dec.feed_text("52-[\"e\",{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]"),
              packet_decoder::result::pending);
    ASSERT_EQ(dec.feed_binary(std::make_shared<const std::string>(6, 'a')), packet_decoder::result::pending);
    EXPECT_EQ(dec.feed_binary(std::make_shared<const std::string>(6, 'b')), packet_decoder::result::error);
    // The limit is restored to 128 MiB, which is 134217728 bytes, for the checks that follow.
    dec.set_max_attachment_bytes(size_t(128) << 20);

    // A new text packet abandons an incomplete binary one.
    ASSERT_EQ(dec.feed_text("51-[\"e\",{\"_placeholder\":true,\"num\":0}]"), packet_decoder::result::pending);
    ASSERT_EQ(dec.feed_text("2[\"next\"]"), packet_decoder::result::ready);
    std::string name;
    message::list args;
    ASSERT_TRUE(split_event(dec.take(), name, args));
    EXPECT_EQ(name, "next");
    EXPECT_FALSE(dec.awaiting_binary());

    // An object that only looks like a placeholder is left alone in a text event.
    ASSERT_EQ(dec.feed_text("2[\"e\",{\"_placeholder\":true,\"num\":0}]"), packet_decoder::result::ready);
    ASSERT_TRUE(split_event(dec.take(), name, args));
    EXPECT_EQ(args[0]->get_flag(), message::flag_object);
}

TEST(SioEngine, OpenPacket)
{
    // engine_open receives the session id, ping timings and maximum payload from the engine.io
    // open packet.
    engine_open o;
    ASSERT_TRUE(parse_engine_open(
        "{\"sid\":\"s1\",\"upgrades\":[],\"pingInterval\":300,\"pingTimeout\":200,\"maxPayload\":1000000}", o));
    EXPECT_EQ(o.sid, "s1");
    EXPECT_EQ(o.ping_interval_ms, 300u);
    EXPECT_EQ(o.ping_timeout_ms, 200u);
    EXPECT_EQ(o.max_payload, 1000000u);
    // A negative or non-numeric timing falls back to 25000 ms for the interval and 20000 ms for
    // the timeout.
    ASSERT_TRUE(parse_engine_open("{\"sid\":\"s2\",\"pingInterval\":-5,\"pingTimeout\":\"x\"}", o));
    EXPECT_EQ(o.ping_interval_ms, 25000u);
    EXPECT_EQ(o.ping_timeout_ms, 20000u);
    // An hour each (or more than fits 32 bits) is taken as a minute each.
    ASSERT_TRUE(parse_engine_open("{\"sid\":\"s3\",\"pingInterval\":3600000,\"pingTimeout\":99999999999}", o));
    EXPECT_EQ(o.ping_interval_ms, 60000u);
    EXPECT_EQ(o.ping_timeout_ms, 60000u);
    // The open packet is refused when sid is missing or empty, when it is not a JSON object, or
    // when the JSON is truncated.
    EXPECT_FALSE(parse_engine_open("{\"pingInterval\":300}", o));
    EXPECT_FALSE(parse_engine_open("{\"sid\":\"\"}", o));
    EXPECT_FALSE(parse_engine_open("[1]", o));
    EXPECT_FALSE(parse_engine_open("{", o));
}

} // namespace
