#include "net/Transport_SocketIO.h"
#include "support/ProcessorHarness.h"
#include "support/SessionServerLauncher.h"

#include <gtest/gtest.h>


using namespace korvalune;

TEST (ProcessorNetwork, ConstructionInstallsTheSessionTransportWithOpusOnAndConnectsNothing)
{
    test::ProcessorHarness h;
    auto& engine = h.processor().netEngine();
    auto* transport = dynamic_cast<Transport_SocketIO*> (engine.getTransport());
    ASSERT_NE (transport, nullptr);
    EXPECT_FALSE (transport->isDummy());
    EXPECT_TRUE (transport->isOpusEnabled());
    EXPECT_FALSE (transport->isActive());
    EXPECT_EQ (engine.getState(), korvalune::ConnectionState::NotConnected);
    EXPECT_FALSE (engine.isRunning());
}

TEST (ProcessorNetwork, DestroyingAConnectedProcessorLeavesTheRoomAndEndsTheWorker)
{
    ASSERT_TRUE (test::trustTestCertificate());
    test::SessionServerLauncher server;
    ASSERT_TRUE (server.start()) << server.failure();

    auto h = std::make_unique<test::ProcessorHarness>();
    auto& engine = h->processor().netEngine();
    ASSERT_TRUE (engine.connect (server.url(), "processor-room", 31337, "0123456789abcdef0123456789abcdef", "Player-0123"));
    ASSERT_TRUE (test::waitFor ([&] { return engine.isConnected(); }, 8000));
    const std::string joinLine = "join processor-room senderId=31337 nickname=Player-0123";
    ASSERT_TRUE (test::waitFor ([&] { return server.readLog().find (joinLine) != std::string::npos; }, 8000)) << server.readLog();

    h.reset();
    EXPECT_TRUE (test::waitFor ([&] { return server.readLog().find ("leave processor-room") != std::string::npos; }))
        << server.readLog();
}
