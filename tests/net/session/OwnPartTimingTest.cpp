// Own parts on a clock the test keeps: players are real processors whose audio blocks, timer ticks and
// network worker passes the test runs in one virtual time line, and whose transport is a stand-in link
// that hands what it sends on after a latency, at a given upload rate. What a stop at the end of a
// take leaves in the next session, and how long new parts wait while the loop goes out again after a
// rejoin, are measured in that time line.
#include "SessionSyncTestSupport.h"
#include "support/AdmittedChunk.h"
#include "support/RoomPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <iostream>
#include <map>
#include <set>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr double kBlockMs = 1000.0 * kBlock / kRate;
constexpr double kTickMs = 1000.0 / 30.0;

// The player's link to the room: a part handed to it leaves after those before it, at
// `bytesPerMs` (0: at once), and reaches the others `latencyMs` later.
class VirtualLink final : public ITransport
{
public:
    explicit VirtualLink (const double& clockMs) : now (clockMs) {}

    void setOpusEnabled (bool) override {}
    bool isDummy() const override { return false; }
    bool connect (const std::string&, const std::string&, uint32_t, const std::string&, const std::string&) override
    {
        if (connectionCallback)
            connectionCallback (true);
        return true;
    }
    void disconnect() override {}
    bool sendChunk (const LoopChunk& c) override
    {
        const auto bytes = (double) (64 + c.samples.size() * sizeof (float) + c.opusData.size() + 2 * c.opusPacketSizes.size());
        sent.push_back ({ c, now, -1.0 });
        backlog.push_back ({ sent.size() - 1, bytes });
        drain (0.0);
        return true;
    }
    bool sendLiveChunk (const LoopChunk&) override { return true; }
    bool sendControl (const ControlChunk&) override { return true; }
    bool sendPeerUpdate (uint32_t, const std::string&, const std::string&) override { return true; }
    std::size_t getSendBacklog() const override
    {
        double bytes = 0.0;
        for (const auto& b : backlog)
            bytes += b.bytesLeft;
        return (std::size_t) std::ceil (bytes);
    }

    // The link carries `ms` more of what waits.
    void drain (double ms)
    {
        double budget = bytesPerMs > 0.0 ? ms * bytesPerMs : 1.0e300;
        while (! backlog.empty() && (bytesPerMs <= 0.0 || budget > 0.0))
        {
            auto& head = backlog.front();
            const double take = std::min (budget, head.bytesLeft);
            head.bytesLeft -= take;
            budget -= take;
            if (head.bytesLeft > 1.0e-9)
                break;
            sent[head.index].leftAt = now;
            backlog.pop_front();
        }
    }

    struct Sent
    {
        LoopChunk chunk;
        double handedAt = 0.0, leftAt = -1.0;
    };
    std::vector<Sent> sent;
    double bytesPerMs = 0.0;

private:
    struct Waiting
    {
        size_t index = 0;
        double bytesLeft = 0.0;
    };
    const double& now;
    std::deque<Waiting> backlog;
};

struct Player : RoomPlayer
{
    // With `socketTransport` the player keeps its own socket.io transport, which codes what it sends,
    // and connects to nothing that answers (port 9).
    Player (const juce::String& name, double& clockMs, double tone, bool socketTransport = false)
        : RoomPlayer (name, kRate, kBlock), tone (tone)
    {
        harness->prepare (kRate, kBlock);
        p().stopTimer(); // the test ticks the timer itself
        p().sessionTransport().setClickEnabled (false);
        if (! socketTransport)
        {
            auto t = std::make_unique<VirtualLink> (clockMs);
            link = t.get();
            p().netEngine().setTransport (std::move (t));
        }
        p().netEngine().stepWorkerForTesting ([&clockMs] { return (int64_t) std::llround (clockMs * 1.0e6); });
        p().sessionJoin().connectToSession (socketTransport ? "wss://127.0.0.1:9" : "https://127.0.0.1:9", "timing-room");
    }

    uint32_t id() { return p().roster().getSenderId(); }

