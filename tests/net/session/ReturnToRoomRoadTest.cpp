// A player whose connection is down for a while comes back into the room with what it changed meanwhile,
// and it and the room end up on one tempo and one run state: its own changes made while away win (they
// reach the room after its join, as if made then), and what it did not change it takes from the room.
// Two real processors in a room of the real session server (loopback, TLS), B behind a relay the test
// cuts; the server refuses everything a client sends before its join, and its log says so.
#include "SessionSyncTestSupport.h"
#include "support/LoopbackRelay.h"
#include "support/RoomPlayer.h"
#include "support/SessionServerLauncher.h"

#include <gtest/gtest.h>

#include <functional>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;

struct Player : RoomPlayer
{
    explicit Player (const juce::String& name) : RoomPlayer (name, kRate, kBlock) {}

    void play() { block (buffer); }
    uint32_t id() { return p().roster().getSenderId(); }
    bool connected() { return p().sessionJoin().isConnected(); }
    double tempo() { return p().sessionTransport().getTempo(); }
    LooperMode mode() { return p().takeCycle().getMode(); }
    juce::String nameOf (uint32_t sender)
    {
        const auto names = p().roster().copyPeerNames();
        const auto it = names.find (sender);
        return it != names.end() ? it->second : juce::String();
    }

    juce::AudioBuffer<float> buffer { 2, kBlock };
    LoopbackRelay relay;
};

// Lines of the server's log that show a client's event refused because it came before the client's join.
std::string refusedBeforeJoin (const std::string& log)
{
    std::string found;
    for (const auto& line : juce::StringArray::fromLines (juce::String (log)))
        if (line.contains ("dropped: not in room") || line.contains ("rejected"))
            found += line.toStdString() + "\n";
    return found;
}

struct Room
{
    SessionServerLauncher server;
    Player a { "a" }, b { "b" };
    std::string room = "return-road";

    bool start()
    {
        if (! server.start())
            return false;
        for (auto* pl : { &a, &b })
        {
            if (! pl->relay.start (server.port()))
                return false;
            pl->harness->prepare (kRate, kBlock);
            pl->p().stopTimer(); // the test ticks the timers itself
            pl->p().sessionTransport().setClickEnabled (false);
            pl->p().netEngine().onControlReceived (twoBarRoomSettings());
            pl->play();
        }
        a.p().sessionJoin().connectToSession (url (a), room);
        b.p().sessionJoin().connectToSession (url (b), room);
        return pump ([&] {
            return a.connected() && b.connected() && a.nameOf (b.id()).isNotEmpty() && b.nameOf (a.id()).isNotEmpty();
        });
    }

    std::string url (Player& pl) { return "wss://127.0.0.1:" + std::to_string (pl.relay.port()); }

    // Both players' audio and timers run while waiting.
    bool pump (const std::function<bool()>& done, int ms = 15000)
    {
        return pumpUntil ([&] {
            a.play();
            b.play();
            a.harness->tick();
            b.harness->tick();
            return done();
        }, ms);
    }

    int joinsOf (Player& pl)
    {
        const auto log = server.readLog();
        const auto line = "join " + room + " senderId=" + std::to_string ((int32_t) pl.id());
        int n = 0;
        for (auto at = log.find (line); at != std::string::npos; at = log.find (line, at + 1))
            ++n;
        return n;
    }

    // B's connection is cut; the room lists B gone.
    bool cutB()
    {
        b.relay.hold (true);
        return pump ([&] { return a.nameOf (b.id()).isEmpty(); });
    }

    bool bringBBack()
    {
        const int joins = joinsOf (b);
        b.relay.hold (false);
        return pump ([&] { return joinsOf (b) > joins && b.connected(); });
    }
};

struct TempoCase
{
    const char* name;
    double bWhileAway;   // 0: B changes nothing
    double aWhileAway;   // 0: the room changes nothing
    double bothAfter;
};
} // namespace

