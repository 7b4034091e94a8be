// Latency calibration, the sync offsets, the tap check and the output delay: the signal functions on
// tables of cases, the processor driven through a loopback that returns every output sample as input
// a set time later.
#include "support/ProcessorHarness.h"
#include "support/WaitFor.h"
#include "support/CalibrationLoopback.h"
#include "support/HeapCalls.h"
#include "engine/CalibrationSignal.h"
#include "engine/LatencyCalibration.h"
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace korvalune;
using korvalune::test::ProcessorHarness;
using korvalune::test::Loopback;

namespace
{
// Builds the ping for one variant and a capture of captureLength samples; the start comes back
// through the reference, and the sample count must equal the length makeCalibrationPing reports.
std::vector<float> pingOf (double rate, int captureLength, int variant, int& start)
{
    int length = 0;
    std::vector<float> samples;
    makeCalibrationPing (rate, captureLength, variant, start, length, samples);
    EXPECT_EQ ((int) samples.size(), length);
    return samples;
}

// A second of capture holding `ping` scaled by `gain` at `at`.
std::vector<float> captureWith (const std::vector<float>& ping, int at, float gain, int length = 48000)
{
    std::vector<float> capture ((size_t) length, 0.0f);
    // Samples that would fall past the end of the capture are cut off, so a ping placed near the
    // end is only partly written.
    for (size_t k = 0; k < ping.size() && at + (int) k < length; ++k)
        capture[(size_t) at + k] = ping[k] * gain;
    return capture;
}

} // namespace

// ---- signal functions ----

TEST (CalibrationSignal, PingLengthStartAndSignPerVariant)
{
    struct Size { double rate; int length; int variant0Start; };
    // Each rate gives a ping of a hundredth of a second and a variant-0 start of 0.06 s, e.g.
    // 48000 gives 480 and 2880; rates 1000 and 0 give 80 and 480, the figures 8000 would give.
    for (const Size c : { Size { 48000.0, 480, 2880 }, Size { 44100.0, 441, 2646 }, Size { 96000.0, 960, 5760 },
                          Size { 1000.0, 80, 480 }, Size { 0.0, 80, 480 } })
    {
        SCOPED_TRACE (c.rate);
        int start = 0;
        // Captures of at least 8000 samples leave room for each start plus its ping, so no start
        // is pulled in here as it is in the 3000-sample case below.
        const auto ping = pingOf (c.rate, (int) std::max (8000.0, c.rate), 0, start);
        EXPECT_EQ ((int) ping.size(), c.length);
        EXPECT_EQ (start, c.variant0Start);
    }

    // from Hz, to Hz, start s, sign
    struct Variant { double from, to, start; int sign; };
    const Variant table[8] = { { 900, 1800, 0.06, 1 },  { 1020, 2250, 0.09, -1 }, { 1140, 2700, 0.12, 1 },
                               { 1260, 2380, 0.15, -1 }, { 1380, 2830, 0.08, 1 }, { 900, 1910, 0.14, -1 },
                               { 1020, 2360, 0.11, 1 }, { 1140, 2040, 0.17, -1 } };
    // Sixteen variants check that numbering wraps every eight: variant 11 must behave as variant
    // 3, whose start of 0.15 s is 7200 samples at 48 kHz.
    for (int k = 0; k < 16; ++k)
    {
        SCOPED_TRACE (k);
        const auto& v = table[k % 8];
        int start = 0;
        const auto ping = pingOf (48000.0, 48000, k, start);
        ASSERT_EQ (ping.size(), 480u);
        EXPECT_EQ (start, (int) std::llround (48000.0 * v.start));
        float peak = 0.0f;
        // For variant 0 the expected count is (900 + 1800) × 0.01 = 27, within two.
        int crossings = 0;
        for (size_t i = 0; i < ping.size(); ++i)
        {
            peak = std::max (peak, std::abs (ping[i]));
            // A crossing counts when the sign differs from the previous sample's, unless the new
            // sample is exactly zero.
            if (i > 0 && (ping[i - 1] < 0.0f) != (ping[i] < 0.0f) && ping[i] != 0.0f)
                ++crossings;
        }
        EXPECT_LE (peak, 0.68f);
        EXPECT_GT (peak, 0.6f);
        // A linear sweep crosses zero about twice per cycle of its mean frequency over the 10 ms.
        EXPECT_NEAR (crossings, (v.from + v.to) * 0.01, 2.0);
        // Sample 1 carries the start phase 0.15 pi h (plus a tiny step): its sign shows the variant's sign.
        const double startPhase = 0.15 * juce::MathConstants<double>::pi * (k % 8) + 0.2;
        // For k = 0 the phase is 0.2, whose sine is positive, so ping[1] must be positive because
        // variant 0's sign is 1.
        EXPECT_EQ (ping[1] > 0.0f ? 1 : -1, v.sign * (std::sin (startPhase) > 0.0 ? 1 : -1));
    }

    // A short capture pulls the start in so the whole ping fits.
    int start = 0;
    pingOf (48000.0, 3000, 3, start);
    // Variant 3 would start at 7200, past a 3000-sample capture, so the start becomes 3000 - 480 -
    // 1 = 2519 and the ping ends one sample before the capture does.
    EXPECT_EQ (start, 3000 - 480 - 1);
}

