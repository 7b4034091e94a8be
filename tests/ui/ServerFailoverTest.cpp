#include "ui/ServerEndpoints.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace korvalune;

TEST (ServerEndpoints, HttpBaseUrl)
{
    struct Case { const char* url; juce::String base; };
    const Case cases[] = {
        { "ws://10.0.0.5:3000", "http://10.0.0.5:3000" },
        { "  wss://host.example/path ", "https://host.example/path" },
        { "https://host.example/", "https://host.example/" }, // so the list is asked for at "//sessions"
        { "http://localhost:3000", "http://localhost:3000" },
        { "WS://upper.example", "WS://upper.example" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ServerEndpoints::httpBaseUrl (c.url), c.base) << c.url;
}

TEST (ServerEndpoints, NormaliseAndPublicTest)
{
    EXPECT_EQ (ServerEndpoints::normalise (" http://localhost:3000/anything "), "ws://localhost:3000");
    EXPECT_EQ (ServerEndpoints::normalise ("http://localhost:30001"), "ws://localhost:3000"); // begins with it
    EXPECT_EQ (ServerEndpoints::normalise ("ws://10.1.1.1:3000"), "ws://10.1.1.1:3000");
    EXPECT_TRUE (ServerEndpoints::isPublicServer (ServerEndpoints::publicUrl()));
    EXPECT_TRUE (ServerEndpoints::publicUrl().startsWith ("https://"));
    EXPECT_FALSE (ServerEndpoints::isPublicServer (ServerEndpoints::localWsUrl()));
    EXPECT_EQ (ServerEndpoints::publicHost(), juce::String (KORVALUNE_PUBLIC_SERVER_HOST));
}

namespace
{
struct FakeClock
{
    uint32_t now = 0;
    ServerFailover::Clock clock() { return [this] { return now; }; }
};
} // namespace

TEST (ServerFailover, CustomUrlGoesPublicThenAlternates)
{
    FakeClock t;
    t.now = 1000;
    ServerFailover f (t.clock());
    juce::String url = "ws://192.168.1.20:4000";
    f.noteConnect (true);

    t.now = 1000 + 4999;
    EXPECT_FALSE (f.check (url, false).has_value());

    t.now = 1000 + 5000;
    auto first = f.check (url, false);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->url, ServerEndpoints::publicUrl());
    url = first->url;

    t.now = 1000 + 9999;
    EXPECT_FALSE (f.check (url, false).has_value());
    t.now = 1000 + 10000;
    auto second = f.check (url, false);
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->url, ServerEndpoints::localWsUrl());
    url = second->url;

    t.now = 1000 + 15000;
    auto third = f.check (url, false);
    ASSERT_TRUE (third.has_value());
    EXPECT_EQ (third->url, ServerEndpoints::publicUrl());
}

TEST (ServerFailover, NotArmedNeverSwitches)
{
    FakeClock t;
    ServerFailover f (t.clock());
    f.noteConnect (false);
    t.now = 60000;
    EXPECT_FALSE (f.check ("ws://x", false).has_value());
}

TEST (ServerFailover, ConnectionDisarmsAndLossRearms)
{
    FakeClock t;
    ServerFailover f (t.clock());
    const juce::String url = ServerEndpoints::localWsUrl();
    f.noteConnect (true);
    t.now = 3000;
    EXPECT_FALSE (f.check (url, true).has_value());
    EXPECT_FALSE (f.isArmed());
    t.now = 30000;
    EXPECT_FALSE (f.check (url, true).has_value());

    // Lost at 40000: the switch comes 5 s later, not at once.
    t.now = 40000;
    EXPECT_FALSE (f.check (url, false).has_value());
    EXPECT_TRUE (f.isArmed());
    t.now = 44999;
    EXPECT_FALSE (f.check (url, false).has_value());
    t.now = 45000;
    auto s = f.check (url, false);
    ASSERT_TRUE (s.has_value());
    EXPECT_EQ (s->url, ServerEndpoints::publicUrl());

    // Coming back before the 5 s are up prevents the switch.
    t.now = 50000;
    EXPECT_FALSE (f.check (s->url, true).has_value());
    t.now = 51000;
    EXPECT_FALSE (f.check (s->url, false).has_value());
    t.now = 53000;
    EXPECT_FALSE (f.check (s->url, true).has_value());
    t.now = 70000;
    EXPECT_FALSE (f.check (s->url, true).has_value());
}

TEST (ServerFailover, SurvivesTheMillisecondCounterWrap)
{
    FakeClock t;
    t.now = 0xFFFFF000u; // 4096 ms before the wrap
    ServerFailover f (t.clock());
    f.noteConnect (true);
    t.now = 0xFFFFF000u + 4999u; // wrapped
    EXPECT_FALSE (f.check ("ws://custom", false).has_value());
    t.now = 0xFFFFF000u + 5000u;
    EXPECT_TRUE (f.check ("ws://custom", false).has_value());
}

