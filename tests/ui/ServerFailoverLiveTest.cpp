// The server failover with the real processor, network engine and settings file, against a real
// session server on loopback that comes up only after the failover has moved on from it (and is joined
// when its turn comes round), or that goes away for a while and comes back.
#include "net/Base64.h"
#include "net/ChunkWireFormat.h"
#include "tests/net/session/SessionSyncTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackPort.h"
#include "ui/EditorEngine.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "ui/ServerEndpoints.h"
#include "settings/IdentitySettings.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/PublicServerStandIn.h"
#include "tests/support/ScopedChild.h"
#include "tests/support/SessionServerLauncher.h"
#include "tests/support/SettingsBesideExecutable.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
class ServerFailoverLive : public ::testing::Test, protected SettingsBesideExecutable
{
protected:
    ScopedTrustPaths trustPaths; // the tests trust the test certificate only while they run
    uint32_t nowMs = 100000;

    juce::String storedServerUrl() const
    {
        juce::var root;
        EXPECT_TRUE (parseSettingsJson (settingsFile().loadFileAsString(), root));
        return root["preferredServerUrl"].toString();
    }

    std::unique_ptr<RaduzOruvAdiduzEditor> makeEditor (RaduzOruvAdiduzProcessor& p, std::unique_ptr<EditorEngine> engine)
    {
        auto editor = std::make_unique<RaduzOruvAdiduzEditor> (p, std::move (engine));
        editor->stopTimer(); // ticks and the failover's clock are driven by the test
        editor->setFailoverClockForTesting ([this] { return nowMs; });
        return editor;
    }
};
} // namespace