    void block()
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const float v = tone > 0.0 ? 0.3f * (float) std::sin (phase) + 0.05f * (random.nextFloat() - 0.5f) : 0.0f;
            phase += 2.0 * juce::MathConstants<double>::pi * tone / kRate;
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        RoomPlayer::block (buffer);
    }

    // The worker's passes due by now (it sends at most one record of a kind per pass).
    void runWorker()
    {
        for (int i = 0; i < 8 && p().netEngine().runWorkerPassForTesting(); ++i)
        {
        }
    }

    bool holdsAnyPartOf (uint32_t sender)
    {
        const auto loops = p().remoteLoops().load();
        const auto it = loops->find (sender);
        if (it == loops->end())
            return false;
        return std::any_of (it->second.partsPresent.begin(), it->second.partsPresent.end(), [] (bool b) { return b; });
    }

    double tone, phase = 0.0;
    juce::Random random { 7 };
    juce::AudioBuffer<float> buffer { 2, kBlock };
    VirtualLink* link = nullptr;
};

// The time line: audio blocks, timer ticks and worker passes of every player as their times come,
// and whatever the test schedules, in steps of a millisecond.
struct TimeLine
{
    double& now; // the clock the players read
    std::vector<Player*> players;
    std::multimap<double, std::function<void()>> events;
    double nextBlock = 0.0, nextTick = 0.0;
    std::function<void()> afterBlock;

    void at (double t, std::function<void()> f) { events.emplace (t, std::move (f)); }

    void runUntil (double end, const std::function<bool()>& done = {})
    {
        while (now < end && ! (done && done()))
        {
            now += 1.0;
            for (auto* pl : players)
                if (pl->link != nullptr)
                    pl->link->drain (1.0);
            while (! events.empty() && events.begin()->first <= now)
            {
                auto f = std::move (events.begin()->second);
                events.erase (events.begin());
                f();
            }
            while (nextBlock <= now)
            {
                for (auto* pl : players)
                    pl->block();
                nextBlock += kBlockMs;
                if (afterBlock)
                    afterBlock();
            }
            while (nextTick <= now)
            {
                for (auto* pl : players)
                    pl->harness->tick();
                nextTick += kTickMs;
            }
            for (auto* pl : players)
                pl->runWorker();
        }
    }
};

ControlChunk controlOf (ControlType type)
{
    ControlChunk m;
    m.senderId = 4242; // another member of the room
    m.type = type;
    return m;
}

// The room's loop, as the other member's settings give it, without a count-in.
struct RoomLoop
{
    double bpm = 120.0;
    int beatsPerBar = 4, recordBars = 1, playLoops = 0, chunkBars = 1;
};

// Each player receives the settings of `loop`.
void receiveSettings (std::vector<Player*> players, const RoomLoop& loop)
{
    auto settings = controlOf (ControlType::Settings);
    settings.bpm = loop.bpm;
    settings.beatsPerBar = loop.beatsPerBar;
    settings.recordBars = loop.recordBars;
    settings.playLoops = loop.playLoops;
    settings.countInBeats = 0;
    settings.cyclicChunkBars = loop.chunkBars;
    for (auto* pl : players)
        pl->p().netEngine().onControlReceived (settings);
}

// Each player lists the room with all of them.
void listRoom (std::vector<Player*> players)
{
    std::vector<PeerTriple> list;
    for (auto* pl : players)
        list.emplace_back (pl->id(), "", "c" + std::to_string (pl->id()));
    list.emplace_back (4242u, "", "c4242");
    for (auto* pl : players)
        pl->p().netEngine().onPeerListReceived (list);
}
} // namespace

