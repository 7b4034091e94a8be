/*
 * Unit tests for the URL helpers in ServerEndpoints and for the ServerFailover timer, all run on a
 * fake clock. The endpoint tests pass literal URLs through httpBaseUrl, displayName and normalise
 * and compare the strings that come back. Each failover test builds a ServerFailover on
 * FakeClock's lambda and arms it with noteConnect or noteJoin. It then moves the clock's now field
 * and calls check with the current URL and connection state. A switch comes back as an optional
 * holding the new url and withoutConnectionMs, and the next check must be given that url.
 */
#include "ui/ServerEndpoints.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace korvalune;

TEST (ServerEndpoints, HttpBaseUrl)
{
    struct Case { const char* url; juce::String base; };
    // Surrounding spaces are trimmed, ws and wss become http and https, and http or https pass
    // through. The upper-case "WS" is left alone, so the scheme match is case-sensitive, and empty
    // input gives empty output.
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

TEST (ServerEndpoints, DisplayNameIsHostAndPort)
{
    struct Case { const char* url; juce::String name; };
    // Scheme, path and spaces are dropped and the port is kept, and a bare host:port comes back
    // unchanged.
    const Case cases[] = {
        { "wss://127.0.0.1:8443/", "127.0.0.1:8443" },
        { " https://sessions.example/room/path ", "sessions.example" },
        { "ws://localhost:3000", "localhost:3000" },
        { "jam.example:4000", "jam.example:4000" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ServerEndpoints::displayName (c.url), c.name) << c.url;
}

TEST (ServerEndpoints, NormaliseAndPublicTest)
{
    EXPECT_EQ (ServerEndpoints::normalise (" http://localhost:3000/anything "), "ws://localhost:3000");
    // Any input that starts with the local address maps to it, so a port of 30001 still gives the
    // local URL on port 3000.
    EXPECT_EQ (ServerEndpoints::normalise ("http://localhost:30001"), "ws://localhost:3000"); // begins with it
    EXPECT_EQ (ServerEndpoints::normalise ("ws://10.1.1.1:3000"), "ws://10.1.1.1:3000");
    EXPECT_TRUE (ServerEndpoints::isPublicServer (ServerEndpoints::publicUrl()));
    EXPECT_TRUE (ServerEndpoints::publicUrl().startsWith ("https://"));
    EXPECT_FALSE (ServerEndpoints::isPublicServer (ServerEndpoints::localWsUrl()));
    // publicHost must match the build-time macro, so the host compiled into the binary and the
    // public URL cannot drift apart.
    EXPECT_EQ (ServerEndpoints::publicHost(), juce::String (KORVALUNE_PUBLIC_SERVER_HOST));
}

namespace
{
// The failover reads time only through the Clock it was given. That lambda captures this, so each
// FakeClock is kept in the same scope as its ServerFailover and outlives it.
struct FakeClock
{
    uint32_t now = 0;
    ServerFailover::Clock clock() { return [this] { return now; }; }
};
} // namespace

// While nothing comes up the failover goes round the player's own server and the built-in ones, 5 s
// on each, so a server back after a long outage is joined again within one turn.
TEST (ServerFailover, GoesRoundTheOwnServerAndTheBuiltInOnes)
{
    const juce::String pub = ServerEndpoints::publicUrl(), local = ServerEndpoints::localWsUrl(), own = "ws://192.168.1.20:4000";
    struct Case
    {
        const char* what;
        juce::String own;
        std::vector<juce::String> turn; // the servers switched to, in order
    };
    // With a custom own server the turn is public, local, own, and then repeats. When the own
    // server is itself built-in, the turn just alternates between the two built-in servers.
    const Case cases[] = {
        { "an own server", own, { pub, local, own, pub, local, own } },
        { "the public server as the own one", pub, { local, pub, local } },
        { "the local server as the own one", local, { pub, local, pub } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeClock t;
        t.now = 1000;
        ServerFailover f (t.clock());
        juce::String url = c.own;
        // The connect at 1000 arms the failover, so at 5999 (4999 ms later) it must still hold.
        f.noteConnect (true, c.own);
        t.now = 1000 + 4999;
        EXPECT_FALSE (f.check (url, false).has_value());
        for (size_t i = 0; i < c.turn.size(); ++i)
        {
            // Switch i is due exactly 5000 ms after the previous one, so for i = 0 it comes at
            // 6000 and for i = 1 at 11000. The 4999 ms check below shows each window is counted
            // from the last switch.
            t.now = 1000 + (uint32_t) (i + 1) * 5000;
            auto change = f.check (url, false);
            ASSERT_TRUE (change.has_value()) << i;
            EXPECT_EQ (change->url, c.turn[i]) << i;
            url = change->url;
            t.now += 4999;
            EXPECT_FALSE (f.check (url, false).has_value()) << i;
        }
    }
}

TEST (ServerFailover, NotArmedNeverSwitches)
{
    FakeClock t;
    ServerFailover f (t.clock());
    // A failed connect leaves the failover unarmed, so even a minute of disconnected checks gives
    // no switch.
    f.noteConnect (false, "ws://x");
    t.now = 60000;
    EXPECT_FALSE (f.check ("ws://x", false).has_value());
}

TEST (ServerFailover, ConnectionDisarmsAndLossRearms)
{
    FakeClock t;
    ServerFailover f (t.clock());
    const juce::String url = ServerEndpoints::localWsUrl();
    f.noteConnect (true, url);
    t.now = 3000;
    // A check that reports a connection disarms the failover, and while connected it stays quiet
    // at 30000 too.
    EXPECT_FALSE (f.check (url, true).has_value());
    EXPECT_FALSE (f.isArmed());
    t.now = 30000;
    EXPECT_FALSE (f.check (url, true).has_value());

    // Lost at 40000: the switch comes 5 s later, not at once.
    t.now = 40000;
    // The first disconnected check after being connected re-arms the failover and starts the 5 s
    // window. From the local URL the first target is the public server.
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
    // The loss at 51000 would switch at 56000, but the connection is back at 53000, so the later
    // checks find it disarmed.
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
    f.noteConnect (true, "ws://custom");
    // As a uint32_t this is 903, and 903 minus 0xFFFFF000 wraps to 4999, so elapsed time must be
    // taken modulo 2^32.
    t.now = 0xFFFFF000u + 4999u; // wrapped
    EXPECT_FALSE (f.check ("ws://custom", false).has_value());
    t.now = 0xFFFFF000u + 5000u;
    EXPECT_TRUE (f.check ("ws://custom", false).has_value());
}

TEST (ServerFailover, JoinArmsWithTheCurrentConnectionState)
{
    FakeClock t;
    ServerFailover f (t.clock());
    // The join arms the failover, and the connected check right after it disarms it again.
    f.noteJoin (true);
    t.now = 100;
    // Connected at the join and still connected: nothing to do.
    EXPECT_FALSE (f.check (ServerEndpoints::localWsUrl(), true).has_value());
    EXPECT_FALSE (f.isArmed());
}

// A connection the transport's client makes again by itself is held to its server for the hold and no
// longer, counted from the last connection that stood: each case is a series of checks (time after the
// drop, connected, resuming) and whether each gives a switch.
TEST (ServerFailover, ARetriedConnectionIsHeldForTheHoldAndThenLeft)
{
    // Each step gives the time after the drop, the state passed to check, and whether a switch is
    // expected.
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
    constexpr uint32_t hold = ServerFailover::resumeHoldMs, stood = ServerFailover::stoodMs;
    // The hold and stood constants are pinned to ranges so these cases, built from them, still
    // mean what their names say.
    static_assert (hold >= 30000 && hold <= 120000, "about a minute: a restart comes back well within it");
    static_assert (stood >= 10000 && stood < hold, "longer than a flapping server's moments, shorter than the hold");
    // In each case, steps flagged resuming stand for the client's own retries, which are held for
    // the whole hold rather than 5 s. A connection only resets the hold once it has lasted stood
    // ms.
    const Case cases[] = {
        { "a server gone for good is left when the hold ends, at once",
          { { 0, false, true, false }, { 5000, false, true, false }, { hold - 1, false, true, false }, { hold, false, true, true } } },
        { "a restart within the hold keeps the server, and a later drop is held afresh",
          { { 0, false, true, false }, { 8000, false, true, false }, { 9000, true, false, false }, { 40000, false, true, false },
            { 40000 + hold - 1, false, true, false }, { 40000 + hold, false, true, true } } },
        { "a flapping server (up 5 s, down 50 s) is left when the hold ends: its moments do not start it again",
          { { 0, false, true, false }, { 50000, true, false, false }, { 55000, false, true, false }, { hold - 1, false, true, false },
            { hold, false, true, true } } },
        { "back for just less than it takes to stand: the time without a connection goes on",
          { { 0, false, true, false }, { 10000, true, false, false }, { 10000 + stood - 1, false, true, false },
            { hold - 1, false, true, false }, { hold, false, true, true } } },
        { "back long enough to stand: the next drop is held afresh",
          { { 0, false, true, false }, { 10000, true, false, false }, { 10000 + stood, true, false, false },
            { 10000 + stood + 1, false, true, false }, { 10000 + stood + hold, false, true, false },
            { 10000 + stood + 1 + hold, false, true, true } } },
        { "the client giving up is a loss: the switch comes 5 s later, as for any loss",
          { { 0, false, true, false }, { 20000, false, false, false }, { 24999, false, false, false }, { 25000, false, false, true } } },
        { "past the hold the next checks go round every 5 s while nothing comes up",
          { { 0, false, true, false }, { hold, false, true, true }, { hold + 4999, false, false, false }, { hold + 5000, false, false, true } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeClock t;
        // The clock starts 65536 ms before the counter wraps, so every time below is computed in
        // wrapping uint32_t arithmetic.
        t.now = 0xFFFF0000u; // the hold runs across the counter's wrap
        ServerFailover f (t.clock());
        juce::String url = "wss://own.example:8443";
        f.noteConnect (true, url);
        ASSERT_FALSE (f.check (url, true).has_value());
        // A connection counts as having stood only after stood ms of connected checks. Without
        // this, the first drop would not get a fresh hold.
        t.now += stood; // the connection has stood
        ASSERT_FALSE (f.check (url, true).has_value());
        const uint32_t dropAt = t.now + 1000;
        for (const auto& s : c.steps)
        {
            t.now = dropAt + s.atMs;
            // The third argument says the transport is retrying by itself, which selects the long
            // hold instead of the 5 s window.
            const auto change = f.check (url, s.connected, s.resuming);
            EXPECT_EQ (change.has_value(), s.switches) << "at " << s.atMs;
            if (change.has_value())
            {
                // Every switch must name a different server, and the following checks pass that
                // server's url.
                EXPECT_NE (change->url, url);
                url = change->url;
            }
        }
    }
}

TEST (ServerFailover, CountsHowLongTheAppHasBeenWithoutAConnectionThatStood)
{
    FakeClock t;
    t.now = 1000;
    ServerFailover f (t.clock());
    const juce::String own = "wss://own.example:8443";
    f.noteConnect (true, own);
    t.now = 3500;
    EXPECT_FALSE (f.check (own, false).has_value());
    // Connect at 1000 and still trying at 3500 gives 2500 ms without a connection.
    EXPECT_EQ (f.getTryingMs(), std::optional<uint32_t> (2500)); // since the connect

    t.now = 4000;
    EXPECT_FALSE (f.check (own, true).has_value());
    EXPECT_FALSE (f.getTryingMs().has_value());
    t.now = 4000 + ServerFailover::stoodMs;
    EXPECT_FALSE (f.check (own, true).has_value());

    // Dropped and retried by the client: counted from the drop, across the switch.
    const uint32_t dropAt = t.now + 6000;
    t.now = dropAt;
    // The drop starts the count, and the switch at dropAt + hold reports exactly hold ms without a
    // connection.
    EXPECT_FALSE (f.check (own, false, true).has_value());
    t.now = dropAt + ServerFailover::resumeHoldMs;
    const auto change = f.check (own, false, true);
    ASSERT_TRUE (change.has_value());
    EXPECT_EQ (change->withoutConnectionMs, ServerFailover::resumeHoldMs);
    t.now += 3000;
    EXPECT_FALSE (f.check (change->url, false).has_value());
    // The count carries across the switch: the hold plus the 3000 ms since.
    EXPECT_EQ (f.getTryingMs(), std::optional<uint32_t> (ServerFailover::resumeHoldMs + 3000));

    // A connection up for a moment shows as one, then the count goes on from the drop.
    EXPECT_FALSE (f.check (change->url, true).has_value());
    EXPECT_FALSE (f.getTryingMs().has_value());
    t.now += 2000;
    EXPECT_FALSE (f.check (change->url, false).has_value());
    EXPECT_EQ (f.getTryingMs(), std::optional<uint32_t> (ServerFailover::resumeHoldMs + 5000));

    // A join while trying goes on counting; one while connected counts from the connection's end.
    f.noteJoin (false);
    EXPECT_EQ (f.getTryingMs(), std::optional<uint32_t> (ServerFailover::resumeHoldMs + 5000));
    EXPECT_FALSE (f.check (change->url, true).has_value());
    f.noteJoin (true);
    EXPECT_FALSE (f.getTryingMs().has_value());
    t.now += 1500;
    EXPECT_FALSE (f.check (change->url, false).has_value());
    EXPECT_EQ (f.getTryingMs(), std::optional<uint32_t> (0));
}
