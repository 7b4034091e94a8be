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

        auto processor = std::make_unique<RaduzOruvAdiduzProcessor>();
        CapturedLog log;
        auto engine = std::make_unique<PublicServerStandInEngine> (*processor, "wss://127.0.0.1:" + juce::String (next.port()));
        auto& switches = engine->switchedTo;
        auto editor = std::make_unique<RaduzOruvAdiduzEditor> (*processor, std::move (engine));
        editor->stopTimer(); // ticks and the failover's clock are driven here
        uint32_t nowMs = 100000;
        uint32_t stepMs = 33;
        editor->setFailoverClockForTesting ([&nowMs] { return nowMs; });
        const auto tick = [&] {
            nowMs += stepMs;
            editor->timerCallback();
            processor->timerCallback();
        };
        const auto ticking = [&] (auto&& condition, int timeoutMs) {
            return waitFor ([&] { tick(); return condition(); }, timeoutMs, std::chrono::milliseconds (33));
        };
        const auto line = [&] { return editor->controls().statusLabel.getText(); };
        const auto joined = [&] (const SessionServerLauncher& s) {
            return s.readLog().find ("join " + room.toStdString() + " senderId="
                                     + std::to_string ((int32_t) processor->roster().getSenderId()))
                   != std::string::npos;
        };

        editor->timerCallback();
        ASSERT_TRUE (ticking ([&] { return line() == "Connected to " + room + " [home]"; }, 15000)) << line();
        ASSERT_TRUE (ticking ([&] { return joined (own); }, 5000)) << own.readLog();
        nowMs += ServerFailover::stoodMs; // the connection has stood a while
        tick();

        const uint32_t goneAt = nowMs;
        const int retriesBefore = log.count ("SocketIO: RECONNECT attempt=");
        const auto realGoneAt = std::chrono::steady_clock::now();
        if (c.freeze)
            own.pause (true);
        else
            own.kill();

        // The client notices and retries by itself: the line counts the time while the player is held.
        ASSERT_TRUE (ticking ([&] { return processor->sessionJoin().isResuming(); }, 15000)) << line();
        const uint32_t noticedAfterMs = nowMs - goneAt;
        stepMs = 1000; // the failover's clock runs ahead of real time from here on, ticks as often as ever
        juce::String heldLine;
        bool heldAllAlong = true;
        ticking ([&] {
            if (! switches.isEmpty())
                return true;
            heldAllAlong = heldAllAlong && processor->sessionJoin().isResuming() && line().startsWith ("Connecting... to " + room + " [home]");
            if (nowMs - goneAt == noticedAfterMs + 30000)
                heldLine = line();
            return ! heldAllAlong || nowMs - goneAt > noticedAfterMs + ServerFailover::resumeHoldMs + 10000;
        }, 30000);
        EXPECT_TRUE (heldAllAlong) << line();
        EXPECT_TRUE (heldLine.matchesWildcard ("Connecting... to " + room + " [home] for ?? s", false)) << heldLine;
        const uint32_t movedAfterMs = nowMs - goneAt;
        const auto realMovedAfter = std::chrono::steady_clock::now() - realGoneAt;
        ASSERT_EQ (switches.size(), 1) << line();
        EXPECT_TRUE (ServerEndpoints::isPublicServer (switches[0])) << switches[0];
        EXPECT_GE (movedAfterMs, noticedAfterMs + ServerFailover::resumeHoldMs);
        EXPECT_LE (movedAfterMs, noticedAfterMs + ServerFailover::resumeHoldMs + stepMs);
        EXPECT_GT (log.count ("SocketIO: RECONNECT attempt="), retriesBefore); // the client was retrying by itself
        EXPECT_TRUE (log.find ("auto-failover").endsWith ("after " + juce::String (ServerFailover::resumeHoldMs / 1000) + " s without a connection"))
            << log.find ("auto-failover");
        std::cout << "[ figures  ] " << c.what << ": noticed after " << noticedAfterMs << " ms, moved after " << movedAfterMs
                  << " ms of the failover's clock (" << std::chrono::duration_cast<std::chrono::milliseconds> (realMovedAfter).count()
                  << " ms of real time)" << std::endl;

        // The next server, the same room; the line says when the player was moved. The player's own
        // server stays stored for the next start.
        stepMs = 33;
        EXPECT_TRUE (ticking ([&] { return joined (next); }, 15000)) << next.readLog();
        EXPECT_TRUE (ticking ([&] { return line().startsWith ("Connected to " + room + " [remote], switched at "); }, 15000)) << line();
        EXPECT_EQ (switches.size(), 1) << switches.joinIntoString (", ");
        EXPECT_EQ (processor->identity().getPreferredServerUrl(), ownUrl);
        editor.reset();
        processor->releaseResources();
    }
}

