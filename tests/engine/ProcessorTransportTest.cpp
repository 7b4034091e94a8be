/*
 * Tests the session transport on a processor built with the identity and LED steps skipped: its
 * defaults, the clamping of shared settings, tempo snapping, click and per-peer gains, and tap
 * tempo. The fixture keeps the harness and a reference to its processor. broadcasts() reads how
 * many times the session state has been sent, so each test compares that count before and after a
 * setter to see whether a change was shared. Tap tests replace the tap clock with a local variable
 * so the spacing between taps is exact. They then run silent audio blocks to drive the count-down
 * toward a start that is sent from the message thread.
 */
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>

using korvalune::test::ProcessorHarness;

namespace
{
struct TransportProcessor : testing::Test
{
    ProcessorHarness harness { { "--skip-identity", "--no-leds" } };
    // This reference depends on harness being declared first, because members are initialised in
    // declaration order.
    RaduzOruvAdiduzProcessor& p = harness.processor();
    int broadcasts() const { return p.sessionTransport().getSessionStateBroadcastCount(); }
};
} // namespace

TEST_F (TransportProcessor, Defaults)
{
    EXPECT_EQ (p.sessionTransport().getTempo(), 120.0);
    EXPECT_EQ (p.sessionTransport().getBeatsPerBar(), 8);
    EXPECT_EQ (p.sessionTransport().getRecordBars(), 1);
    EXPECT_EQ (p.sessionTransport().getPlayLoops(), 0);
    EXPECT_EQ (p.sessionTransport().getCountInBeats(), 0);
    EXPECT_TRUE (p.sessionTransport().isRemoteDuringRecord());
    EXPECT_TRUE (p.sessionTransport().isClickEnabled());
    EXPECT_EQ (p.sessionTransport().getClickVolume(), 1.0f);
    EXPECT_FALSE (p.sessionTransport().isTempoSnapped());
    EXPECT_EQ (p.getModeName(), "Idle");
    EXPECT_EQ (p.getPeerGain (1234), 1.0f);
    EXPECT_FALSE (p.getDisplayPosition().active);
    EXPECT_EQ (p.getRemotePlaybackInfo().senderId, 0u);
    EXPECT_TRUE (p.getRemotePlaybackInfo().nickname.isEmpty());
}

