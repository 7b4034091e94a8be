// A player's session server that goes away for good, with the real processor, network engine and
// socket.io client against real session servers on loopback: the client retries it by itself, the
// failover holds the player there for its whole hold (a restart would come back within it) and then
// moves the player to the next server, into the same room; and one that is back later has the player
// again within a turn of the failover.
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/PublicServerStandIn.h"
#include "tests/support/SessionServerLauncher.h"
#include "tests/support/SettingsBesideExecutable.h"
#include "ui/EditorEngine.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "ui/ServerEndpoints.h"
#include "settings/IdentitySettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
class ServerGoneLive : public ::testing::Test, protected SettingsBesideExecutable
{
protected:
    ScopedTrustPaths trustPaths; // later tests of the binary trust what they trusted before
};

// A player whose own server is given and whose built-in servers are loopback ports that refuse (a band
// on a network of its own), or the public one a given stand-in. Ticks and the failover's clock are
// driven by the test: each tick moves the clock on by stepMs, so it runs ahead of real time while stepMs
// is larger than the 33 ms between ticks.
struct DrivenPlayer
{
    DrivenPlayer()
        : DrivenPlayer ("wss://127.0.0.1:" + juce::String (unusedLoopbackPort()), "ws://127.0.0.1:" + juce::String (unusedLoopbackPort()))
    {
    }
    // The public server at publicStandIn, the local one at localStandIn (none: its own URL).
    explicit DrivenPlayer (const juce::String& publicStandIn, const juce::String& localStandIn = {})
    {
        processor = std::make_unique<RaduzOruvAdiduzProcessor>();
        auto engine = std::make_unique<PublicServerStandInEngine> (*processor, publicStandIn, localStandIn);
        switches = &engine->switchedTo;
        editor = std::make_unique<RaduzOruvAdiduzEditor> (*processor, std::move (engine));
        editor->stopTimer();
        editor->setFailoverClockForTesting ([this] { return nowMs; });
    }
    ~DrivenPlayer()
    {
        editor.reset();
        processor->releaseResources();
    }
    void tick()
    {
        nowMs += stepMs;
        editor->timerCallback();
        processor->timerCallback();
    }
    template <typename Condition>
    bool ticking (Condition&& condition, int timeoutMs)
    {
        return waitFor ([&] { tick(); return condition(); }, timeoutMs, std::chrono::milliseconds (33));
    }
    juce::String line() const { return editor->controls().statusLabel.getText(); }
    bool joined (const SessionServerLauncher& server, const juce::String& room) const
    {
        return server.readLog().find ("join " + room.toStdString() + " senderId=" + std::to_string ((int32_t) processor->roster().getSenderId()))
               != std::string::npos;
    }
    // Connected to the stored server and room, long enough for the connection to have stood.
    bool connectAndStand (const SessionServerLauncher& server, const juce::String& room)
    {
        editor->timerCallback();
        if (! ticking ([&] { return line() == "Connected to " + room + " [home]" && joined (server, room); }, 15000))
            return false;
        nowMs += ServerFailover::stoodMs;
        tick();
        return true;
    }

    std::unique_ptr<RaduzOruvAdiduzProcessor> processor;
    std::unique_ptr<RaduzOruvAdiduzEditor> editor;
    juce::StringArray* switches = nullptr; // owned by the editor's engine
    uint32_t nowMs = 100000;
    uint32_t stepMs = 33;
};
} // namespace

