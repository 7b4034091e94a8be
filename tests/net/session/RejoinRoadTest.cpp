// Two players back in their room after an outage hear each other's loops again, whoever comes back
// first and however much later the other follows, without anyone recording again. Both are real
// processors in this process, in a room of the real session server (loopback, TLS); each reaches the
// server through a relay of its own, so the test decides when each may come back. The audio rests
// during the outage: the loops the players hold are the ones from before it.
#include "SessionSyncTestSupport.h"
#include "support/LoopbackRelay.h"
#include "support/RoomPlayer.h"
#include "support/SessionServerLauncher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kBar = 9600; // 300 BPM, one beat per bar: 0.2 s

struct Player : RoomPlayer
{
    Player (const juce::String& name, double freq) : RoomPlayer (name, kRate, kBlock), tone (freq) {}

    // One block with the player's tone at its input.
    void play()
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const float v = 0.3f * (float) std::sin (phase);
            phase += 2.0 * juce::MathConstants<double>::pi * tone / kRate;
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        block (buffer);
    }

    uint32_t id() { return p().roster().getSenderId(); }
    bool connected() { return p().sessionJoin().isConnected(); }

    // The other's loop as this player holds it: complete, with its loop id, or nullptr.
    const RemoteLoop* loopOf (uint32_t sender)
    {
        held = p().remoteLoops().load();
        const auto it = held->find (sender);
        return it != held->end() && it->second.complete ? &it->second : nullptr;
    }

    // How much of each stored part is the given tone (the middle of the part's left channel).
    double worstToneShare (uint32_t sender, double freq)
    {
        const auto* loop = loopOf (sender);
        if (loop == nullptr || loop->channels == 0)
            return 0.0;
        double worst = 1.0;
        for (const auto& part : loop->partSamples)
        {
            if (part == nullptr || part->empty())
                return 0.0;
            const int frames = (int) (part->size() / loop->channels);
            std::vector<float> left;
            for (int f = frames / 8; f < frames * 7 / 8; ++f)
                left.push_back ((*part)[(size_t) f * loop->channels]);
            worst = std::min (worst, toneShare (left.data(), (int) left.size(), freq, kRate));
        }
        return worst;
    }

    double tone, phase = 0.0;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    std::shared_ptr<const RemoteLoopMap> held;
    LoopbackRelay relay;
};

enum class Outage
{
    serverRestart, // the server dies and comes back on its port: the room is forgotten
    ownDrop        // only the second player's connection drops, long enough for the room to list it gone
};

struct Case
{
    const char* name;
    Outage outage;
    bool aFirst;    // which player is back first
    int laterByMs;  // how long after the first the second may come back
};
} // namespace

TEST (RejoinRoad, PlayersBackInTheRoomHearEachOthersLoopsAgainInEitherOrder)
{
    ASSERT_TRUE (trustTestCertificate());
    const Case cases[] = {
        { "server restart, A back first", Outage::serverRestart, true, 1500 },
        { "server restart, B back first, A 10 s later", Outage::serverRestart, false, 10000 },
        { "B's own connection drops", Outage::ownDrop, true, 1500 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SessionServerLauncher server;
        ASSERT_TRUE (server.start()) << server.failure();
        const int port = server.port();

        Player a ("a", 500.0), b ("b", 1250.0);
        for (auto* pl : { &a, &b })
        {
            ASSERT_TRUE (pl->relay.start (port));
            pl->harness->prepare (kRate, kBlock);
            pl->p().stopTimer(); // the test ticks the timers itself
            pl->p().sessionTransport().setClickEnabled (false);
            pl->p().netEngine().onControlReceived (twoBarRoomSettings());
            pl->play();
        }
        const std::string room = "rejoin-road";
        a.p().sessionJoin().connectToSession ("wss://127.0.0.1:" + std::to_string (a.relay.port()), room);
        b.p().sessionJoin().connectToSession ("wss://127.0.0.1:" + std::to_string (b.relay.port()), room);
        const auto tickBoth = [&] { a.harness->tick(); b.harness->tick(); };
        const auto joinLine = [&] (Player& pl) { return "join " + room + " senderId=" + std::to_string ((int32_t) pl.id()); };
        const auto joinsOf = [&] (Player& pl) {
            const auto log = server.readLog();
            int n = 0;
            for (auto at = log.find (joinLine (pl)); at != std::string::npos; at = log.find (joinLine (pl), at + 1))
                ++n;
            return n;
        };
        ASSERT_TRUE (pumpUntil ([&] { tickBoth(); return a.connected() && b.connected() && joinsOf (a) == 1 && joinsOf (b) == 1; }, 15000))
            << server.readLog();

        // Both record their tone into a loop of two parts; each holds the other's whole loop.
        a.p().sendStart();
        ASSERT_TRUE (pumpUntil ([&] {
            a.play();
            b.play();
            tickBoth();
            return a.loopOf (b.id()) != nullptr && b.loopOf (a.id()) != nullptr;
        }, 20000)) << getNetLogText();
        const int32_t loopOfA = b.loopOf (a.id())->loopId, loopOfB = a.loopOf (b.id())->loopId;
        ASSERT_GT (a.worstToneShare (b.id(), 1250.0), 0.8);
        ASSERT_GT (b.worstToneShare (a.id(), 500.0), 0.8);

        // The outage, and the first player back. That one gets a member list without the other and
        // lets the other's loop go.
        Player& first = c.aFirst ? a : b;
        Player& second = c.aFirst ? b : a;
        if (c.outage == Outage::serverRestart)
        {
            server.kill();
            ASSERT_TRUE (pumpUntil ([&] { tickBoth(); return ! a.connected() && ! b.connected(); }, 10000));
            second.relay.hold (true);
            ASSERT_TRUE (server.start (port)) << server.failure();
            ASSERT_TRUE (pumpUntil ([&] { tickBoth(); return joinsOf (first) == 1 && first.loopOf (second.id()) == nullptr; }, 15000))
                << server.readLog();
        }
        else
        {
            second.relay.hold (true);
            ASSERT_TRUE (pumpUntil ([&] { tickBoth(); return first.loopOf (second.id()) == nullptr; }, 15000)) << server.readLog();
        }

        // The second comes back later; from then on each holds the other's loop from before the
        // outage again.
        const auto backAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (c.laterByMs);
        while (std::chrono::steady_clock::now() < backAt)
            pumpUntil ([&] { tickBoth(); return false; }, 50);
        EXPECT_EQ (first.loopOf (second.id()), nullptr);
        const int joinsBefore = joinsOf (second);
        second.relay.hold (false);
        ASSERT_TRUE (pumpUntil ([&] { tickBoth(); return joinsOf (second) > joinsBefore; }, 15000)) << server.readLog();
        EXPECT_TRUE (pumpUntil ([&] { tickBoth(); return a.loopOf (b.id()) != nullptr && b.loopOf (a.id()) != nullptr; }, 15000))
            << "A holds B's loop: " << (a.loopOf (b.id()) != nullptr) << ", B holds A's loop: " << (b.loopOf (a.id()) != nullptr)
            << "\n" << server.readLog();
        if (const auto* l = b.loopOf (a.id()))
            EXPECT_EQ (l->loopId, loopOfA);
        if (const auto* l = a.loopOf (b.id()))
            EXPECT_EQ (l->loopId, loopOfB);
        EXPECT_GT (a.worstToneShare (b.id(), 1250.0), 0.8);
        EXPECT_GT (b.worstToneShare (a.id(), 500.0), 0.8);
    }
}
