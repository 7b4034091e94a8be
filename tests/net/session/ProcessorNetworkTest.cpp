#include "net/Transport_SocketIO.h"
#include "support/ProcessorHarness.h"
#include "support/SessionServerLauncher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace korvalune;

TEST (ProcessorNetwork, ConstructionInstallsTheSessionTransportWithOpusOnAndConnectsNothing)
{
    test::ProcessorHarness h;
    auto& engine = h.processor().getNetEngine();
    auto* transport = dynamic_cast<Transport_SocketIO*> (engine.getTransport());
    ASSERT_NE (transport, nullptr);
    EXPECT_FALSE (transport->isDummy());
    EXPECT_TRUE (transport->isOpusEnabled());
    EXPECT_FALSE (transport->isActive());
    EXPECT_EQ (engine.getState(), 0);
    EXPECT_FALSE (engine.isRunning());
}

TEST (ProcessorNetwork, DestroyingAConnectedProcessorLeavesTheRoomAndEndsTheWorker)
{
    if (! test::sessionServerAvailable())
        GTEST_SKIP() << "node or the session server's packages are missing";
    ASSERT_TRUE (test::trustTestCertificate());
    test::SessionServerLauncher server;
    ASSERT_TRUE (server.start()) << server.readLog();

    auto h = std::make_unique<test::ProcessorHarness>();
    auto& engine = h->processor().getNetEngine();
    ASSERT_TRUE (engine.connect (server.url(), "processor-room", 31337, "0123456789abcdef0123456789abcdef", "Player-0123"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (8);
    while (! engine.isConnected() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (engine.isConnected());
    const std::string joinLine = "join processor-room senderId=31337 nickname=Player-0123";
    while (server.readLog().find (joinLine) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_NE (server.readLog().find (joinLine), std::string::npos) << server.readLog();

    h.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (server.readLog().find ("leave processor-room") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_NE (server.readLog().find ("leave processor-room"), std::string::npos) << server.readLog();
}
