// The room-service client against the real local session server, and against small fake servers for
// the faults a real one does not make.
#include "ui/RoomService.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/SessionServerLauncher.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/ScopedChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace korvalune;

namespace
{
const juce::File sourceDir { korvalune::test::sourceDirectory() };

using korvalune::test::ScopedChild;

// The local session server on a loopback port of its choosing.
class SessionServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.start (0, { "--quiet" })) << server.failure();
        port = server.port();
        // It answers HTTP as soon as it says it listens.
        ASSERT_TRUE (juce::String (httpGet (baseUrl() + "/sessions", roomRequestOptions (5000)).body).contains ("rooms"));
    }

    juce::String wsUrl() const { return "ws://127.0.0.1:" + juce::String (port); }
    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

    test::SessionServerLauncher server;
    int port = 0;
};

using test::CapturedLog;
using test::FakeHttpServer;

std::string httpAnswer (const juce::String& body) { return FakeHttpServer::answer (body.toStdString()); }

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
                       rooms = fetchRoomList (baseUrl()).rooms;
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
    EXPECT_EQ (createRoom (baseUrl(), name), "");
    const auto rooms = fetchRoomList (baseUrl()).rooms;
    juce::String text;
    ASSERT_TRUE (containsRoom (rooms, name, &text));
    EXPECT_EQ (text, name);
}

TEST_F (SessionServerFixture, ClientPostsResultsAndCreatesThroughTheServerUrl)
{
    RoomFetch received;
    int deliveries = 0;
    auto client = std::make_unique<RoomServiceClient> ([&] (const RoomFetch& fetched) {
        received = fetched;
        ++deliveries;
    });
    client->setServerUrl (wsUrl()); // ws:// is reached as http://
    EXPECT_EQ (client->getHttpBaseUrl(), baseUrl());

    client->createSession ("  made-by-client  ");
    ASSERT_TRUE (test::pumpUntil ([&] { return containsRoom (received.rooms, "made-by-client"); }, 10000));
    EXPECT_EQ (received.problem, "");
    EXPECT_FALSE (client->isFetchBusy());
    ASSERT_TRUE (client->waitUntilIdle (5000));
}

