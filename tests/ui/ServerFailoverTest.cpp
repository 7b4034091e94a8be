#include "ui/ServerEndpoints.h"

#include <gtest/gtest.h>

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
