// Two network engines against the real session server on loopback over TLS.
#include "net/Base64.h"
#include "net/ChunkWireFormat.h"
#include "net/NetEngine.h"
#include "net/NetLog.h"
#include "net/SessionEventForms.h"
#include "net/Transport_SocketIO.h"
#include "net/sio/sio_client.h"
#include "support/SessionServerLauncher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace korvalune;
using korvalune::test::SessionServerLauncher;

namespace
{
// Generous: the sanitizer build on a loaded machine connects slowly.
template <typename Pred>
bool waitFor (Pred&& pred, int timeoutMs = 8000)
{
    return korvalune::test::waitFor (pred, timeoutMs);
}

int countNetLogLines (const juce::String& line)
{
    int n = 0;
    for (const auto& l : juce::StringArray::fromLines (getNetLogText()))
        if (l == line)
            ++n;
    return n;
}

// One player: an engine with the session transport.
struct Player
{
    Player (uint32_t id, std::string nick) : senderId (id), nickname (std::move (nick))
    {
        auto t = std::make_unique<Transport_SocketIO>();
        transport = t.get();
        engine.setTransport (std::move (t));
        clientId = "c0ffee" + std::to_string (id);
    }

    bool connect (const std::string& url, const std::string& room)
    {
        return engine.connect (url, room, senderId, clientId, nickname) && waitFor ([this] { return engine.isConnected(); });
    }

    // Pops until a record of the given sender arrives.
    template <typename T, typename Pop>
    bool popFrom (uint32_t sender, T& out, Pop pop, int timeoutMs = 8000)
    {
        return waitFor ([&] {
            T c;
            while (pop (c))
                if (c.senderId == sender)
                {
                    out = std::move (c);
                    return true;
                }
            return false;
        }, timeoutMs);
    }
    bool popLoop (uint32_t sender, LoopChunk& out)
    {
        return popFrom (sender, out, [this] (LoopChunk& c) {
            auto part = engine.popLoopChunk();
            if (part)
                c = std::move (*part).release();
            return part.has_value();
        });
    }
    bool popLive (uint32_t sender, LoopChunk& out) { return popFrom (sender, out, [this] (LoopChunk& c) { return engine.popLiveChunk (c); }); }
    bool popControl (uint32_t sender, ControlRecord& out) { return popFrom (sender, out, [this] (ControlRecord& c) { return engine.popControl (c); }); }

    uint32_t senderId;
    std::string nickname, clientId;
    NetEngine engine;
    Transport_SocketIO* transport = nullptr;
};

LoopChunk makeChunk (uint32_t sender, uint32_t rate, uint32_t frames, uint32_t part)
{
    LoopChunk c;
    c.senderId = sender;
    c.loopId = 42;
    c.partIndex = part;
    c.partCount = 2;
    c.slot = 3;
    c.sampleRate = rate;
    c.channels = 2;
    c.frames = frames;
    c.startSample = 123456;
    c.samples.resize ((std::size_t) frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        c.samples[i * 2] = (float) (0.4 * std::sin (2 * M_PI * 440 * t) + 0.2 * std::sin (2 * M_PI * 1250 * t));
        c.samples[i * 2 + 1] = (float) (0.3 * std::sin (2 * M_PI * 660 * t + 0.3));
    }
    return c;
}

// Best normalised correlation of the decoded left channel against the original over the codec's delay.
double bestCorrelation (const std::vector<float>& original, const std::vector<float>& decoded, uint32_t frames)
{
    double best = -1.0;
    for (uint32_t lag = 0; lag < 1200; ++lag)
    {
        double xy = 0, xx = 0, yy = 0;
        for (uint32_t i = 2000; i + lag < frames - 10; ++i)
        {
            const double x = original[i * 2];
            const double y = decoded[(i + lag) * 2];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0)
            best = std::max (best, xy / std::sqrt (xx * yy));
    }
    return best;
}

std::string uniqueRoom (const char* base)
{
    return std::string (base) + "-" + std::to_string (::getpid()) + "-" + std::to_string (juce::Random::getSystemRandom().nextInt (1000000));
}

class SessionServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (korvalune::test::trustTestCertificate());
        ASSERT_TRUE (server.start()) << server.failure();
        room = uniqueRoom ("it");
        ASSERT_TRUE (a.connect (server.url(), room));
        ASSERT_TRUE (b.connect (server.url(), room));
        // Both are members once each has seen a list holding both.
        ASSERT_TRUE (waitFor ([this] { return listHolds (b, a.senderId, a.nickname); }));
    }

    // Whether a popped peer list or identity shows `id` with `nick` (drains what waits).
    static bool listHolds (Player& p, uint32_t id, const std::string& nick)
    {
        bool found = false;
        std::vector<PeerIdentity> list;
        while (p.engine.popPeerList (list))
            for (const auto& m : list)
                found = found || (m.senderId == id && m.nickname == nick);
        PeerIdentity one;
        while (p.engine.popPeerIdentity (one))
            found = found || (one.senderId == id && one.nickname == nick);
        return found;
    }

    SessionServerLauncher server;
    std::string room;
    Player a { 1001, "Alice" };
    Player b { 4294967000u, "Bob" }; // above the signed range: travels as a negative number
};
} // namespace

