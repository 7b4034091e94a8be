#include "net/NetEngine.h"
#include "net/NetLog.h"
#include "net/Transport_Dummy.h"
#include "support/AdmittedChunk.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

using namespace korvalune;
using korvalune::test::waitFor;

namespace
{
// A transport that records what NetEngine hands it and refuses or accepts connects from a script.
class ScriptedTransport final : public ITransport
{
public:
    void setOpusEnabled (bool on) override { opus = on; }
    std::size_t getSendBacklog() const override { return backlog.load(); }
    bool isDummy() const override { return false; }

    bool connect (const std::string& url, const std::string& room, uint32_t senderId, const std::string&, const std::string&) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        ++connectCalls;
        lastUrl = url;
        lastRoom = room;
        lastSenderId = senderId;
        if (connectResults.empty())
            return defaultConnectResult;
        const bool r = connectResults.front();
        connectResults.pop_front();
        return r;
    }
    void disconnect() override { ++disconnectCalls; }
    bool sendChunk (const LoopChunk& c) override
    {
        lastLoopSamples.store (c.samples.data());
        record ("L" + std::to_string (c.loopId));
        return true;
    }
    bool sendLiveChunk (const LoopChunk& c) override { record ("V" + std::to_string (c.loopId)); return true; }
    bool sendControl (const ControlChunk& m) override
    {
        if (refuseControls)
            return false;
        record ("C" + std::to_string (m.senderId) + (m.forSenderId != 0 ? ">" + std::to_string (m.forSenderId) : std::string()));
        return true;
    }
    bool sendPeerUpdate (uint32_t id, const std::string&, const std::string&) override { record ("P" + std::to_string (id)); return true; }

    // As the network thread would.
    void fireConnection (bool up) { connectionCallback (up); }
    void fireReconnecting() { reconnectingCallback(); }
    void fireLoopChunk (const LoopChunk& c) { loopChunkCallback (test::admitted (c), 0); }
    void fireLiveChunk (const LoopChunk& c) { liveChunkCallback (c); }
    void fireControl (const ControlChunk& m) { controlCallback (m); }
    void firePeerIdentity (uint32_t id) { peerIdentityCallback (id, "n" + std::to_string (id), "c"); }
    void firePeerList (uint32_t firstId) { peerListCallback ({ { firstId, "a", "b" } }); }
    void fireMembers (const std::vector<uint32_t>& ids)
    {
        std::vector<PeerTriple> list;
        for (auto id : ids)
            list.emplace_back (id, "n", "c");
        peerListCallback (list);
    }

    void scriptConnects (std::initializer_list<bool> results)
    {
        std::lock_guard<std::mutex> lock (mutex);
        connectResults.insert (connectResults.end(), results);
    }
    int getConnectCalls() { std::lock_guard<std::mutex> lock (mutex); return connectCalls; }
    std::vector<std::string> getSent() { std::lock_guard<std::mutex> lock (mutex); return sent; }

    std::atomic<bool> defaultConnectResult { true };
    std::atomic<bool> refuseControls { false }; // as when the connection went down just then
    std::atomic<bool> opus { false };
    std::atomic<int> disconnectCalls { 0 };
    std::atomic<const float*> lastLoopSamples { nullptr }; // the samples of the last loop chunk sent
    std::atomic<std::size_t> backlog { 0 };
    std::string lastUrl, lastRoom;
    uint32_t lastSenderId = 0;

private:
    void record (std::string s) { std::lock_guard<std::mutex> lock (mutex); sent.push_back (std::move (s)); }
    std::mutex mutex;
    std::deque<bool> connectResults;
    int connectCalls = 0;
    std::vector<std::string> sent;
};

// Counts lines of the network log equal to `line` (the log keeps the newest 200).
int countNetLogLines (const juce::String& line)
{
    int n = 0;
    for (const auto& l : juce::StringArray::fromLines (getNetLogText()))
        if (l == line)
            ++n;
    return n;
}

LoopChunk chunkWithId (uint32_t id)
{
    LoopChunk c;
    c.loopId = id;
    c.sampleRate = 48000;
    return c;
}

constexpr int64_t msNs = 1000000;

// For a test with engines of its own: a scripted transport installed into `e`, whose worker the test
// steps on a clock that stands still.
ScriptedTransport* installScripted (NetEngine& e)
{
    auto t = std::make_unique<ScriptedTransport>();
    auto* tp = t.get();
    e.setTransport (std::move (t));
    e.stepWorkerForTesting ([] { return int64_t (0); });
    return tp;
}

// The engine's worker is stepped by the test, on a clock the test moves.
struct NetEngineFixture : ::testing::Test
{
    NetEngineFixture()
    {
        auto t = std::make_unique<ScriptedTransport>();
        transport = t.get();
        engine.setTransport (std::move (t));
        engine.stepWorkerForTesting ([this] { return clockNs.load(); });
    }

    void advanceMs (int64_t ms) { clockNs += ms * msNs; }
    bool pass() { return engine.runWorkerPassForTesting(); }

    std::atomic<int64_t> clockNs { 1000 * msNs };
    NetEngine engine;
    ScriptedTransport* transport = nullptr;
};
} // namespace

