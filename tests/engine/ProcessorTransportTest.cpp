#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>

using korvalune::test::ProcessorHarness;

namespace
{
struct TransportProcessor : testing::Test
{
    ProcessorHarness harness { { "--skip-identity", "--no-leds" } };
    RaduzOruvAdiduzProcessor& p = harness.processor();
    int broadcasts() const { return p.getSessionStateBroadcastCount(); }
};
} // namespace

TEST_F (TransportProcessor, Defaults)
{
    EXPECT_EQ (p.getTempo(), 120.0);
    EXPECT_EQ (p.getBeatsPerBar(), 8);
    EXPECT_EQ (p.getRecordBars(), 1);
    EXPECT_EQ (p.getPlayLoops(), 0);
    EXPECT_EQ (p.getCountInBeats(), 0);
    EXPECT_TRUE (p.isRemoteDuringRecord());
    EXPECT_TRUE (p.isClickEnabled());
    EXPECT_EQ (p.getClickVolume(), 1.0f);
    EXPECT_FALSE (p.isTempoSnapped());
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
    struct Case { const char* what; std::function<void (int)> set; std::function<int()> get; int input, expected; };
    const Case cases[] = {
        { "beats 0", [&] (int v) { p.setBeatsPerBar (v); }, [&] { return p.getBeatsPerBar(); }, 0, 1 },
        { "beats 20", [&] (int v) { p.setBeatsPerBar (v); }, [&] { return p.getBeatsPerBar(); }, 20, 16 },
        { "loops 9", [&] (int v) { p.setPlayLoops (v); }, [&] { return p.getPlayLoops(); }, 9, 8 },
        { "loops -3", [&] (int v) { p.setPlayLoops (v); }, [&] { return p.getPlayLoops(); }, -3, 0 },
        { "count-in 5", [&] (int v) { p.setCountInBeats (v); }, [&] { return p.getCountInBeats(); }, 5, 5 },
        { "count-in -1", [&] (int v) { p.setCountInBeats (v); }, [&] { return p.getCountInBeats(); }, -1, 0 },
        { "count-in 99", [&] (int v) { p.setCountInBeats (v); }, [&] { return p.getCountInBeats(); }, 99, 32 },
        { "record 1000", [&] (int v) { p.setRecordBars (v); }, [&] { return p.getRecordBars(); }, 1000, 512 },
        { "record 0", [&] (int v) { p.setRecordBars (v); }, [&] { return p.getRecordBars(); }, 0, 1 },
        { "remote off", [&] (int v) { p.setRemoteDuringRecord (v != 0); }, [&] { return (int) p.isRemoteDuringRecord(); }, 0, 0 },
        { "remote on", [&] (int v) { p.setRemoteDuringRecord (v != 0); }, [&] { return (int) p.isRemoteDuringRecord(); }, 1, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int before = c.get();
        int count = broadcasts();
        c.set (c.input);
        EXPECT_EQ (c.get(), c.expected);
        EXPECT_EQ (broadcasts(), count + (before != c.expected ? 1 : 0));

        count = broadcasts();
        c.set (c.input); // unchanged
        EXPECT_EQ (broadcasts(), count);

        // A received state changes the value without an echo.
        p.setApplyingRemoteState (true);
        c.set (before);
        EXPECT_EQ (c.get(), before);
        c.set (c.input);
        p.setApplyingRemoteState (false);
        EXPECT_EQ (broadcasts(), count);
    }
    // Record bars carry the cycle length along.
    p.setRecordBars (12);
    EXPECT_EQ (p.getCyclicEngine().getCycleBars(), 12);
}

TEST_F (TransportProcessor, TempoIsSnappedAndBroadcastOnChange)
{
    p.setBeatsPerBar (4);
    struct Case { double requested, expected; bool snapped; bool changes; };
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
        const bool changedFlagBefore = p.getTransportSettings().tempoChanged.exchange (false);
        juce::ignoreUnused (changedFlagBefore);
        p.setTempo (c.requested);
        EXPECT_NEAR (p.getTempo(), c.expected, 1e-9);
        EXPECT_EQ (p.isTempoSnapped(), c.snapped);
        EXPECT_EQ (broadcasts(), count + (c.changes ? 1 : 0));
        EXPECT_EQ (p.getTransportSettings().tempoChanged.load(), c.changes);
    }
    // A new metre does not re-snap; the next tempo does.
    p.setBeatsPerBar (3);
    EXPECT_EQ (p.getTempo(), 300.0);
    p.setTempo (126.0);
    EXPECT_NEAR (p.getTempo(), 9000.0 / 71.0, 1e-9);
}