TEST_F (SessionServerTest, LoopChunkWithOpusOffArrivesBitExact)
{
    a.engine.setOpusEnabled (false);
    const auto sent = makeChunk (a.senderId, 44100, 44100, 1);
    a.engine.queueLoopChunk (sent);

    LoopChunk got;
    ASSERT_TRUE (b.popLoop (a.senderId, got));
    EXPECT_EQ (got.room, room);
    EXPECT_EQ (got.codec, ChunkCodec::Pcm);
    EXPECT_EQ (got.sampleRate, 44100u);
    EXPECT_EQ (got.frames, 44100u);
    EXPECT_EQ (got.loopId, 42u);
    EXPECT_EQ (got.partIndex, 1u);
    EXPECT_EQ (got.slot, 3);
    EXPECT_EQ (got.startSample, 123456u);
    EXPECT_TRUE (got.samples == sent.samples) << "PCM travels bit-exact";

    // The sender gets its own chunk back too.
    LoopChunk echo;
    EXPECT_TRUE (a.popLoop (a.senderId, echo));
}

TEST_F (SessionServerTest, LoopChunkWithOpusOnArrivesDecodedAndCorrelated)
{
    const auto sent = makeChunk (a.senderId, 48000, 48000, 0);
    a.engine.queueLoopChunk (sent);

    LoopChunk got;
    ASSERT_TRUE (b.popLoop (a.senderId, got));
    EXPECT_EQ (got.codec, ChunkCodec::Opus);
    EXPECT_EQ (got.sampleRate, 48000u);
    ASSERT_EQ (got.frames, 48000u);
    ASSERT_EQ (got.samples.size(), 96000u);
    EXPECT_GT (bestCorrelation (sent.samples, got.samples, 48000), 0.95);
}

TEST_F (SessionServerTest, LiveChunkControlAndRenameReachTheRoom)
{
    // Live chunk, 44.1 kHz: resampled to 48 kHz and Opus-coded on the way.
    a.engine.queueLiveChunk (makeChunk (a.senderId, 44100, 441, 0));
    LoopChunk live;
    ASSERT_TRUE (b.popLive (a.senderId, live));
    EXPECT_EQ (live.sampleRate, 48000u);
    EXPECT_EQ (live.frames, 480u);

    // A settings message reaches everyone, the sender included.
    ControlChunk m;
    m.senderId = a.senderId;
    m.type = ControlType::Settings;
    m.bpm = 93.5;
    m.beatsPerBar = 7;
    m.cyclicOrder = { (int32_t) b.senderId, (int32_t) a.senderId };
    m.cyclicPresetId = "preset-x";
    a.engine.queueControl (m);
    ControlRecord atB, atA;
    ASSERT_TRUE (b.popControl (a.senderId, atB));
    ASSERT_TRUE (a.popControl (a.senderId, atA));
    for (const auto* got : { &atA, &atB })
    {
        EXPECT_EQ (got->type, ControlType::Settings);
        EXPECT_EQ (got->bpm, 93.5);
        EXPECT_EQ (got->beatsPerBar, 7);
        EXPECT_EQ (got->cyclicOrder.toVector(), m.cyclicOrder);
        EXPECT_EQ (got->cyclicPresetId(), "preset-x");
    }

    // A control message of a sender id above the signed range keeps its id.
    ControlChunk stop;
    stop.senderId = b.senderId;
    stop.type = ControlType::Stop;
    b.engine.queueControl (stop);
    ControlRecord stopAtA;
    ASSERT_TRUE (a.popControl (b.senderId, stopAtA));
    EXPECT_EQ (stopAtA.type, ControlType::Stop);

    // Rename.
    a.engine.queuePeerUpdate (a.senderId, "Alicia", a.clientId);
    EXPECT_TRUE (waitFor ([this] { return listHolds (b, a.senderId, "Alicia"); }));
}

