// The room-service client against the real local session server, and against small fake servers for
// the faults a real one does not make.
#include "ui/RoomService.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/SessionServerLauncher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace korvalune;

namespace
{
const juce::File sourceDir { korvalune::test::sourceDirectory() };

// A process this test started; killed by its own id when the test ends.
struct ScopedChild
{
    juce::ChildProcess process;
    ~ScopedChild()
    {
        if (process.isRunning())
            process.kill();
    }
};

// The local session server on a loopback port of its choosing.
class SessionServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.start (0, { "--quiet" })) << server.failure();
        port = server.port();
        // It answers HTTP as soon as it says it listens.
        ASSERT_TRUE (httpGetText (baseUrl() + "/sessions", 5000).value_or ("").contains ("rooms"));
    }

    juce::String wsUrl() const { return "ws://127.0.0.1:" + juce::String (port); }
    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

    test::SessionServerLauncher server;
    int port = 0;
};

// Accepts connections on a loopback port and answers each with `response` (nothing at all while
// `response` is empty, holding the connection open).
class FakeHttpServer
{
public:
    explicit FakeHttpServer (juce::String responseText) : response (std::move (responseText))
    {
        listening = socket.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { run(); });
    }

    ~FakeHttpServer()
    {
        stop = true;
        socket.close();
        thread.join();
    }

    bool isListening() const { return listening; }
    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (socket.getBoundPort()); }

private:
    void run()
    {
        std::vector<std::unique_ptr<juce::StreamingSocket>> held;
        while (! stop)
        {
            std::unique_ptr<juce::StreamingSocket> client (socket.waitForNextConnection());
            if (client == nullptr)
                break;
            char buffer[4096];
            client->waitUntilReady (true, 1000);
            client->read (buffer, sizeof (buffer), false);
            if (response.isNotEmpty())
            {
                const auto bytes = response.toStdString();
                client->write (bytes.data(), (int) bytes.size());
                client->close();
            }
            else
            {
                held.push_back (std::move (client)); // stalls: never answers
            }
        }
    }

    juce::String response;
    juce::StreamingSocket socket;
    bool listening = false;
    std::atomic<bool> stop { false };
    std::thread thread;
};

juce::String httpAnswer (const juce::String& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + juce::String (body.getNumBytesAsUTF8())
         + "\r\nConnection: close\r\n\r\n" + body;
}

bool containsRoom (const RoomList& rooms, const juce::String& name, juce::String* itemText = nullptr)
{
    for (const auto& r : rooms)
        if (r.name == name)
        {
            if (itemText != nullptr)
                *itemText = r.itemText;
            return true;
        }
    return false;
}
} // namespace

TEST_F (SessionServerFixture, ListsRoomsWithTheirSettings)
{
    ScopedChild peer;
    ASSERT_TRUE (peer.process.start (juce::StringArray { "/usr/bin/node",
                                                         sourceDir.getChildFile ("tests/ui/room-settings-peer.js").getFullPathName(),
                                                         sourceDir.getChildFile ("tools/session-server").getFullPathName(),
                                                         "wss://127.0.0.1:" + juce::String (port), "band" },
                                     0));
    RoomList rooms;
    juce::String text;
    test::waitFor ([&]
                   {
                       rooms = fetchRoomList (baseUrl());
                       return containsRoom (rooms, "band", &text) && text.contains ("BPM");
                   },
                   15000);
    ASSERT_TRUE (containsRoom (rooms, "band", &text));
    EXPECT_EQ (text, "band (BPM 96.0, 3/4, Rec 4, Loops 2)");
    EXPECT_FALSE (containsRoom (rooms, "test-session-b")); // a real list, not the fallback
}

TEST_F (SessionServerFixture, CreatesARoomWithAQuotedName)
{
    const juce::String name = "the \"quoted\" \\ room";
    EXPECT_TRUE (createRoom (baseUrl(), name));
    const auto rooms = fetchRoomList (baseUrl());
    juce::String text;
    ASSERT_TRUE (containsRoom (rooms, name, &text));
    EXPECT_EQ (text, name);
}