TEST_F (NetEngineFixture, OutgoingChunkQueuesKeepTheNewestTwoAndLogEachDrop)
{
    struct Case { const char* name; void (NetEngine::*queue) (const LoopChunk&); const char* dropLine; char sendTag; };
    const Case cases[] = {
        { "loop", &NetEngine::queueLoopChunk, "NetEngine: dropped 1 queued chunks (max=2)", 'L' },
        { "live", &NetEngine::queueLiveChunk, "NetEngine: dropped 1 queued live chunks (max=2)", 'V' },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NetEngine e;
        auto* const tp = installScripted (e);

        const int before = countNetLogLines (c.dropLine);
        (e.*c.queue) (chunkWithId (1));
        (e.*c.queue) (chunkWithId (2));
        EXPECT_EQ (countNetLogLines (c.dropLine), before);
        (e.*c.queue) (chunkWithId (3));
        EXPECT_EQ (countNetLogLines (c.dropLine), before + 1);
        (e.*c.queue) (chunkWithId (4));
        EXPECT_EQ (countNetLogLines (c.dropLine), before + 2);

        ASSERT_TRUE (e.connect ("u", "r", 1, "c", "n"));
        while (e.runWorkerPassForTesting())
        {
        }
        const std::vector<std::string> expected { std::string (1, c.sendTag) + "3", std::string (1, c.sendTag) + "4" };
        EXPECT_EQ (tp->getSent(), expected);
        e.stop();
    }
}

// An own part (megabytes for a few bars) handed over as an rvalue reaches the transport without a copy
// of its samples on the way.
TEST_F (NetEngineFixture, ALoopChunkHandedOverAsAnRvalueKeepsItsSamples)
{
    auto c = chunkWithId (9);
    c.samples.assign (96000, 0.5f);
    const float* samples = c.samples.data();
    engine.queueLoopChunk (std::move (c));
    ASSERT_TRUE (engine.connect ("u", "r", 1, "c", "n"));
    while (pass())
    {
    }
    EXPECT_EQ (transport->getSent(), (std::vector<std::string> { "L9" }));
    EXPECT_EQ (transport->lastLoopSamples.load(), samples) << "the samples were copied";
}

