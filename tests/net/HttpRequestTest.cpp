// The room service's HTTP request against fake servers on loopback: where a redirect may lead, what a
// slow link gets, and what happens when libcurl refuses one of the request's options.
#define CURL_DISABLE_TYPECHECK // this file defines curl_easy_setopt itself
#include <curl/curl.h>

#include "net/HttpRequest.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/HangingLookup.h"
#include "tests/support/SessionServerLauncher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <thread>
#include <dlfcn.h>

using namespace korvalune;
using test::FakeHttpServer;

namespace
{
// The option the next requests' libcurl refuses, as an older libcurl or one on another TLS library
// refuses what it does not know; -1: none.
std::atomic<int> refusedOption { -1 };

struct RefusedOption
{
    explicit RefusedOption (CURLoption option) { refusedOption = (int) option; }
    ~RefusedOption() { refusedOption = -1; }
};
} // namespace

// Linked in place of libcurl's own for this test program, which passes every call on to it except
// the refused option's. Every option's value is one machine word (a long, a pointer or a
// curl_off_t), so it is handed on as one.
extern "C" CURLcode curl_easy_setopt (CURL* handle, CURLoption option, ...)
{
    va_list args;
    va_start (args, option);
    void* const value = va_arg (args, void*);
    va_end (args);
    if ((int) option == refusedOption.load())
        return CURLE_UNKNOWN_OPTION;
    using SetOption = CURLcode (*) (CURL*, CURLoption, ...);
    static const auto libcurls = reinterpret_cast<SetOption> (::dlsym (RTLD_NEXT, "curl_easy_setopt"));
    return libcurls (handle, option, value);
}

namespace
{
const std::string roomsAnswer = FakeHttpServer::answer (R"({"rooms": ["jam"]})");

HttpRequestOptions trustingTheTestServer (int timeoutMs = 5000)
{
    HttpRequestOptions options;
    options.timeoutMs = timeoutMs;
    options.trust.file = test::testCertificateDir() + "/cert.pem";
    return options;
}

// An HTTPS server (tests/net/redirecting_server.js) whose redirects lead to `location`.
struct RedirectingServer
{
    test::SessionServerLauncher process;

    bool start (const juce::String& location)
    {
        process.setScript (test::sourceDir() + "/tests/net/redirecting_server.js");
        return process.start (0, { "--location", location.toStdString() });
    }
    juce::String url (const char* path) const { return juce::String (process.url ("https")) + path; }
};
} // namespace

// A request begun over https never continues over plain http, where a room name (and a 307's body)
// would travel in clear; a redirect that stays on https is followed.
TEST (HttpRequest, AnHttpsRequestIsNotRedirectedToPlainHttp)
{
    FakeHttpServer plain (roomsAnswer);
    ASSERT_TRUE (plain.isListening());
    RedirectingServer server;
    ASSERT_TRUE (server.start (plain.baseUrl() + "/sessions")) << server.process.failure();
    const auto options = trustingTheTestServer();

    for (const bool post : { false, true })
    {
        SCOPED_TRACE (post ? "POST" : "GET");
        const auto result = post ? httpPost (server.url ("/sessions"), R"({"room": "secret"})", options)
                                 : httpGet (server.url ("/sessions"), options);
        EXPECT_FALSE (result.answered) << result.body;
        EXPECT_TRUE (result.failure.containsIgnoreCase ("http")) << result.failure;
    }
    EXPECT_EQ (plain.connections(), 0);

    const auto stays = httpPost (server.url ("/stay"), R"({"room": "band"})", options);
    EXPECT_TRUE (stays.answered) << stays.failure;
    EXPECT_EQ (stays.body, R"({"rooms":["landed"]})");
}