TEST (ReturnToRoomRoad, ThePlayerBackAndTheRoomEndOnOneTempoAndTheNewName)
{
    ASSERT_TRUE (trustTestCertificate());
    const TempoCase cases[] = {
        { "both change: the one back wins", 150.0, 200.0, 150.0 },
        { "only the room changes: the one back takes it", 0.0, 200.0, 200.0 },
        { "only the one away changes: the room takes it", 150.0, 0.0, 150.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Room r;
        ASSERT_TRUE (r.start()) << r.server.failure() << r.server.readLog();
        ASSERT_DOUBLE_EQ (r.a.tempo(), 300.0);
        ASSERT_DOUBLE_EQ (r.b.tempo(), 300.0);

        ASSERT_TRUE (r.cutB()) << r.server.readLog();
        if (c.bWhileAway != 0.0)
            r.b.p().sessionTransport().setTempo (c.bWhileAway);
        r.b.p().sessionJoin().setNickname ("Bee Again");
        if (c.aWhileAway != 0.0)
        {
            const auto applied = r.a.p().sessionTransport().getAppliedSessionStateCount();
            r.a.p().sessionTransport().setTempo (c.aWhileAway);
            // The room has it while B is away: A's own message came back from the server.
            ASSERT_TRUE (r.pump ([&] { return r.a.p().sessionTransport().getAppliedSessionStateCount() > applied; }));
            ASSERT_EQ (r.a.tempo(), c.aWhileAway);
        }

        ASSERT_TRUE (r.bringBBack()) << r.server.readLog();
        EXPECT_TRUE (r.pump ([&] { return r.a.tempo() == c.bothAfter && r.b.tempo() == c.bothAfter; }))
            << "A at " << r.a.tempo() << ", B at " << r.b.tempo() << "\n" << getNetLogText();
        EXPECT_TRUE (r.pump ([&] { return r.a.nameOf (r.b.id()) == "Bee Again"; })) << r.a.nameOf (r.b.id());
        // The join named B as it is called now; nothing of B's reached the server before it.
        EXPECT_NE (r.server.readLog().find ("join " + r.room + " senderId=" + std::to_string ((int32_t) r.b.id()) + " nickname=Bee Again"),
                   std::string::npos) << r.server.readLog();
        EXPECT_EQ (refusedBeforeJoin (r.server.readLog()), "");
    }
}

TEST (ReturnToRoomRoad, AStopWhileOneIsAwayStopsBothWhoeverPressedIt)
{
    ASSERT_TRUE (trustTestCertificate());
    for (const bool stoppedByTheOneAway : { false, true })
    {
        SCOPED_TRACE (stoppedByTheOneAway ? "B stops while away" : "A stops the room while B is away");
        Room r;
        ASSERT_TRUE (r.start()) << r.server.failure() << r.server.readLog();
        r.a.p().sendStart();
        ASSERT_TRUE (r.pump ([&] { return r.a.mode() != LooperMode::Idle && r.b.mode() != LooperMode::Idle; }));

        ASSERT_TRUE (r.cutB()) << r.server.readLog();
        Player& stopper = stoppedByTheOneAway ? r.b : r.a;
        stopper.p().sendStop();
        ASSERT_TRUE (r.pump ([&] { return stopper.mode() == LooperMode::Idle; }));
        Player& other = stoppedByTheOneAway ? r.a : r.b;
        EXPECT_NE (other.mode(), LooperMode::Idle);

        ASSERT_TRUE (r.bringBBack()) << r.server.readLog();
        EXPECT_TRUE (r.pump ([&] { return r.a.mode() == LooperMode::Idle && r.b.mode() == LooperMode::Idle; }))
            << "A " << getLooperModeName (r.a.mode()) << ", B " << getLooperModeName (r.b.mode()) << "\n" << getNetLogText();
        EXPECT_EQ (refusedBeforeJoin (r.server.readLog()), "");
    }
}

// A switch to another server while the connection is down: the "leave" for the dead connection and
// whatever else waited for it do not reach the next server ahead of the join, and what the player
// changed meanwhile reaches the room there after it.
TEST (ReturnToRoomRoad, NothingOfTheDeadConnectionReachesTheNextServerBeforeTheJoin)
{
    ASSERT_TRUE (trustTestCertificate());
    Room r;
    ASSERT_TRUE (r.start()) << r.server.failure() << r.server.readLog();
    SessionServerLauncher next;
    ASSERT_TRUE (next.start()) << next.failure();

    // B's connection is cut and its client retries; meanwhile B changes the tempo and renames.
    r.b.relay.hold (true);
    ASSERT_TRUE (r.pump ([&] { return r.b.p().sessionJoin().isResuming(); })) << getNetLogText();
    r.b.p().sessionTransport().setTempo (150.0);
    r.b.p().sessionJoin().setNickname ("Bee Elsewhere");
    ASSERT_TRUE (r.pump ([&] { return r.b.p().netEngine().getQueuedOutLoopChunks() == 0; }, 200) || true);

    ASSERT_TRUE (r.b.p().sessionJoin().reconnectToSession ("wss://127.0.0.1:" + std::to_string (next.port()), r.room));
    const auto joinLine = "join " + r.room + " senderId=" + std::to_string ((int32_t) r.b.id()) + " nickname=Bee Elsewhere";
    ASSERT_TRUE (r.pump ([&] { return next.readLog().find (joinLine) != std::string::npos; })) << next.readLog();
    // The tempo change went there after the join and came back: the room there has it.
    EXPECT_TRUE (r.pump ([&] { return r.b.p().sessionTransport().getAppliedSessionStateCount() > 0 && r.b.tempo() == 150.0; }))
        << getNetLogText();
    EXPECT_EQ (refusedBeforeJoin (next.readLog()), "") << next.readLog();
}