// Whatever keeps the list from being the service's gives the two test rooms, says why (for the session
// window) and leaves a log line: a failed request, a status outside 2xx (even with a list in its body)
// and an answer that is no room list.
TEST (RoomService, AnswersThatAreNoRoomListGiveTheTestRoomsAndSayWhy)
{
    const std::string big = "{\"rooms\": [\"" + std::string ((size_t) RoomServiceLimits::maxResponseBytes, 'x') + "\"]}";
    const std::string deep = "{\"rooms\": " + std::string (20, '[') + std::string (20, ']') + "}";
    struct Case
    {
        std::string answer;
        const char* logged; // the log line's kind
        const char* problem; // the start of what is said
    };
    const Case cases[] = {
        { httpAnswer ("[\"jam\"]"), "room list answer unreadable", "answer has no \"rooms\" list" },
        { httpAnswer ("{\"rooms\": 5}"), "room list answer unreadable", "answer has no \"rooms\" list" },
        { httpAnswer ("garbage"), "room list answer unreadable", "answer is not JSON (unexpected character at byte 0)" },
        { httpAnswer (""), "room list answer unreadable", "empty answer" },
        { FakeHttpServer::answer (deep), "room list answer unreadable", "answer is not JSON (nested deeper than 16 levels" },
        { FakeHttpServer::answer ("{\"rooms\": [\"caf\xe9\"]}"), "room list answer unreadable", "answer is not JSON (not UTF-8)" },
        { httpAnswer ("{\"rooms\": [\"ja"), "room list answer unreadable", "answer is not JSON (unterminated text" },
        { "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", "room list request failed", "HTTP status 500" },
        { FakeHttpServer::answer ("{\"rooms\": [\"jam\"]}", "500 Internal Server Error"), "room list request failed", "HTTP status 500" },
        { FakeHttpServer::answer ("{\"rooms\": [\"jam\"]}", "404 Not Found"), "room list request failed", "HTTP status 404" },
        { FakeHttpServer::answer (big), "room list request failed", "answer over 262144 bytes" },
        // Cut short: the connection ends before the announced length.
        { "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"rooms\": [\"jam\"]}", "room list request failed",
          "transfer closed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer.substr (0, 80));
        FakeHttpServer fake (c.answer);
        ASSERT_TRUE (fake.isListening());
        CapturedLog log;
        const auto fetched = fetchRoomList (fake.baseUrl(), roomRequestOptions (3000));
        EXPECT_EQ (fetched.rooms, testRooms());
        EXPECT_TRUE (fetched.problem.startsWith (c.problem)) << fetched.problem;
        EXPECT_EQ (log.find (c.logged), "[Korvalune][Net] " + juce::String (c.logged) + " base=" + fake.baseUrl() + " reason=" + fetched.problem)
            << log.lines.joinIntoString ("\n");
        EXPECT_EQ (roomServiceStatusText (fetched), "Room service unavailable: " + fetched.problem + " (showing test rooms)");
    }
}

// A list without a room to show, empty or with every entry left out, gives the test rooms too, and says
// so (in the log and for the window), though the service answered.
TEST (RoomService, AListWithoutRoomsGivesTheTestRoomsAndSaysSo)
{
    struct Case
    {
        const char* answer;
        int skipped;
    };
    const Case cases[] = { { R"({"rooms": []})", 0 }, { R"({"rooms": [{"settings": {"bpm": 90}}, true, {"room": {}}]})", 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        FakeHttpServer fake (httpAnswer (c.answer));
        ASSERT_TRUE (fake.isListening());
        CapturedLog log;
        const auto fetched = fetchRoomList (fake.baseUrl(), roomRequestOptions (3000));
        EXPECT_EQ (fetched.rooms, testRooms());
        EXPECT_EQ (fetched.problem, "");
        EXPECT_TRUE (fetched.noRooms);
        EXPECT_EQ (roomServiceStatusText (fetched), "The room service lists no rooms (showing test rooms)");
        EXPECT_EQ (log.find ("room list holds no rooms"), "[Korvalune][Net] room list holds no rooms base=" + fake.baseUrl() + " (showing test rooms)");
        EXPECT_EQ (log.find ("room list entries skipped").isNotEmpty(), c.skipped > 0) << log.lines.joinIntoString ("\n");
    }

    // A list with rooms has nothing to say.
    FakeHttpServer listing (httpAnswer (R"({"rooms": ["jam"]})"));
    const auto fetched = fetchRoomList (listing.baseUrl(), roomRequestOptions (3000));
    EXPECT_FALSE (fetched.noRooms);
    EXPECT_EQ (roomServiceStatusText (fetched), "");
}

// Entries left out of a list are logged, once per answer.
TEST (RoomService, EntriesLeftOutAreLogged)
{
    FakeHttpServer fake (httpAnswer (R"({"rooms": ["jam", {"room": {}}, {"room": [1]}, true]})"));
    ASSERT_TRUE (fake.isListening());
    CapturedLog log;
    const auto fetched = fetchRoomList (fake.baseUrl(), roomRequestOptions (3000));
    EXPECT_EQ (fetched.rooms, (RoomList { { "jam", "jam" } }));
    EXPECT_EQ (fetched.problem, "");
    EXPECT_EQ (log.lines, juce::StringArray ({ "[Korvalune][Net] room list entries skipped base=" + fake.baseUrl()
                                              + " count=3 (no room name as text)" }));
}

TEST (RoomService, NobodyListeningGivesTheTestRooms)
{
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const int freePort = probe.getBoundPort();
    probe.close();
    const auto fetched = fetchRoomList ("http://127.0.0.1:" + juce::String (freePort), roomRequestOptions (2000));
    EXPECT_EQ (fetched.rooms, testRooms());
    EXPECT_TRUE (fetched.problem.contains ("onnect")) << fetched.problem;
}

TEST (RoomService, AStalledServerReturnsWithinTheTimeout)
{
    FakeHttpServer stalled ({});
    ASSERT_TRUE (stalled.isListening());
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (fetchRoomList (stalled.baseUrl(), roomRequestOptions (1000)).rooms, testRooms());
    const auto elapsed = juce::Time::getMillisecondCounter() - start;
    EXPECT_LT (elapsed, 6000u);

    // The client's busy flag comes back, so later refreshes are not blocked for good.
    RoomServiceClient::Options options;
    options.timeoutMs = 1000;
    int deliveries = 0;
    RoomServiceClient client ([&] (const RoomFetch&) { ++deliveries; }, options);
    client.setServerUrl (stalled.baseUrl());
    client.requestSessionList();
    EXPECT_TRUE (client.isFetchBusy());
    client.requestSessionList(); // at most one at a time
    ASSERT_TRUE (test::pumpUntil ([&] { return deliveries == 1 && ! client.isFetchBusy(); }, 8000));
    ASSERT_TRUE (client.waitUntilIdle (5000));
    test::pumpMessages (50);
    EXPECT_EQ (deliveries, 1);
}

namespace
{
// Entries of a folder of /proc/self: "task" (threads) or "fd" (open files and sockets).
int countOf (const char* what)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator (std::string ("/proc/self/") + what))
        ++n;
    return n;
}
} // namespace