// The request is bounded by its connection time and by a transfer slower than 100 bytes a second, and as
// a whole only generously: an answer that takes longer than the timeout at a steady pace arrives whole.
TEST (HttpRequest, ASlowLinkGetsItsWholeAnswer)
{
    juce::String rooms = R"({"rooms": [)";
    for (int i = 0; i < 100; ++i)
        rooms << (i > 0 ? ", " : "") << "\"room-" << i << "\"";
    rooms << "]}";
    // About 1500 bytes in pieces of 100 every 100 ms: some 1.5 s at 1000 bytes a second.
    FakeHttpServer slow (FakeHttpServer::answer (rooms.toStdString()), 100, std::chrono::milliseconds (100));
    ASSERT_TRUE (slow.isListening());
    const auto start = juce::Time::getMillisecondCounter();
    const auto result = httpGet (slow.baseUrl() + "/sessions", trustingTheTestServer (1000));
    const auto elapsed = juce::Time::getMillisecondCounter() - start;
    EXPECT_TRUE (result.answered) << result.failure;
    EXPECT_EQ (juce::String (result.body), rooms);
    EXPECT_GT (elapsed, 1000u); // longer than the timeout, so the test shows what it says
}

// A redirect whose body trickles in fast enough for the slow-transfer limit (as a hostile or broken
// server can) is read before the redirect is followed, so only the bound on the whole request ends it,
// with the bound as its reason. A request whose stop flag another thread sets ends at once.
TEST (HttpRequest, ARequestIsBoundedAsAWholeAndCanBeStopped)
{
    RedirectingServer server;
    ASSERT_TRUE (server.start ("/landing")) << server.process.failure();
    auto options = trustingTheTestServer (4000); // the slow-transfer limit as the room service has it
    options.totalTimeoutMs = 1500;
    for (const bool post : { false, true })
    {
        SCOPED_TRACE (post ? "POST" : "GET");
        const auto start = juce::Time::getMillisecondCounter();
        // Five seconds of redirect body, at 240 bytes a second.
        const auto result = post ? httpPost (server.url ("/trickle"), R"({"room": "band"})", options) : httpGet (server.url ("/trickle"), options);
        const auto elapsed = juce::Time::getMillisecondCounter() - start;
        EXPECT_FALSE (result.answered) << result.body;
        EXPECT_FALSE (result.stopped);
        EXPECT_EQ (result.failure, "no whole answer within 1500 ms");
        EXPECT_EQ (result.problem(), result.failure);
        EXPECT_GE (elapsed, 1500u);
        EXPECT_LT (elapsed, 3000u);
    }

    std::atomic<bool> stop { false };
    options.totalTimeoutMs = 60000;
    options.stop = &stop;
    auto trickles = [&] {
        const auto log = server.process.readLog();
        int n = 0;
        for (auto at = log.find ("trickling"); at != std::string::npos; at = log.find ("trickling", at + 1))
            ++n;
        return n;
    };
    const int trickledBefore = trickles();
    std::atomic<juce::uint32> stoppedAt { 0 };
    std::thread stopper ([&] {
        test::waitFor ([&] { return trickles() > trickledBefore; }, 5000); // into the trickle
        stoppedAt = juce::Time::getMillisecondCounter();
        stop = true;
    });
    const auto result = httpGet (server.url ("/trickle"), options);
    const auto ended = juce::Time::getMillisecondCounter();
    stopper.join();
    EXPECT_TRUE (result.stopped);
    EXPECT_FALSE (result.answered);
    EXPECT_EQ (result.failure, "stopped");
    EXPECT_LT (ended - stoppedAt.load(), 500u);

    // A stop set before the request begins sends nothing.
    const auto before = httpGet (server.url ("/landing"), options);
    EXPECT_TRUE (before.stopped);
    EXPECT_FALSE (before.answered);
}

