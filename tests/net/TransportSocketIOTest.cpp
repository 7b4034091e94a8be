/*
 * Exercises the Socket.IO transport without a server by building sio events by hand, calling its
 * handlers directly and checking what reaches the callbacks and which lines the net log gained.
 * Control and peer events are read on the calling thread, so their results show at once; chunk
 * events go to a decoding thread, so chunk checks first wait with waitForReceivedChunks. Whose
 * chunks are decoded depends on the last peer list the transport saw, which listMembers feeds in,
 * and a loop part gate on the transport or the engine can refuse a part by its header before
 * decoding. Further tests cover the write side of control messages, the Opus switch when sending,
 * sends while not joined, a hanging name lookup, and how a NetEngine judges parts against the
 * starts and stops before them.
 */
#include "net/Base64.h"
#include "net/ChunkWireFormat.h"
#include "net/NetEngine.h"
#include "net/NetLog.h"
#include "net/SessionEventForms.h"
#include "net/Transport_SocketIO.h"
#include "support/HangingLookup.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace korvalune;

namespace
{
// Counts log lines equal to line as a whole; tests compare a count before and after one action,
// since the log is shared by every test in the process and already holds earlier lines.
int countNetLogLines (const juce::String& line)
{
    int n = 0;
    for (const auto& l : juce::StringArray::fromLines (getNetLogText()))
        if (l == line)
            ++n;
    return n;
}

// A key given twice keeps its last value, since map assignment overwrites.
sio::message::ptr obj (std::initializer_list<std::pair<const char*, sio::message::ptr>> items)
{
    auto o = sio::object_message::create();
    for (const auto& [k, v] : items)
        o->get_map()[k] = v;
    return o;
}

sio::message::ptr arr (std::initializer_list<sio::message::ptr> items)
{
    auto a = sio::array_message::create();
    for (const auto& v : items)
        a->get_vector().push_back (v);
    return a;
}

// Values 0 to n - 1, so after a cut the last element tells how many were kept.
sio::message::ptr ints (std::size_t n)
{
    auto a = sio::array_message::create();
    for (std::size_t i = 0; i < n; ++i)
        a->get_vector().push_back (sio::int_message::create ((int64_t) i));
    return a;
}

// One-letter builders for each message kind keep the case tables short.
sio::message::ptr I (int64_t v) { return sio::int_message::create (v); }
sio::message::ptr D (double v) { return sio::double_message::create (v); }
sio::message::ptr S (const std::string& v) { return sio::string_message::create (v); }
sio::message::ptr B (bool v) { return sio::bool_message::create (v); }
sio::message::ptr Bin (const std::string& bytes) { return sio::binary_message::create (std::make_shared<const std::string> (bytes)); }

// A null first gives an event with no arguments, the form the handlers log as (null msg).
sio::event ev (const char* name, sio::message::ptr first)
{
    return sio::event ("/", name, first != nullptr ? sio::message::list (first) : sio::message::list());
}

// The server's list of a room's members, as the transport's handler receives it.
void listMembers (Transport_SocketIO& transport, std::initializer_list<uint32_t> ids)
{
    // Each member gets the nickname n<id>; the list goes through onPeerList exactly as from the
    // server, and that sets the room membership deciding whose chunks are decoded.
    auto list = sio::array_message::create();
    for (const auto id : ids)
        list->get_vector().push_back (obj ({ { "senderId", I (id) }, { "nickname", S ("n" + std::to_string (id)) } }));
    auto e = ev ("peer_list", list);
    transport.onPeerList (e);
}

// A transport whose callbacks land in plain fields, in a room whose members are sender 77 (the
// sender of pcmChunk) and 78.
struct Receiver
{
    // The members are listed before the callbacks are set, so this first list is not recorded and
    // lists starts empty.
    Receiver()
    {
        listMembers (transport, { 77, 78 });
        transport.setControlCallback ([this] (const ControlChunk& m) { controls.push_back (m); });
        // The admitted chunk is released into a plain LoopChunk for storage.
        transport.setLoopChunkCallback ([this] (AdmittedLoopChunk&& c, uint64_t) { loops.push_back (std::move (c).release()); });
        transport.setLiveChunkCallback ([this] (const LoopChunk& c) { lives.push_back (c); });
        transport.setPeerIdentityCallback ([this] (uint32_t id, const std::string& n, const std::string& c) { identities.push_back ({ id, n, c }); });
        transport.setPeerListCallback ([this] (const std::vector<PeerTriple>& l) { lists.push_back (l); });
    }

    Transport_SocketIO transport;
    std::vector<ControlChunk> controls;
    std::vector<LoopChunk> loops, lives;
    std::vector<PeerTriple> identities;
    std::vector<std::vector<PeerTriple>> lists;
};

LoopChunk pcmChunk (uint32_t rate, uint32_t channels, uint32_t frames)
{
    // Sender 77 is a member of every Receiver's room; the samples, channels × frames in all, are a
    // sine of the interleaved index.
    LoopChunk c;
    c.senderId = 77;
    c.loopId = 5;
    c.partIndex = 1;
    c.sampleRate = rate;
    c.channels = channels;
    c.frames = frames;
    c.startSample = 44100;
    c.samples.resize ((std::size_t) channels * frames);
    for (std::size_t i = 0; i < c.samples.size(); ++i)
        c.samples[i] = 0.5f * std::sin ((float) i * 0.01f);
    return c;
}
} // namespace