// Destroying the client stops its requests in flight (a poll's fetch and a room creation held by a
// server that never answers) and waits for them, briefly: when it returns, their connections are
// closed and no thread of it is left inside libcurl or OpenSSL for the program's end to pull those
// from under; no result is posted.
TEST (RoomService, DestroyingTheClientStopsItsRequests)
{
    FakeHttpServer stalled ({});
    ASSERT_TRUE (stalled.isListening());
    const int threads = countOf ("task"), files = countOf ("fd");
    RoomServiceClient::Options options;
    options.timeoutMs = 60000; // only the stop can end them within the test
    options.pollIntervalMs = 50;
    int deliveries = 0;
    auto client = std::make_unique<RoomServiceClient> ([&] (const RoomFetch&) { ++deliveries; }, options);
    client->setCreateFailureCallback ([&] (const juce::String&, const juce::String&) { ++deliveries; });
    client->setServerUrl (stalled.baseUrl());
    client->startPolling();
    client->createSession ("band");
    ASSERT_TRUE (test::waitFor ([&] { return stalled.connections() == 2; }, 5000));
    EXPECT_TRUE (client->isFetchBusy());

    CapturedLog log;
    // Whatever else the process holds open, the client's two connections are among these.
    const int filesHeld = countOf ("fd");
    const auto start = juce::Time::getMillisecondCounter();
    client.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) RoomServiceLimits::stopWaitMs) << "the requests noticed the stop";
    EXPECT_LE (countOf ("fd"), filesHeld - 2) << "the client's ends of the two connections are closed (" << files << " open before it)";
    EXPECT_TRUE (test::waitFor ([&] { return countOf ("task") == threads; }, 2000)) << countOf ("task") << " threads, " << threads << " before";
    test::pumpMessages (100);
    EXPECT_EQ (deliveries, 0);
    EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
}