TEST (CalibrationSignal, DetectorFindsThePingOrReportsNone)
{
    int ps = 0;
    // Variant 0 at 48 kHz: ps comes back as 2880 and the ping is 480 samples.
    const auto ping = pingOf (48000.0, 48000, 0, ps);
    double energy = 0.0;
    for (float s : ping)
        energy += (double) s * s;

    struct Case { const char* what; int delaySamples; float gain; int expected; };
    // The ping is written at ps + delaySamples and the detector returns the lag in whole ms or -1:
    // 624 samples is 13 ms, and the last-lag case's 44639 samples are 929.98 ms, reported as 930,
    // so the lag is rounded, not cut.
    const Case cases[] = {
        { "10 ms", 480, 1.0f, 10 },
        { "13 ms, quiet", 624, 0.1f, 13 },
        { "the last lag the capture holds", 48000 - 480 - 1 - 2880, 0.5f, 930 },
        { "a delay under half the ping", 20, 1.0f, -1 },
        { "just under 3 % of the ping energy", 480, 0.0299f, -1 },
        { "just over 3 % of the ping energy", 480, 0.0301f, 10 },
        { "silence", 480, 0.0f, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto capture = captureWith (ping, ps + c.delaySamples, c.gain);
        EXPECT_EQ (findCalibrationPing (capture.data(), (int) capture.size(), ping.data(), (int) ping.size(), ps, 48000.0),
                   c.expected);
    }
    // Inverted input (a polarity-swapping cable) is found as well.
    const auto inverted = captureWith (ping, ps + 480, -1.0f);
    EXPECT_EQ (findCalibrationPing (inverted.data(), 48000, ping.data(), (int) ping.size(), ps, 48000.0), 10);

    // Unusable arguments.
    const auto capture = captureWith (ping, ps + 480, 1.0f);
    // A zero sample rate, an empty capture, a capture no longer than the ping and a ping with no
    // energy each give -1 rather than a lag.
    EXPECT_EQ (findCalibrationPing (capture.data(), 48000, ping.data(), (int) ping.size(), ps, 0.0), -1);
    EXPECT_EQ (findCalibrationPing (capture.data(), 0, ping.data(), (int) ping.size(), ps, 48000.0), -1);
    EXPECT_EQ (findCalibrationPing (capture.data(), 480, ping.data(), 480, 0, 48000.0), -1); // ping not shorter
    const std::vector<float> silentPing (480, 0.0f);
    EXPECT_EQ (findCalibrationPing (capture.data(), 48000, silentPing.data(), 480, ps, 48000.0), -1);
    (void) energy;
}

TEST (CalibrationSignal, MedianDropsWarmUpAndOutliers)
{
    struct Case { std::vector<int> results; int expected; };
    // -1 marks a pass that found nothing. In the first case both 55 and 90 must go: keeping either
    // one would move the upper middle of the sorted values to 42. That leaves 40, 41, 41, 42, 43
    // with median 41. With an even count the upper middle is taken, as the 30-and-10 case gives
    // 30.
    const Case cases[] = {
        { { 55, 40, 41, 42, 43, 90, -1, 41 }, 41 },
        { { -1, -1, -1, -1, -1, -1, -1, -1 }, -1 },
        { {}, -1 },
        { { 10, 10, 10, 10, 10, 10, 10, 10 }, 10 },
        { { 7, -1, -1, -1, -1, -1, -1, -1 }, 7 },      // one found: nothing to drop
        { { 30, 10, -1, -1, -1, -1, -1, -1 }, 30 },    // two found: nothing dropped, the upper one
        { { -1, 10, 11, 500, -1, -1, -1, -1 }, 11 },   // pass 1 not found: nothing dropped, 500 too far
        { { 10, 300, 310, 320, -1, -1, -1, -1 }, 310 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (medianCalibrationMs (c.results.data(), (int) c.results.size()), c.expected);
}

TEST (CalibrationSignal, StatusAndTapCheckTexts)
{
    struct Case { CalibrationStatus s; const char* text; };
    // The texts show the fields' order: state, passes, current pass, progress in thousandths,
    // result ms and valid passes. 312 shows as 31% and 5 as 1%, so progress is rounded to the
    // nearest percent. A pass or progress past the end is shown as 8/8 and 100%, and an unknown
    // state reads as Idle.
    const Case cases[] = {
        { { 0, 8, 1, 0, -1, 0 }, "Idle" },
        { { 1, 8, 1, 0, -1, 0 }, "Calibrating 1/8... 0%" },
        { { 1, 8, 3, 312, -1, 2 }, "Calibrating 3/8... 31%" },
        { { 1, 8, 9, 1005, -1, 0 }, "Calibrating 8/8... 100%" },
        { { 1, 1, 0, 5, -1, 0 }, "Calibrating 1/1... 1%" },
        { { 2, 8, 8, 1000, 10, 8 }, "Calibrated: 10 ms (8/8)" },
        { { 2, 8, 8, 1000, -1, 0 }, "Calibrated" },
        { { 3, 8, 8, 1000, -1, 0 }, "Calibration failed (0/8 valid)" },
        { { 7, 8, 8, 1000, -1, 0 }, "Idle" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (calibrationStatusText (c.s), juce::String (c.text));

    // The delay shown is two beats at 120 bpm, 1000 ms, less the offset; an offset over 1000 is
    // shown as 1000 with a delay of 0.
    EXPECT_EQ (tapCheckText (false, 300), "Tap Check: off");
    EXPECT_EQ (tapCheckText (true, 0), "Tap Check: 1000 ms delay (2 beats @120, offset 0 ms)");
    EXPECT_EQ (tapCheckText (true, 250), "Tap Check: 750 ms delay (2 beats @120, offset 250 ms)");
    EXPECT_EQ (tapCheckText (true, 1000), "Tap Check: 0 ms delay (2 beats @120, offset 1000 ms)");
    EXPECT_EQ (tapCheckText (true, 5000), "Tap Check: 0 ms delay (2 beats @120, offset 1000 ms)");
}

// ---- values ----

TEST (SyncOffsets, SettersClampSaveOnChangeAndReachTheFile)
{
    ProcessorHarness h;
    auto& p = h.processor();
    auto& c = p.latencyCalibration();
    // Pointers to members let one table drive the three setter and getter pairs; value is what is
    // set and stored is what the clamp must leave.
    struct Case { void (LatencyCalibration::*set) (int); int (LatencyCalibration::*get)() const noexcept; int value;
                  int stored; const char* key; };
    // The clamps seen here: loop offset 0 to 1000 ms, display delay down to -2000 ms, output delay
    // 0 to 2000 ms.
    const Case cases[] = {
        { &LatencyCalibration::setLoopSyncOffsetMs, &LatencyCalibration::getLoopSyncOffsetMs, 250, 250, "loopSyncOffsetMs" },
        { &LatencyCalibration::setLoopSyncOffsetMs, &LatencyCalibration::getLoopSyncOffsetMs, 4000, 1000, "loopSyncOffsetMs" },
        { &LatencyCalibration::setLoopSyncOffsetMs, &LatencyCalibration::getLoopSyncOffsetMs, -3, 0, "loopSyncOffsetMs" },
        { &LatencyCalibration::setDisplaySyncDelayMs, &LatencyCalibration::getDisplaySyncDelayMs, -2500, -2000, "displaySyncDelayMs" },
        { &LatencyCalibration::setDisplaySyncDelayMs, &LatencyCalibration::getDisplaySyncDelayMs, 120, 120, "displaySyncDelayMs" },
        { &LatencyCalibration::setOutputSyncDelayMs, &LatencyCalibration::getOutputSyncDelayMs, 2001, 2000, "outputSyncDelayMs" },
        { &LatencyCalibration::setOutputSyncDelayMs, &LatencyCalibration::getOutputSyncDelayMs, -1, 0, "outputSyncDelayMs" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.key);
        // Each case's value differs from the one stored before it, so its first set must save
        // exactly once, and setting the stored value again must not save.
        const int saves = p.settingsStore().getSettingsSaveCount();
        (c.*k.set) (k.value);
        EXPECT_EQ ((c.*k.get)(), k.stored);
        EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
        (c.*k.set) (k.stored); // unchanged: no save
        EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
        // The saved settings are read back as JSON; -99999 is the fallback when the key is absent,
        // so a missing key fails the check.
        const auto json = juce::JSON::parse (p.settingsStore().getSettingsPath());
        EXPECT_EQ ((int) json.getProperty (k.key, -99999), k.stored);
    }
    // The last display case left the delay at 120 ms.
    EXPECT_EQ (p.latencyCalibration().getDisplaySyncDelayMs(), 120.0); // the display position reads the live value
}

// ---- calibration through a loopback ----

TEST (LatencyCalibrationRun, LoopbackOfTenMsIsMeasuredAndTakenOnce)
{
    // Each output sample comes back as input 480 samples later, 10 ms at 48 kHz.
    Loopback loop (480);
    auto& c = loop.calibration();
    EXPECT_EQ (c.getLatencyCalibrationStatusText(), "Idle");
    int ms = -5;
    EXPECT_FALSE (c.takeLatencyCalibrationResult (ms));

    c.startLatencyCalibration (48000.0);
    EXPECT_TRUE (c.isLatencyCalibrationRunning());
    EXPECT_EQ (c.getLatencyCalibrationStatusText(), "Calibrating 1/8... 0%");
    loop.run (48);
    EXPECT_EQ (c.getLatencyCalibrationStatusText(), "Calibrating 1/8... 6%");

    // Runs blocks until the run ends; all eight passes find the ping, giving 10 ms with 8 of 8
    // valid.
    ASSERT_TRUE (loop.runUntilCalibrated());
    EXPECT_EQ (c.getLatencyCalibrationStatusText(), "Calibrated: 10 ms (8/8)");
    EXPECT_EQ (c.getFinishedDetectionCount(), 8);
    ASSERT_TRUE (c.takeLatencyCalibrationResult (ms));
    EXPECT_EQ (ms, 10);
    EXPECT_FALSE (c.takeLatencyCalibrationResult (ms)); // taken once
    EXPECT_EQ (c.getLoopSyncOffsetMs(), 0); // the Sync tab applies it, not the engine
}

TEST (LatencyCalibrationRun, SilenceFailsAndDeliversNothing)
{
    Loopback loop (480);
    // With looped false nothing comes back, so every pass finds nothing and the run ends failed,
    // with no result to take.
    loop.looped = false;
    auto& c = loop.calibration();
    c.startLatencyCalibration (48000.0);
    ASSERT_TRUE (loop.runUntilCalibrated());
    EXPECT_EQ (c.getLatencyCalibrationStatusText(), "Calibration failed (0/8 valid)");
    int ms = 0;
    EXPECT_FALSE (c.takeLatencyCalibrationResult (ms));

    // A new start from a failed calibration begins again.
    loop.looped = true;
    // A start after a failure resets the status to pass 1 at 0%.
    c.startLatencyCalibration (48000.0);
    EXPECT_EQ (c.getLatencyCalibrationStatusText(), "Calibrating 1/8... 0%");
    ASSERT_TRUE (loop.runUntilCalibrated());
    EXPECT_TRUE (c.takeLatencyCalibrationResult (ms));
    EXPECT_EQ (ms, 10);
}

// Starts from the message thread while the audio thread runs blocks: a start while running does
// nothing, and one after the end begins again; the sanitizers watch the hand-over.
TEST (LatencyCalibrationRun, StartsWhileTheAudioThreadRuns)
{
    Loopback loop (480, 256);
    auto& c = loop.calibration();
    std::atomic<bool> stop { false };
    // The audio thread runs one block at a time until stop is set, while this thread starts runs
    // and reads the status.
    std::thread audio ([&] {
        while (! stop.load())
            loop.run (1);
    });
    int delivered = 0;
    for (int round = 0; round < 2; ++round)
    {
        c.startLatencyCalibration (48000.0);
        for (int i = 0; i < 200 && c.isLatencyCalibrationRunning(); ++i)
        {
            c.startLatencyCalibration (48000.0); // ignored while running
            (void) c.getLatencyCalibrationStatusText();
        }
        // The 200 repeated starts stop early once the run ends; either way the test waits for the
        // end before taking the result.
        ASSERT_TRUE (test::waitFor ([&] { return ! c.isLatencyCalibrationRunning(); }, 60000));
        int ms = 0;
        if (c.takeLatencyCalibrationResult (ms))
        {
            EXPECT_EQ (ms, 10);
            ++delivered;
        }
    }
    stop.store (true);
    audio.join();
    // Both rounds must deliver 10 ms, and the finished detections add up across the two rounds to
    // 16, eight per round.
    EXPECT_EQ (delivered, 2);
    EXPECT_EQ (c.getFinishedDetectionCount(), 16);
}

// ---- the loop sync offset in recording ----

TEST (SyncOffsets, RecordOffsetNeedsAStripSendingToTheLoop)
{
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    auto& p = h.processor();
    h.prepare();
    // 1000 ms of loop offset is the 48000 samples expected below, at the harness's 48 kHz.
    p.latencyCalibration().setLoopSyncOffsetMs (1000);
    struct Case { bool sendLoop; bool liveWhilePlaying; int64_t offset; };
    // The offset applies only when a strip sends to the loop and is not live while playing; if
    // either condition fails, the offset is 0.
    for (const Case c : { Case { true, false, 48000 }, Case { false, false, 0 }, Case { true, true, 0 } })
    {
        // All three strips are cleared first, so strip 1 alone decides each case.
        for (unsigned s = 0; s < 3; ++s)
        {
            p.mixerStripBank().setStripLiveWhilePlaying (s, false);
            p.mixerStripBank().setStripSendLoop (s, false);
        }
        p.mixerStripBank().setStripSendLoop (1, c.sendLoop);
        p.mixerStripBank().setStripLiveWhilePlaying (1, c.liveWhilePlaying);
        EXPECT_EQ (p.loopRecordOffsetSamples(), c.offset) << c.sendLoop << c.liveWhilePlaying;
    }
}

TEST (SyncOffsets, OffsetShiftsAnInputImpulseInTheLoop)
{
    for (const int offsetMs : { 1000, 0 })
    {
        SCOPED_TRACE (offsetMs);
        ProcessorHarness h ({ "--skip-identity", "--no-leds" });
        auto& p = h.processor();
        auto& s = p.sessionTransport().settings();
        // 120 bpm, four beats and one bar make a 2 s take, 96000 samples at 48 kHz.
        s.tempo = 120.0;
        s.beatsPerBar = 4;
        s.recordBars = 1;
        s.countInBeats = 0;
        s.playLoops = 1;
        s.clickEnabled = false;
        p.mixerStripBank().setStripInputEnabled (0, false);
        h.prepare (48000.0, 512);
        p.latencyCalibration().setLoopSyncOffsetMs (offsetMs);
        p.takeCycle().requestStart();

        // With 1000 ms of offset the impulse at 60000 should land at 60000 - 48000 = 12000; with
        // none it stays at 60000.
        constexpr int64_t loopLength = 96000, impulseAt = 60000;
        int64_t takeStart = -1, n = 0;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Runs until recording has begun and a loop length, 48000 more samples and two blocks have
        // passed, after which the take must be in playback.
        while (takeStart < 0 || n < takeStart + loopLength + 48000 + 1024)
        {
            buffer.clear();
            // The impulse is placed by its distance from takeStart, so it goes in only once
            // recording has begun.
            for (int i = 0; i < 512 && takeStart >= 0; ++i)
                if (n + i - takeStart == impulseAt)
                    buffer.setSample (0, i, 0.5f);
            h.processBlock (buffer, midi);
            if (takeStart < 0 && p.takeCycle().getMode() == LooperMode::Record)
                takeStart = n; // recording starts at the start of the block that ends in Record
            n += 512;
        }
        ASSERT_EQ (p.takeCycle().getMode(), LooperMode::Playback);
        const auto& loop = p.takeCycle().getLoopLeft();
        ASSERT_EQ ((int64_t) loop.size(), loopLength);
        std::vector<int64_t> hits;
        for (size_t i = 0; i < loop.size(); ++i)
            if (loop[i] != 0.0f)
                hits.push_back ((int64_t) i);
        // The left loop channel must hold exactly one nonzero sample; its index shows the shift.
        ASSERT_EQ (hits.size(), 1u);
        EXPECT_EQ (hits[0], impulseAt - offsetMs * 48);
    }
}

// ---- tap check ----

TEST (TapCheck, InputReturnsTwoBeatsMinusTheOffsetLaterAndIsNeverSaved)
{
    for (const int offsetMs : { 0, 250, 1000 })
    {
        SCOPED_TRACE (offsetMs);
        ProcessorHarness h;
        auto& p = h.processor();
        p.sessionTransport().settings().clickEnabled = false;
        p.mixerStripBank().setStripInputEnabled (0, false);
        h.prepare (48000.0, 480);
        p.latencyCalibration().setLoopSyncOffsetMs (offsetMs);
        const int saves = p.settingsStore().getSettingsSaveCount();
        p.latencyCalibration().setTapCheckEnabled (true);
        // Turning the tap check on changes no saved settings, and its text reflects the current
        // offset.
        EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves);
        EXPECT_EQ (p.latencyCalibration().getTapCheckText(), tapCheckText (true, offsetMs));

        // The tap check starts with the next block; beeps sound at every beat (24000 samples) for 624.
        constexpr int impulseAt = 1000;
        // Two beats at 120 bpm are 48000 samples, less the offset: 48000, 36000 or 0, so the
        // impulse returns at 49000, 37000 or 1000.
        const int delay = 48000 - offsetMs * 48;
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        for (int n = 0; n < 60000; n += 480)
        {
            buffer.clear();
            if (impulseAt >= n && impulseAt < n + 480)
            {
                buffer.setSample (0, impulseAt - n, 0.5f);
                buffer.setSample (1, impulseAt - n, 0.5f);
            }
            h.processBlock (buffer, midi);
            for (int i = 0; i < 480; ++i)
                out.push_back (buffer.getSample (0, i));
        }
        // The first 624 samples of each 24000-sample beat hold beeps and are skipped; the returns
        // at 49000, 37000 and 1000 all fall outside them, e.g. 49000 mod 24000 is 1000.
        const auto isBeep = [] (int i) { return i % 24000 < 624; };
        for (int i = 0; i < (int) out.size(); ++i)
        {
            if (isBeep (i))
                continue;
            if (i == impulseAt + delay)
                EXPECT_FLOAT_EQ (out[(size_t) i], std::tanh (1.2f * 0.5f)) << i;
            else
                ASSERT_EQ (out[(size_t) i], 0.0f) << i;
        }
        EXPECT_NE (out[12], 0.0f); // the first beep

        p.latencyCalibration().setTapCheckEnabled (false);
        // Turning it off also leaves the save count unchanged.
        EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves);
        EXPECT_EQ (p.latencyCalibration().getTapCheckText(), "Tap Check: off");
        h.runSilence (4800, 480); // switched off: nothing of the ring or the beeps is heard
    }
}

// ---- output delay ----

TEST (OutputDelay, DelaysEverythingHeardByExactlyTheSetTime)
{
    struct Case { int ms; int block; int64_t delaySamples; };
    // Delays are ms × 48 at 48 kHz. Block lengths of 37 and 1 check that the delay holds when
    // blocks do not divide it, and the 2000 ms cases check the longest setting.
    for (const Case c : { Case { 0, 512, 0 }, Case { 1, 512, 48 }, Case { 10, 37, 480 }, Case { 2000, 512, 96000 },
                          Case { 2000, 1, 96000 } })
    {
        SCOPED_TRACE (c.ms);
        LatencyCalibration unit (nullptr);
        unit.prepare (48000.0, 512, 2);
        unit.setOutputSyncDelayMs (c.ms);
        constexpr int64_t impulseAt = 700;
        // Running on past the expected sample means an impulse arriving late shows up at a wrong
        // position rather than going missing.
        const int64_t total = impulseAt + c.delaySamples + 2 * c.block + 1;
        juce::AudioBuffer<float> buffer (2, c.block);
        std::vector<std::pair<int64_t, float>> heard;
        for (int64_t n = 0; n < total; n += c.block)
        {
            for (int i = 0; i < c.block; ++i)
            {
                buffer.setSample (0, i, n + i == impulseAt ? 0.5f : 0.0f);
                buffer.setSample (1, i, n + i == impulseAt ? -0.25f : 0.0f);
            }
            unit.applyOutputDelay (buffer, 48000.0);
            for (int i = 0; i < c.block; ++i)
                if (buffer.getSample (0, i) != 0.0f || buffer.getSample (1, i) != 0.0f)
                {
                    // Both channels must come through unchanged and on the same sample.
                    EXPECT_EQ (buffer.getSample (0, i), 0.5f);
                    EXPECT_EQ (buffer.getSample (1, i), -0.25f);
                    heard.push_back ({ n + i, buffer.getSample (0, i) });
                }
        }
        ASSERT_EQ (heard.size(), 1u);
        EXPECT_EQ (heard[0].first, impulseAt + c.delaySamples);
    }
}

// A device whose block lengths change from block to block: what is heard is the input d samples late,
// every sample of it, with no silence after a change of length, and the line neither allocates nor frees.
TEST (OutputDelay, VaryingBlockLengthsKeepTheDelayedAudio)
{
    namespace heap_calls = korvalune::test::heap_calls;
    ASSERT_TRUE (heap_calls::install()) << "the allocator hooks come with the sanitizer build";
    // Every input sample carries its own index (exact in float); the right channel the negative.
    auto valueAt = [] (int64_t n) { return (float) (n + 1) / 1048576.0f; };
    struct Case { const char* name; int ms; int64_t delaySamples; std::vector<int> blocks; };
    const Case cases[] = {
        { "short delay, lengths up and down", 10, 480, { 512, 37, 1, 256, 511, 64, 500, 3 } },
        { "delay shorter than a block", 1, 48, { 100, 512, 17, 512, 2 } },
        { "longest delay", 2000, 96000, { 512, 480, 441, 128, 512, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LatencyCalibration unit (nullptr);
        unit.prepare (48000.0, 512, 2);
        unit.setOutputSyncDelayMs (c.ms);
        juce::AudioBuffer<float> buffer (2, 512);
        int64_t n = 0, wrong = 0, firstWrong = -1;
        int heapCalls = 0;
        // Blocks cycle through the case's lengths until the delay plus four 512-sample blocks have
        // been heard.
        for (size_t b = 0; n < c.delaySamples + 4 * 512; ++b)
        {
            const int length = c.blocks[b % c.blocks.size()];
            // The last argument keeps the 512-sample storage for shorter lengths, and only
            // applyOutputDelay sits between begin and end, so only its heap calls are counted.
            buffer.setSize (2, length, false, false, true);
            for (int i = 0; i < length; ++i)
                buffer.setSample (0, i, valueAt (n + i)), buffer.setSample (1, i, -valueAt (n + i));
            heap_calls::begin();
            unit.applyOutputDelay (buffer, 48000.0);
            heapCalls += heap_calls::end();
            for (int i = 0; i < length; ++i, ++n)
            {
                // Output sample n must hold input n - delaySamples, or zero while the line is
                // still filling; only the index of the first mismatch is kept for the message.
                const float expected = n < c.delaySamples ? 0.0f : valueAt (n - c.delaySamples);
                if (buffer.getSample (0, i) != expected || buffer.getSample (1, i) != -expected)
                    if (wrong++ == 0)
                        firstWrong = n;
            }
        }
        EXPECT_EQ (wrong, 0) << "first at output sample " << firstWrong;
        EXPECT_EQ (heapCalls, 0);
    }
}

TEST (OutputDelay, AChangedDelayStartsFromSilence)
{
    LatencyCalibration unit (nullptr);
    unit.prepare (48000.0, 64, 2);
    juce::AudioBuffer<float> buffer (2, 64);
    // 1 ms is 48 samples; four blocks of ones fill the line, so the last output sample is 1.
    unit.setOutputSyncDelayMs (1);
    for (int b = 0; b < 4; ++b)
    {
        for (int i = 0; i < 64; ++i)
            buffer.setSample (0, i, 1.0f), buffer.setSample (1, i, 1.0f);
        unit.applyOutputDelay (buffer, 48000.0);
    }
    EXPECT_EQ (buffer.getSample (0, 63), 1.0f);
    // 2 ms: the first 96 samples after the change are silent, as a freshly made line would be.
    unit.setOutputSyncDelayMs (2);
    std::vector<float> out;
    for (int b = 0; b < 3; ++b)
    {
        for (int i = 0; i < 64; ++i)
            buffer.setSample (0, i, 1.0f), buffer.setSample (1, i, 1.0f);
        unit.applyOutputDelay (buffer, 48000.0);
        for (int i = 0; i < 64; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    for (int i = 0; i < (int) out.size(); ++i)
        EXPECT_EQ (out[(size_t) i], i < 96 ? 0.0f : 1.0f) << i;
}

TEST (OutputDelay, TheProcessorDelaysItsWholeOutput)
{
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    auto& p = h.processor();
    p.sessionTransport().settings().clickEnabled = false;
    h.prepare (48000.0, 256);
    // Strip 0's input is monitored, so the impulse at sample 100 reaches the output 480 samples
    // later, at 580.
    p.mixerStripBank().setStripInputEnabled (0, true);
    p.latencyCalibration().setOutputSyncDelayMs (10);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int n = 0; n < 1024; n += 256)
    {
        buffer.clear();
        if (n == 0)
            buffer.setSample (0, 100, 0.5f), buffer.setSample (1, 100, 0.5f);
        h.processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    // Every sample but 580 across the four 256-sample blocks must be zero, so no undelayed copy of
    // the input is heard.
    for (int i = 0; i < (int) out.size(); ++i)
        if (i != 580)
            ASSERT_EQ (out[(size_t) i], 0.0f) << i;
    EXPECT_NE (out[580], 0.0f); // the monitored input, 480 samples late
}
