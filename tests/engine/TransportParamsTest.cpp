/*
 * Tests the transport helpers: tempo snapping, the range clamps, the tap-tempo counter and the
 * display-delay position.
 */
#include "engine/TransportParams.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace korvalune::transport;

// A bar of b beats at tempo T lasts 60000·b/T ms, so whole 20 ms steps need T = 3000·b/n; with b =
// 4 the candidates are 12000/n.
TEST (TempoSnapping, WholeTwentyMillisecondBars)
{
    struct Case { double requested; int beatsPerBar; double expected; bool snapped; };
    // Out-of-range tempos are clamped to 30–300 before snapping, and snapped stays false when the
    // clamped value is already a candidate. For example, 500 becomes 300 = 12000/40, and 29 in 8
    // becomes 30 = 24000/800.
    const Case cases[] = {
        { 126.0, 4, 12000.0 / 95.0, true },  // nearest candidate, just above 126
        { 125.0, 4, 125.0, false },          // n = 96
        { 120.0, 4, 120.0, false },          // n = 100
        { 500.0, 4, 300.0, false },          // clamped first; 300 is itself a candidate (n = 40)
        { 10.0, 4, 30.0, false },
        { 126.0, 1, 125.0, true },           // c = 3000: 3000/24 beats 3000/23
        { 127.0, 1, 125.0, true },
        { 128.0, 1, 3000.0 / 23.0, true },
        { 126.0, 16, 48000.0 / 381.0, true },
        { 120.0, 16, 120.0, false },
        { 120.0, 0, 120.0, false },          // metre below 1 counts as 1
        { 29.0, 8, 30.0, false },
        { 299.0, 3, 300.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.requested << " in " << c.beatsPerBar);
        const auto snap = snapTempo (c.requested, c.beatsPerBar);
        ASSERT_TRUE (snap.has_value());
        EXPECT_NEAR (snap->tempo, c.expected, 1e-9);
        EXPECT_EQ (snap->snapped, c.snapped);
        // One bar lasts a whole number of 20 ms steps.
        const double barMs = 60000.0 / snap->tempo * std::max (1, c.beatsPerBar);
        EXPECT_NEAR (barMs / 20.0, std::round (barMs / 20.0), 1e-6);
    }
    // NaN and infinite requests give no value instead of a tempo.
    EXPECT_FALSE (snapTempo (std::nan (""), 4).has_value());
    EXPECT_FALSE (snapTempo (INFINITY, 4).has_value());
}

TEST (TempoSnapping, TieGoesToTheFasterTempo)
{
    // With c = 3000, 3000/24 = 125 and 3000/25 = 120; 122.5 lies exactly between them.
    const auto snap = snapTempo (122.5, 1);
    ASSERT_TRUE (snap.has_value());
    EXPECT_DOUBLE_EQ (snap->tempo, 125.0);
}

// Each clamp pins its input to its range. Click volume and peer gain return an empty value for NaN
// or infinite input instead of a clamped number.
TEST (TransportClamps, Ranges)
{
    EXPECT_EQ (clampBeatsPerBar (0), 1);
    EXPECT_EQ (clampBeatsPerBar (20), 16);
    EXPECT_EQ (clampPlayLoops (9), 8);
    EXPECT_EQ (clampPlayLoops (-1), 0);
    EXPECT_EQ (clampCountInBeats (-1), 0);
    EXPECT_EQ (clampCountInBeats (40), 32);
    EXPECT_EQ (clampRecordBars (1000), 512);
    EXPECT_EQ (clampRecordBars (-4), 1);
    EXPECT_EQ (clampClickVolume (3.0f), 2.0f);
    EXPECT_EQ (clampClickVolume (-1.0f), 0.0f);
    EXPECT_FALSE (clampClickVolume (std::nanf ("")).has_value());
    EXPECT_EQ (clampPeerGain (5.0f), 2.0f);
    EXPECT_FALSE (clampPeerGain (INFINITY).has_value());
}

// A tempo is reported only from the fourth tap on, as 60 over the mean of the last three
// intervals: 1.5 s / 3 = 0.5 s gives 120.
TEST (TapTempoCounter, FourTapsHalfASecondApartGive120)
{
    TapTempo taps;
    EXPECT_FALSE (taps.tap (10.0));
    EXPECT_FALSE (taps.tap (10.5));
    EXPECT_FALSE (taps.tap (11.0));
    const auto bpm = taps.tap (11.5);
    ASSERT_TRUE (bpm.has_value());
    EXPECT_DOUBLE_EQ (*bpm, 120.0);

    // Every further tap uses the last four.
    const auto faster = taps.tap (11.9);
    ASSERT_TRUE (faster.has_value());
    // The last four taps are 10.5, 11.0, 11.5 and 11.9, giving 1.4 s over three intervals, about
    // 128.6 BPM.
    EXPECT_NEAR (*faster, 60.0 / (1.4 / 3.0), 1e-9);

    // A pause of more than 2 s starts over.
    EXPECT_FALSE (taps.tap (14.9));
    // The tap after the gap counts as the first of a new series.
    EXPECT_EQ (taps.getTapCount(), 1);
}