TEST_F (SessionServerTest, ServerSeesJoinWithItsKeysAndLeaveOnStop)
{
    // Alice joined with her four keys: the server placed her in the room under her id, name and client id.
    PeerIdentity found;
    Player c { 77, "Carol" };
    ASSERT_TRUE (c.connect (server.url(), room));
    ASSERT_TRUE (waitFor ([&] {
        std::vector<PeerIdentity> list;
        while (b.engine.popPeerList (list))
            for (const auto& m : list)
                if (m.senderId == c.senderId)
                    found = m;
        return found.senderId == c.senderId;
    }));
    EXPECT_EQ (found.nickname, "Carol");
    EXPECT_EQ (found.clientId, c.clientId);
    const auto log = server.readLog();
    EXPECT_NE (log.find ("join " + room + " senderId=77 nickname=Carol"), std::string::npos) << log;
    EXPECT_NE (log.find ("join " + room + " senderId=-296 nickname=Bob"), std::string::npos) << "ids are written signed";

    // Stopping leaves the room with "leave" before the connection closes.
    c.engine.stop();
    EXPECT_TRUE (waitFor ([&] { return server.readLog().find ("leave " + room) != std::string::npos; })) << server.readLog();
    bool gone = false;
    EXPECT_TRUE (waitFor ([&] {
        std::vector<PeerIdentity> list;
        while (b.engine.popPeerList (list))
            gone = std::none_of (list.begin(), list.end(), [&] (const PeerIdentity& m) { return m.senderId == c.senderId; });
        return gone;
    }));
}

TEST_F (SessionServerTest, DroppedConnectionComesBackThroughTheLibraryWithoutBackOff)
{
    const int joinsBefore = countNetLogLines ("SocketIO: join emitted");
    const int closesBefore = countNetLogLines ("SocketIO: CLOSE reason=0");
    a.transport->getSessionSocket()->emit ("test:drop");

    // The library reconnects by itself and the transport joins again; the engine schedules nothing.
    ASSERT_TRUE (waitFor ([&] { return countNetLogLines ("SocketIO: join emitted") > joinsBefore; }));
    EXPECT_GE (countNetLogLines ("SocketIO: RECONNECTING"), 1);
    EXPECT_EQ (countNetLogLines ("SocketIO: CLOSE reason=0"), closesBefore);
    EXPECT_EQ (a.engine.getMsUntilRetry(), -1);
    EXPECT_EQ (a.engine.getRetryCount(), 0);
    ASSERT_TRUE (waitFor ([&] { return a.engine.isConnected(); }));

    // Back in the room: chunks flow again.
    ASSERT_TRUE (waitFor ([&] { return listHolds (b, a.senderId, a.nickname); }));
    a.engine.queueLoopChunk (makeChunk (a.senderId, 48000, 960, 0));
    LoopChunk got;
    EXPECT_TRUE (b.popLoop (a.senderId, got));
}