// A third member stops the room between 0 and 180 ms after A's take ended, while A's last part of it
// is still being copied off the loop, waits to be sent or is on its way to B; A hears the stop at
// the same moment as B or 40 ms later. Then a new session starts. A sends nothing of the stopped take
// after its stop, and B holds none of it in the new session (B's output would play what it holds).
TEST (OwnPartTiming, ANewSessionNeverCarriesTheTakeAStopEnded)
{
    double clock = 0.0;
    Player a ("stop-a", clock, 500.0), b ("stop-b", clock, 0.0);
    TimeLine line { clock };
    line.players = { &a, &b };
    listRoom ({ &a, &b });

    // 120 BPM in four: one part of two bars (4 s, about 24 blocks to copy off), played back once.
    receiveSettings ({ &a, &b }, { .bpm = 120.0, .beatsPerBar = 4, .recordBars = 2, .playLoops = 1, .chunkBars = 2 });
    constexpr double latencyMs = 20.0; // A to the server to B
    size_t relayed = 0;
    const auto relay = [&] {
        auto& sent = a.link->sent;
        for (; relayed < sent.size() && sent[relayed].leftAt >= 0.0; ++relayed)
        {
            auto chunk = sent[relayed].chunk;
            line.at (sent[relayed].leftAt + latencyMs, [&b, chunk] { b.p().netEngine().onLoopChunkReceived (admitted (chunk)); });
        }
    };
    line.afterBlock = relay;
    line.runUntil (100.0);

    struct Outcome { int carried = 0, sentAfterStop = 0; };
    std::map<std::pair<int, int>, Outcome> table;
    for (const int aLagMs : { 0, 40 })
        for (int stopMs = 0; stopMs <= 180; stopMs += 20)
        {
            SCOPED_TRACE (testing::Message() << "stop " << stopMs << " ms after the take's end, A " << aLagMs << " ms later");
            const auto startAt = line.now + 1.0;
            for (auto* pl : { &a, &b })
                line.at (startAt, [pl] { pl->p().netEngine().onControlReceived (controlOf (ControlType::Start)); });
            line.runUntil (startAt + 20000.0, [&] { return a.p().takeCycle().getMode() == LooperMode::Playback; });
            ASSERT_EQ (a.p().takeCycle().getMode(), LooperMode::Playback) << "A's take never ended";
            const double takeEnd = line.now;
            const int32_t stoppedLoop = a.p().takeCycle().getState().loopId;
            const double stopB = takeEnd + stopMs, stopA = stopB + aLagMs;
            line.at (stopB, [&] { b.p().netEngine().onControlReceived (controlOf (ControlType::Stop)); });
            line.at (stopA, [&] { a.p().netEngine().onControlReceived (controlOf (ControlType::Stop)); });
            const double newStart = takeEnd + 700.0;
            for (auto* pl : { &a, &b })
                line.at (newStart, [pl] { pl->p().netEngine().onControlReceived (controlOf (ControlType::Start)); });
            line.runUntil (newStart);

            // The new session's first part completes 4 s in: until then B holds nothing of A's.
            Outcome o;
            line.runUntil (newStart + 1500.0, [&] {
                if (b.p().takeCycle().getMode() != LooperMode::Idle && b.holdsAnyPartOf (a.id()))
                    o.carried = 1;
                return false;
            });
            for (const auto& s : a.link->sent)
                if ((int32_t) s.chunk.loopId == stoppedLoop && s.handedAt > stopA)
                    ++o.sentAfterStop;
            table[{ aLagMs, stopMs }] = o;
            EXPECT_EQ (o.carried, 0) << "B's new session holds A's stopped take";
            EXPECT_EQ (o.sentAfterStop, 0) << "A sent parts of its take after the stop";

            for (auto* pl : { &a, &b })
                pl->p().netEngine().onControlReceived (controlOf (ControlType::Stop));
            line.runUntil (line.now + 200.0);
            a.link->sent.clear();
            relayed = 0;
        }

    std::cout << "stop after the take's end (ms) | new sessions carrying it: A stops with B / 40 ms later | parts A sent after its stop\n";
    for (int stopMs = 0; stopMs <= 180; stopMs += 20)
        std::cout << "  " << stopMs << " | " << table[{ 0, stopMs }].carried << " / " << table[{ 40, stopMs }].carried << " | "
                  << table[{ 0, stopMs }].sentAfterStop << " / " << table[{ 40, stopMs }].sentAfterStop << "\n";
}