TEST_F (ServerFailoverLive, APreferredServerThatComesUpLateIsJoinedInItsTurnAndStaysStored)
{
    ASSERT_TRUE (trustTestCertificate());
    ASSERT_EQ (missingSessionServerPrerequisite(), "");
    const int port = unusedLoopbackPort();
    const int standInPort = unusedLoopbackPort();
    const int localStandInPort = unusedLoopbackPort();
    ASSERT_GT (port, 0);
    ASSERT_GT (standInPort, 0);
    ASSERT_GT (localStandInPort, 0);
    const juce::String own = "wss://127.0.0.1:" + juce::String (port);
    const juce::String standIn = "wss://127.0.0.1:" + juce::String (standInPort);
    ASSERT_TRUE (settingsFile().replaceWithText (R"({"nickname": "Late", "preferredServerUrl": ")" + own
                                                 + R"(", "preferredSessionId": "late-room"})"));

    SessionServerLauncher server;
    {
        auto processor = std::make_unique<RaduzOruvAdiduzProcessor>();
        auto engine = std::make_unique<PublicServerStandInEngine> (*processor, standIn, "ws://127.0.0.1:" + juce::String (localStandInPort));
        auto& switches = engine->switchedTo;
        auto editor = makeEditor (*processor, std::move (engine));

        // Start: the player's server does not answer.
        editor->timerCallback();
        EXPECT_EQ (editor->getServerUrl(), own);
        nowMs += 5000;
        editor->timerCallback();
        ASSERT_EQ (switches.size(), 1);
        EXPECT_TRUE (ServerEndpoints::isPublicServer (switches[0]));
        EXPECT_FALSE (processor->sessionJoin().isConnected());

        // 8 s after the start the player's server comes up; the failover has moved on to the local
        // server, and then its turn comes back to the player's server, which it joins in this run.
        nowMs += 3000;
        ASSERT_TRUE (server.start (port)) << server.failure();
        nowMs += 2000;
        editor->timerCallback();
        ASSERT_EQ (switches.size(), 2);
        EXPECT_EQ (switches[1], ServerEndpoints::localWsUrl());
        nowMs += 5000;
        editor->timerCallback();
        ASSERT_EQ (switches.size(), 3);
        EXPECT_EQ (switches[2], own);
        EXPECT_TRUE (waitFor ([&] { editor->timerCallback(); return processor->sessionJoin().isConnected(); }, 15000)) << server.readLog();
        EXPECT_TRUE (waitFor ([&] { return server.readLog().find ("join late-room senderId=") != std::string::npos; }, 5000)) << server.readLog();
        const auto line = [&] { return editor->controls().statusLabel.getText(); };
        EXPECT_TRUE (waitFor ([&] {
            editor->timerCallback();
            return line().startsWith ("Connected to late-room [home], switched at ") && line().endsWith (" to 127.0.0.1:" + juce::String (port));
        }, 5000)) << line();

        // Whatever was saved meanwhile, the file holds the player's server.
        processor->saveIdentity();
        EXPECT_EQ (processor->identity().getPreferredServerUrl(), own);
        EXPECT_EQ (storedServerUrl(), own);
        editor.reset();
        processor->releaseResources();
    }
    EXPECT_EQ (storedServerUrl(), own);

    // The next start connects to the player's server and joins the stored room there.
    auto processor = std::make_unique<RaduzOruvAdiduzProcessor>();
    auto editor = makeEditor (*processor, std::make_unique<EditorEngine> (*processor));
    editor->timerCallback();
    EXPECT_EQ (editor->getServerUrl(), own);
    EXPECT_TRUE (waitFor ([&] { return processor->sessionJoin().isConnected(); }, 15000)) << server.readLog();
    const auto joins = [&] {
        const auto text = server.readLog();
        int n = 0;
        for (auto at = text.find ("join late-room senderId="); at != std::string::npos; at = text.find ("join late-room senderId=", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE (waitFor ([&] { return joins() >= 2; }, 5000)) << server.readLog(); // the first run's and this one's
    editor.reset();
    processor->releaseResources();
}

// The player's own server goes away for 8 s (of the failover's clock; the client's own retries run in
// real time meanwhile) and comes back on the same port. Meanwhile the socket.io client makes the
// connection again by itself: the line says "Connecting...", the failover leaves the
// server alone (the built-in one answers here, so a switch would join an empty room whose member list
// drops the band's loop), and the player is back in the room with the band and the band's loop. The
// player is back before the band: the restarted server lists the room without the band, and the
// band's loop goes until the band, back too, sends it again.
TEST_F (ServerFailoverLive, AServerBackAfterAnOutageIsJoinedAgainWithoutASwitchAndTheBandsLoopStays)
{
    ASSERT_TRUE (trustTestCertificate());
    SessionServerLauncher server, publicStandIn;
    ASSERT_TRUE (server.start()) << server.failure();
    ASSERT_TRUE (publicStandIn.start()) << publicStandIn.failure();
    const int port = server.port();
    const juce::String own = "wss://127.0.0.1:" + juce::String (port);
    const juce::String room = "outage-room";
    ASSERT_TRUE (settingsFile().replaceWithText (R"({"nickname": "Gone", "preferredServerUrl": ")" + own
                                                 + R"(", "preferredSessionId": ")" + room + R"("})"));

    auto processor = std::make_unique<RaduzOruvAdiduzProcessor>();
    CapturedLog log;
    auto engine = std::make_unique<PublicServerStandInEngine> (*processor, "wss://127.0.0.1:" + juce::String (publicStandIn.port()));
    auto& switches = engine->switchedTo;
    auto editor = makeEditor (*processor, std::move (engine));

    // The app's timers at about 30 Hz: the editor's (connection line, failover) and the processor's
    // (room members, received parts).
    const auto tick = [&] {
        nowMs += 33;
        editor->timerCallback();
        processor->timerCallback();
    };
    const auto ticking = [&] (auto&& condition, int timeoutMs) {
        return waitFor ([&] { tick(); return condition(); }, timeoutMs, std::chrono::milliseconds (33));
    };
    const auto statusLine = [&] { return editor->controls().statusLabel.getText(); };
    constexpr uint32_t bandId = 5151;
    const auto bandName = [&] {
        const auto names = processor->roster().copyPeerNames();
        const auto it = names.find (bandId);
        return it != names.end() ? it->second : juce::String();
    };
    const auto holdsBandLoop = [&] {
        const auto loops = processor->remoteLoops().load();
        const auto it = loops->find (bandId);
        return it != loops->end() && it->second.complete;
    };

    editor->timerCallback();
    ASSERT_TRUE (ticking ([&] { return statusLine() == "Connected to " + room + " [home]"; }, 15000)) << statusLine();
    const juce::String ownJoin = "join " + room + " senderId=" + juce::String ((int32_t) processor->roster().getSenderId());
    ASSERT_TRUE (ticking ([&] { return server.readLog().find (ownJoin.toStdString()) != std::string::npos; }, 5000)) << server.readLog();

    // A band member joins and sends a loop of one part.
    const auto partFile = home.folder().getChildFile ("band-part.b64");
    ASSERT_TRUE (partFile.replaceWithText (base64Encode (packChunk (makePart (bandId, 1, 0, 1, 4800)))));
    const auto bandHold = home.folder().getChildFile ("band-held");
    const juce::File sources (sourceDirectory());
    ScopedChild band;
    ASSERT_TRUE (band.process.start (juce::StringArray { "/usr/bin/node", sources.getChildFile ("tests/ui/band-peer.js").getFullPathName(),
                                                         sources.getChildFile ("tools/session-server").getFullPathName(), own, room,
                                                         juce::String (bandId), partFile.getFullPathName(), bandHold.getFullPathName() },
                                     0));
    ASSERT_TRUE (ticking ([&] { return holdsBandLoop() && bandName() == "Band"; }, 15000)) << server.readLog();

    // The server dies. While the client retries by itself the line says so, on every tick.
    server.kill();
    ASSERT_TRUE (ticking ([&] { return statusLine().startsWith ("Connecting... to " + room + " [home]"); }, 5000)) << statusLine();
    const uint32_t downAt = nowMs;
    const int retriesBefore = log.count ("SocketIO: RECONNECT attempt=");
    const auto stillConnecting = [&] { return statusLine().startsWith ("Connecting... to " + room + " [home]"); };
    EXPECT_TRUE (ticking ([&] { return ! stillConnecting() || log.count ("SocketIO: RECONNECT attempt=") >= retriesBefore + 3; }, 10000));
    while (nowMs - downAt < 8000 && stillConnecting())
        tick();
    EXPECT_TRUE (stillConnecting()) << statusLine();
    EXPECT_TRUE (switches.isEmpty()) << switches.joinIntoString (", ");

    // Back on the same port, the player first: the band stays away until the player's member list,
    // without the band, has let the band's loop go.
    ASSERT_TRUE (bandHold.create());
    ASSERT_TRUE (server.start (port)) << server.failure();
    EXPECT_TRUE (ticking ([&] { return statusLine() == "Connected to " + room + " [home]" && ! holdsBandLoop(); }, 15000))
        << statusLine() << "\n" << server.readLog();
    EXPECT_EQ (server.readLog().find ("join " + room.toStdString() + " senderId=" + std::to_string (bandId)), std::string::npos)
        << server.readLog();

    // The band is back: it sends its loop again, and renames itself once it sees the player.
    ASSERT_TRUE (bandHold.deleteFile());
    EXPECT_TRUE (ticking ([&] { return bandName() == "Band again" && holdsBandLoop(); }, 15000)) << server.readLog();
    EXPECT_EQ (statusLine(), "Connected to " + room + " [home]");
    EXPECT_EQ (editor->getServerUrl(), own);
    EXPECT_NE (server.readLog().find (ownJoin.toStdString()), std::string::npos) << server.readLog();
    EXPECT_EQ (publicStandIn.readLog().find ("join "), std::string::npos) << publicStandIn.readLog();
    EXPECT_TRUE (switches.isEmpty()) << switches.joinIntoString (", ");
    EXPECT_EQ (log.count ("auto-failover"), 0) << log.find ("auto-failover");
    editor.reset();
    processor->releaseResources();
}