TEST (TapTempoCounter, FirstTapAtTimeZeroCountsAndBadIntervalsAreIgnored)
{
    TapTempo taps;
    for (double t : { 0.0, 0.5, 1.0 })
        EXPECT_FALSE (taps.tap (t));
    // A first tap at time 0 still counts, so the fourth tap at 1.5 s gives a tempo.
    EXPECT_TRUE (taps.tap (1.5).has_value());

    // A clock that stands still gives no tempo.
    TapTempo still;
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE (still.tap (5.0));

    // Very slow and very fast taps are clamped.
    TapTempo fast;
    std::optional<double> bpm;
    for (int i = 0; i < 4; ++i)
        bpm = fast.tap (1.0 + i * 0.01);
    ASSERT_TRUE (bpm);
    // Intervals of 0.01 s mean 6000 BPM, which is cut to 300.
    EXPECT_DOUBLE_EQ (*bpm, 300.0);
    TapTempo slow;
    for (int i = 0; i < 4; ++i)
        bpm = slow.tap (1.0 + i * 1.99);
    ASSERT_TRUE (bpm);
    // Intervals of 1.99 s stay under the 2 s reset, and 60/1.99 is about 30.15, within range, so
    // it is kept as is.
    EXPECT_DOUBLE_EQ (*bpm, 60.0 / 1.99);
}

TEST (DisplayDelay, ShiftsThePosition)
{
    struct Case { const char* what; DisplayClock clock; int beat, bar; double fraction; };
    auto base = [] {
        DisplayClock c;
        c.displayActive = true;
        c.activeBeatsPerBar = 4;
        c.recordBars = 2;
        // 24000 samples at 48 kHz is 500 ms per beat, so a 500 ms delay moves the position one
        // beat.
        c.samplesPerBeat = 24000; // 120 BPM at 48 kHz
        c.sampleRate = 48000.0;
        return c;
    };
    auto with = [&] (auto edit) { auto c = base(); edit (c); return c; };
    // A positive delay moves the shown position back and a negative one moves it ahead. Bars and
    // beats count from 1 and wrap over the two recorded bars. During count-in the position wraps
    // inside bar 0, and 9000 ms is cut to 2000 ms, one whole bar here.
    const Case cases[] = {
        { "lag one beat across a bar", with ([] (auto& c) { c.displayBar = 2; c.displayBeat = 1; c.displayDelayMs = 500; }), 4, 1, 0.0 },
        { "lag wraps to the loop end", with ([] (auto& c) { c.displayBar = 1; c.displayBeat = 1; c.displayDelayMs = 500; }), 4, 2, 0.0 },
        { "lead half a beat", with ([] (auto& c) { c.displayBar = 1; c.displayBeat = 2; c.beatPhase = 0.75; c.displayDelayMs = -250; }), 3, 1, 0.25 },
        { "no delay", with ([] (auto& c) { c.displayBar = 2; c.displayBeat = 3; c.beatPhase = 0.5; }), 3, 2, 0.5 },
        { "delay clamped to 2 s", with ([] (auto& c) { c.displayBar = 2; c.displayBeat = 1; c.displayDelayMs = 9000; }), 1, 1, 0.0 },
        { "count-in wraps in the bar", with ([] (auto& c) { c.countIn = true; c.displayBar = 0; c.displayBeat = 1; c.displayDelayMs = 500; }), 4, 0, 0.0 },
        { "inactive stays", with ([] (auto& c) { c.displayActive = false; c.displayBeat = 0; c.displayDelayMs = 500; }), 0, 0, 0.0 },
        { "no sample rate uses 48 kHz", with ([] (auto& c) { c.sampleRate = 0; c.displayBar = 2; c.displayBeat = 1; c.displayDelayMs = 500; }), 4, 1, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto pos = computeDisplayPosition (c.clock);
        EXPECT_EQ (pos.beat, c.beat);
        EXPECT_EQ (pos.bar, c.bar);
        EXPECT_NEAR (pos.fraction, c.fraction, 1e-6);
        EXPECT_EQ (pos.beatsPerBar, 4);
    }
}