TEST_F (TransportProcessor, ClickAndPeerGains)
{
    const int count = broadcasts();
    p.setClickVolume (5.0f);
    EXPECT_EQ (p.getClickVolume(), 2.0f);
    EXPECT_EQ (p.getClickVolumeForFeedback(), 2.0f);
    p.setClickVolume (2.0f + 1e-7f); // below the change threshold
    p.setClickVolume (std::nanf (""));
    EXPECT_EQ (p.getClickVolume(), 2.0f);
    p.setClickVolume (-1.0f);
    EXPECT_EQ (p.getClickVolume(), 0.0f);
    p.setClickEnabled (false);
    EXPECT_FALSE (p.isClickEnabled());
    EXPECT_EQ (broadcasts(), count); // click settings are not shared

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
    p.setTapClockForTesting ([&] { return now; });
    p.setBeatsPerBar (4);
    harness.prepare (48000.0, 480);

    for (int i = 0; i < 3; ++i)
    {
        p.tapTempo();
        now += 0.5;
        EXPECT_EQ (p.getTakeCycle().getTapCountdown(), 0) << "no count-down before the fourth tap";
    }
    p.setTempo (100.0); // moved away so the taps have something to change
    p.handleTapTempo();
    EXPECT_EQ (p.getTempo(), 120.0);
    EXPECT_FALSE (p.isTempoSnapped());
    EXPECT_EQ (p.getTapCount(), 4);
    EXPECT_EQ (p.getTakeCycle().getTapCountdown(), 24000); // one beat at 120 BPM

    // The count-down runs out after one beat of audio.
    harness.runSilence (23520, 480);
    EXPECT_EQ (p.getTakeCycle().getTapCountdown(), 480);
    harness.runSilence (480, 480);
    EXPECT_EQ (p.getTakeCycle().getTapCountdown(), 0);
    // One start, sent from the message thread.
    EXPECT_EQ (p.getTapStartCount(), 0);
    EXPECT_TRUE (korvalune::test::pumpUntil ([&] { return p.getTapStartCount() == 1; }, 2000));
    harness.runSilence (4800, 480);
    korvalune::test::pumpMessages (20);
    EXPECT_EQ (p.getTapStartCount(), 1);

    // A tap more than 2 s later starts over.
    now += 3.0;
    p.tapTempo();
    EXPECT_EQ (p.getTapCount(), 1);
    EXPECT_EQ (p.getTempo(), 120.0);
}

TEST_F (TransportProcessor, TapsWhileRunningDoNotArmTheCountDown)
{
    double now = 10.0;
    p.setTapClockForTesting ([&] { return now; });
    harness.prepare (48000.0, 512);
    p.getTakeCycle().requestStart();
    harness.runSilence (1024, 512);
    ASSERT_TRUE (p.isRunning());
    for (int i = 0; i < 4; ++i, now += 0.4)
        p.tapTempo();
    EXPECT_EQ (p.getTempo(), 150.0);
    EXPECT_EQ (p.getTakeCycle().getTapCountdown(), 0);
    harness.runSilence (48000, 512);
    korvalune::test::pumpMessages (20);
    EXPECT_EQ (p.getTapStartCount(), 0);
}
