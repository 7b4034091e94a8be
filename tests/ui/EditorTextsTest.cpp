/*
 * Checks the free text helpers of EditorTexts against tables of inputs and expected outputs:
 * decibel conversion and display, snapping of live chunk lengths, status and loop lines, the peer
 * timing table, the lit beat index and the synced-settings notice. Most tests loop over a local
 * Case array and stream the input into the failure message, so a failing row names itself. Only
 * the notice test depends on call order, because SyncedSettingsNotice keeps a countdown between
 * tick calls.
 */
#include "ui/EditorTexts.h"
#include "ui/ServerEndpoints.h"

#include <gtest/gtest.h>
#include <climits>

using namespace korvalune;

TEST (EditorTexts, GainToDecibels)
{
    struct Case { float gain; float db; };
    // Zero, negative and tiny gains all floor at -60 dB; 2.0 gives 20 * log10 (2), about 6.0206
    // dB, and 0.5 gives its negative.
    const Case cases[] = { { 0.0f, -60.0f }, { -1.0f, -60.0f }, { 1.0e-9f, -60.0f }, { 1.0f, 0.0f }, { 2.0f, 6.0206f }, { 0.5f, -6.0206f } };
    for (const auto& c : cases)
        EXPECT_NEAR (gainToDecibels (c.gain), c.db, 1.0e-3f) << c.gain;
}

