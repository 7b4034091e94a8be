/*
 * Tests the processor's network engine against a real session server started for each test: a new
 * processor installs a socket.io transport with Opus on but connects nothing, destroying a
 * connected processor makes the server log a leave, and a server outage is ridden out by the
 * client's own retries. Assertions poll with waitFor on the server's log or the net log, so they
 * rest on exact lines those components write. Net log counts taken before the outage show
 * afterwards which component made the reconnect attempts.
 */
#include "net/NetLog.h"
#include "net/Transport_SocketIO.h"
#include "support/ProcessorHarness.h"
#include "support/SessionServerLauncher.h"

#include <gtest/gtest.h>

#include <signal.h>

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

    // Held in a unique_ptr so reset() can destroy the processor mid-test while the server keeps
    // running.
    auto h = std::make_unique<test::ProcessorHarness>();
    auto& engine = h->processor().netEngine();
    ASSERT_TRUE (engine.connect (server.url(), "processor-room", 31337, "0123456789abcdef0123456789abcdef", "Player-0123"));
    ASSERT_TRUE (test::waitFor ([&] { return engine.isConnected(); }, 8000));
    // The room, sender id and nickname in this line must match the connect call above, or the wait
    // never succeeds.
    const std::string joinLine = "join processor-room senderId=31337 nickname=Player-0123";
    ASSERT_TRUE (test::waitFor ([&] { return server.readLog().find (joinLine) != std::string::npos; }, 8000)) << server.readLog();

    // Destroying the harness tears down the processor and its engine, which must leave the room
    // before the server sees the socket go.
    h.reset();
    EXPECT_TRUE (test::waitFor ([&] { return server.readLog().find ("leave processor-room") != std::string::npos; }))
        << server.readLog();
}

namespace
{
// Counts lines starting with prefix over the whole net log, so callers compare counts taken before
// and after an event rather than absolute values.
int countNetLogLines (const juce::String& prefix)
{
    int n = 0;
    for (const auto& l : juce::StringArray::fromLines (getNetLogText()))
        if (l.startsWith (prefix))
            ++n;
    return n;
}
} // namespace

// The server goes away and comes back on the same port while the socket.io client retries by itself:
// the main window's line reads the connection as gone meanwhile, and connected again once the client
// is back, without the engine's back-off or a new connect.
TEST (ProcessorNetwork, AServerThatGoesAwayReadsAsNotConnectedUntilTheClientIsBackOnItsRestart)
{
    ASSERT_TRUE (test::trustTestCertificate());
    // One pass kills the server outright, the other stops it; each pass gets its own server and
    // harness.
    for (const int sig : { SIGKILL, SIGTERM })
    {
        SCOPED_TRACE (sig == SIGKILL ? "server killed" : "server stopped");
        test::SessionServerLauncher server;
        ASSERT_TRUE (server.start()) << server.failure();
        // Kept so the restarted server listens on the port the client is still retrying.
        const int port = server.port();

        test::ProcessorHarness h;
        auto& join = h.processor().sessionJoin();
        join.connectToSession (server.url(), "outage-room");
        ASSERT_TRUE (test::waitFor ([&] { return join.isConnected(); }, 8000)) << server.readLog();
        EXPECT_EQ (join.getConnectionStatusText(), "Connected");
        // Baselines taken before the outage; the net log keeps growing across both passes, so only
        // differences are meaningful.
        const int connects = countNetLogLines ("SocketIO: connect url=");
        const int backOffs = countNetLogLines ("NetEngine: reconnect in ");
        const int retries = countNetLogLines ("SocketIO: RECONNECT attempt=");

        server.kill (sig);
        EXPECT_TRUE (test::waitFor ([&] { return ! join.isConnected() && join.getConnectionStatusText() != "Connected"; }, 5000))
            << join.getConnectionStatusText();
        // While the client retries by itself the status reads "Connecting...", not the engine's
        // back-off countdown.
        EXPECT_EQ (join.getConnectionStatusText(), juce::String ("Connecting..."));
        EXPECT_GT (countNetLogLines ("SocketIO: RECONNECT attempt="), retries);

        ASSERT_TRUE (server.start (port)) << server.failure();
        EXPECT_TRUE (test::waitFor ([&] { return join.getConnectionStatusText() == "Connected"; }, 8000))
            << join.getConnectionStatusText();
        EXPECT_TRUE (test::waitFor ([&] { return server.readLog().find ("join outage-room") != std::string::npos; }, 5000))
            << server.readLog();

        // The client's own retries brought it back: the engine neither scheduled nor made an attempt.
        EXPECT_EQ (countNetLogLines ("SocketIO: connect url="), connects);
        EXPECT_EQ (countNetLogLines ("NetEngine: reconnect in "), backOffs);
        // A retry count of 0 and -1 ms until retry mean the engine never scheduled a reconnect of
        // its own.
        EXPECT_EQ (h.processor().netEngine().getRetryCount(), 0);
        EXPECT_EQ (h.processor().netEngine().getMsUntilRetry(), -1);
    }
}