// Each option the request sets matters; one that libcurl refuses fails the request, before anything
// is sent, with the option named.
TEST (HttpRequest, AnOptionLibcurlRefusesFailsTheRequest)
{
    FakeHttpServer server (roomsAnswer);
    ASSERT_TRUE (server.isListening());
    const auto options = trustingTheTestServer();
    struct Case
    {
        CURLoption option;
        const char* name;
    };
    const Case cases[] = {
        { CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR" },
        { CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR" },
        { CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS" },
        { CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT" },
        { CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME" },
        { CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION" },
        { CURLOPT_SSL_CTX_DATA, "CURLOPT_SSL_CTX_DATA" },
        { CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RefusedOption refused (c.option);
        const auto result = httpPost (server.baseUrl() + "/sessions", R"({"room": "band"})", options);
        EXPECT_FALSE (result.answered);
        EXPECT_TRUE (result.failure.startsWith (juce::String ("libcurl refused ") + c.name + ":")) << result.failure;
    }
    EXPECT_EQ (server.connections(), 0);

    const auto result = httpPost (server.baseUrl() + "/sessions", R"({"room": "band"})", options);
    EXPECT_TRUE (result.answered) << result.failure;
    EXPECT_EQ (server.connections(), 1);
}

// A room request stopped while libcurl looks the service's name up (the system's resolver waiting for a
// server that never answers) returns at once: libcurl does not wait for its resolver thread.
TEST (HttpRequest, AStoppedRequestDoesNotWaitForAHangingLookup)
{
    if (! test::HangingLookup::inside())
        return test::HangingLookup::runCurrentTestInside();
    test::HangingLookup dns;
    ASSERT_TRUE (dns.ready());
    std::atomic<bool> stop { false };
    HttpRequestOptions options;
    options.stop = &stop;
    std::atomic<bool> returned { false };
    HttpResult result;
    std::thread request ([&] {
        result = httpGet ("http://rooms.korvalune.example:3000/sessions", options);
        returned = true;
    });
    const bool asked = dns.waitForQuery (10000);
    stop = true;
    const auto stoppedAt = std::chrono::steady_clock::now();
    const bool ended = test::waitFor ([&] { return returned.load(); }, 2000);
    const auto took = std::chrono::steady_clock::now() - stoppedAt;
    request.join(); // even without the bound, once the lookup gives up
    ASSERT_TRUE (asked);
    EXPECT_TRUE (ended) << "the request returned "
                        << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - stoppedAt).count()
                        << " ms after its stop";
    EXPECT_LT (took, std::chrono::seconds (1));
    EXPECT_TRUE (result.stopped) << result.failure;
}

namespace
{
// Entries of a folder of /proc/self: "task" (threads) or "fd" (open files and sockets).
int entriesOf (const char* what)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator (std::string ("/proc/self/") + what))
        ++n;
    return n;
}
} // namespace

// A room request whose bounds pass while libcurl still looks the name up waits for that lookup to end
// and then fails, rather than returning and leaving libcurl's resolver thread and its two descriptors
// behind for as long as the lookup hangs (a caller asking again every few seconds would pile them up).
TEST (HttpRequest, ARequestPastItsBoundsWaitsForItsLookupAndLeavesNothingBehind)
{
    if (! test::HangingLookup::inside())
        return test::HangingLookup::runCurrentTestInside();
    test::HangingLookup dns;
    ASSERT_TRUE (dns.ready());
    HttpRequestOptions options;
    options.timeoutMs = 200;
    options.totalTimeoutMs = 400;
    const int threads = entriesOf ("task"), files = entriesOf ("fd");
    std::atomic<bool> returned { false };
    HttpResult result;
    std::thread request ([&] {
        result = httpGet ("http://rooms.korvalune.example:3000/sessions", options);
        returned = true;
    });
    ASSERT_TRUE (dns.waitForQuery (10000));
    EXPECT_FALSE (test::waitFor ([&] { return returned.load(); }, 1500)) << "returned past its bounds: " << result.failure;
    dns.answerNoSuchName();
    EXPECT_TRUE (test::waitFor ([&] { return returned.load(); }, 10000));
    request.join();
    EXPECT_FALSE (result.answered);
    EXPECT_EQ (result.failure, "no connection within 200 ms (the name lookup still runs; the request ends with it)");
    EXPECT_EQ (entriesOf ("task"), threads);
    EXPECT_EQ (entriesOf ("fd"), files);
}