TEST (TransportControlRead, KindRulesOfReceivedControlMessages)
{
    struct Case
    {
        const char* name;
        sio::message::ptr message;
        ControlType type;
        uint32_t senderId;
    };
    // Type reads a lowercase string or an integer (2 stop, 3 settings); another case, another
    // integer, 3.0 as a double or a boolean leaves the default start. A sender id of -1 wraps to
    // 4294967295; a sender given as text is not read.
    const Case cases[] = {
        { "no type, no sender", obj ({}), ControlType::Start, 0 },
        { "type stop", obj ({ { "type", S ("stop") }, { "senderId", I (9) } }), ControlType::Stop, 9 },
        { "type Settings (case)", obj ({ { "type", S ("Settings") } }), ControlType::Start, 0 },
        { "type 4", obj ({ { "type", I (4) } }), ControlType::Start, 0 },
        { "type 2", obj ({ { "type", I (2) } }), ControlType::Stop, 0 },
        { "type 3", obj ({ { "type", I (3) } }), ControlType::Settings, 0 },
        { "type 3.0 double", obj ({ { "type", D (3.0) } }), ControlType::Start, 0 },
        { "type boolean", obj ({ { "type", B (true) } }), ControlType::Start, 0 },
        { "sender -1", obj ({ { "senderId", I (-1) } }), ControlType::Start, 4294967295u },
        { "sender as text", obj ({ { "senderId", S ("12") } }), ControlType::Start, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh receiver per case, so each check sees exactly one delivered message.
        Receiver r;
        auto e = ev ("control_chunk", c.message);
        r.transport.onControlChunk (e);
        ASSERT_EQ (r.controls.size(), 1u);
        EXPECT_EQ (r.controls[0].type, c.type);
        EXPECT_EQ (r.controls[0].senderId, c.senderId);
        EXPECT_EQ (r.controls[0].bpm, 120.0) << "only a settings message reads the settings keys";
    }
}

TEST (TransportControlRead, SettingsKeysAreReadByKind)
{
    Receiver r;
    // Settings are read key by key in the kind each expects; a value of another kind is skipped as
    // if the key were missing.
    auto e = ev ("control_chunk", obj ({ { "type", S ("settings") }, { "senderId", I (3) },
                                         { "bpm", I (96) }, { "beatsPerBar", D (3.0) }, { "recordBars", I (2) },
                                         { "remoteDuringRecord", I (1) }, { "countInBeats", I (4) },
                                         { "cyclicOrder", arr ({ I (5), S ("x"), I (7) }) }, { "cyclicOffsets", S ("no") },
                                         { "cyclicColourIds", arr ({ I (1), I (2), I (3) }) }, { "cyclicColourValues", arr ({ I (10), I (20) }) },
                                         { "cyclicPresetId", S ("song-1") }, { "cyclicEnabled", B (true) } }));
    // The log names the type by number, 3 for settings.
    const int before = countNetLogLines ("SocketIO: recv control_chunk type=3");
    r.transport.onControlChunk (e);
    ASSERT_EQ (r.controls.size(), 1u);
    const auto& m = r.controls[0];
    EXPECT_EQ (m.type, ControlType::Settings);
    EXPECT_EQ (m.bpm, 96.0);
    EXPECT_EQ (m.beatsPerBar, 4) << "a double where an integer is expected is ignored";
    EXPECT_EQ (m.recordBars, 2);
    EXPECT_EQ (m.playLoops, 0) << "missing keys keep the defaults";
    EXPECT_TRUE (m.remoteDuringRecord) << "an integer where a boolean is expected is ignored";
    EXPECT_EQ (m.countInBeats, 4);
    EXPECT_EQ (m.cyclicOrder, (std::vector<int32_t> { 5, 7 })) << "elements of another kind are left out";
    EXPECT_TRUE (m.cyclicOffsets.empty());
    // The colour lists are paired: ids are cut to the length of the values, 3 to 2.
    EXPECT_EQ (m.cyclicColourIds, (std::vector<int32_t> { 1, 2 }));
    EXPECT_EQ (m.cyclicColourValues, (std::vector<int32_t> { 10, 20 }));
    EXPECT_EQ (m.cyclicPresetId, "song-1");
    // A missing chunk-bars key keeps its default of 1.
    EXPECT_EQ (m.cyclicChunkBars, 1);
    EXPECT_TRUE (m.cyclicEnabled);
    // hasCyclicEnabled records that the key was present, apart from its value.
    EXPECT_TRUE (m.hasCyclicEnabled);
    EXPECT_EQ (countNetLogLines ("SocketIO: recv control_chunk type=3"), before + 1);

    // Colour ids without values leave both lists empty.
    auto e2 = ev ("control_chunk", obj ({ { "type", S ("settings") }, { "cyclicColourIds", arr ({ I (1) }) } }));
    r.transport.onControlChunk (e2);
    ASSERT_EQ (r.controls.size(), 2u);
    EXPECT_TRUE (r.controls[1].cyclicColourIds.empty());
    EXPECT_TRUE (r.controls[1].cyclicColourValues.empty());
    // Without the key, hasCyclicEnabled stays false.
    EXPECT_FALSE (r.controls[1].hasCyclicEnabled);
}

TEST (TransportControlRead, AFieldOfTheWrongKindIsIgnoredAsAMissingOne)
{
    // Each row: one settings key given a value of the wrong kind; the record keeps that field's default.
    struct Case { const char* key; sio::message::ptr value; std::function<bool (const ControlChunk&)> kept; };
    const ControlChunk defaults;
    // Integer fields refuse values beyond 32 bits such as 1 << 40 and any double, however large; a
    // boolean is not taken as a number for bpm.
    const Case cases[] = {
        { "bpm", S ("fast"), [&] (auto& m) { return m.bpm == defaults.bpm; } },
        { "bpm", B (true), [&] (auto& m) { return m.bpm == defaults.bpm; } },
        { "beatsPerBar", S ("7"), [&] (auto& m) { return m.beatsPerBar == defaults.beatsPerBar; } },
        { "beatsPerBar", I (int64_t (1) << 40), [&] (auto& m) { return m.beatsPerBar == defaults.beatsPerBar; } },
        { "beatsPerBar", D (1e300), [&] (auto& m) { return m.beatsPerBar == defaults.beatsPerBar; } },
        { "recordBars", arr ({ I (2) }), [&] (auto& m) { return m.recordBars == defaults.recordBars; } },
        { "playLoops", obj ({}), [&] (auto& m) { return m.playLoops == defaults.playLoops; } },
        { "countInBeats", B (false), [&] (auto& m) { return m.countInBeats == defaults.countInBeats; } },
        { "cyclicChunkBars", S ("4"), [&] (auto& m) { return m.cyclicChunkBars == defaults.cyclicChunkBars; } },
        { "remoteDuringRecord", S ("false"), [&] (auto& m) { return m.remoteDuringRecord == defaults.remoteDuringRecord; } },
        { "cyclicEnabled", I (1), [&] (auto& m) { return ! m.hasCyclicEnabled && ! m.cyclicEnabled; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        Receiver r;
        // Each message also carries a valid 3 in another key, playLoops when countInBeats is the
        // one under test, to show one bad field does not stop the others being read.
        const bool other = std::string (c.key) != "countInBeats";
        auto e = ev ("control_chunk", obj ({ { "type", S ("settings") }, { other ? "countInBeats" : "playLoops", I (3) },
                                             { c.key, c.value } }));
        r.transport.onControlChunk (e);
        ASSERT_EQ (r.controls.size(), 1u);
        EXPECT_TRUE (c.kept (r.controls[0]));
        EXPECT_EQ (other ? r.controls[0].countInBeats : r.controls[0].playLoops, 3) << "the other fields are read";
    }
}

TEST (TransportControlRead, OversizedListsAndPresetIdsAreCutAtParseTime)
{
    Receiver r;
    // One character over the preset id cap.
    const std::string longId (maxPresetIdLength + 1, 'p');
    auto e = ev ("control_chunk", obj ({ { "type", S ("settings") }, { "cyclicOrder", ints (100000) },
                                         { "cyclicOffsets", ints (maxControlListLength) },
                                         { "cyclicColourIds", ints (5000) }, { "cyclicColourValues", ints (4000) },
                                         { "cyclicPresetId", S (longId) } }));
    // The cap line names the key, the size received and the cap.
    const juce::String orderLine = "SocketIO: recv control_chunk list capped key=cyclicOrder size=100000 max=" + juce::String ((int) maxControlListLength);
    const int before = countNetLogLines (orderLine);
    r.transport.onControlChunk (e);
    ASSERT_EQ (r.controls.size(), 1u);
    const auto& m = r.controls[0];
    // An over-long list keeps its first maxControlListLength elements, so its last is the cap
    // minus one.
    EXPECT_EQ (m.cyclicOrder.size(), maxControlListLength);
    EXPECT_EQ (m.cyclicOrder.back(), (int32_t) maxControlListLength - 1);
    EXPECT_EQ (m.cyclicOffsets.size(), maxControlListLength) << "a list at the cap is kept whole";
    EXPECT_EQ (m.cyclicColourIds.size(), maxControlListLength);
    // Ids of 5000 and values of 4000 both end at the cap.
    EXPECT_EQ (m.cyclicColourValues.size(), maxControlListLength);
    // An over-long preset id is dropped whole, not shortened.
    EXPECT_TRUE (m.cyclicPresetId.empty());
    EXPECT_EQ (countNetLogLines (orderLine), before + 1);

    // Exactly at the length cap the preset id is kept.
    auto e2 = ev ("control_chunk", obj ({ { "type", S ("settings") }, { "cyclicPresetId", S (std::string (maxPresetIdLength, 'q')) } }));
    r.transport.onControlChunk (e2);
    EXPECT_EQ (r.controls.back().cyclicPresetId.size(), maxPresetIdLength);
}

TEST (TransportControlRead, MalformedControlEventsAreDroppedWithALine)
{
    Receiver r;
    struct Case { const char* name; sio::message::ptr first; const char* line; };
    // The line names the argument's message flag: 2 for a string, 4 for an array.
    const Case cases[] = {
        { "no argument", nullptr, "SocketIO: recv control_chunk (null msg)" },
        { "string", S ("start"), "SocketIO: recv control_chunk non-object flag=2" },
        { "array", arr ({}), "SocketIO: recv control_chunk non-object flag=4" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int before = countNetLogLines (c.line);
        auto e = ev ("control_chunk", c.first);
        r.transport.onControlChunk (e);
        EXPECT_EQ (countNetLogLines (c.line), before + 1);
    }
    // None of the three reached the control callback.
    EXPECT_TRUE (r.controls.empty());
}

TEST (TransportControlWrite, ControlObjectsCarryTheirKeysByTypeAndCondition)
{
    ControlChunk start;
    start.senderId = 4294967295u;
    auto s = makeControlMessage (start);
    // A start carries only type and senderId.
    EXPECT_EQ (s->get_map().size(), 2u);
    EXPECT_EQ (s->at ("senderId")->get_flag(), sio::message::flag_integer);
    // Sender ids go out as signed integers, so 4294967295 is sent as -1.
    EXPECT_EQ (s->at ("senderId")->get_int(), -1);
    EXPECT_EQ (s->at ("type")->get_string(), "start");

    ControlChunk odd;
    // A type outside the enum is written as start.
    odd.type = static_cast<ControlType> (9);
    EXPECT_EQ (makeControlMessage (odd)->at ("type")->get_string(), "start");

    ControlChunk settings;
    settings.type = ControlType::Settings;
    settings.bpm = 97.5;
    settings.beatsPerBar = 3;
    settings.cyclicColourIds = { 1, 2, 3 };
    settings.cyclicColourValues = { 4, 5 };
    auto m = makeControlMessage (settings);
    // Colour lists of unequal length are left out together; an empty preset id and an empty order
    // are not written either.
    EXPECT_FALSE (m->has ("cyclicColourIds"));
    EXPECT_FALSE (m->has ("cyclicColourValues"));
    EXPECT_FALSE (m->has ("cyclicPresetId"));
    EXPECT_FALSE (m->has ("cyclicOrder"));
    EXPECT_EQ (m->at ("type")->get_string(), "settings");
    EXPECT_EQ (m->at ("bpm")->get_flag(), sio::message::flag_double);
    EXPECT_EQ (m->at ("remoteDuringRecord")->get_flag(), sio::message::flag_boolean);
    EXPECT_EQ (m->at ("cyclicEnabled")->get_flag(), sio::message::flag_boolean);
    for (const char* key : { "beatsPerBar", "recordBars", "playLoops", "countInBeats", "cyclicChunkBars" })
        EXPECT_EQ (m->at (key)->get_flag(), sio::message::flag_integer) << key;
    // hasCyclicEnabled belongs to the reader and is not written.
    EXPECT_FALSE (m->has ("hasCyclicEnabled"));

    // What is written reads back the same.
    settings.cyclicColourValues.push_back (6);
    settings.cyclicOrder = { 3, 1, 2 };
    settings.cyclicOffsets = { 0, -4, 8 };
    settings.cyclicPresetId = "p";
    settings.cyclicEnabled = true;
    settings.remoteDuringRecord = false;
    const auto back = readControlMessage (*makeControlMessage (settings), {});
    EXPECT_EQ (back.bpm, 97.5);
    EXPECT_EQ (back.beatsPerBar, 3);
    EXPECT_EQ (back.cyclicOrder, settings.cyclicOrder);
    EXPECT_EQ (back.cyclicOffsets, settings.cyclicOffsets);
    EXPECT_EQ (back.cyclicColourIds, settings.cyclicColourIds);
    EXPECT_EQ (back.cyclicColourValues, settings.cyclicColourValues);
    EXPECT_EQ (back.cyclicPresetId, "p");
    EXPECT_TRUE (back.cyclicEnabled);
    EXPECT_FALSE (back.remoteDuringRecord);
    // A message that names no single player reads back forSenderId 0.
    EXPECT_EQ (back.forSenderId, 0u);

    // A message for one player names it (as a signed id, like every sender id); others have no key.
    EXPECT_FALSE (makeControlMessage (start)->has ("forSenderId"));
    ControlChunk stop;
    stop.type = ControlType::Stop;
    stop.forSenderId = 4294967295u;
    auto t = makeControlMessage (stop);
    EXPECT_EQ (t->at ("forSenderId")->get_int(), -1);
    EXPECT_EQ (readControlMessage (*t, {}).forSenderId, 4294967295u);
}

TEST (TransportPeers, PeerIdentitySenderIdReadingRules)
{
    struct Case { const char* name; sio::message::ptr id; std::optional<uint32_t> expected; };
    // Integers keep their low 32 bits, doubles are cut toward zero, and text is read as a number
    // after blanks and a plus with trailing letters ignored; a result of 0, text outside
    // -2147483648..4294967295, a double out of range, NaN, infinity, a boolean or no id gives no
    // identity at all.
    const Case cases[] = {
        { "integer", I (42), 42u },
        { "integer -1", I (-1), 4294967295u },
        { "integer 0", I (0), std::nullopt },
        { "integer above 32 bits is cut", I (0x100000005ll), 5u },
        { "double 12.9", D (12.9), 12u },
        { "double -1.0", D (-1.0), 4294967295u },
        { "double 0.5", D (0.5), std::nullopt },
        { "double 1e300", D (1e300), std::nullopt },
        { "double -1e19", D (-1e19), std::nullopt },
        { "double NaN", D (std::numeric_limits<double>::quiet_NaN()), std::nullopt },
        { "double infinity", D (std::numeric_limits<double>::infinity()), std::nullopt },
        { "text 123abc", S ("123abc"), 123u },
        { "text abc", S ("abc"), std::nullopt },
        { "text blank and plus", S ("  +42"), 42u },
        { "text 4294967295", S ("4294967295"), 4294967295u },
        { "text 4294967296", S ("4294967296"), std::nullopt },
        { "text 99999999999999999999999", S ("99999999999999999999999"), std::nullopt },
        { "text -1", S ("-1"), 4294967295u },
        { "text -2147483648", S ("-2147483648"), 2147483648u },
        { "text -2147483649", S ("-2147483649"), std::nullopt },
        { "text empty", S (""), std::nullopt },
        { "boolean", B (true), std::nullopt },
        { "missing", nullptr, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Receiver r;
        // Without an id the object still has a nickname, so only the missing id decides.
        auto o = c.id != nullptr ? obj ({ { "senderId", c.id }, { "nickname", S ("Nick") }, { "clientId", S ("cid") } })
                                 : obj ({ { "nickname", S ("Nick") } });
        auto e = ev ("peer_identity", o);
        r.transport.onPeerIdentity (e);
        if (c.expected.has_value())
        {
            ASSERT_EQ (r.identities.size(), 1u);
            EXPECT_EQ (r.identities[0], (PeerTriple { *c.expected, "Nick", "cid" }));
        }
        else
        {
            EXPECT_TRUE (r.identities.empty());
        }
    }

    Receiver r;
    // A string and a missing argument deliver nothing; only the bare object below does.
    auto noObject = ev ("peer_identity", S ("x"));
    r.transport.onPeerIdentity (noObject);
    auto noArg = ev ("peer_identity", nullptr);
    r.transport.onPeerIdentity (noArg);
    auto bare = ev ("peer_identity", obj ({ { "senderId", I (5) } }));
    r.transport.onPeerIdentity (bare);
    ASSERT_EQ (r.identities.size(), 1u);
    EXPECT_EQ (r.identities[0], (PeerTriple { 5u, "", "" })) << "missing names read empty";
}

TEST (TransportPeers, PeerListsKeepOnlyUsableMembers)
{
    Receiver r;
    auto notArray = ev ("peer_list", obj ({}));
    r.transport.onPeerList (notArray);
    auto none = ev ("peer_list", nullptr);
    r.transport.onPeerList (none);
    EXPECT_TRUE (r.lists.empty()) << "no callback without an array";

    auto nonObjects = ev ("peer_list", arr ({ I (1), S ("2") }));
    r.transport.onPeerList (nonObjects);
    ASSERT_EQ (r.lists.size(), 1u);
    EXPECT_TRUE (r.lists[0].empty());

    // Entries are read by the identity rules: text 7 and double 8.7 become 7 and 8, and a missing
    // clientId reads empty; id 0, no id, a boolean id and a non-object are left out, and the order
    // is kept.
    auto mixed = ev ("peer_list", arr ({ obj ({ { "senderId", S ("7") }, { "nickname", S ("a") }, { "clientId", S ("x") } }),
                                         obj ({ { "senderId", I (0) } }), obj ({ { "nickname", S ("nobody") } }),
                                         obj ({ { "senderId", B (true) } }), I (3),
                                         obj ({ { "senderId", D (8.7) }, { "nickname", S ("b") } }) }));
    r.transport.onPeerList (mixed);
    ASSERT_EQ (r.lists.size(), 2u);
    EXPECT_EQ (r.lists[1], (std::vector<PeerTriple> { { 7u, "a", "x" }, { 8u, "b", "" } }));
}

TEST (TransportChunkReceive, MalformedChunkEventsLogTheirLineAndDeliverNothing)
{
    // 39 bytes that begin as a chunk of a member would: magic, version, sender 77.
    auto tooShort = packChunk (pcmChunk (48000, 2, 0));
    // Cut after packing, so the header starts as it should but unpacking finds too few bytes.
    tooShort.resize (39);
    const auto shortText = base64Encode (tooShort);
    // A member's chunk as text with a character outside the alphabet at its end.
    const auto badText = base64Encode (packChunk (pcmChunk (48000, 2, 10))) + "*";

    // A well-formed chunk whose numbers would make readers run past the samples.
    auto lying = pcmChunk (48000, 2, 100);
    // The frame count claims 5000 while the samples hold 100 frames of two channels.
    lying.frames = 5000;
    const auto lyingBytes = packChunk (lying);
    auto badOpus = pcmChunk (48000, 2, 960);
    badOpus.codec = ChunkCodec::Opus;
    badOpus.frameMs = 20;
    badOpus.samples.clear();
    // One Opus packet of three 0xff bytes, which decoding refuses.
    badOpus.opusPacketSizes = { 3 };
    badOpus.opusData = { 0xff, 0xff, 0xff };

    using Handler = void (Transport_SocketIO::*) (sio::event&);
    struct Case { const char* name; Handler handler; sio::message::ptr first; const char* line; };
    // Lines show the argument's message flag, 0 for an integer and 2 for a string; the Base64
    // handlers need a string and the plain ones a binary.
    const Case cases[] = {
        { "loop b64 no arg", &Transport_SocketIO::onLoopChunkB64, nullptr, "SocketIO: recv loop_chunk (null msg)" },
        { "loop b64 bad text", &Transport_SocketIO::onLoopChunkB64, S (badText), "SocketIO: recv loop_chunk decode failed" },
        { "loop b64 39 bytes", &Transport_SocketIO::onLoopChunkB64, S (shortText), "SocketIO: recv loop_chunk unpack failed" },
        { "loop b64 integer", &Transport_SocketIO::onLoopChunkB64, I (1), "SocketIO: recv loop_chunk non-string flag=0" },
        { "loop binary as text", &Transport_SocketIO::onLoopChunk, S ("abc"), "SocketIO: recv loop_chunk non-binary flag=2" },
        { "loop binary null", &Transport_SocketIO::onLoopChunk, sio::binary_message::create (nullptr), "SocketIO: recv loop_chunk (null binary)" },
        { "loop frames past samples", &Transport_SocketIO::onLoopChunk, Bin (std::string (lyingBytes.begin(), lyingBytes.end())),
          "SocketIO: recv loop_chunk rejected (fewer samples than frames)" },
        { "live binary as text", &Transport_SocketIO::onLiveChunk, S ("abc"), "SocketIO: recv live_chunk non-binary flag=2" },
        { "live b64 bad text", &Transport_SocketIO::onLiveChunkB64, S (badText), "SocketIO: recv live_chunk decode failed" },
        { "live no arg", &Transport_SocketIO::onLiveChunk, nullptr, "SocketIO: recv live_chunk (null msg)" },
        { "live bad opus", &Transport_SocketIO::onLiveChunkB64, S (base64Encode (packChunk (badOpus))), "SocketIO: recv live_chunk opus decode failed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Receiver r;
        const int before = countNetLogLines (c.line);
        auto e = ev ("x", c.first);
        (r.transport.*c.handler) (e);
        // Decoding runs on the transport's thread, so its lines are only certain to be in the log
        // after this wait.
        r.transport.waitForReceivedChunks();
        EXPECT_EQ (countNetLogLines (c.line), before + 1);
        EXPECT_TRUE (r.loops.empty());
        EXPECT_TRUE (r.lives.empty());
    }
}

TEST (TransportChunkReceive, ValidChunksReachTheirCallbackDecoded)
{
    Receiver r;
    const auto pcm = pcmChunk (44100, 2, 441);
    const auto bytes = packChunk (pcm);

    // The same bytes arrive once as Base64 on the loop path and once as binary on the live path.
    auto b64 = ev ("loop_chunk_b64", S (base64Encode (bytes)));
    r.transport.onLoopChunkB64 (b64);
    auto bin = ev ("live_chunk", Bin (std::string (bytes.begin(), bytes.end())));
    r.transport.onLiveChunk (bin);
    r.transport.waitForReceivedChunks();
    ASSERT_EQ (r.loops.size(), 1u);
    ASSERT_EQ (r.lives.size(), 1u);
    EXPECT_EQ (r.loops[0].samples, pcm.samples);
    EXPECT_EQ (r.loops[0].sampleRate, 44100u);
    EXPECT_EQ (r.lives[0].partIndex, 1u);

    // An Opus chunk from another transport's send path arrives with its samples decoded.
    Transport_SocketIO sender;
    sender.setOpusEnabled (true);
    // Opus sending encodes the 48 kHz chunk of 1000 frames, which must come back decoded to 1000
    // frames of two channels, 2000 samples.
    const auto coded = sender.prepareOutgoingChunk (pcmChunk (48000, 2, 1000), false);
    ASSERT_EQ (coded.codec, ChunkCodec::Opus);
    // Counted after a mark: the log keeps its last lines only, and earlier tests may have filled it
    // with this very line.
    const juce::String mark = "-- opus chunk from here --";
    pushNetLog (mark);
    auto opus = ev ("loop_chunk_b64", S (base64Encode (packChunk (coded))));
    r.transport.onLoopChunkB64 (opus);
    r.transport.waitForReceivedChunks();
    ASSERT_EQ (r.loops.size(), 2u);
    EXPECT_EQ (r.loops[1].frames, 1000u);
    EXPECT_EQ (r.loops[1].samples.size(), 2000u);
    const auto lines = juce::StringArray::fromLines (getNetLogText());
    int since = 0;
    // Walks back from the newest line to the mark, counting the Opus receive line.
    for (int i = lines.size() - 1; i >= 0 && lines[i] != mark; --i)
        since += lines[i] == "SocketIO: recv loop_chunk codec=opus" ? 1 : 0;
    EXPECT_EQ (since, 1);
    // Decoding that one Opus chunk made exactly one decoder.
    EXPECT_EQ (r.transport.getCoders().decoderCount (false), 1u);
}

// Senders take turns on the decoding thread: what one peer sent in a burst does not hold up another
// peer's chunk behind all of it. Either form of the event names its sender in the chunk's header.
TEST (TransportChunkReceive, SendersTakeTurnsOnTheDecodingThread)
{
    for (const bool binary : { false, true })
    {
        SCOPED_TRACE (binary ? "binary" : "Base64 text");
        Transport_SocketIO transport;
        listMembers (transport, { 7, 8 });
        // The first chunk's delivery holds the decoding thread, so the others wait behind it.
        std::promise<void> release;
        const auto gate = release.get_future().share();
        std::atomic<bool> held { false };
        std::mutex mutex;
        std::vector<std::string> order;
        // The first delivery waits on the shared future, holding the decoding thread while the
        // rest queue up.
        transport.setLoopChunkCallback ([&] (AdmittedLoopChunk&& c, uint64_t) {
            if (! held.exchange (true))
                gate.wait();
            std::lock_guard<std::mutex> lock (mutex);
            order.push_back (std::to_string (c->senderId) + "/" + std::to_string (c->loopId));
        });
        const auto receive = [&] (uint32_t sender, uint32_t loop) {
            auto c = pcmChunk (48000, 2, 10);
            c.senderId = sender;
            c.loopId = loop;
            const auto bytes = packChunk (c);
            if (binary)
            {
                auto e = ev ("loop_chunk", Bin (std::string (bytes.begin(), bytes.end())));
                transport.onLoopChunk (e);
            }
            else
            {
                auto e = ev ("loop_chunk_b64", S (base64Encode (bytes)));
                transport.onLoopChunkB64 (e);
            }
        };
        receive (7, 0);
        // Waits until the first chunk is held, so the next three queue behind it instead of being
        // decoded at once.
        ASSERT_TRUE (test::waitFor ([&] { return held.load(); })) << "the first chunk was never delivered";
        receive (7, 1);
        receive (7, 2);
        receive (8, 0);
        release.set_value();
        transport.waitForReceivedChunks();
        // Sender 7's second queued chunk comes after sender 8's first: turns alternate between
        // senders instead of following arrival order.
        EXPECT_EQ (order, (std::vector<std::string> { "7/0", "7/1", "8/0", "7/2" }));
    }
}

// Peers write the sender id into their chunks themselves: only the room's members, as the server
// last listed them, get turns on the decoding thread. A chunk of anybody else is dropped unread, and
// the chunks still waiting of a sender the next list leaves out go too.
TEST (TransportChunkReceive, OnlyTheRoomsMembersChunksAreDecoded)
{
    for (const bool binary : { false, true })
    {
        SCOPED_TRACE (binary ? "binary" : "Base64 text");
        Transport_SocketIO transport;
        std::promise<void> release;
        const auto gate = release.get_future().share();
        std::atomic<bool> armed { false }, held { false };
        std::mutex mutex;
        std::vector<std::string> order;
        const auto note = [&] (const char* kind, uint32_t sender, uint32_t loop) {
            std::lock_guard<std::mutex> lock (mutex);
            order.push_back (std::string (kind) + std::to_string (sender) + "/" + std::to_string (loop));
        };
        transport.setLoopChunkCallback ([&] (AdmittedLoopChunk&& c, uint64_t) {
            if (armed.load() && ! held.exchange (true))
                gate.wait();
            note ("", c->senderId, c->loopId);
        });
        transport.setLiveChunkCallback ([&] (const LoopChunk& c) { note ("live ", c.senderId, c.loopId); });
        const auto receive = [&] (uint32_t sender, uint32_t loop, bool live = false) {
            auto c = pcmChunk (48000, 2, 10);
            c.senderId = sender;
            c.loopId = loop;
            const auto bytes = packChunk (c);
            auto e = binary ? ev ("x", Bin (std::string (bytes.begin(), bytes.end()))) : ev ("x", S (base64Encode (bytes)));
            if (live)
                binary ? transport.onLiveChunk (e) : transport.onLiveChunkB64 (e);
            else
                binary ? transport.onLoopChunk (e) : transport.onLoopChunkB64 (e);
        };
        // The baseline keeps the later checks to what this run did.
        const auto unadmitted = transport.getUnadmittedReceivedChunks();

        receive (7, 0); // before any list: nobody is a member yet
        transport.waitForReceivedChunks();
        EXPECT_EQ (transport.getUnadmittedReceivedChunks(), unadmitted + 1);

        listMembers (transport, { 7, 8 });
        // The member's chunk holds the decoding thread, so the ones behind it wait.
        armed = true;
        receive (7, 1);
        ASSERT_TRUE (test::waitFor ([&] { return held.load(); })) << "a member's chunk was never delivered";
        receive (9, 0);           // claimed by nobody in the room
        receive (9, 1, true);     // live chunks too
        receive (8, 0);
        receive (8, 1, true);
        receive (7, 2);
        listMembers (transport, { 7 }); // 8 leaves while its chunks wait
        // After the new list 8 is no longer a member, so this chunk is refused as it arrives.
        receive (8, 2);
        release.set_value();
        transport.waitForReceivedChunks();
        // Only sender 7's chunks are delivered; 8's live chunk went with its loop chunk when 8
        // left.
        EXPECT_EQ (order, (std::vector<std::string> { "7/1", "7/2" }));
        // Six unadmitted: 7/0 before any list, both of sender 9, the two of 8 still waiting when
        // it left, and 8/2.
        EXPECT_EQ (transport.getUnadmittedReceivedChunks(), unadmitted + 6);
    }
}

// The receiver judges a loop part by its header before decoding it: a part it would refuse costs no
// decoding, whichever form it came in.
TEST (TransportChunkReceive, ALoopPartTheGateRefusesIsNotDecoded)
{
    Transport_SocketIO sender;
    sender.setOpusEnabled (true);
    auto part = pcmChunk (48000, 2, 1000);
    part.partIndex = 3;
    part.partCount = 9;
    const auto coded = sender.prepareOutgoingChunk (part, false);
    ASSERT_EQ (coded.codec, ChunkCodec::Opus);
    const auto bytes = packChunk (coded);

    for (const bool binary : { false, true })
    {
        SCOPED_TRACE (binary ? "binary" : "Base64 text");
        Receiver r;
        std::vector<ChunkHeaderFields> asked;
        bool admit = false;
        // The gate sees the parsed header fields before any decoding, and its answer decides
        // whether decoding happens.
        r.transport.setLoopPartGate ([&] (const ChunkHeaderFields& h) { asked.push_back (h); return admit; });
        const auto receive = [&] {
            auto e = binary ? ev ("x", Bin (std::string (bytes.begin(), bytes.end()))) : ev ("x", S (base64Encode (bytes)));
            binary ? r.transport.onLoopChunk (e) : r.transport.onLoopChunkB64 (e);
            r.transport.waitForReceivedChunks();
        };
        receive();
        ASSERT_EQ (asked.size(), 1u);
        EXPECT_EQ (asked[0].senderId, 77u);
        EXPECT_EQ (asked[0].partIndex, 3u);
        EXPECT_EQ (asked[0].partCount, 9u);
        EXPECT_EQ (asked[0].frames, 1000u);
        // declaredChunkFrames gives the frames the header declares, 1000 here.
        EXPECT_EQ (declaredChunkFrames (asked[0]), 1000u);
        EXPECT_TRUE (r.loops.empty());
        EXPECT_EQ (r.transport.getCoders().decoderCount (false), 0u) << "nothing was decoded";

        admit = true;
        // Admitted, the same bytes are decoded and one decoder is made, counted from zero because
        // each form gets a fresh receiver.
        receive();
        ASSERT_EQ (r.loops.size(), 1u);
        EXPECT_EQ (r.loops[0].frames, 1000u);
        EXPECT_EQ (r.transport.getCoders().decoderCount (false), 1u);
    }
}

TEST (TransportChunkSend, OutgoingFormDependsOnTheOpusSwitchAndTheChunk)
{
    Transport_SocketIO t;
    EXPECT_FALSE (t.isOpusEnabled()) << "off until the engine turns it on";

    const auto at44 = pcmChunk (44100, 2, 44100);
    // With Opus off the chunk goes out as PCM unchanged, at its own rate.
    auto pcm = t.prepareOutgoingChunk (at44, false);
    EXPECT_EQ (pcm.codec, ChunkCodec::Pcm);
    EXPECT_EQ (pcm.sampleRate, 44100u);
    EXPECT_EQ (pcm.samples, at44.samples);

    t.setOpusEnabled (true);
    auto opus = t.prepareOutgoingChunk (at44, false);
    EXPECT_EQ (opus.codec, ChunkCodec::Opus);
    // With Opus on, 44100 frames at 44100 Hz become 48000 frames at 48000 Hz in 50 packets of 960,
    // and startSample is scaled the same way, 44100 to 48000.
    EXPECT_EQ (opus.sampleRate, 48000u);
    EXPECT_EQ (opus.frames, 48000u);
    EXPECT_EQ (opus.opusPacketSizes.size(), 50u);
    EXPECT_EQ (opus.startSample, 48000u);
    // Only the encoder for the path used (false) was made; the one for true was not.
    EXPECT_TRUE (t.getCoders().hasEncoder (false));
    EXPECT_FALSE (t.getCoders().hasEncoder (true));

    const juce::String line = "SocketIO: send live_chunk opus disabled (sr=48000 ch=3)";
    const int before = countNetLogLines (line);
    // Three channels fall back to PCM on the live path, with a line naming rate and channel count.
    auto threeChannels = t.prepareOutgoingChunk (pcmChunk (48000, 3, 100), true);
    EXPECT_EQ (threeChannels.codec, ChunkCodec::Pcm);
    EXPECT_EQ (threeChannels.channels, 3u);
    EXPECT_EQ (countNetLogLines (line), before + 1);

    // Switching Opus off destroys the coders, every time.
    t.setOpusEnabled (false);
    EXPECT_FALSE (t.getCoders().hasEncoder (false));
    t.setOpusEnabled (false);
    EXPECT_FALSE (t.getCoders().hasEncoder (false));
}

TEST (TransportChunkSend, SendsWhileNotJoinedSkipWithTheirLine)
{
    Transport_SocketIO t;
    struct Case { const char* line; std::function<bool()> send; };
    const Case cases[] = {
        { "SocketIO: sendChunk skipped (not connected)", [&] { return t.sendChunk (pcmChunk (48000, 2, 10)); } },
        { "SocketIO: sendLiveChunk skipped (not connected)", [&] { return t.sendLiveChunk (pcmChunk (48000, 2, 10)); } },
        { "SocketIO: sendControl skipped (not connected)", [&] { return t.sendControl (ControlChunk {}); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const int before = countNetLogLines (c.line);
        // Each send returns false and writes its line on every call, not only the first.
        EXPECT_FALSE (c.send());
        EXPECT_FALSE (c.send());
        EXPECT_EQ (countNetLogLines (c.line), before + 2);
    }
    const auto text = getNetLogText();
    EXPECT_FALSE (t.sendPeerUpdate (1, "n", "c"));
    EXPECT_EQ (getNetLogText(), text) << "a skipped peer update writes nothing";

    // Disconnect before any connect does nothing, also twice.
    t.disconnect();
    t.disconnect();
    EXPECT_FALSE (t.isActive());
    EXPECT_FALSE (t.isDummy());
}

TEST (TransportDiagnostics, DiagnosticEventsWriteOneLineEach)
{
    Receiver r;
    struct Case { void (Transport_SocketIO::*handler) (sio::event&); sio::message::ptr first; const char* line; };
    // The ping names its room when the argument is an object with one; the binary test line names
    // the flag, 3 for binary, and the byte count.
    const Case cases[] = {
        { &Transport_SocketIO::onDebugPing, obj ({ { "room", S ("r1") } }), "SocketIO: recv debug_ping room=r1" },
        { &Transport_SocketIO::onDebugPing, S ("x"), "SocketIO: recv debug_ping" },
        { &Transport_SocketIO::onLoopChunkNotice, obj ({ { "bytes", I (1234) } }), "SocketIO: recv loop_chunk_notice bytes=1234" },
        { &Transport_SocketIO::onLoopChunkNotice, nullptr, "SocketIO: recv loop_chunk_notice" },
        { &Transport_SocketIO::onBinaryTest, nullptr, "SocketIO: recv binary_test (null msg)" },
        { &Transport_SocketIO::onBinaryTest, Bin ("abcd"), "SocketIO: recv binary_test flag=3 bytes=4" },
        { &Transport_SocketIO::onBinaryTest, I (5), "SocketIO: recv binary_test flag=0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const int before = countNetLogLines (c.line);
        auto e = ev ("diag", c.first);
        (r.transport.*c.handler) (e);
        // Waited on as in the chunk tests before counting.
        r.transport.waitForReceivedChunks();
        EXPECT_EQ (countNetLogLines (c.line), before + 1);
    }
}

// The failover's switch and a quit both close the transport while its server's name is still being
// looked up; with the system's resolver waiting for a server that never answers, neither waits for it.
TEST (TransportLookup, ATransportIsClosedAndDestroyedAtOnceWhileItsServersLookupHangs)
{
    // The test reruns itself inside the hanging-resolver setup and returns; only that inner run
    // goes on.
    if (! test::HangingLookup::inside())
        return test::HangingLookup::runCurrentTestInside();
    test::HangingLookup dns;
    ASSERT_TRUE (dns.ready());
    auto transport = std::make_unique<Transport_SocketIO>();
    const auto timed = [] (auto&& step) {
        const auto before = std::chrono::steady_clock::now();
        step();
        return std::chrono::steady_clock::now() - before;
    };
    // connect returns at once while the lookup goes on behind it.
    ASSERT_TRUE (transport->connect ("wss://sessions.korvalune.example", "room", 7, "client-7", "Seven"));
    // Waits until the resolver has the query, so disconnect really meets a lookup in progress.
    ASSERT_TRUE (dns.waitForQuery (10000));
    EXPECT_LT (timed ([&] { transport->disconnect(); }), std::chrono::seconds (1));

    ASSERT_TRUE (transport->connect ("ws://rooms.korvalune.example:3000", "room", 7, "client-7", "Seven"));
    ASSERT_TRUE (dns.waitForQuery (10000));
    // Destroying the transport must not wait for the lookup either, here with a plain ws address
    // and a port.
    EXPECT_LT (timed ([&] { transport.reset(); }), std::chrono::seconds (1));
}

// A loop part is judged by the starts and stops that came before it on the socket, not by those that
// came while it waited to be decoded: one that arrived after a stop is of the stopped take even when
// the next start arrives before its decoding ends; one that arrived after that start is not.
TEST (TransportSocketIO, APartIsJudgedByTheStopsAndStartsBeforeItArrived)
{
    NetEngine engine;
    // The engine takes ownership; edge keeps a reference so the test can call the handlers
    // directly.
    auto owned = std::make_unique<Transport_SocketIO>();
    auto& edge = *owned;
    engine.setTransport (std::move (owned));
    listMembers (edge, { 77 });
    // The decoding thread waits in the header gate until the test lets it go on.
    std::promise<void> release;
    const auto gate = release.get_future().share();
    std::atomic<int> asked { 0 };
    // The gate blocks the decoding thread until release, so the test can deliver controls while a
    // part is still undecoded.
    engine.setLoopPartGate ([&] (const ChunkHeaderFields&) {
        ++asked;
        gate.wait();
        return true;
    });
    const auto receive = [&] (uint32_t loopId) {
        auto c = pcmChunk (48000, 2, 10);
        c.loopId = loopId;
        auto e = ev ("loop_chunk_b64", S (base64Encode (packChunk (c))));
        edge.onLoopChunkB64 (e);
    };
    ControlChunk stop, start;
    stop.type = ControlType::Stop;
    start.type = ControlType::Start;

    engine.onControlReceived (stop);
    receive (1); // of the stopped take
    // Part 1, which arrived after the stop, is now in the gate before the start is delivered.
    ASSERT_TRUE (test::waitFor ([&] { return asked.load() == 1; }));
    engine.onControlReceived (start);
    receive (2); // of the new session
    release.set_value();
    edge.waitForReceivedChunks();

    std::vector<uint32_t> handedOut;
    // Only part 2 is handed out: part 1 belongs to the stopped take even though its decoding ended
    // after the start.
    while (const auto part = engine.popLoopChunk())
        handedOut.push_back ((*part)->loopId);
    EXPECT_EQ (handedOut, (std::vector<uint32_t> { 2 }));
    // The gate holds references to locals declared after the engine, which are destroyed before
    // it, so it is cleared first.
    engine.setLoopPartGate (nullptr);
}