// Loop parts arrive in the order the server relayed them, among the room's starts and stops. Players
// record only between a start and a stop, so a part received before a stop (and taken only after it)
// or between a stop and the next start is of a take that stop ended, and is not handed out.
TEST (NetEngineStops, ReceivedPartsOfATakeAStopEndedAreNotHandedOut)
{
    struct Case
    {
        const char* name;
        const char* steps; // p: a part (numbered by its position), s: a stop received, l: a local stop,
                           // b: a start received, t: the parts waiting are taken
        std::vector<uint32_t> handedOut;
    };
    const Case cases[] = {
        { "nothing heard of the room's transport", "pp", { 0, 1 } },
        { "received before a stop, taken after it", "pst", {} },
        { "taken before the stop", "ptsp", { 0 } },
        { "between a stop and the next start", "spbp", { 3 } },
        { "a start alone ends nothing", "pbp", { 0, 2 } },
        { "after a local stop, before its echo", "lpsbp", { 4 } },
        { "two stops, then a start", "psspbp", { 5 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NetEngine e;
        auto* const tp = installScripted (e);
        std::vector<uint32_t> out;
        const auto take = [&] {
            while (const auto part = e.popLoopChunk())
                out.push_back ((*part)->loopId);
        };
        const std::string steps = c.steps;
        for (size_t i = 0; i < steps.size(); ++i)
        {
            ControlChunk m;
            switch (steps[i])
            {
                case 'p': tp->fireLoopChunk (chunkWithId ((uint32_t) i)); break;
                case 's': m.type = ControlType::Stop; tp->fireControl (m); break;
                case 'b': m.type = ControlType::Start; tp->fireControl (m); break;
                case 'l': e.noteLocalStop(); break;
                case 't': take(); break;
                default: FAIL();
            }
        }
        take();
        EXPECT_EQ (out, c.handedOut);
        const auto partsReceived = (uint64_t) std::count (steps.begin(), steps.end(), 'p');
        EXPECT_EQ (e.getStoppedTakePartDrops(), partsReceived - c.handedOut.size());
    }
}

// Own parts: a new one goes before a part sent again; a part sent again waits while the transport's
// backlog is above its bound and gives way to a newer version of itself; a stop discards what waits,
// and the coded form of what was sent before it is not handed back.
TEST_F (NetEngineFixture, NewPartsGoFirstAndAPartSentAgainWaitsForRoom)
{
    engine.setHandsBackSentLoopChunks (true);
    ASSERT_TRUE (engine.connect ("u", "r", 1, "c", "n"));
    const auto part = [] (uint32_t loopId, uint32_t index) {
        auto c = chunkWithId (loopId);
        c.partIndex = index;
        c.partCount = 4;
        return c;
    };
    const auto sendAll = [&] {
        for (int i = 0; i < 10 && pass(); ++i)
            advanceMs (1);
    };

    ASSERT_TRUE (engine.queueResentLoopChunk (std::make_shared<const LoopChunk> (part (1, 0))));
    EXPECT_FALSE (engine.queueResentLoopChunk (std::make_shared<const LoopChunk> (part (1, 1)))) << "one waits at most";
    engine.queueLoopChunk (part (2, 1));
    sendAll();
    EXPECT_EQ (transport->getSent(), (std::vector<std::string> { "L2", "L1" }));
    ASSERT_TRUE (engine.popSentLoopChunk().has_value()) << "the new part's form as sent comes back";
    EXPECT_FALSE (engine.popSentLoopChunk().has_value()) << "a part sent again is not handed back";

    transport->backlog = NetEngine::maxResendBacklogBytes + 1;
    ASSERT_TRUE (engine.queueResentLoopChunk (std::make_shared<const LoopChunk> (part (3, 2))));
    engine.queueLoopChunk (part (4, 3));
    sendAll();
    EXPECT_EQ (transport->getSent().back(), "L4") << "a new part goes whatever the backlog";
    EXPECT_TRUE (engine.hasResentLoopChunkWaiting());
    transport->backlog = NetEngine::maxResendBacklogBytes;
    sendAll();
    EXPECT_EQ (transport->getSent().back(), "L3");

    transport->backlog = NetEngine::maxResendBacklogBytes + 1;
    ASSERT_TRUE (engine.queueResentLoopChunk (std::make_shared<const LoopChunk> (part (5, 0))));
    engine.queueLoopChunk (part (6, 0));
    transport->backlog = 0;
    sendAll();
    EXPECT_EQ (transport->getSent().back(), "L6");
    EXPECT_FALSE (engine.hasResentLoopChunkWaiting()) << "the older version of the part was dropped";

    while (engine.popSentLoopChunk())
    {
    }
    const auto sentBefore = transport->getSent().size();
    engine.queueLoopChunk (part (7, 1));
    ASSERT_TRUE (engine.queueResentLoopChunk (std::make_shared<const LoopChunk> (part (8, 2))));
    engine.discardQueuedLoopChunks();
    sendAll();
    EXPECT_EQ (transport->getSent().size(), sentBefore) << "nothing queued before the stop is sent";
    engine.queueLoopChunk (part (9, 1));
    pass();
    engine.discardQueuedLoopChunks();
    EXPECT_FALSE (engine.popSentLoopChunk().has_value()) << "what was sent before the stop is not kept";
    engine.stop();
}

TEST_F (NetEngineFixture, ConnectWithoutTransportOrRefusedStaysStoppedWithoutRetry)
{
    {
        NetEngine e;
        e.setTransport (nullptr);
        EXPECT_FALSE (e.connect ("u", "r", 1, "c", "n"));
        EXPECT_EQ (e.getState(), ConnectionState::NotConnected);
        EXPECT_FALSE (e.isRunning());
        EXPECT_FALSE (e.isAutoReconnect());
    }

    transport->scriptConnects ({ false });
    EXPECT_FALSE (engine.connect ("https://a", "room", 7, "cid", "nick"));
    EXPECT_EQ (engine.getState(), ConnectionState::NotConnected);
    EXPECT_FALSE (engine.isRunning());
    EXPECT_EQ (engine.getMsUntilRetry(), -1);
    advanceMs (60000);
    EXPECT_FALSE (pass());
    EXPECT_EQ (transport->getConnectCalls(), 1);
    EXPECT_EQ (engine.getMsUntilRetry(), -1);
}

TEST_F (NetEngineFixture, BackOffDoublesToEightSecondsAndResetsOnConnection)
{
    ASSERT_TRUE (engine.connect ("https://a", "room", 7, "cid", "nick"));
    EXPECT_EQ (engine.getState(), ConnectionState::Connecting);
    EXPECT_EQ (transport->lastRoom, "room");

    // Every worker attempt is refused: six downs in a row.
    transport->defaultConnectResult = false;
    const int expectedWaits[] = { 1000, 2000, 4000, 8000, 8000, 8000 };
    const int before = countNetLogLines ("NetEngine: reconnect in 8000 ms");

    transport->fireConnection (false); // a normal close reported by the transport
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (engine.getRetryCount(), i + 1);
        EXPECT_EQ (engine.getState(), ConnectionState::NotConnected);
        EXPECT_EQ (engine.getMsUntilRetry(), expectedWaits[i]);
        EXPECT_GT (countNetLogLines ("NetEngine: reconnect in " + juce::String (expectedWaits[i]) + " ms"), 0);

        // Not yet due: no attempt.
        const int calls = transport->getConnectCalls();
        advanceMs (expectedWaits[i] - 1);
        EXPECT_FALSE (pass());
        EXPECT_EQ (transport->getConnectCalls(), calls);
        EXPECT_EQ (engine.getMsUntilRetry(), 1);
        if (i == 5)
            transport->defaultConnectResult = true; // the seventh attempt is accepted
        advanceMs (1);
        EXPECT_TRUE (pass());
        EXPECT_EQ (transport->getConnectCalls(), calls + 1);
    }
    EXPECT_EQ (countNetLogLines ("NetEngine: reconnect in 8000 ms"), before + 3);

    // An attempt in flight moves the schedule on by a second and is not repeated while it runs.
    EXPECT_EQ (engine.getState(), ConnectionState::Connecting);
    EXPECT_EQ (engine.getRetryCount(), 6);
    EXPECT_EQ (engine.getMsUntilRetry(), 1000);
    advanceMs (1500);
    EXPECT_EQ (engine.getMsUntilRetry(), 0) << "overdue";
    const int callsInFlight = transport->getConnectCalls();
    EXPECT_FALSE (pass());
    EXPECT_EQ (transport->getConnectCalls(), callsInFlight);

    transport->fireConnection (true);
    EXPECT_EQ (engine.getState(), ConnectionState::Connected);
    EXPECT_EQ (engine.getRetryCount(), 0);
    EXPECT_EQ (engine.getMsUntilRetry(), -1);

    // After a reset the next down starts from one second again.
    transport->fireConnection (false);
    EXPECT_EQ (engine.getRetryCount(), 1);
    EXPECT_EQ (engine.getMsUntilRetry(), 1000);
}

TEST_F (NetEngineFixture, NothingRetriesAfterStop)
{
    ASSERT_TRUE (engine.connect ("https://a", "room", 7, "cid", "nick"));
    transport->fireConnection (true);
    engine.stop();
    EXPECT_EQ (transport->disconnectCalls.load(), 1);
    EXPECT_EQ (engine.getState(), ConnectionState::NotConnected);
    EXPECT_FALSE (engine.isAutoReconnect());

    transport->fireConnection (false); // a late close from the network thread
    EXPECT_EQ (engine.getMsUntilRetry(), -1);
    EXPECT_EQ (engine.getRetryCount(), 0);
    advanceMs (60000);
    EXPECT_FALSE (pass());
    EXPECT_EQ (transport->getConnectCalls(), 1);

    // A stopped engine connects again on request, with a fresh worker.
    ASSERT_TRUE (engine.connect ("https://b", "room2", 8, "cid", "nick"));
    EXPECT_EQ (transport->getConnectCalls(), 2);
    EXPECT_EQ (transport->lastUrl, "https://b");
}

// Only an established connection that the transport's client makes again by itself is resuming (the
// server failover keeps such a connection); a first connection that never came up, or an attempt
// after a reported close, is plain connecting.
TEST_F (NetEngineFixture, AConnectionTheTransportRetriesByItselfReadsAsConnectingAndSchedulesNothing)
{
    // The first connection does not come up; the client retries it.
    ASSERT_TRUE (engine.connect ("https://a", "room", 7, "cid", "nick"));
    transport->fireReconnecting();
    EXPECT_EQ (engine.getState(), ConnectionState::Connecting);
    EXPECT_FALSE (engine.isResuming());
    transport->fireConnection (true);
    EXPECT_FALSE (engine.isResuming());
    const int backOffLines = countNetLogLines ("NetEngine: reconnect in 1000 ms");

    // Dropped: the transport's client retries, announcing each attempt.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        transport->fireReconnecting();
        EXPECT_EQ (engine.getState(), ConnectionState::Connecting);
        EXPECT_TRUE (engine.isConnecting());
        EXPECT_FALSE (engine.isConnected());
        EXPECT_TRUE (engine.isResuming());
        EXPECT_EQ (engine.getRetryCount(), 0);
        EXPECT_EQ (engine.getMsUntilRetry(), -1);
        advanceMs (20000);
        EXPECT_FALSE (pass());
    }
    EXPECT_EQ (transport->getConnectCalls(), 1);
    EXPECT_EQ (countNetLogLines ("NetEngine: reconnect in 1000 ms"), backOffLines);
    transport->fireConnection (true);
    EXPECT_EQ (engine.getState(), ConnectionState::Connected);
    EXPECT_FALSE (engine.isResuming());

    // Dropped again, and then the client reports a close while it retries: the connection is lost.
    transport->fireReconnecting();
    ASSERT_TRUE (engine.isResuming());
    transport->fireConnection (false);
    EXPECT_EQ (engine.getState(), ConnectionState::NotConnected);
    EXPECT_FALSE (engine.isResuming());

    // The back-off's attempt; the client's own retries of it leave the attempt and the schedule as they
    // are.
    advanceMs (1000);
    EXPECT_TRUE (pass());
    EXPECT_EQ (engine.getState(), ConnectionState::Connecting);
    const int msUntilRetry = engine.getMsUntilRetry();
    transport->fireReconnecting();
    EXPECT_EQ (engine.getState(), ConnectionState::Connecting);
    EXPECT_FALSE (engine.isResuming());
    EXPECT_EQ (engine.getRetryCount(), 1);
    EXPECT_EQ (engine.getMsUntilRetry(), msUntilRetry);

    // Stop ends a resuming connection; after it a late report changes nothing.
    transport->fireConnection (true);
    transport->fireReconnecting();
    ASSERT_TRUE (engine.isResuming());
    engine.stop();
    EXPECT_FALSE (engine.isResuming());
    transport->fireReconnecting();
    EXPECT_EQ (engine.getState(), ConnectionState::NotConnected);
    EXPECT_FALSE (engine.isResuming());
}