// After a rejoin the loop goes out again part by part, while the player records on: a new part every
// 0.2 s over a link that carries it in 0.1 s. The new parts leave first, the loop sent again only in
// what room the link has, so a new part waits behind one part sent again at most, not the whole loop.
// A device restart that clears the loop drops the copy kept for the next rejoin with it.
TEST (OwnPartTiming, NewPartsDoNotWaitBehindTheLoopSentAgainAfterARejoin)
{
    double clock = 0.0;
    Player a ("resend-a", clock, 500.0);
    TimeLine line { clock };
    line.players = { &a };
    listRoom ({ &a });
    const std::vector<PeerTriple> named { { a.id(), "", "c" }, { 4242u, "", "c4242" } };

    // 300 BPM, one beat a bar: 32 parts of 0.2 s (76.8 kB as floats), recorded again and again.
    receiveSettings ({ &a }, { .bpm = 300.0, .beatsPerBar = 1, .recordBars = 32, .playLoops = 0, .chunkBars = 1 });
    line.runUntil (100.0);
    line.at (line.now + 1.0, [&] { a.p().netEngine().onControlReceived (controlOf (ControlType::Start)); });
    auto& sender = a.p().ownPartSender();
    line.runUntil (20000.0, [&] { return sender.getKeptPartCount() == 32; });
    ASSERT_EQ (sender.getKeptPartCount(), 32u);

    // The link now carries a part in 0.1 s; the room lets the loop go and lists the player again.
    a.link->bytesPerMs = 768.0;
    line.runUntil (line.now + 1000.0);
    const double rejoinAt = line.now;
    const size_t sentBefore = a.link->sent.size();
    a.p().netEngine().onConnectionChanged (true);
    a.p().netEngine().onPeerListReceived (named);
    line.runUntil (rejoinAt + 8000.0);

    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (size_t i = 0; i < sentBefore; ++i)
        seen.insert ({ a.link->sent[i].chunk.loopId, a.link->sent[i].chunk.partIndex });
    std::vector<double> delays;
    std::set<uint32_t> indicesAfterRejoin;
    int sentAgain = 0;
    for (size_t i = sentBefore; i < a.link->sent.size(); ++i)
    {
        const auto& s = a.link->sent[i];
        indicesAfterRejoin.insert (s.chunk.partIndex);
        if (! seen.insert ({ s.chunk.loopId, s.chunk.partIndex }).second)
        {
            ++sentAgain;
            continue;
        }
        if (s.handedAt < rejoinAt + 5000.0 && s.leftAt >= 0.0)
            delays.push_back (s.leftAt - s.handedAt);
    }
    ASSERT_GE (delays.size(), 20u);
    std::sort (delays.begin(), delays.end());
    const double median = delays[delays.size() / 2], most = delays.back();
    std::cout << "new parts in the 5 s after the rejoin: " << delays.size() << ", time to leave median " << median << " ms, at most "
              << most << " ms; parts sent again: " << sentAgain << "\n";
    EXPECT_GT (sentAgain, 0) << "the loop was not sent again";
    EXPECT_EQ (indicesAfterRejoin.size(), 32u) << "the room did not get the whole loop again";
    // Its own 100 ms, behind at most one part sent again and what the link held when that went.
    EXPECT_LE (most, 250.0);

    // A device restart at another block size clears the loop: nothing of it is kept for the next rejoin.
    a.p().releaseResources();
    a.harness->prepare (kRate, 2 * kBlock);
    a.harness->tick();
    EXPECT_EQ (sender.getKeptPartCount(), 0u);
    const size_t beforeRejoin = a.link->sent.size();
    a.p().netEngine().onConnectionChanged (true);
    a.p().netEngine().onPeerListReceived (named);
    line.runUntil (line.now + 2000.0);
    EXPECT_EQ (a.link->sent.size(), beforeRejoin) << "a loop the player no longer has was sent again";
}

// The loop kept for a rejoin is kept as the network sent it, coded, not as the audio it was made of.
TEST (OwnPartTiming, TheLoopKeptForARejoinIsKeptInTheCodedFormSent)
{
    double clock = 0.0;
    Player a ("kept-a", clock, 500.0, true);
    TimeLine line { clock };
    line.players = { &a };

    // 120 BPM in four: a loop of 16 s in two parts of four bars.
    receiveSettings ({ &a }, { .bpm = 120.0, .beatsPerBar = 4, .recordBars = 8, .playLoops = 1, .chunkBars = 4 });
    line.runUntil (100.0);
    line.at (line.now + 1.0, [&] { a.p().netEngine().onControlReceived (controlOf (ControlType::Start)); });
    auto& sender = a.p().ownPartSender();
    line.runUntil (40000.0, [&] { return sender.getKeptPartCount() == 2; });
    ASSERT_EQ (sender.getKeptPartCount(), 2u);

    const double seconds = 16.0;
    const double raw = seconds * kRate * 2 * sizeof (float);
    const double kept = (double) sender.getKeptBytes();
    std::cout << "kept for a rejoin: " << kept << " bytes for " << seconds << " s (" << kept / seconds << " bytes/s; as floats "
              << raw << " bytes, " << raw / kept << " times more); a 600 s loop: " << kept / seconds * 600.0 / 1.0e6 << " MB\n";
    EXPECT_LT (kept, raw / 20.0);
}