TEST_F (SessionServerTest, NormalCloseGoesThroughTheEngineBackOff)
{
    const int joinsBefore = countNetLogLines ("SocketIO: join emitted");
    const int backOffBefore = countNetLogLines ("NetEngine: reconnect in 1000 ms");
    a.transport->getSessionSocket()->emit ("test:close");

    ASSERT_TRUE (waitFor ([&] { return countNetLogLines ("NetEngine: reconnect in 1000 ms") > backOffBefore; }));
    EXPECT_GE (countNetLogLines ("SocketIO: CLOSE reason=0"), 1);
    EXPECT_EQ (a.engine.getRetryCount(), 1);

    // About a second later the worker connects again and the transport rejoins.
    ASSERT_TRUE (waitFor ([&] { return a.engine.isConnected() && countNetLogLines ("SocketIO: join emitted") > joinsBefore; }, 5000));
    EXPECT_EQ (a.engine.getRetryCount(), 0);
    EXPECT_EQ (a.engine.getMsUntilRetry(), -1);
    ASSERT_TRUE (waitFor ([&] { return listHolds (b, a.senderId, a.nickname); }));
    a.engine.queueLoopChunk (makeChunk (a.senderId, 48000, 960, 0));
    LoopChunk got;
    EXPECT_TRUE (b.popLoop (a.senderId, got));
}

namespace
{
// A member of the room that only sends, through a socket of its own without handlers: what the room
// relays to it costs it nothing, and its answers to pings never wait behind a flood of its own.
struct QuietMember
{
    static constexpr uint32_t senderId = 5005;

    ~QuietMember()
    {
        client.clear_con_listeners();
        client.sync_close();
    }

    bool join (const std::string& url, const std::string& room)
    {
        client.set_open_listener ([this] { open = true; });
        client.connect (url);
        if (! waitFor ([this] { return open.load(); }))
            return false;
        client.socket()->emit ("join", makeJoinMessage (room, senderId, "c0ffee5005", "Carol"));
        return true;
    }

    void emit (const std::string& event, sio::message::list args) { client.socket()->emit (event, args); }

    sio::client client;
    std::atomic<bool> open { false };
};

// A server that pings every four seconds and gives up on a client that has not answered four seconds
// later (a busy machine must not drop healthy clients): a network thread held up for several seconds
// by the work of received chunks loses its connection.
class SessionServerFloodTest : public SessionServerTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (korvalune::test::trustTestCertificate());
        ASSERT_TRUE (quickPings.start (0, { "--ping-interval", "4000", "--ping-timeout", "4000" })) << quickPings.failure();
        room = uniqueRoom ("flood");
        ASSERT_TRUE (a.connect (quickPings.url(), room));
        ASSERT_TRUE (b.connect (quickPings.url(), room));
        ASSERT_TRUE (carol.join (quickPings.url(), room));
        // The last list the receiver got holds all three.
        std::vector<PeerIdentity> last;
        ASSERT_TRUE (waitFor ([this, &last] {
            std::vector<PeerIdentity> list;
            while (b.engine.popPeerList (list))
                last = list;
            auto holds = [&last] (uint32_t id) {
                return std::any_of (last.begin(), last.end(), [id] (const PeerIdentity& m) { return m.senderId == id; });
            };
            return holds (a.senderId) && holds (QuietMember::senderId);
        }));
    }

    void TearDown() override
    {
        // The members leave before the server goes, so nobody reconnects to a server being stopped.
        a.engine.stop();
        b.engine.stop();
    }

    // Emits an already packed chunk as its Base64 text, as fast as the socket takes it.
    void emitRaw (const std::string& base64Text)
    {
        sio::message::list args;
        args.push (sio::string_message::create (room));
        args.push (sio::string_message::create (base64Text));
        a.transport->getSessionSocket()->emit ("loop_chunk_b64", args);
    }

    // The server's id of a player's connection: a drop and reconnect gives a new one.
    static std::string connectionId (Player& p)
    {
        struct Answer { std::mutex lock; std::string id; };
        auto answer = std::make_shared<Answer>();   // a late answer finds it still there
        p.transport->getSessionSocket()->on ("test:info", [answer] (sio::event& e) {
            std::lock_guard<std::mutex> g (answer->lock);
            if (const auto& m = e.get_message(); m != nullptr && m->get_flag() == sio::message::flag_object && m->has ("id"))
                answer->id = m->at ("id")->get_string();
        });
        p.transport->getSessionSocket()->emit ("test:info");
        auto read = [answer] { std::lock_guard<std::mutex> g (answer->lock); return answer->id; };
        waitFor ([&] { return ! read().empty(); });
        p.transport->getSessionSocket()->off ("test:info");
        return read();
    }

    SessionServerLauncher quickPings;
    QuietMember carol;
};
} // namespace