namespace
{
// A request that trusts, besides the system store, the given file and folder (empty: none), as the
// room service does with what "SSL_CERT_FILE" and "SSL_CERT_DIR" name. Handed over rather than set in
// the environment, which other threads of this process may be reading.
HttpRequestOptions trusting (const std::string& file, const std::string& dir)
{
    auto options = roomRequestOptions (5000);
    options.trust = { file, dir };
    return options;
}

// Certificates of this test: another self-signed authority (under another name: OpenSSL looks an
// issuer up by its name and never asks the folder when a loaded file has one of that name), one for
// another host name, and an OpenSSL hashed-name folder holding the session server's own.
struct TlsCertificates
{
    // A name of its own per process: two test processes that both found "korvalune-room-tls" free would
    // share it, and the first to finish would delete the other's certificates.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("korvalune-room-tls-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), {});
    std::string server = test::testCertificateDir() + "/cert.pem";
    std::string otherDir, wrongNameDir, hashedDir;

    TlsCertificates()
    {
        const auto base = folder.getFullPathName().toStdString();
        otherDir = base + "/other";
        wrongNameDir = base + "/wrong";
        hashedDir = base + "/hashed";
        ok = ! test::testCertificateDir().empty() && test::makeTestCertificate (otherDir, "DNS:other-authority.invalid")
             && test::makeTestCertificate (wrongNameDir, "DNS:otherhost.invalid");
        const auto hash = "mkdir -p '" + hashedDir + "' && cp '" + server + "' '" + hashedDir + "/server.pem' && openssl rehash '"
                          + hashedDir + "' >/dev/null 2>&1";
        ok = ok && std::system (hash.c_str()) == 0;
    }
    ~TlsCertificates() { folder.deleteRecursively(); }
    std::string other() const { return otherDir + "/cert.pem"; }
    bool ok = false;
};
} // namespace

// The room service of a server reached over https trusts what the session connection trusts: the system
// store plus "SSL_CERT_FILE" and "SSL_CERT_DIR", which add up. Without them the self-signed server is
// refused, the list falls back to the test rooms, and the log says why.
TEST (RoomServiceTls, TrustsWhatTheSessionConnectionTrusts)
{
    TlsCertificates certs;
    ASSERT_TRUE (certs.ok) << "scripts/make-test-cert.sh or openssl rehash failed";
    test::SessionServerLauncher server;
    ASSERT_TRUE (server.start (0, { "--quiet" })) << server.failure();
    const juce::String base = "https://127.0.0.1:" + juce::String (server.port());

    struct Case
    {
        const char* what;
        std::string file, dir;
        const char* refusal; // part of the logged reason; null: verified
    };
    const Case cases[] = {
        { "the server's certificate as SSL_CERT_FILE", certs.server, {}, nullptr },
        { "a hashed folder holding it as SSL_CERT_DIR", {}, certs.hashedDir, nullptr },
        { "another authority's file beside that folder", certs.other(), certs.hashedDir, nullptr },
        { "no authority of its own", {}, {}, "certificate" },
        { "another authority only", certs.other(), {}, "certificate" },
        { "a file that is not there", "/nonexistent/korvalune-ca.pem", {}, "SSL_CERT_FILE /nonexistent/korvalune-ca.pem not loaded" },
    };
    int made = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto options = trusting (c.file, c.dir);
        CapturedLog log;
        const juce::String room = "tls-room-" + juce::String (++made);
        const bool created = createRoom (base, room, options).isEmpty();
        const auto rooms = fetchRoomList (base, options).rooms;
        if (c.refusal == nullptr)
        {
            EXPECT_TRUE (created);
            EXPECT_TRUE (containsRoom (rooms, room));
            EXPECT_FALSE (containsRoom (rooms, "test-session-a"));
            EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
        }
        else
        {
            EXPECT_FALSE (created);
            EXPECT_EQ (rooms, testRooms());
            const auto line = log.find ("room list request failed base=" + base + " reason=");
            EXPECT_TRUE (line.contains (c.refusal)) << line;
            EXPECT_TRUE (log.find ("room create request failed base=" + base).contains (c.refusal));
        }
    }
}