TEST_F (NetEngineFixture, WorkerSendsOneOfEachKindPerPassInFixedOrder)
{
    // Records queued while no worker runs stay and go out once one runs.
    for (uint32_t i = 1; i <= 2; ++i)
    {
        LoopChunk live = chunkWithId (i);
        engine.queueLiveChunk (live);
        engine.queueLoopChunk (chunkWithId (i));
        engine.queuePeerUpdate (i, "n", "c");
        ControlChunk m;
        m.senderId = i;
        engine.queueControl (m);
    }
    ControlChunk last;
    last.senderId = 4294967295u;
    last.type = ControlType::Stop;
    engine.queueControl (last);

    const int before = countNetLogLines ("NetEngine: sending control type=2 senderId=-1");
    ASSERT_TRUE (engine.connect ("u", "r", 1, "c", "n"));
    const std::vector<std::vector<std::string>> expectedPerPass { { "C1", "P1", "L1", "V1" }, { "C2", "P2", "L2", "V2" }, { "C4294967295" } };
    std::vector<std::string> expected;
    for (const auto& onePass : expectedPerPass)
    {
        EXPECT_TRUE (pass());
        expected.insert (expected.end(), onePass.begin(), onePass.end());
        EXPECT_EQ (transport->getSent(), expected);
    }
    EXPECT_FALSE (pass()) << "nothing left";
    EXPECT_EQ (countNetLogLines ("NetEngine: sending control type=2 senderId=-1"), before + 1);
}

