// The server failover with the real processor, network engine and settings file, against a real
// session server on loopback that comes up only after the failover has given up on it.
#include "tests/support/LoopbackPort.h"
#include "ui/EditorEngine.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "ui/ServerEndpoints.h"
#include "settings/IdentitySettings.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/SessionServerLauncher.h"
#include "tests/support/SettingsBesideExecutable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
// The real engine of the editor, except that the built-in public server is reached at a loopback port
// where nothing answers: tests never leave loopback. Every other call goes to the processor.
struct LoopbackOnlyEngine : EditorEngine
{
    LoopbackOnlyEngine (RaduzOruvAdiduzProcessor& p, juce::String stand) : EditorEngine (p), publicStandIn (std::move (stand)) {}

    void connectToSession (const juce::String& url, const juce::String& session) override
    {
        EditorEngine::connectToSession (onLoopback (url), session);
    }
    void reconnectToSession (const juce::String& url, const juce::String& session) override
    {
        switchedTo.add (url);
        EditorEngine::reconnectToSession (onLoopback (url), session);
    }
    juce::String onLoopback (const juce::String& url) const { return ServerEndpoints::isPublicServer (url) ? publicStandIn : url; }

    juce::String publicStandIn;
    juce::StringArray switchedTo;
};

class ServerFailoverLive : public ::testing::Test, protected SettingsBesideExecutable
{
protected:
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

TEST_F (ServerFailoverLive, APreferredServerThatComesUpLateStaysStoredAndIsJoinedAtTheNextStart)
{
    ASSERT_TRUE (trustTestCertificate());
    ASSERT_EQ (missingSessionServerPrerequisite(), "");
    const int port = unusedLoopbackPort();
    const int standInPort = unusedLoopbackPort();
    ASSERT_GT (port, 0);
    ASSERT_GT (standInPort, 0);
    const juce::String own = "wss://127.0.0.1:" + juce::String (port);
    const juce::String standIn = "wss://127.0.0.1:" + juce::String (standInPort);
    ASSERT_TRUE (settingsFile().replaceWithText (R"({"nickname": "Late", "preferredServerUrl": ")" + own
                                                 + R"(", "preferredSessionId": "late-room"})"));

    SessionServerLauncher server;
    {
        auto processor = std::make_unique<RaduzOruvAdiduzProcessor>();
        auto engine = std::make_unique<LoopbackOnlyEngine> (*processor, standIn);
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

        // 8 s after the start the player's server comes up; the failover has moved on and keeps
        // alternating between the built-in servers for this run.
        nowMs += 3000;
        ASSERT_TRUE (server.start (port)) << server.failure();
        nowMs += 2000;
        editor->timerCallback();
        ASSERT_EQ (switches.size(), 2);
        EXPECT_EQ (switches[1], ServerEndpoints::localWsUrl());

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
    EXPECT_TRUE (waitFor ([&] { return server.readLog().find ("join late-room senderId=") != std::string::npos; }, 5000)) << server.readLog();
    editor.reset();
    processor->releaseResources();
}

TEST_F (ServerFailoverLive, AServerThatGoesAwayIsLeftFiveSecondsLaterWhileTheClientStillRetries)
{
    ASSERT_TRUE (trustTestCertificate());
    const int standInPort = unusedLoopbackPort();
    ASSERT_GT (standInPort, 0);
    SessionServerLauncher server;
    ASSERT_TRUE (server.start()) << server.failure();
    const juce::String own = "wss://127.0.0.1:" + juce::String (server.port());
    ASSERT_TRUE (settingsFile().replaceWithText (R"({"nickname": "Gone", "preferredServerUrl": ")" + own
                                                 + R"(", "preferredSessionId": "gone-room"})"));

    auto processor = std::make_unique<RaduzOruvAdiduzProcessor>();
    auto engine = std::make_unique<LoopbackOnlyEngine> (*processor, "wss://127.0.0.1:" + juce::String (standInPort));
    auto& switches = engine->switchedTo;
    auto editor = makeEditor (*processor, std::move (engine));
    editor->timerCallback();
    ASSERT_TRUE (waitFor ([&] { return processor->sessionJoin().isConnected(); }, 15000)) << server.readLog();
    editor->timerCallback();

    // The server dies; its client keeps retrying by itself, and the line no longer reads connected.
    server.kill();
    ASSERT_TRUE (waitFor ([&] { return ! processor->sessionJoin().isConnected(); }, 5000));
    editor->timerCallback();
    nowMs += 4999;
    editor->timerCallback();
    EXPECT_TRUE (switches.isEmpty());
    nowMs += 1;
    editor->timerCallback();
    ASSERT_EQ (switches.size(), 1);
    EXPECT_TRUE (ServerEndpoints::isPublicServer (switches[0]));
    editor.reset();
    processor->releaseResources();
}