// A band's own server is killed and started again on its port 90 s later, while neither built-in server
// answers (a band on a network of its own). The player is held for the hold, then goes round the
// built-in servers and its own one, and is back on its own server, in the room, within a turn of the
// restart. The failover's clock runs ahead of real time while the server is away, and in real time
// from its restart on, so the time back is what a player would wait.
TEST_F (ServerGoneLive, AnOwnServerBackAfterANinetySecondOutageIsJoinedAgainWithinATurn)
{
    ASSERT_TRUE (trustTestCertificate());
    SessionServerLauncher own;
    ASSERT_TRUE (own.start()) << own.failure();
    const int port = own.port();
    const int publicPort = unusedLoopbackPort(), localPort = unusedLoopbackPort();
    ASSERT_GT (publicPort, 0);
    ASSERT_GT (localPort, 0);
    const juce::String ownUrl = "wss://127.0.0.1:" + juce::String (port);
    const juce::String room = "reboot-room";
    ASSERT_TRUE (settingsFile().replaceWithText (R"({"nickname": "Back", "preferredServerUrl": ")" + ownUrl
                                                 + R"(", "preferredSessionId": ")" + room + R"("})"));

    auto processor = std::make_unique<RaduzOruvAdiduzProcessor>();
    auto engine = std::make_unique<PublicServerStandInEngine> (*processor, "wss://127.0.0.1:" + juce::String (publicPort),
                                                               "ws://127.0.0.1:" + juce::String (localPort));
    auto& switches = engine->switchedTo;
    auto editor = std::make_unique<RaduzOruvAdiduzEditor> (*processor, std::move (engine));
    editor->stopTimer(); // ticks and the failover's clock are driven here
    uint32_t nowMs = 100000;
    uint32_t stepMs = 33;
    editor->setFailoverClockForTesting ([&nowMs] { return nowMs; });
    const auto tick = [&] {
        nowMs += stepMs;
        editor->timerCallback();
        processor->timerCallback();
    };
    const auto ticking = [&] (auto&& condition, int timeoutMs) {
        return waitFor ([&] { tick(); return condition(); }, timeoutMs, std::chrono::milliseconds (33));
    };
    const auto line = [&] { return editor->controls().statusLabel.getText(); };
    const auto joined = [&] {
        return own.readLog().find ("join " + room.toStdString() + " senderId=" + std::to_string ((int32_t) processor->roster().getSenderId()))
               != std::string::npos;
    };

    editor->timerCallback();
    ASSERT_TRUE (ticking ([&] { return line() == "Connected to " + room + " [home]"; }, 15000)) << line();
    ASSERT_TRUE (ticking (joined, 5000)) << own.readLog();
    nowMs += ServerFailover::stoodMs; // the connection has stood a while
    tick();

    const uint32_t goneAt = nowMs;
    own.kill();
    ASSERT_TRUE (ticking ([&] { return processor->sessionJoin().isResuming(); }, 15000)) << line();

    // Away for 90 s of the failover's clock: held, then round the servers, none of which answers.
    stepMs = 1000;
    ticking ([&] { return nowMs - goneAt >= 90000; }, 30000);
    ASSERT_GE (nowMs - goneAt, 90000u);
    EXPECT_FALSE (processor->sessionJoin().isConnected());
    ASSERT_GE (switches.size(), 3) << switches.joinIntoString (", ");
    EXPECT_TRUE (switches.contains (ownUrl)) << switches.joinIntoString (", ");

    // Back on its port: the player is on it again, in the room, within one turn of the restart.
    stepMs = 33;
    ASSERT_TRUE (own.start (port)) << own.failure();
    const uint32_t restartedAt = nowMs;
    const auto realRestartedAt = std::chrono::steady_clock::now();
    const auto backLine = "Connected to " + room + " [home], switched at ";
    EXPECT_TRUE (ticking ([&] { return line().startsWith (backLine) && joined(); }, 30000))
        << line() << "\n" << own.readLog();
    const uint32_t backAfterMs = nowMs - restartedAt;
    EXPECT_TRUE (line().endsWith (" to 127.0.0.1:" + juce::String (port))) << line();
    EXPECT_EQ (editor->getServerUrl(), ownUrl);
    EXPECT_LE (backAfterMs, 3 * ServerFailover::switchAfterMs + 3000) << switches.joinIntoString (", ");
    EXPECT_EQ (processor->identity().getPreferredServerUrl(), ownUrl);
    std::cout << "[ figures  ] own server away 90 s: back on it " << backAfterMs << " ms after its restart ("
              << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - realRestartedAt).count()
              << " ms of real time), " << (nowMs - goneAt) << " ms after it went; servers tried: "
              << switches.joinIntoString (", ") << std::endl;

    // It stays there.
    const auto switchesBack = switches.size();
    nowMs += ServerFailover::stoodMs;
    for (int i = 0; i < 10; ++i)
        tick();
    EXPECT_EQ (switches.size(), switchesBack);
    EXPECT_TRUE (line().startsWith (backLine)) << line();
    editor.reset();
    processor->releaseResources();
}