// The real worker thread sleeps between passes: it wakes for each record queued while it sleeps
// and for the reconnect attempt when it falls due.
TEST (NetEngineWorker, WakesForQueuedRecordsAndForADueAttempt)
{
    NetEngine e;
    auto t = std::make_unique<ScriptedTransport>();
    auto* tp = t.get();
    e.setTransport (std::move (t));
    ASSERT_TRUE (e.connect ("u", "r", 1, "c", "n"));
    tp->fireConnection (true);

    ControlChunk m;
    m.senderId = 5;
    e.queueControl (m);
    ASSERT_TRUE (waitFor ([&] { return tp->getSent().size() == 1; }));
    e.queuePeerUpdate (6, "n", "c");
    ASSERT_TRUE (waitFor ([&] { return tp->getSent().size() == 2; }));
    e.queueLoopChunk (chunkWithId (7));
    e.queueLiveChunk (chunkWithId (8));
    ASSERT_TRUE (waitFor ([&] { return tp->getSent().size() == 4; }));
    EXPECT_EQ (tp->getSent(), (std::vector<std::string> { "C5", "P6", "L7", "V8" }));

    // A normal close schedules the first attempt a second later; the sleeping worker makes it.
    tp->fireConnection (false);
    ASSERT_EQ (e.getRetryCount(), 1);
    ASSERT_TRUE (waitFor ([&] { return tp->getConnectCalls() == 2; }, 5000));
    EXPECT_EQ (e.getState(), ConnectionState::Connecting);
    e.stop();
}