TEST_F (SessionServerFixture, ClientPostsResultsAndCreatesThroughTheServerUrl)
{
    RoomList received;
    int deliveries = 0;
    auto client = std::make_unique<RoomServiceClient> ([&] (const RoomList& list) {
        received = list;
        ++deliveries;
    });
    client->setServerUrl (wsUrl()); // ws:// is reached as http://
    EXPECT_EQ (client->getHttpBaseUrl(), baseUrl());

    client->createSession ("  made-by-client  ");
    ASSERT_TRUE (test::pumpUntil ([&] { return containsRoom (received, "made-by-client"); }, 10000));
    EXPECT_FALSE (client->isFetchBusy());
    ASSERT_TRUE (client->waitUntilIdle (5000));
}

TEST (RoomService, MalformedOrOversizedAnswersGiveTheTestRooms)
{
    juce::String big = "{\"rooms\": [\"";
    big << juce::String::repeatedString ("x", RoomServiceLimits::maxResponseBytes) << "\"]}";
    const juce::String answers[] = { httpAnswer ("[\"jam\"]"), httpAnswer ("{\"rooms\": 5}"), httpAnswer ("garbage"),
                                     "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", httpAnswer (big) };
    for (const auto& answer : answers)
    {
        FakeHttpServer fake (answer);
        ASSERT_TRUE (fake.isListening());
        EXPECT_EQ (fetchRoomList (fake.baseUrl(), 3000), testRooms()) << answer.substring (0, 60);
    }
}

TEST (RoomService, NobodyListeningGivesTheTestRooms)
{
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const int freePort = probe.getBoundPort();
    probe.close();
    EXPECT_EQ (fetchRoomList ("http://127.0.0.1:" + juce::String (freePort), 2000), testRooms());
}

TEST (RoomService, AStalledServerReturnsWithinTheTimeout)
{
    FakeHttpServer stalled ({});
    ASSERT_TRUE (stalled.isListening());
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (fetchRoomList (stalled.baseUrl(), 1000), testRooms());
    const auto elapsed = juce::Time::getMillisecondCounter() - start;
    EXPECT_LT (elapsed, 6000u);

    // The client's busy flag comes back, so later refreshes are not blocked for good.
    RoomServiceClient::Options options;
    options.timeoutMs = 1000;
    int deliveries = 0;
    RoomServiceClient client ([&] (const RoomList&) { ++deliveries; }, options);
    client.setServerUrl (stalled.baseUrl());
    client.requestSessionList();
    EXPECT_TRUE (client.isFetchBusy());
    client.requestSessionList(); // at most one at a time
    ASSERT_TRUE (test::pumpUntil ([&] { return deliveries == 1 && ! client.isFetchBusy(); }, 8000));
    ASSERT_TRUE (client.waitUntilIdle (5000));
    test::pumpMessages (50);
    EXPECT_EQ (deliveries, 1);
}

TEST (RoomService, ResultsAfterTheClientIsGoneAreDropped)
{
    FakeHttpServer slow ({});
    RoomServiceClient::Options options;
    options.timeoutMs = 1000;
    options.pollIntervalMs = 50;
    int deliveries = 0;
    auto client = std::make_unique<RoomServiceClient> ([&] (const RoomList&) { ++deliveries; }, options);
    client->setServerUrl (slow.baseUrl());
    client->startPolling();
    EXPECT_TRUE (client->isPolling());
    juce::Thread::sleep (100);
    const auto start = juce::Time::getMillisecondCounter();
    client.reset(); // ends the poll at once, with a fetch still in flight
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 500u);
    juce::Thread::sleep (3000); // the fetch times out and posts its result
    test::pumpMessages (100);
    EXPECT_EQ (deliveries, 0);
}