TEST (EditorTexts, NearestAndNextLiveChunk)
{
    struct Case { int ms; int nearest; int next; };
    // The expected values bear out a grid from 40 to 320 in steps of 40. Inputs outside it clamp
    // to an end, and the step after 320 wraps to 40. INT_MIN and INT_MAX must not overflow on the
    // way.
    const Case cases[] = {
        { 60, 40, 80 },   // a tie goes to the smaller value
        { 61, 80, 120 },
        { 0, 40, 80 },
        { -500, 40, 80 },
        { 160, 160, 200 },
        { 320, 320, 40 }, // the step wraps round
        { 100000, 320, 40 },
        { INT_MIN, 40, 80 },
        { INT_MAX, 320, 40 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (snapLiveMonitorChunkMs (c.ms), c.nearest) << c.ms;
        EXPECT_EQ (nextLiveChunkMs (c.ms), c.next) << c.ms;
    }
}

TEST (EditorTexts, ClickVolumeTextAndGain)
{
    // -59.95 rounds to -60.0 at one decimal and so reads as -inf, while -59.9 still prints as a
    // number.
    EXPECT_EQ (clickVolumeText (-60.0), "-inf dB");
    EXPECT_EQ (clickVolumeText (-59.95), "-inf dB");
    EXPECT_EQ (clickVolumeText (-59.9), "-59.9 dB");
    EXPECT_EQ (clickVolumeText (0.0), "0.0 dB");
    EXPECT_EQ (clickVolumeText (clickVolumeMaxDb), "6.0 dB");

    // Gain is zero at or below -60 dB and for NaN. Inputs above the maximum are capped at gain
    // 2.0, the same gain the maximum gives, which prints as 6.0 dB.
    EXPECT_EQ (clickDecibelsToGain (-60.0), 0.0f);
    EXPECT_EQ (clickDecibelsToGain (-80.0), 0.0f);
    EXPECT_NEAR (clickDecibelsToGain (0.0), 1.0f, 1.0e-6f);
    EXPECT_NEAR (clickDecibelsToGain (clickVolumeMaxDb), 2.0f, 1.0e-6f);
    EXPECT_EQ (clickDecibelsToGain (40.0), 2.0f);
    EXPECT_EQ (clickDecibelsToGain (std::nan ("")), 0.0f);
}

TEST (EditorTexts, StatusLine)
{
    // The tag comes from the URL. The public host still counts as remote with padding, an
    // uppercase name, an https scheme and a trailing slash. An empty session name drops the "to"
    // part.
    EXPECT_EQ (buildStatusLine ("Connected", "test-session-a", "ws://localhost:3000"), "Connected to test-session-a [home]");
    EXPECT_EQ (buildStatusLine ("Not connected", "", "ws://localhost:3000"), "Not connected [home]");
    EXPECT_EQ (buildStatusLine ("Connecting", "jam", "  HTTPS://" + ServerEndpoints::publicHost().toUpperCase() + "/  "),
               "Connecting to jam [remote]");

    // How long the app has been trying, and when the failover moved it to the line's server.
    const juce::Time switched (2026, 4, 9, 14, 3, 7, 0, true);
    struct Case { const char* status; ConnectionNote note; juce::String line; };
    // Elapsed time appears only from 1000 ms. Seconds are truncated, so 64999 gives 64 s, and stay
    // in seconds through 119999. 185000 ms gives 185 s, which truncates to 3 min. A switch time
    // appends the host and port taken from the URL.
    const Case cases[] = {
        { "Connecting...", { 999, {} }, "Connecting... to jam [home]" },
        { "Connecting...", { 1000, {} }, "Connecting... to jam [home] for 1 s" },
        { "Connecting...", { 64999, {} }, "Connecting... to jam [home] for 64 s" },
        { "Connecting...", { 119999, {} }, "Connecting... to jam [home] for 119 s" },
        { "Connecting...", { 185000, {} }, "Connecting... to jam [home] for 3 min" },
        { "Connected", { {}, switched }, "Connected to jam [home], switched at 14:03:07 to 127.0.0.1:8443" },
        { "Connecting...", { 63000, switched }, "Connecting... to jam [home] for 63 s, switched at 14:03:07 to 127.0.0.1:8443" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (buildStatusLine (c.status, "jam", "wss://127.0.0.1:8443/", c.note), c.line);

    // After a switch the line names the server the player is on, the local built-in one too.
    EXPECT_EQ (buildStatusLine ("Connected", "jam", ServerEndpoints::localWsUrl(), { {}, switched }),
               "Connected to jam [home], switched at 14:03:07 to localhost:3000");
    EXPECT_EQ (buildStatusLine ("Connected", "jam", ServerEndpoints::publicUrl(), { {}, switched }),
               "Connected to jam [remote], switched at 14:03:07 to " + ServerEndpoints::publicHost());
}

TEST (EditorTexts, LoopLine)
{
    EXPECT_EQ (buildLoopLine (0, {}), "Loop 0 | Play -");

    LoopLinePlayback named;
    named.senderId = 77;
    named.nickname = "Ana";
    named.loopId = 3;
    named.partIndex = 1;
    named.cyclePosition = 12;
    // d is the loop count minus the loop id: 5 - 3 = 2.
    EXPECT_EQ (buildLoopLine (5, named), "Loop 5 | Play sender=Ana loop=3 part=1 cyc=12 d=2");

    // An unnamed peer shows its sender id; only the low 32 bits of the cycle position are shown.
    LoopLinePlayback unnamed = named;
    unnamed.nickname = {};
    unnamed.senderId = 4000000000u;
    // 2^32 + 7 keeps only its low 32 bits, so it shows 7.
    unnamed.cyclePosition = (int64_t (1) << 32) + 7;
    EXPECT_EQ (buildLoopLine (5, unnamed), "Loop 5 | Play sender=4000000000 loop=3 part=1 cyc=7 d=2");

    // A hostile loop id: the difference must not overflow; it is shown as a signed 32-bit value.
    LoopLinePlayback hostile = named;
    hostile.loopId = INT32_MIN;
    // 5 - INT32_MIN is 2147483653, which wraps to -2147483643 as a signed 32-bit value. Below,
    // INT32_MIN - INT32_MAX wraps to 1.
    EXPECT_EQ (buildLoopLine (5, hostile), "Loop 5 | Play sender=Ana loop=-2147483648 part=1 cyc=12 d=-2147483643");
    hostile.loopId = INT32_MAX;
    EXPECT_EQ (buildLoopLine (INT32_MIN, hostile), "Loop -2147483648 | Play sender=Ana loop=2147483647 part=1 cyc=12 d=1");
}

TEST (EditorTexts, TimingTable)
{
    const juce::String header = "Name          Hi0  Hi1  Miss0 Miss1\n-------------------------------------";
    EXPECT_EQ (buildTimingTable ({}), header);

    std::vector<PeerChunkRow> rows;
    // Fields run id, nickname, then the four counts. An empty nickname prints Unknown. A long name
    // or a wide number pushes its column right instead of being cut.
    rows.push_back ({ 1, "Ana", 12, 3, 0, 4294967295u });
    rows.push_back ({ 2, "", 0, 0, 1, 2 });
    rows.push_back ({ 3, "AVeryLongNickname", 12345, 1, 123456, 0 });
    EXPECT_EQ (buildTimingTable (rows),
               header + "\n"
                        "Ana            12    3     0 4294967295\n"
                        "Unknown         0    0     1     2\n"
                        "AVeryLongNickname 12345    1 123456     0");
}

TEST (EditorTexts, LitBeatIndex)
{
    struct Case { int beat, bpb, lit; };
    // Beat 1 maps to index 0, and beat 5 of 4 wraps back to 0. Zero or negative beats, INT_MIN,
    // and a zero bar length all give 0.
    const Case cases[] = { { 1, 4, 0 }, { 2, 4, 1 }, { 4, 4, 3 }, { 5, 4, 0 }, { 0, 4, 0 }, { -3, 4, 0 },
                           { 3, 0, 0 }, { 20, 40, 3 }, { 17, 16, 0 }, { INT_MIN, 7, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (litBeatIndex (c.beat, c.bpb), c.lit) << c.beat << "/" << c.bpb;
}

TEST (EditorTexts, SyncedSettingsNoticeShowsFor89TicksAndRestarts)
{
    // The notice starts from the current count. tick returns a value only when the shown text
    // changes: the label when the count moves, and an empty string when it clears.
    SyncedSettingsNotice notice (5);
    EXPECT_FALSE (notice.tick (5).has_value()); // the count at construction shows nothing

    auto first = notice.tick (6);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (*first, "Synced settings");
    int ticksShown = 0;
    for (;;)
    {
        auto t = notice.tick (6);
        if (t.has_value())
        {
            EXPECT_EQ (*t, "");
            break;
        }
        ++ticksShown;
        ASSERT_LT (ticksShown, 200);
    }
    // After the tick that shows the label, 88 quiet ticks pass before the clearing tick.
    EXPECT_EQ (ticksShown, 88); // shown on 89 ticks after the counting tick, cleared on the 90th

    // A second state within the time restarts the countdown.
    ASSERT_TRUE (notice.tick (7).has_value());
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE (notice.tick (7).has_value());
    // A count change while the label is shown brings it back. After 50 unchanged ticks, a further
    // change shows it again with the countdown reset to 89.
    auto again = notice.tick (8);
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (*again, "Synced settings");
    EXPECT_EQ (notice.getCountdown(), 89);
}