// Each shared setter clamps, broadcasts once per real change, and stays quiet for an unchanged value
// and while a received state is applied.
TEST_F (TransportProcessor, SharedSettersClampAndBroadcast)
{
    // Setters and getters are wrapped as int functions so that the boolean remote setting fits the
    // same table. The expected value is the one after clamping.
    struct Case { const char* what; std::function<void (int)> set; std::function<int()> get; int input, expected; };
    // The clamping ranges shown are beats per bar 1 to 16, play loops 0 to 8, count-in 0 to 32 and
    // record bars 1 to 512.
    const Case cases[] = {
        { "beats 0", [&] (int v) { p.sessionTransport().setBeatsPerBar (v); }, [&] { return p.sessionTransport().getBeatsPerBar(); }, 0, 1 },
        { "beats 20", [&] (int v) { p.sessionTransport().setBeatsPerBar (v); }, [&] { return p.sessionTransport().getBeatsPerBar(); }, 20, 16 },
        { "loops 9", [&] (int v) { p.sessionTransport().setPlayLoops (v); }, [&] { return p.sessionTransport().getPlayLoops(); }, 9, 8 },
        { "loops -3", [&] (int v) { p.sessionTransport().setPlayLoops (v); }, [&] { return p.sessionTransport().getPlayLoops(); }, -3, 0 },
        { "count-in 5", [&] (int v) { p.sessionTransport().setCountInBeats (v); }, [&] { return p.sessionTransport().getCountInBeats(); }, 5, 5 },
        { "count-in -1", [&] (int v) { p.sessionTransport().setCountInBeats (v); }, [&] { return p.sessionTransport().getCountInBeats(); }, -1, 0 },
        { "count-in 99", [&] (int v) { p.sessionTransport().setCountInBeats (v); }, [&] { return p.sessionTransport().getCountInBeats(); }, 99, 32 },
        { "record 1000", [&] (int v) { p.sessionTransport().setRecordBars (v); }, [&] { return p.sessionTransport().getRecordBars(); }, 1000, 512 },
        { "record 0", [&] (int v) { p.sessionTransport().setRecordBars (v); }, [&] { return p.sessionTransport().getRecordBars(); }, 0, 1 },
        { "remote off", [&] (int v) { p.sessionTransport().setRemoteDuringRecord (v != 0); }, [&] { return (int) p.sessionTransport().isRemoteDuringRecord(); }, 0, 0 },
        { "remote on", [&] (int v) { p.sessionTransport().setRemoteDuringRecord (v != 0); }, [&] { return (int) p.sessionTransport().isRemoteDuringRecord(); }, 1, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int before = c.get();
        int count = broadcasts();
        c.set (c.input);
        EXPECT_EQ (c.get(), c.expected);
        // A broadcast is expected only when the clamped value differs from the value before. For
        // example, beats 0 becomes 1 against a default of 8, so exactly one broadcast is sent.
        EXPECT_EQ (broadcasts(), count + (before != c.expected ? 1 : 0));

        count = broadcasts();
        c.set (c.input); // unchanged
        EXPECT_EQ (broadcasts(), count);

        // A received state changes the value without an echo.
        p.sessionTransport().setApplyingRemoteState (true);
        c.set (before);
        EXPECT_EQ (c.get(), before);
        c.set (c.input);
        // The remote-applying flag is cleared here, so the next case counts broadcasts normally.
        p.sessionTransport().setApplyingRemoteState (false);
        EXPECT_EQ (broadcasts(), count);
    }
    // Record bars carry the cycle length along.
    p.sessionTransport().setRecordBars (12);
    EXPECT_EQ (p.cyclicEngine().getCycleBars(), 12);
}

TEST_F (TransportProcessor, TempoIsSnappedAndBroadcastOnChange)
{
    // Four beats per bar fix the metre that the snapped values below depend on.
    p.sessionTransport().setBeatsPerBar (4);
    struct Case { double requested, expected; bool snapped; bool changes; };
    // With four beats, 126 snaps to 12000/95 (about 126.32) and is flagged as snapped. 126.1 lands
    // on the same value, so it sends no broadcast and leaves tempoChanged false. 125 and 120 are
    // kept as given, 500 is clamped to 300 without the snapped flag, and NaN leaves 300 and sends
    // nothing.
    const Case cases[] = {
        { 126.0, 12000.0 / 95.0, true, true },
        { 126.1, 12000.0 / 95.0, true, false }, // same snapped tempo: no broadcast
        { 125.0, 125.0, false, true },
        { 120.0, 120.0, false, true },
        { 500.0, 300.0, false, true },
        { std::nan (""), 300.0, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        const int count = broadcasts();
        // tempoChanged is cleared before each setter, so reading it afterwards shows whether this
        // call alone set it.
        const bool changedFlagBefore = p.sessionTransport().settings().tempoChanged.exchange (false);
        juce::ignoreUnused (changedFlagBefore);
        p.sessionTransport().setTempo (c.requested);
        // EXPECT_NEAR is used because snapped tempos are fractions.
        EXPECT_NEAR (p.sessionTransport().getTempo(), c.expected, 1e-9);
        EXPECT_EQ (p.sessionTransport().isTempoSnapped(), c.snapped);
        EXPECT_EQ (broadcasts(), count + (c.changes ? 1 : 0));
        EXPECT_EQ (p.sessionTransport().settings().tempoChanged.load(), c.changes);
    }
    // A new metre does not re-snap; the next tempo does.
    p.sessionTransport().setBeatsPerBar (3);
    EXPECT_EQ (p.sessionTransport().getTempo(), 300.0);
    p.sessionTransport().setTempo (126.0);
    // With three beats per bar, the same 126 snaps to 9000/71 (about 126.76).
    EXPECT_NEAR (p.sessionTransport().getTempo(), 9000.0 / 71.0, 1e-9);
}

TEST_F (TransportProcessor, ClickAndPeerGains)
{
    const int count = broadcasts();
    // Click volume is clamped to 0 to 2, and the feedback getter reports the clamped value.
    p.sessionTransport().setClickVolume (5.0f);
    EXPECT_EQ (p.sessionTransport().getClickVolume(), 2.0f);
    EXPECT_EQ (p.sessionTransport().getClickVolumeForFeedback(), 2.0f);
    p.sessionTransport().setClickVolume (2.0f + 1e-7f); // below the change threshold
    // NaN is ignored, so the volume stays at 2.
    p.sessionTransport().setClickVolume (std::nanf (""));
    EXPECT_EQ (p.sessionTransport().getClickVolume(), 2.0f);
    p.sessionTransport().setClickVolume (-1.0f);
    EXPECT_EQ (p.sessionTransport().getClickVolume(), 0.0f);
    p.sessionTransport().setClickEnabled (false);
    EXPECT_FALSE (p.sessionTransport().isClickEnabled());
    EXPECT_EQ (broadcasts(), count); // click settings are not shared

    // Peer gains are clamped to 0 to 2 for each sender id, and an id never set reads as 1.
    p.setPeerGain (77, 5.0f);
    EXPECT_EQ (p.getPeerGain (77), 2.0f);
    p.setPeerGain (77, -2.0f);
    EXPECT_EQ (p.getPeerGain (77), 0.0f);
    EXPECT_EQ (p.getPeerGain (78), 1.0f);
    EXPECT_EQ (broadcasts(), count);
}

TEST_F (TransportProcessor, FourTapsSetTheTempoAndStartTheRoomAfterABeat)
{
    double now = 100.0;
    p.tapTempoControl().setTapClockForTesting ([&] { return now; });
    p.sessionTransport().setBeatsPerBar (4);
    // At 48 kHz with 480-sample blocks, one beat at 120 BPM is 24000 samples, or 50 blocks.
    harness.prepare (48000.0, 480);

    // Three taps 0.5 s apart are not enough to arm the count-down.
    for (int i = 0; i < 3; ++i)
    {
        p.tapTempoControl().tapTempo();
        now += 0.5;
        EXPECT_EQ (p.takeCycle().getTapCountdown(), 0) << "no count-down before the fourth tap";
    }
    p.sessionTransport().setTempo (100.0); // moved away so the taps have something to change
    // handleTapTempo counts as the fourth tap, 0.5 s after the third. That spacing gives 120 BPM
    // and arms a count-down of one beat.
    p.tapTempoControl().handleTapTempo();
    EXPECT_EQ (p.sessionTransport().getTempo(), 120.0);
    EXPECT_FALSE (p.sessionTransport().isTempoSnapped());
    EXPECT_EQ (p.tapTempoControl().getTapCount(), 4);
    EXPECT_EQ (p.takeCycle().getTapCountdown(), 24000); // one beat at 120 BPM

    // The count-down runs out after one beat of audio.
    harness.runSilence (23520, 480);
    EXPECT_EQ (p.takeCycle().getTapCountdown(), 480);
    harness.runSilence (480, 480);
    EXPECT_EQ (p.takeCycle().getTapCountdown(), 0);
    // One start, sent from the message thread.
    EXPECT_EQ (p.tapTempoControl().getTapStartCount(), 0);
    EXPECT_TRUE (korvalune::test::pumpUntil ([&] { return p.tapTempoControl().getTapStartCount() == 1; }, 2000));
    // Further audio after the start must not trigger a second one.
    harness.runSilence (4800, 480);
    korvalune::test::pumpMessages (20);
    EXPECT_EQ (p.tapTempoControl().getTapStartCount(), 1);

    // A tap more than 2 s later starts over.
    now += 3.0;
    p.tapTempoControl().tapTempo();
    // The lone tap after a 3 s gap resets the count to 1 and leaves the tempo unchanged.
    EXPECT_EQ (p.tapTempoControl().getTapCount(), 1);
    EXPECT_EQ (p.sessionTransport().getTempo(), 120.0);
}

TEST_F (TransportProcessor, TapsWhileRunningDoNotArmTheCountDown)
{
    double now = 10.0;
    p.tapTempoControl().setTapClockForTesting ([&] { return now; });
    harness.prepare (48000.0, 512);
    // The transport is started and runs for two blocks before any taps.
    p.takeCycle().requestStart();
    harness.runSilence (1024, 512);
    ASSERT_TRUE (p.isRunning());
    // Four taps 0.4 s apart set 150 BPM.
    for (int i = 0; i < 4; ++i, now += 0.4)
        p.tapTempoControl().tapTempo();
    EXPECT_EQ (p.sessionTransport().getTempo(), 150.0);
    // Because the transport is already running, no count-down is armed, and a full second of audio
    // produces no start.
    EXPECT_EQ (p.takeCycle().getTapCountdown(), 0);
    harness.runSilence (48000, 512);
    korvalune::test::pumpMessages (20);
    EXPECT_EQ (p.tapTempoControl().getTapStartCount(), 0);
}