TEST_F (ServerGoneLive, APlayerOnAServerGoneForGoodMovesToTheNextServerIntoTheSameRoomWhenTheHoldEnds)
{
    ASSERT_TRUE (trustTestCertificate());
    struct Case
    {
        const char* what;
        std::vector<std::string> serverOptions;
        bool freeze; // else killed: its port refuses
    };
    // A frozen server answers nothing; the client notices by the heartbeat the server set.
    const Case cases[] = {
        { "killed", {}, false },
        { "frozen", { "--ping-interval", "1000", "--ping-timeout", "1000" }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SessionServerLauncher own, next;
        ASSERT_TRUE (own.start (0, c.serverOptions)) << own.failure();
        ASSERT_TRUE (next.start()) << next.failure();
        const juce::String ownUrl = "wss://127.0.0.1:" + juce::String (own.port());
        const juce::String room = "gone-room";
        ASSERT_TRUE (settingsFile().replaceWithText (R"({"nickname": "Left", "preferredServerUrl": ")" + ownUrl
                                                     + R"(", "preferredSessionId": ")" + room + R"("})"));

        CapturedLog log;
        DrivenPlayer p ("wss://127.0.0.1:" + juce::String (next.port()));

        p.editor->timerCallback();
        ASSERT_TRUE (p.ticking ([&] { return p.line() == "Connected to " + room + " [home]"; }, 15000)) << p.line();
        ASSERT_TRUE (p.ticking ([&] { return p.joined (own, room); }, 5000)) << own.readLog();
        p.nowMs += ServerFailover::stoodMs; // the connection has stood a while
        p.tick();

        const uint32_t goneAt = p.nowMs;
        const int retriesBefore = log.count ("SocketIO: RECONNECT attempt=");
        const auto realGoneAt = std::chrono::steady_clock::now();
        if (c.freeze)
            own.pause (true);
        else
            own.kill();

        // The client notices and retries by itself: the line counts the time while the player is held.
        ASSERT_TRUE (p.ticking ([&] { return p.processor->sessionJoin().isResuming(); }, 15000)) << p.line();
        const uint32_t noticedAfterMs = p.nowMs - goneAt;
        p.stepMs = 1000; // the failover's clock runs ahead of real time from here on, ticks as often as ever
        juce::String heldLine;
        bool heldAllAlong = true;
        p.ticking ([&] {
            if (! p.switches->isEmpty())
                return true;
            heldAllAlong = heldAllAlong && p.processor->sessionJoin().isResuming() && p.line().startsWith ("Connecting... to " + room + " [home]");
            if (p.nowMs - goneAt == noticedAfterMs + 30000)
                heldLine = p.line();
            return ! heldAllAlong || p.nowMs - goneAt > noticedAfterMs + ServerFailover::resumeHoldMs + 10000;
        }, 30000);
        EXPECT_TRUE (heldAllAlong) << p.line();
        EXPECT_TRUE (heldLine.matchesWildcard ("Connecting... to " + room + " [home] for ?? s", false)) << heldLine;
        const uint32_t movedAfterMs = p.nowMs - goneAt;
        const auto realMovedAfter = std::chrono::steady_clock::now() - realGoneAt;
        ASSERT_EQ (p.switches->size(), 1) << p.line();
        EXPECT_TRUE (ServerEndpoints::isPublicServer ((*p.switches)[0])) << (*p.switches)[0];
        EXPECT_GE (movedAfterMs, noticedAfterMs + ServerFailover::resumeHoldMs);
        EXPECT_LE (movedAfterMs, noticedAfterMs + ServerFailover::resumeHoldMs + p.stepMs);
        EXPECT_GT (log.count ("SocketIO: RECONNECT attempt="), retriesBefore); // the client was retrying by itself
        EXPECT_TRUE (log.find ("auto-failover").endsWith ("after " + juce::String (ServerFailover::resumeHoldMs / 1000) + " s without a connection"))
            << log.find ("auto-failover");
        std::cout << "[ figures  ] " << c.what << ": noticed after " << noticedAfterMs << " ms, moved after " << movedAfterMs
                  << " ms of the failover's clock (" << std::chrono::duration_cast<std::chrono::milliseconds> (realMovedAfter).count()
                  << " ms of real time)" << std::endl;

        // The next server, the same room; the line says when the player was moved. The player's own
        // server stays stored for the next start.
        p.stepMs = 33;
        EXPECT_TRUE (p.ticking ([&] { return p.joined (next, room); }, 15000)) << next.readLog();
        EXPECT_TRUE (p.ticking ([&] { return p.line().startsWith ("Connected to " + room + " [remote], switched at "); }, 15000)) << p.line();
        EXPECT_EQ (p.switches->size(), 1) << p.switches->joinIntoString (", ");
        EXPECT_EQ (p.processor->identity().getPreferredServerUrl(), ownUrl);
    }
}