// As the session connection does, a trusted authority does not stand for a certificate made out to
// another host.
TEST (RoomServiceTls, ACertificateForAnotherHostIsRefused)
{
    TlsCertificates certs;
    ASSERT_TRUE (certs.ok);
    test::SessionServerLauncher server;
    ASSERT_TRUE (server.start (0, { "--quiet" }, certs.wrongNameDir)) << server.failure();
    CapturedLog log;
    EXPECT_EQ (fetchRoomList ("https://127.0.0.1:" + juce::String (server.port()), trusting (certs.wrongNameDir + "/cert.pem", {})).rooms,
               testRooms());
    EXPECT_TRUE (log.find ("room list request failed").contains ("host name")) << log.lines.joinIntoString ("\n");
}

// With no authority of its own, the room service trusts the system store, where an https room service's
// certificate is normally found. This test runs itself again in a mount namespace of its own (the
// machine's store is left alone) with a bundle holding the test authorities bound over the system's
// folder, where OpenSSL's default file and folder lead; there an empty trust reaches the server, and a
// certificate made out to another host is still refused.
TEST (RoomServiceTls, TheSystemStoreIsTrusted)
{
    if (const char* ports = std::getenv ("KORVALUNE_SYSTEM_STORE_PORTS"))
    {
        // Inside: the system store holds the test authorities; no variable names any.
        ASSERT_EQ (std::getenv ("SSL_CERT_FILE"), nullptr);
        ASSERT_EQ (std::getenv ("SSL_CERT_DIR"), nullptr);
        const auto both = juce::StringArray::fromTokens (ports, ",", {});
        ASSERT_EQ (both.size(), 2);
        const juce::String base = "https://127.0.0.1:" + both[0], otherHost = "https://127.0.0.1:" + both[1];
        const auto options = roomRequestOptions (5000);
        EXPECT_EQ (options.trust, sio::trust_paths {});
        CapturedLog log;
        EXPECT_EQ (createRoom (base, "system-store-room", options), "");
        const auto fetched = fetchRoomList (base, options);
        EXPECT_EQ (fetched.problem, "");
        EXPECT_TRUE (containsRoom (fetched.rooms, "system-store-room"));
        EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");

        const auto refused = fetchRoomList (otherHost, options);
        EXPECT_EQ (refused.rooms, testRooms());
        EXPECT_TRUE (refused.problem.contains ("host name")) << refused.problem;
        return;
    }

    TlsCertificates certs;
    ASSERT_TRUE (certs.ok);
    test::SessionServerLauncher server, otherHost;
    ASSERT_TRUE (server.start (0, { "--quiet" })) << server.failure();
    ASSERT_TRUE (otherHost.start (0, { "--quiet" }, certs.wrongNameDir)) << otherHost.failure();
    // Both authorities in the bundle, so the other host's certificate chains and only its name is wrong.
    const auto store = certs.folder.getChildFile ("system-store");
    ASSERT_TRUE (store.createDirectory());
    ASSERT_TRUE (store.getChildFile ("ca-certificates.crt")
                     .replaceWithText (juce::File (certs.server).loadFileAsString() + juce::File (certs.wrongNameDir + "/cert.pem").loadFileAsString()));

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::ChildProcess inside;
    ASSERT_TRUE (inside.start (juce::StringArray { "env", "-u", "SSL_CERT_FILE", "-u", "SSL_CERT_DIR",
                                                   "KORVALUNE_SYSTEM_STORE_PORTS=" + juce::String (server.port()) + "," + juce::String (otherHost.port()),
                                                   "unshare", "--mount", "--map-root-user", "sh", "-c",
                                                   "mount --bind \"$0\" /etc/ssl/certs && exec \"$1\" --gtest_filter=RoomServiceTls.TheSystemStoreIsTrusted",
                                                   store.getFullPathName(), self }));
    const auto output = inside.readAllProcessOutput();
    ASSERT_TRUE (inside.waitForProcessToFinish (60000));
    EXPECT_EQ (inside.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}