TEST_F (NetEngineFixture, IncomingQueuesAreCappedDroppingTheOldest)
{
    struct Case
    {
        const char* name;
        std::size_t cap;
        std::function<void (uint32_t)> fire;
        std::function<bool (uint32_t&)> pop;
        std::function<uint64_t()> drops;
        juce::String firstDropLine;
    };
    auto* t = transport;
    auto& e = engine;
    const Case cases[] = {
        { "loop", NetEngine::maxInLoopChunks, [t] (uint32_t i) { t->fireLoopChunk (chunkWithId (i)); },
          [&e] (uint32_t& id) { const auto c = e.popLoopChunk(); if (! c) return false; id = (*c)->loopId; return true; },
          [&e] { return e.getInDropCounts().loopChunks; }, "NetEngine: dropped oldest incoming loop chunk (max=256 total=1)" },
        { "live", NetEngine::maxInLiveChunks, [t] (uint32_t i) { t->fireLiveChunk (chunkWithId (i)); },
          [&e] (uint32_t& id) { LoopChunk c; if (! e.popLiveChunk (c)) return false; id = c.loopId; return true; },
          [&e] { return e.getInDropCounts().liveChunks; }, "NetEngine: dropped oldest incoming live chunk (max=512 total=1)" },
        { "identity", NetEngine::maxInPeerIdentities, [t] (uint32_t i) { t->firePeerIdentity (i); },
          [&e] (uint32_t& id) { PeerIdentity p; if (! e.popPeerIdentity (p)) return false; id = p.senderId; return true; },
          [&e] { return e.getInDropCounts().peerIdentities; }, "NetEngine: dropped oldest incoming peer identity (max=1024 total=1)" },
        { "list", NetEngine::maxInPeerLists, [t] (uint32_t i) { t->firePeerList (i); },
          [&e] (uint32_t& id) { std::vector<PeerIdentity> l; if (! e.popPeerList (l)) return false; id = l.at (0).senderId; return true; },
          [&e] { return e.getInDropCounts().peerLists; }, "NetEngine: dropped oldest incoming peer list (max=64 total=1)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        uint32_t id = 0;
        EXPECT_FALSE (c.pop (id));
        EXPECT_EQ (id, 0u) << "an empty queue leaves out untouched";

        const uint32_t extra = 5;
        for (uint32_t i = 1; i <= c.cap + extra; ++i)
            c.fire (i);
        EXPECT_EQ (c.drops(), extra);
        EXPECT_EQ (countNetLogLines (c.firstDropLine), 1);

        std::size_t n = 0;
        uint32_t expectedId = extra + 1;
        while (c.pop (id))
        {
            EXPECT_EQ (id, expectedId++);
            ++n;
        }
        EXPECT_EQ (n, c.cap);
    }
}

// Received control messages go to the audio thread through a ring of fixed records: a full ring keeps
// what it holds and drops the newest (the audio thread takes records without a lock, so the receiving
// side cannot take back the oldest); a message whose lists do not fit the record is refused.
TEST_F (NetEngineFixture, ControlQueueKeepsItsRecordsWhenFullAndRefusesWhatDoesNotFit)
{
    ControlRecord r;
    EXPECT_FALSE (engine.popControl (r));

    const uint32_t extra = 5;
    for (uint32_t i = 1; i <= NetEngine::maxInControls + extra; ++i)
    {
        ControlChunk m;
        m.senderId = i;
        m.type = ControlType::Settings;
        m.cyclicOrder = { (int32_t) i, 7 };
        m.cyclicPresetId = "song-" + std::to_string (i);
        transport->fireControl (m);
    }
    EXPECT_EQ (engine.getInDropCounts().controls, extra);
    EXPECT_EQ (countNetLogLines ("NetEngine: dropped newest incoming control (max=64 total=1)"), 1);
    uint32_t expected = 1;
    while (engine.popControl (r))
    {
        EXPECT_EQ (r.senderId, expected);
        EXPECT_EQ (r.cyclicOrder.toVector(), (std::vector<int32_t> { (int32_t) expected, 7 }));
        EXPECT_EQ (r.cyclicPresetId(), "song-" + std::to_string (expected));
        ++expected;
    }
    EXPECT_EQ (expected, NetEngine::maxInControls + 1);

    ControlChunk tooLong;
    tooLong.senderId = 99;
    tooLong.type = ControlType::Settings;
    tooLong.cyclicOffsets.assign (ControlRecord::listCapacity + 1, 1);
    transport->fireControl (tooLong);
    EXPECT_FALSE (engine.popControl (r));
    EXPECT_EQ (countNetLogLines ("NetEngine: refused incoming control type=3 senderId=99 (cyclicOffsets size=257 max=256)"), 1);
}

// The receiving thread fills the ring while the audio thread drains it: every message arrives once, in
// order, whole.
TEST_F (NetEngineFixture, ControlQueueUnderTwoThreads)
{
    constexpr uint32_t total = 20000;
    std::atomic<bool> done { false };
    std::thread receiver ([&] {
        for (uint32_t i = 1; i <= total; ++i)
        {
            ControlChunk m;
            m.senderId = i;
            m.type = ControlType::Settings;
            m.bpm = i;
            for (uint32_t k = 0; k < i % 9; ++k)
                m.cyclicOffsets.push_back ((int32_t) (i + k));
            transport->fireControl (m);
            // Half a ring ahead at most, so that nothing is dropped and every message can be checked.
            if (i % (NetEngine::maxInControls / 2) == 0)
                while (! done.load() && engine.queuedControlCount() > NetEngine::maxInControls / 2)
                    std::this_thread::yield();
        }
    });

    uint32_t next = 1;
    int torn = 0;
    ControlRecord r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (next <= total && std::chrono::steady_clock::now() < deadline)
    {
        if (! engine.popControl (r))
        {
            std::this_thread::yield();
            continue;
        }
        if (r.senderId != next || r.bpm != (double) next || r.cyclicOffsets.size() != next % 9)
            ++torn;
        for (uint32_t k = 0; k < r.cyclicOffsets.size(); ++k)
            if (r.cyclicOffsets[k] != (int32_t) (r.senderId + k))
                ++torn;
        next = r.senderId + 1;
    }
    done.store (true);
    receiver.join();
    EXPECT_EQ (next, total + 1);
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (engine.getInDropCounts().controls, 0u);
}

TEST_F (NetEngineFixture, IncomingChunkQueuesAreAlsoCappedByTheBytesTheyHold)
{
    // Four live chunks of 30 % of the budget each exceed it: the oldest goes, the newest always stays.
    const std::size_t floatsPerChunk = NetEngine::maxInLiveChunkBytes * 3 / 10 / sizeof (float);
    for (uint32_t i = 1; i <= 4; ++i)
    {
        LoopChunk c = chunkWithId (i);
        c.samples.assign (floatsPerChunk, 0.25f);
        transport->fireLiveChunk (c);
    }
    EXPECT_EQ (engine.getInDropCounts().liveChunks, 1u);
    LoopChunk c;
    std::vector<uint32_t> ids;
    while (engine.popLiveChunk (c))
        ids.push_back (c.loopId);
    EXPECT_EQ (ids, (std::vector<uint32_t> { 2, 3, 4 }));

    // The budget frees as chunks are taken: three more fit again.
    for (uint32_t i = 5; i <= 7; ++i)
    {
        LoopChunk big = chunkWithId (i);
        big.samples.assign (floatsPerChunk, 0.25f);
        transport->fireLiveChunk (big);
    }
    EXPECT_EQ (engine.getInDropCounts().liveChunks, 1u);

    // A single chunk above the whole budget is still kept on its own.
    LoopChunk huge = chunkWithId (9);
    huge.samples.assign ((NetEngine::maxInLiveChunkBytes / sizeof (float)) + 1, 0.0f);
    transport->fireLiveChunk (huge);
    ids.clear();
    while (engine.popLiveChunk (c))
        ids.push_back (c.loopId);
    EXPECT_EQ (ids, (std::vector<uint32_t> { 9 }));
}

TEST (NetEngineDummy, TheBuiltInTransportAcceptsEverythingAndSendsNothing)
{
    NetEngine e;
    ASSERT_NE (e.getTransport(), nullptr);
    EXPECT_TRUE (e.getTransport()->isDummy());
    EXPECT_TRUE (e.isOpusEnabled());
    EXPECT_TRUE (e.connect ("u", "r", 1, "c", "n"));
    EXPECT_EQ (e.getState(), ConnectionState::Connecting) << "the dummy never reports a connection";
    e.queueLoopChunk (chunkWithId (1));
    e.queueControl (ControlChunk {});
    EXPECT_FALSE (e.popLoopChunk().has_value()) << "nothing comes back";
    // A second connect without a stop in between ends the first worker instead of running two.
    EXPECT_TRUE (e.connect ("u2", "r", 1, "c", "n"));
    EXPECT_TRUE (e.isRunning());
    e.stop();
    EXPECT_EQ (e.getState(), ConnectionState::NotConnected);
}

TEST (NetEngineTransport, OpusSwitchReachesEveryInstalledTransport)
{
    NetEngine e;
    e.setOpusEnabled (false);
    auto t = std::make_unique<ScriptedTransport>();
    t->opus = true;
    auto* tp = t.get();
    e.setTransport (std::move (t));
    EXPECT_FALSE (tp->opus.load());
    e.setOpusEnabled (true);
    EXPECT_TRUE (tp->opus.load());
}

namespace
{
ControlChunk controlOf (ControlType type, uint32_t sender, uint32_t forSender = 0, double bpm = 120.0)
{
    ControlChunk m;
    m.type = type;
    m.senderId = sender;
    m.forSenderId = forSender;
    m.bpm = bpm;
    return m;
}
} // namespace

// Once the player has been in a room, what it sends while the connection is down waits for the next
// join, in order; the room's state meant for one newcomer is dropped instead, and a message the
// transport could not send after all waits again.
TEST_F (NetEngineFixture, ControlsQueuedWhileDownWaitForTheJoin)
{
    ASSERT_TRUE (engine.connect ("u", "room", 5, "c", "n"));
    // Before the first connection nothing is held: the transport decides (and drops) as before.
    engine.queueControl (controlOf (ControlType::Settings, 5));
    pass();
    EXPECT_EQ (transport->getSent(), (std::vector<std::string> { "C5" }));

    transport->fireConnection (true);
    transport->fireReconnecting();
    engine.queueControl (controlOf (ControlType::Settings, 5));
    engine.queueControl (controlOf (ControlType::Stop, 5));
    for (int i = 0; i < 3; ++i)
        pass();
    EXPECT_EQ (transport->getSent().size(), 1u) << "nothing goes while the client reconnects";

    transport->fireConnection (true);
    transport->refuseControls = true;
    pass();
    transport->refuseControls = false;
    for (int i = 0; i < 3; ++i)
        pass();
    EXPECT_EQ (transport->getSent(), (std::vector<std::string> { "C5", "C5", "C5" })) << "both, in order, after the join";

    // The room's state for a newcomer, queued while down, is not kept for later, also when it waits
    // behind a message for the room.
    transport->fireReconnecting();
    engine.queueControl (controlOf (ControlType::Settings, 5, 7));
    pass();
    engine.queueControl (controlOf (ControlType::Start, 5));
    engine.queueControl (controlOf (ControlType::Settings, 5, 8));
    transport->fireConnection (true);
    for (int i = 0; i < 3; ++i)
        pass();
    EXPECT_EQ (transport->getSent(), (std::vector<std::string> { "C5", "C5", "C5", "C5" }));
}

// Who tells a player coming into the room the room's state: one member listed before (the lowest id of
// those on the previous list too), once it has seen a list since its own join.
TEST_F (NetEngineFixture, AMemberListedBeforeTellsANewcomerTheRoomsState)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<uint32_t>> lists; // as they arrive after this player's (5) join
        bool stopped;                              // the room's last start or stop was a stop
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        { "a newcomer", { { 5, 9 }, { 5, 9, 7 } }, false, { "C5>7" } },
        { "a newcomer to a stopped room also gets the stop", { { 9, 5 }, { 9, 5, 7 } }, true, { "C5>7", "C5>7" } },
        { "back while its old connection is still listed", { { 5, 9 }, { 5, 9, 9 } }, false, { "C5>9" } },
        { "a lower id was there too: that one tells", { { 3, 5 }, { 3, 5, 7 } }, false, {} },
        { "the first list since the own join tells nothing", { { 5, 9, 7 } }, false, {} },
        { "a member leaving tells nothing", { { 5, 9, 7 }, { 5, 9 } }, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NetEngine e;
        auto* const tp = installScripted (e);
        ASSERT_TRUE (e.connect ("u", "room", 5, "c", "n"));
        tp->fireConnection (true);
        tp->fireControl (controlOf (ControlType::Settings, 9, 0, 111.0));
        if (c.stopped)
            tp->fireControl (controlOf (ControlType::Stop, 9));
        for (const auto& list : c.lists)
            tp->fireMembers (list);
        for (int i = 0; i < 4; ++i)
            e.runWorkerPassForTesting();
        EXPECT_EQ (tp->getSent(), c.sent);
    }
}