// A band's own server is killed and started again on its port 90 s later, while neither built-in server
// answers. The player is held for the hold, then goes round the built-in servers and its own one, and is
// back on its own server, in the room, within a turn of the restart. The failover's clock runs ahead of
// real time while the server is away, and in real time from its restart on, so the time back is what a
// player would wait.
TEST_F (ServerGoneLive, AnOwnServerBackAfterANinetySecondOutageIsJoinedAgainWithinATurn)
{
    ASSERT_TRUE (trustTestCertificate());
    SessionServerLauncher own;
    ASSERT_TRUE (own.start()) << own.failure();
    const int port = own.port();
    const juce::String ownUrl = "wss://127.0.0.1:" + juce::String (port);
    const juce::String room = "reboot-room";
    ASSERT_TRUE (settingsFile().replaceWithText (R"({"nickname": "Back", "preferredServerUrl": ")" + ownUrl
                                                 + R"(", "preferredSessionId": ")" + room + R"("})"));
    DrivenPlayer p;
    ASSERT_TRUE (p.connectAndStand (own, room)) << p.line() << "\n" << own.readLog();

    const uint32_t goneAt = p.nowMs;
    own.kill();
    ASSERT_TRUE (p.ticking ([&] { return p.processor->sessionJoin().isResuming(); }, 15000)) << p.line();

    // Away for 90 s of the failover's clock: held, then round the servers, none of which answers.
    p.stepMs = 1000;
    p.ticking ([&] { return p.nowMs - goneAt >= 90000; }, 30000);
    ASSERT_GE (p.nowMs - goneAt, 90000u);
    EXPECT_FALSE (p.processor->sessionJoin().isConnected());
    ASSERT_GE (p.switches->size(), 3) << p.switches->joinIntoString (", ");
    EXPECT_TRUE (p.switches->contains (ownUrl)) << p.switches->joinIntoString (", ");

    // Back on its port: the player is on it again, in the room, within one turn of the restart.
    p.stepMs = 33;
    ASSERT_TRUE (own.start (port)) << own.failure();
    const uint32_t restartedAt = p.nowMs;
    const auto realRestartedAt = std::chrono::steady_clock::now();
    const auto backLine = "Connected to " + room + " [home], switched at ";
    EXPECT_TRUE (p.ticking ([&] { return p.line().startsWith (backLine) && p.joined (own, room); }, 30000))
        << p.line() << "\n" << own.readLog();
    const uint32_t backAfterMs = p.nowMs - restartedAt;
    EXPECT_TRUE (p.line().endsWith (" to 127.0.0.1:" + juce::String (port))) << p.line();
    EXPECT_EQ (p.editor->getServerUrl(), ownUrl);
    EXPECT_LE (backAfterMs, 3 * ServerFailover::switchAfterMs + 3000) << p.switches->joinIntoString (", ");
    EXPECT_EQ (p.processor->identity().getPreferredServerUrl(), ownUrl);
    std::cout << "[ figures  ] own server away 90 s: back on it " << backAfterMs << " ms after its restart ("
              << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - realRestartedAt).count()
              << " ms of real time), " << (p.nowMs - goneAt) << " ms after it went; servers tried: "
              << p.switches->joinIntoString (", ") << std::endl;

    // It stays there.
    const auto switchesBack = p.switches->size();
    p.nowMs += ServerFailover::stoodMs;
    for (int i = 0; i < 10; ++i)
        p.tick();
    EXPECT_EQ (p.switches->size(), switchesBack);
    EXPECT_TRUE (p.line().startsWith (backLine)) << p.line();
}

// A server that is down 50 s, up 5 s (the client makes the connection again by itself) and down again
// is left when the hold counted from its first drop ends, not a hold after its second; the line counts
// from the first drop meanwhile.
TEST_F (ServerGoneLive, AFlappingServerIsLeftWhenTheHoldFromItsFirstDropEnds)
{
    ASSERT_TRUE (trustTestCertificate());
    SessionServerLauncher own;
    ASSERT_TRUE (own.start()) << own.failure();
    const int port = own.port();
    const juce::String room = "flap-room";
    ASSERT_TRUE (settingsFile().replaceWithText (R"({"nickname": "Flap", "preferredServerUrl": "wss://127.0.0.1:)" + juce::String (port)
                                                 + R"(", "preferredSessionId": ")" + room + R"("})"));
    DrivenPlayer p;
    ASSERT_TRUE (p.connectAndStand (own, room)) << p.line() << "\n" << own.readLog();
    const auto resuming = [&] { return p.processor->sessionJoin().isResuming(); };

    const uint32_t goneAt = p.nowMs;
    own.kill();
    ASSERT_TRUE (p.ticking (resuming, 15000)) << p.line();
    const uint32_t noticedAfterMs = p.nowMs - goneAt;
    p.stepMs = 1000;
    p.ticking ([&] { return p.nowMs - goneAt >= 50000; }, 10000);

    // Up for 5 s: the client is back by itself.
    p.stepMs = 33;
    ASSERT_TRUE (own.start (port)) << own.failure();
    ASSERT_TRUE (p.ticking ([&] { return p.line() == "Connected to " + room + " [home]"; }, 15000)) << p.line();
    p.stepMs = 1000;
    for (int i = 0; i < 5; ++i)
        p.tick();
    EXPECT_EQ (p.line(), "Connected to " + room + " [home]");

    // Down again.
    p.stepMs = 33;
    own.kill();
    ASSERT_TRUE (p.ticking (resuming, 15000)) << p.line();
    EXPECT_TRUE (p.line().matchesWildcard ("Connecting... to " + room + " [home] for 5? s", false)) << p.line();
    p.stepMs = 1000;
    p.ticking ([&] { return ! p.switches->isEmpty() || p.nowMs - goneAt > 2 * ServerFailover::resumeHoldMs; }, 15000);
    ASSERT_EQ (p.switches->size(), 1) << p.line();
    EXPECT_TRUE (ServerEndpoints::isPublicServer ((*p.switches)[0])) << (*p.switches)[0];
    // The editor may see the first drop a tick after the test did.
    EXPECT_LE (p.nowMs - goneAt, noticedAfterMs + ServerFailover::resumeHoldMs + 2 * p.stepMs);
    EXPECT_TRUE (p.line().matchesWildcard ("* [remote] for 60 s, switched at ??:??:?? to " + ServerEndpoints::publicHost(), false)) << p.line();
}