TEST_F (SessionServerFloodTest, AFloodOfCostlyAndHostileChunksLeavesTheConnectionUpAndTheQueuesInBudget)
{
    // The longest part there is, in digital silence: 18 KB that cost a fraction of a second each to
    // decode and check, seconds in all, and more decoded bytes than the loop queue's budget.
    Transport_SocketIO coder;
    coder.setOpusEnabled (true);
    auto silence = makeChunk (a.senderId, 48000, 0, 0);
    silence.frames = 48000 * 128;
    silence.samples.assign (std::size_t (silence.frames) * 2, 0.0f);
    const auto heavy = base64Encode (packChunk (coder.prepareOutgoingChunk (silence, false)));
    const auto small = base64Encode (packChunk (coder.prepareOutgoingChunk (makeChunk (a.senderId, 48000, 960, 1), false)));
    // A decode bomb: 12 KB claiming 2^25 values.
    LoopChunk bomb = makeChunk (a.senderId, 48000, 0, 2);
    bomb.samples.clear();
    bomb.codec = ChunkCodec::Opus;
    bomb.frameMs = 120;
    bomb.opusPacketSizes.assign (2913, 2);
    bomb.opusData.assign (2913 * 2, 0xFB);
    const auto bombText = base64Encode (packChunk (bomb));

    const auto receiverConnection = connectionId (b);
    ASSERT_FALSE (receiverConnection.empty());
    constexpr int heavyCount = 14, smallCount = 300, bombCount = 50;
    for (int i = 0; i < heavyCount; ++i)
        emitRaw (heavy);
    for (int i = 0; i < bombCount; ++i)
        emitRaw (bombText);
    for (int i = 0; i < smallCount; ++i)
        emitRaw (small);

    // Once the first chunk of the flood is in the receiver's queue, another member sends a control
    // message. It arrives while the chunks behind the first are still being decoded: the receiver's
    // network thread only frames and queues them. (A network thread that decoded would take the
    // control message only after the last chunk.) The sender's own answers to pings wait behind
    // everything it queued, so it may be dropped on a busy machine: the receiver is the one held to
    // the heartbeat here.
    ASSERT_TRUE (waitFor ([&] { return b.engine.getInLoopChunkBytes() > 0; }, 60000)) << quickPings.readLog();
    ControlChunk marker;
    marker.senderId = QuietMember::senderId;
    marker.type = ControlType::Start; // a stop would end the room's take: the parts after it are of none
    sio::message::list markerArgs;
    markerArgs.push (sio::string_message::create (room));
    markerArgs.push (makeControlMessage (marker));
    carol.emit ("control_chunk", markerArgs);

    ControlRecord got;
    ASSERT_TRUE (b.popFrom (QuietMember::senderId, got, [this] (ControlRecord& c) { return b.engine.popControl (c); }, 30000))
        << quickPings.readLog();
    EXPECT_TRUE (b.transport->isDecodingReceivedChunks()) << "the control message waited for the decoding";
    b.transport->waitForReceivedChunks();

    EXPECT_TRUE (b.engine.isConnected());
    EXPECT_EQ (connectionId (b), receiverConnection) << "no heartbeat was missed, so no reconnection\n" << quickPings.readLog();
    EXPECT_LE (b.engine.getInLoopChunkBytes(), NetEngine::maxInLoopChunkBytes);
    EXPECT_GT (b.engine.getInDropCounts().loopChunks, 0u) << "the caps dropped the oldest";

    // Still in the room afterwards: a chunk from the quiet member arrives.
    while (b.engine.popLoopChunk())
        ;
    const auto after = base64Encode (packChunk (coder.prepareOutgoingChunk (makeChunk (QuietMember::senderId, 48000, 960, 3), false)));
    sio::message::list afterArgs;
    afterArgs.push (sio::string_message::create (room));
    afterArgs.push (sio::string_message::create (after));
    carol.emit ("loop_chunk_b64", afterArgs);
    EXPECT_TRUE (waitFor ([&] {
        while (const auto received = b.engine.popLoopChunk())
            if ((*received)->senderId == QuietMember::senderId && (*received)->partIndex == 3)
                return true;
        return false;
    })) << quickPings.readLog();
}