// The room's state told to this player applies unless something of its kind for the whole room came
// after this player's join (that is newer); one meant for another player passes by.
TEST_F (NetEngineFixture, TheRoomsStateToldToThisPlayerGivesWayToWhatCameSinceItsJoin)
{
    struct Case
    {
        const char* name;
        std::vector<ControlChunk> received; // after the join, in order
        int applied;
    };
    const Case cases[] = {
        { "nothing came since the join", { controlOf (ControlType::Settings, 9, 5, 111.0) }, 1 },
        { "settings for the room came first", { controlOf (ControlType::Settings, 7), controlOf (ControlType::Settings, 9, 5, 111.0) }, 1 },
        { "a start for the room does not stale settings", { controlOf (ControlType::Start, 7), controlOf (ControlType::Settings, 9, 5, 111.0) }, 2 },
        { "a start for the room stales a stop", { controlOf (ControlType::Start, 7), controlOf (ControlType::Stop, 9, 5) }, 1 },
        { "meant for another player", { controlOf (ControlType::Settings, 9, 8, 111.0) }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NetEngine e;
        auto* const tp = installScripted (e);
        ASSERT_TRUE (e.connect ("u", "room", 5, "c", "n"));
        // Something of each kind before the join does not count.
        tp->fireControl (controlOf (ControlType::Settings, 7));
        tp->fireControl (controlOf (ControlType::Start, 7));
        ControlRecord r;
        while (e.popControl (r)) {}
        tp->fireConnection (true);
        for (const auto& m : c.received)
            tp->fireControl (m);
        int applied = 0;
        while (e.popControl (r))
            ++applied;
        EXPECT_EQ (applied, c.applied);
    }
}

// A stop holds for the room it was heard in: moved to another server of the same room, parts are still
// of the stopped take until a start; in another room they are taken in.
TEST (NetEngineStops, AStopHeardInOneRoomEndsNoTakeOfTheNext)
{
    for (const bool sameRoom : { true, false })
    {
        SCOPED_TRACE (sameRoom ? "same room, another server" : "another room");
        NetEngine e;
        auto* const tp = installScripted (e);
        e.noteLocalStop(); // pressed before any room
        ASSERT_TRUE (e.connect ("u", "room", 5, "c", "n"));
        tp->fireConnection (true);
        tp->fireLoopChunk (chunkWithId (1));
        EXPECT_TRUE (e.popLoopChunk().has_value()) << "a stop pressed before joining ends nothing in the room";
        tp->fireControl (controlOf (ControlType::Stop, 9, 0, 0.0));
        e.stop();
        ASSERT_TRUE (e.connect ("v", sameRoom ? "room" : "other", 5, "c", "n"));
        tp->fireConnection (true);
        tp->fireLoopChunk (chunkWithId (2));
        EXPECT_EQ (e.popLoopChunk().has_value(), ! sameRoom);
    }
}

// After a move to another room the player tells newcomers nothing of the room it left; after a move to
// another server in the same room (a failover) it still knows that room's state.
TEST_F (NetEngineFixture, OnlyTheSameRoomsStateIsToldAfterAMove)
{
    for (const bool sameRoom : { true, false })
    {
        SCOPED_TRACE (sameRoom ? "same room, another server" : "another room");
        NetEngine e;
        auto* const tp = installScripted (e);
        ASSERT_TRUE (e.connect ("u", "room", 5, "c", "n"));
        tp->fireConnection (true);
        tp->fireControl (controlOf (ControlType::Settings, 9, 0, 111.0));
        e.stop();
        ASSERT_TRUE (e.connect ("v", sameRoom ? "room" : "other", 5, "c", "n"));
        tp->fireConnection (true);
        tp->fireMembers ({ 5, 9 });
        tp->fireMembers ({ 5, 9, 7 });
        for (int i = 0; i < 3; ++i)
            e.runWorkerPassForTesting();
        EXPECT_EQ (tp->getSent(), sameRoom ? std::vector<std::string> { "C5>7" } : std::vector<std::string> {});
    }
}