TEST (ServerFailover, JoinArmsWithTheCurrentConnectionState)
{
    FakeClock t;
    ServerFailover f (t.clock());
    f.noteJoin (true);
    t.now = 100;
    // Connected at the join and still connected: nothing to do.
    EXPECT_FALSE (f.check (ServerEndpoints::localWsUrl(), true).has_value());
    EXPECT_FALSE (f.isArmed());
}

// A connection the transport's client makes again by itself is held to its server for the hold and no
// longer: each case is a series of checks (time after the drop, connected, resuming) and the switch it
// must give, with the time the app had then been without a connection.
TEST (ServerFailover, ARetriedConnectionIsHeldForTheHoldAndThenLeft)
{
    struct Step
    {
        uint32_t atMs; // after the drop
        bool connected, resuming;
        bool switches;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    constexpr uint32_t hold = ServerFailover::resumeHoldMs;
    static_assert (hold >= 30000 && hold <= 120000, "about a minute: a restart comes back well within it");
    const Case cases[] = {
        { "a server gone for good is left when the hold ends, at once",
          { { 0, false, true, false }, { 5000, false, true, false }, { hold - 1, false, true, false }, { hold, false, true, true } } },
        { "a restart within the hold keeps the server, and a later drop is held afresh",
          { { 0, false, true, false }, { 8000, false, true, false }, { 9000, true, false, false }, { 40000, false, true, false },
            { 40000 + hold - 1, false, true, false }, { 40000 + hold, false, true, true } } },
        { "back for a moment only: the hold starts again from the next drop",
          { { 0, false, true, false }, { hold - 10, true, false, false }, { hold - 5, false, true, false },
            { 2 * hold - 6, false, true, false }, { 2 * hold - 5, false, true, true } } },
        { "the client giving up is a loss: the switch comes 5 s later, as for any loss",
          { { 0, false, true, false }, { 20000, false, false, false }, { 24999, false, false, false }, { 25000, false, false, true } } },
        { "past the hold the next checks alternate every 5 s while nothing comes up",
          { { 0, false, true, false }, { hold, false, true, true }, { hold + 4999, false, false, false }, { hold + 5000, false, false, true } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeClock t;
        t.now = 0xFFFF0000u; // the hold runs across the counter's wrap
        ServerFailover f (t.clock());
        juce::String url = "wss://own.example:8443";
        f.noteConnect (true);
        ASSERT_FALSE (f.check (url, true).has_value());
        const uint32_t dropAt = t.now + 1000;
        for (const auto& s : c.steps)
        {
            t.now = dropAt + s.atMs;
            const auto change = f.check (url, s.connected, s.resuming);
            EXPECT_EQ (change.has_value(), s.switches) << "at " << s.atMs;
            if (change.has_value())
            {
                EXPECT_NE (change->url, url);
                url = change->url;
            }
        }
    }
}

TEST (ServerFailover, CountsHowLongTheAppHasBeenTrying)
{
    FakeClock t;
    t.now = 1000;
    ServerFailover f (t.clock());
    const juce::String own = "wss://own.example:8443";
    f.noteConnect (true);
    t.now = 3500;
    EXPECT_FALSE (f.check (own, false).has_value());
    EXPECT_EQ (f.getTryingMs(), std::optional<uint32_t> (2500)); // since the connect

    t.now = 4000;
    EXPECT_FALSE (f.check (own, true).has_value());
    EXPECT_FALSE (f.getTryingMs().has_value());

    // Dropped at 10000 and retried by the client: counted from the drop, across the switch.
    t.now = 10000;
    EXPECT_FALSE (f.check (own, false, true).has_value());
    t.now = 10000 + ServerFailover::resumeHoldMs;
    const auto change = f.check (own, false, true);
    ASSERT_TRUE (change.has_value());
    EXPECT_EQ (change->withoutConnectionMs, ServerFailover::resumeHoldMs);
    t.now += 3000;
    EXPECT_FALSE (f.check (change->url, false).has_value());
    EXPECT_EQ (f.getTryingMs(), std::optional<uint32_t> (ServerFailover::resumeHoldMs + 3000));

    // A join while trying goes on counting; one while connected counts from the connection's end.
    f.noteJoin (false);
    EXPECT_EQ (f.getTryingMs(), std::optional<uint32_t> (ServerFailover::resumeHoldMs + 3000));
    EXPECT_FALSE (f.check (change->url, true).has_value());
    f.noteJoin (true);
    EXPECT_FALSE (f.getTryingMs().has_value());
    t.now += 1500;
    EXPECT_FALSE (f.check (change->url, false).has_value());
    EXPECT_EQ (f.getTryingMs(), std::optional<uint32_t> (0));
}
