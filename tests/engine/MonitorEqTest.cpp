// The monitor equaliser: the sweep grid, the filter design and the band placement on tables of cases;
// the processor's monitor mix through the filters, the measurement through a loopback that returns the
// output through a known resonance and delay, and the settings the values reach.
#include "support/ProcessorHarness.h"
#include "support/RoomLoopback.h"
#include "engine/MonitorEqDesign.h"
#include "engine/MonitorEqualiser.h"
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvalune;
using namespace korvalune::monitoreq;
using korvalune::test::ProcessorHarness;
using korvalune::test::RoomLoopback;

namespace
{
// Converts an amplitude ratio to decibels: a gain of 2 gives about 6.02 dB, and a gain of zero
// gives minus infinity.
double toDb (double gain) { return 20.0 * std::log10 (gain); }

// Checks the second-order stability triangle on the normalised denominator. Both poles lie inside
// the unit circle exactly when |a2| < 1 and |a1| < 1 + a2.
bool isStable (const juce::IIRCoefficients& c)
{
    // JUCE keeps the five normalised coefficients as b0, b1, b2, a1, a2, so indices 3 and 4 are
    // the feedback terms.
    const double a1 = c.coefficients[3], a2 = c.coefficients[4];
    return std::abs (a2) < 1.0 && std::abs (a1) < 1.0 + a2;
}

// True only if none of the five coefficients is infinite or NaN.
bool allFinite (const juce::IIRCoefficients& c)
{
    for (const float k : c.coefficients)
        if (! std::isfinite (k))
            return false;
    return true;
}

// Every analysis point sits at zero, the mean level, so a placement case overwrites only the
// points it lists.
Points flatLevels() { return {}; }

// Drives the processor with a sine on both inputs and measures the steady-state gain of the output.
struct ToneRig
{
    // Builds a processor at the given rate and block size with the click switched off, so a
    // measured output holds only the monitored input.
    explicit ToneRig (double rate, int blockSize = 512)
        : harness ({ "--skip-identity", "--no-leds" }, rate, blockSize), rate (rate), bs (blockSize)
    {
        proc().sessionTransport().setClickEnabled (false);
        harness.prepare();
    }
    RaduzOruvAdiduzProcessor& proc() { return harness.processor(); }
    MonitorEqualiser& eq() { return proc().monitorEq(); }

    // Output RMS over input RMS in dB for a tone at f, over whole periods after the filters settled.
    double gainDb (double f, double settleSeconds = 0.12)
    {
        // Measures at least four periods, otherwise about a tenth of a second of whole periods. At
        // 1000 Hz this is 100 periods; at 30 Hz, ceil (3) is raised to 4.
        const int periods = juce::jmax (4, (int) std::ceil (0.1 * f));
        // The measured window in samples: at 48 kHz, 100 periods of 1000 Hz are 4800 samples.
        const int measured = (int) std::llround (periods * rate / f);
        // Settling time plus the window, rounded up to whole blocks below. With the defaults at 48
        // kHz and 1000 Hz this is 5760 + 4800 = 10560 samples, or 21 blocks of 512.
        const int total = (int) std::llround (settleSeconds * rate) + measured;
        const int blocks = (total + bs - 1) / bs;
        // The window is the last measured samples of the final block, so rounding only lengthens
        // the settling part: here 21 * 512 - 4800 = 5952.
        const int from = blocks * bs - measured;
        double inPower = 0.0, outPower = 0.0;
        juce::AudioBuffer<float> buffer (2, bs);
        juce::MidiBuffer midi;
        int64_t n = 0;
        for (int b = 0; b < blocks; ++b)
        {
            // Keeps this block's input because processBlock writes the output into the same
            // buffer.
            std::vector<float> in ((size_t) bs);
            for (int i = 0; i < bs; ++i)
            {
                // The phase comes from the absolute sample index n, so the tone runs on without a
                // jump at block edges.
                in[(size_t) i] = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * f * (double) (n + i) / rate);
                buffer.setSample (0, i, in[(size_t) i]);
                buffer.setSample (1, i, in[(size_t) i]);
            }
            midi.clear();
            harness.processBlock (buffer, midi);
            // n advances per sample here, so the window test and the next block's phase use the
            // same index.
            for (int i = 0; i < bs; ++i, ++n)
                if (n >= from)
                {
                    inPower += (double) in[(size_t) i] * in[(size_t) i];
                    // Only the left output is compared, against the left input.
                    outPower += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
                }
        }
        // Input and output cover the same whole periods, so their RMS ratio is the steady-state
        // gain. Dividing by strip 0's monitor level leaves the gain of the EQ alone.
        return toDb (std::sqrt (outPower / inPower) / proc().mixerStripBank().getStripMonitorLevel (0));
    }

    // Runs blocks of a constant input on both channels and keeps a copy of the last block's output
    // in last.
    void runBlocks (int blocks, float input = 0.0f)
    {
        juce::AudioBuffer<float> buffer (2, bs);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), input, bs);
            midi.clear();
            harness.processBlock (buffer, midi);
            // Copied because buffer is local to this method.
            last.makeCopyOf (buffer);
        }
    }

    ProcessorHarness harness;
    double rate;
    int bs;
    juce::AudioBuffer<float> last;
};

// Writes one band's frequency, gain and Q, then its enabled flag. Each setter is a separate
// change, so this can save and publish several times.
void setBand (MonitorEqualiser& eq, int band, bool on, float hz, float db, float q)
{
    eq.setMonitorEqBandFrequency (band, hz);
    eq.setMonitorEqBandGain (band, db);
    eq.setMonitorEqBandQ (band, q);
    eq.setMonitorEqBandEnabled (band, on);
}
} // namespace

// ---- pure functions ----

TEST (MonitorEqDesign, SweepGridRunsInHalfSemitonesFromLowToHigh)
{
    // lo and hi are the requested range in Hz. first and last are where the grid must start and
    // end after clamping, with high <= low corrected to low + 1.
    struct Case { int lo, hi; float first, last; };
    const Case cases[] = {
        { 40, 18000, 40.0f, 18000.0f },
        { 100, 100, 100.0f, 101.0f },     // high <= low sweeps low..low + 1
        { 18000, 40, 18000.0f, 18001.0f },
        { 1, 99999, 10.0f, 20000.0f },    // outside the range: clamped first
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lo) + ".." + juce::String (c.hi));
        const auto f = sweepFrequencies (c.lo, c.hi);
        EXPECT_FLOAT_EQ (f.front(), c.first);
        EXPECT_FLOAT_EQ (f.back(), c.last);
        // The grid never falls from one point to the next.
        for (size_t i = 1; i < f.size(); ++i)
            EXPECT_GE (f[i], f[i - 1]);
        for (size_t i = 0; i + 1 < f.size(); ++i)
        {
            // Distance of each point from the first, in half-semitones (24 per octave). Every
            // point below the top must land on a whole number of them.
            const double halfSemitones = 24.0 * std::log2 ((double) f[i] / c.first);
            if (f[i] < c.last) // the clamp at the top may cut a step short
            {
                EXPECT_NEAR (halfSemitones, std::round (halfSemitones), 1.0e-3) << i;
            }
        }
    }
    // The default range spreads evenly: about 3.2 half-semitones between neighbours.
    const auto f = sweepFrequencies (40, 18000);
    // Point 24 lies 24 of 47 equal log steps along 40..18000 Hz: 24 * 24 / 47 * log2 (450) is
    // about 108 half-semitones, roughly 905 Hz. The tolerance of 0.5 allows for rounding each
    // point to the grid.
    EXPECT_NEAR (24.0 * std::log2 (f[24] / 40.0), 24.0 * 24.0 / 47.0 * std::log2 (450.0), 0.5);
}

TEST (MonitorEqDesign, PlacementCutsPeaksBoostsDipsAndSwitchesTheRestOff)
{
    const auto freqs = sweepFrequencies (40, 18000);
    // Every band starts on, at 250 Hz, +3 dB and Q 3, so an unplaced band shows whether its
    // frequency and Q were kept and its gain cleared.
    Bands start {};
    for (auto& b : start)
        b = { 250.0f, 3.0f, 3.0f, true };

    // points gives levels in dB above the mean at grid indices; cut and boost are the limits in
    // dB. expected lists, band by band, the grid index and the gain each placed band must get.
    struct Case { const char* name; std::vector<std::pair<int, float>> points; float strength; int cut, boost;
                  std::vector<std::pair<int, float>> expected; /* point, gain of bands 0.. in order */ };
    // Traced cases: +10 at strength 0.5 gives -5, and +30 is held at -12 by the cut limit. A -8
    // point between two -15 points is a maximum, and its +8 boost is held at 6. With five maxima
    // and four bands, the weakest (+1 at point 3) is left out.
    const Case cases[] = {
        { "strength 0.5 halves a +10 dB peak", { { 10, 10.0f } }, 0.5f, 12, 12, { { 10, -5.0f } } },
        { "a +30 dB peak stops at the cut limit", { { 20, 30.0f } }, 1.0f, 12, 12, { { 20, -12.0f } } },
        { "flat: every band off", {}, 1.0f, 12, 12, {} },
        { "a maximum below the mean boosts up to the limit", { { 19, -15.0f }, { 20, -8.0f }, { 21, -15.0f } }, 1.0f, 12, 6,
          { { 20, 6.0f } } },
        { "strongest first, the rest off", { { 5, 3.0f }, { 30, 9.0f } }, 1.0f, 12, 12, { { 30, -9.0f }, { 5, -3.0f } } },
        { "only four of five maxima", { { 3, 1.0f }, { 9, 5.0f }, { 15, 2.0f }, { 25, 4.0f }, { 35, 3.0f } }, 1.0f, 24, 24,
          { { 9, -5.0f }, { 25, -4.0f }, { 35, -3.0f }, { 15, -2.0f } } },
        { "end points are never maxima", { { 0, 9.0f }, { 47, 9.0f } }, 1.0f, 12, 12, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto levels = flatLevels();
        for (const auto& [i, l] : c.points)
            levels[(size_t) i] = l;
        // Bands come back ordered by the size of their correction, strongest first, each at the
        // frequency of its grid point.
        const auto bands = placeBands (levels, freqs, c.strength, c.cut, c.boost, start);
        for (size_t b = 0; b < bands.size(); ++b)
        {
            if (b < c.expected.size())
            {
                EXPECT_TRUE (bands[b].enabled) << b;
                EXPECT_FLOAT_EQ (bands[b].freq, freqs[(size_t) c.expected[b].first]) << b;
                EXPECT_FLOAT_EQ (bands[b].gain, c.expected[b].second) << b;
                // Every placed band gets Q 6, whatever Q it started with.
                EXPECT_FLOAT_EQ (bands[b].q, 6.0f) << b;
            }
            else
            {
                EXPECT_FALSE (bands[b].enabled) << b;
                EXPECT_EQ (bands[b].gain, 0.0f) << b;
                EXPECT_EQ (bands[b].freq, 250.0f) << b; // frequency and Q kept
                EXPECT_EQ (bands[b].q, 3.0f) << b;
            }
        }
    }
}

TEST (MonitorEqDesign, LevelsAreRelativeToTheirMeanAndSilenceIsFlat)
{
    // All sums and counts are zero, as when no analysis point received any input.
    std::array<double, pointCount> sums {};
    std::array<int, pointCount> counts {};
    auto levels = relativeLevels (sums, counts); // no input at all: all -100 dB, 0 after the mean
    for (const float l : levels)
        EXPECT_FLOAT_EQ (l, 0.0f);
    counts.fill (100);
    sums.fill (100.0 * 0.01); // power 0.01: -20 dB
    sums[7] = 100.0 * 1.0;    // 0 dB, 20 dB above the rest
    levels = relativeLevels (sums, counts);
    // Subtracting the mean moves every point alike, so the 20 dB step between point 7 and its
    // neighbour survives.
    EXPECT_NEAR (levels[7] - levels[8], 20.0, 1.0e-4);
    // The mean of 47 points at -20 dB and one at 0 dB is -20 + 20/48, so point 7 ends about 19.58
    // dB above it.
    EXPECT_NEAR (levels[7], 20.0 - 20.0 / 48.0, 1.0e-4);
}

TEST (MonitorEqDesign, FiltersStayFiniteAndStableForAnyStoredBand)
{
    // Stored values far outside normal ranges: -200 dB and 1e6 dB gains, Q from 0.001 to 1e6, and
    // frequencies above Nyquist (20000 Hz at 32 kHz, 1e9 Hz). Both the peaking design and the
    // analysis band-pass must still give finite, stable coefficients.
    struct Case { double rate; float hz, db, q; };
    const Case cases[] = {
        { 48000.0, 1000.0f, -200.0f, 4.0f }, { 48000.0, 1000.0f, 1.0e6f, 4.0f }, { 32000.0, 20000.0f, 12.0f, 4.0f },
        { 48000.0, 1.0e9f, 6.0f, 1.0e6f },   { 44100.0, 5.0f, -1.0e6f, 0.001f },  { 8000.0, 3999.0f, 24.0f, 24.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " " + juce::String (c.hz) + " Hz " + juce::String (c.db) + " dB");
        const auto peak = peakCoefficients (c.rate, c.hz, c.db, c.q);
        EXPECT_TRUE (allFinite (peak));
        EXPECT_TRUE (isStable (peak));
        const auto bandPass = analysisCoefficients (c.rate, c.hz);
        EXPECT_TRUE (allFinite (bandPass));
        EXPECT_TRUE (isStable (bandPass));
    }
    // Within range the design is the plain peaking filter: the gain at its centre is the band's gain.
    Bands bands {};
    // Only band 0 is on, so at 1000 Hz the whole curve is its +12 dB. Band 1 is off and must add
    // nothing.
    bands[0] = { 1000.0f, 12.0f, 4.0f, true };
    bands[1] = { 100.0f, -9.0f, 2.0f, false };
    EXPECT_NEAR (toDb (eqMagnitude (bands, 48000.0, 1000.0)), 12.0, 1.0e-3);
    // At 20 Hz, band 0 is far enough from its centre to leave under 0.05 dB.
    EXPECT_NEAR (toDb (eqMagnitude (bands, 48000.0, 20.0)), 0.0, 0.05);
    bands[0].enabled = false;
    // With no band on, the magnitude is exactly 1.0, not merely close to it.
    EXPECT_DOUBLE_EQ (eqMagnitude (bands, 48000.0, 1000.0), 1.0);
}

// ---- values on the processor ----

TEST (MonitorEqValues, SettersClampPublishAndSaveOnlyOnChange)
{
    ProcessorHarness h;
    h.prepare();
    auto& p = h.processor();
    auto& eq = p.monitorEq();

    // Each row sets one value and reads it back. It gives the value that must be stored after
    // clamping and whether the change bumps the published generation.
    struct Case { const char* name; std::function<void()> set; std::function<float()> get; float stored; bool publishes; };
    // Rows run in order on one processor, so repeated setters use different values: strength -0.5
    // clamps to 0 before 0.25 becomes a change, and band gain -30 clamps to -24 before 3.5. Only
    // the range and band rows publish.
    const Case cases[] = {
        { "enabled", [&] { eq.setMonitorEqEnabled (true); }, [&] { return (float) eq.isMonitorEqEnabled(); }, 1.0f, false },
        { "input channel", [&] { eq.setMonitorEqInputChannel (5); }, [&] { return (float) eq.getMonitorEqInputChannel(); }, 1.0f, false },
        { "range low", [&] { eq.setMonitorEqRangeLowHz (2); }, [&] { return (float) eq.getMonitorEqRangeLowHz(); }, 10.0f, true },
        { "range high", [&] { eq.setMonitorEqRangeHighHz (30000); }, [&] { return (float) eq.getMonitorEqRangeHighHz(); }, 20000.0f, true },
        { "max boost", [&] { eq.setMonitorEqMaxBoostDb (30); }, [&] { return (float) eq.getMonitorEqMaxBoostDb(); }, 24.0f, false },
        { "max cut", [&] { eq.setMonitorEqMaxCutDb (-2); }, [&] { return (float) eq.getMonitorEqMaxCutDb(); }, 0.0f, false },
        { "strength", [&] { eq.setMonitorEqStrength (-0.5f); }, [&] { return eq.getMonitorEqStrength(); }, 0.0f, false },
        { "strength", [&] { eq.setMonitorEqStrength (0.25f); }, [&] { return eq.getMonitorEqStrength(); }, 0.25f, false },
        { "band on", [&] { eq.setMonitorEqBandEnabled (2, true); }, [&] { return (float) eq.isMonitorEqBandEnabled (2); }, 1.0f, true },
        { "band frequency", [&] { eq.setMonitorEqBandFrequency (2, 5.0f); }, [&] { return eq.getMonitorEqBandFrequency (2); }, 20.0f, true },
        { "band gain", [&] { eq.setMonitorEqBandGain (2, -30.0f); }, [&] { return eq.getMonitorEqBandGain (2); }, -24.0f, true },
        { "band gain", [&] { eq.setMonitorEqBandGain (2, 3.5f); }, [&] { return eq.getMonitorEqBandGain (2); }, 3.5f, true },
        { "band Q", [&] { eq.setMonitorEqBandQ (2, 99.0f); }, [&] { return eq.getMonitorEqBandQ (2); }, 24.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Baselines are taken per row, since earlier rows have already saved and published.
        const int saves = p.settingsStore().getSettingsSaveCount();
        const auto generation = eq.getPublishedGeneration();
        c.set();
        EXPECT_EQ (c.get(), c.stored);
        // Every change saves exactly once, whether or not it publishes.
        EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
        EXPECT_EQ (eq.getPublishedGeneration(), generation + (c.publishes ? 1u : 0u));
        c.set(); // the same value again: neither saved nor published
        EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
        EXPECT_EQ (eq.getPublishedGeneration(), generation + (c.publishes ? 1u : 0u));
    }
    // Bands outside 0..3 read as off and ignore writes.
    const int saves = p.settingsStore().getSettingsSaveCount();
    // Bands 4 and -1 lie outside 0..3, so these writes neither save nor change anything.
    eq.setMonitorEqBandGain (4, 6.0f);
    eq.setMonitorEqBandEnabled (-1, true);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves);
    EXPECT_FALSE (eq.isMonitorEqBandEnabled (4));
    EXPECT_EQ (eq.getMonitorEqBandGain (-1), 0.0f);
    // Analysis points run from 0 to 47, so point 48 reads as 0 Hz.
    EXPECT_EQ (eq.getMonitorEqAnalysisFrequency (48), 0.0f);

    // The file holds what the getters show.
    const auto json = juce::JSON::parse (p.settingsStore().getSettingsPath());
    EXPECT_TRUE ((bool) json["monitorEqEnabled"]);
    EXPECT_EQ ((int) json["monitorEqRangeLowHz"], 10);
    EXPECT_EQ ((int) json["monitorEqMaxBoostDb"], 24);
    const auto band = json["monitorEqBands"][2];
    EXPECT_FLOAT_EQ ((float) band["gain"], 3.5f);
    EXPECT_FLOAT_EQ ((float) band["q"], 24.0f);
    EXPECT_TRUE ((bool) band["enabled"]);
}

TEST (MonitorEqValues, DefaultsAppearAtPrepareOnceAndLaterChangesSurviveARestart)
{
    ProcessorHarness h;
    auto& eq = h.processor().monitorEq();
    h.prepare();
    // After the first prepare, all four bands are off at 100 Hz, 0 dB and Q 4.
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_FALSE (eq.isMonitorEqBandEnabled (b));
        EXPECT_EQ (eq.getMonitorEqBandFrequency (b), 100.0f);
        EXPECT_EQ (eq.getMonitorEqBandGain (b), 0.0f);
        EXPECT_EQ (eq.getMonitorEqBandQ (b), 4.0f);
    }
    // The default analysis range runs from 40 Hz at point 0 to 18000 Hz at point 47.
    EXPECT_FLOAT_EQ (eq.getMonitorEqAnalysisFrequency (0), 40.0f);
    EXPECT_FLOAT_EQ (eq.getMonitorEqAnalysisFrequency (47), 18000.0f);
    eq.setMonitorEqBandGain (1, -6.0f);
    h.prepare(); // the device restarts
    // The second prepare keeps the changed gain rather than restoring the default.
    EXPECT_EQ (eq.getMonitorEqBandGain (1), -6.0f);
}

// ---- the monitor mix through the processor ----

TEST (MonitorEqAudio, MonitoredInputFollowsTheDesignedCurveAtBothRates)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        ToneRig rig (rate);
        auto& eq = rig.eq();
        // Three bands are on. Band 3 is off with +18 dB, so a disabled band that still acted would
        // show near 3000 Hz.
        setBand (eq, 0, true, 1000.0f, 12.0f, 4.0f);
        setBand (eq, 1, true, 100.0f, -9.0f, 2.0f);
        setBand (eq, 2, true, 8000.0f, 6.0f, 1.0f);
        setBand (eq, 3, false, 3000.0f, 18.0f, 2.0f);
        eq.setMonitorEqEnabled (true);
        // With the looper idle, the output holds only the monitored input.
        ASSERT_EQ (rig.proc().takeCycle().getMode(), LooperMode::Idle);
        for (int k = 0; k < 30; ++k)
        {
            // 30 frequencies evenly spaced on a log scale: f = 30 * 600^(k/29), so k = 0 gives 30
            // Hz and k = 29 gives 18000 Hz.
            const double f = 30.0 * std::pow (18000.0 / 30.0, k / 29.0);
            // The expected curve comes from the design function checked above, at this rate.
            const double expected = toDb (eqMagnitude (eq.getBands(), rate, f));
            EXPECT_NEAR (rig.gainDb (f), expected, 0.25) << f << " Hz";
        }
        eq.setMonitorEqEnabled (false);
        // With the EQ off, 1000 Hz passes at 0 dB within 0.05 dB.
        EXPECT_NEAR (rig.gainDb (1000.0), 0.0, 0.05);
    }
}

TEST (MonitorEqAudio, ClickIsNotFilteredAndAMeasurementBypassesTheEq)
{
    // The same count-in click with the EQ on and off: the output is the same sample for sample.
    auto clickRun = [] (bool eqOn) {
        ToneRig rig (48000.0);
        rig.proc().mixerStripBank().setStripInputEnabled (0, false);
        rig.proc().sessionTransport().setClickEnabled (true);
        rig.proc().sessionTransport().setCountInBeats (4);
        // A deep cut and a large boost with wide Q near the click, so any filtering would change
        // samples.
        setBand (rig.eq(), 0, true, 1800.0f, -24.0f, 1.0f);
        setBand (rig.eq(), 1, true, 900.0f, 24.0f, 1.0f);
        rig.eq().setMonitorEqEnabled (eqOn);
        rig.proc().takeCycle().requestStart();
        std::vector<float> out;
        for (int b = 0; b < 40; ++b)
        {
            rig.runBlocks (1);
            out.insert (out.end(), rig.last.getReadPointer (0), rig.last.getReadPointer (0) + 512);
        }
        return out;
    };
    const auto filtered = clickRun (true);
    const auto plain = clickRun (false);
    float peak = 0.0f;
    for (const float s : plain)
        peak = std::max (peak, std::abs (s));
    EXPECT_GT (peak, 0.01f); // the click sounded
    // Compared sample for sample: the EQ must leave the click untouched.
    EXPECT_EQ (filtered, plain);

    // During a measurement the monitored input passes unfiltered and the 0.15 tone is added.
    ToneRig rig (48000.0);
    setBand (rig.eq(), 0, true, 1000.0f, 24.0f, 2.0f);
    rig.eq().setMonitorEqEnabled (true);
    // Strip 0's monitor level scales the monitored sine in the expected output.
    const float level = rig.proc().mixerStripBank().getStripMonitorLevel (0);
    const double rate = 48000.0;
    int64_t n = 0;
    auto input = [&] (int64_t k) { return 0.1f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) k / rate); };
    auto runBlock = [&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, input (n + i));
        rig.harness.processBlock (buffer, midi);
        n += 512;
        return buffer;
    };
    // Twenty blocks let the filter settle before its effect is checked.
    for (int b = 0; b < 20; ++b)
        runBlock();
    auto out = runBlock();
    EXPECT_GT (out.getMagnitude (0, 0, 512), 1.0f * level); // +24 dB on the 0.1 sine: the EQ acts
    // The block right after the request already carries the tone, starting at phase zero on its
    // first sample, as the checks below assume.
    rig.eq().requestMonitorEqMeasurement();
    const int64_t start = n;
    out = runBlock();
    EXPECT_TRUE (rig.eq().isMeasurementRunning());
    const double f0 = rig.eq().getMonitorEqAnalysisFrequency (0);
    // At each index the output must equal the unfiltered input times the level, plus the 0.15 tone
    // at the first analysis frequency, within 1e-4.
    for (const int i : { 0, 37, 200, 511 })
    {
        const double tone = 0.15 * std::sin (juce::MathConstants<double>::twoPi * f0 * i / rate);
        EXPECT_NEAR (out.getSample (0, i), input (start + i) * level + tone, 1.0e-4) << i;
    }
    // After it the EQ is on again with the same bands.
    while (rig.eq().isMeasurementRunning())
        runBlock();
    // Twenty more blocks let the filter settle again after the measurement ends.
    for (int b = 0; b < 20; ++b)
        runBlock();
    EXPECT_GT (runBlock().getMagnitude (0, 0, 512), 1.0f * level);
    // The measurement left band 0's stored gain unchanged.
    EXPECT_EQ (rig.eq().getMonitorEqBandGain (0), 24.0f);
}

TEST (MonitorEqAudio, TwoPublishesBetweenBlocksApplyTheLastValues)
{
    ToneRig rig (48000.0);
    auto& eq = rig.eq();
    setBand (eq, 0, true, 1000.0f, 6.0f, 2.0f);
    eq.setMonitorEqEnabled (true);
    // The first publish gives +6 dB at 1000 Hz.
    EXPECT_NEAR (rig.gainDb (1000.0), 6.0, 0.25);
    // Two publishes: the active set goes 0 -> 1 -> 0 before the next block.
    eq.setMonitorEqBandGain (0, -3.0f);
    eq.setMonitorEqBandGain (0, 12.0f);
    // Only the last value, +12 dB, is heard; the -3 dB in between never shows.
    EXPECT_NEAR (rig.gainDb (1000.0), 12.0, 0.25);
}

TEST (MonitorEqAudio, OutOfRangeLoadedBandsGiveFiniteOutput)
{
    struct Case { double rate; MonitorEqBandSettings band; };
    // Loaded bands beyond the setters' clamps: -200 dB, 20000 Hz at a 32 kHz rate, and 1e9 Hz with
    // 1e6 dB and Q 1e6.
    const Case cases[] = { { 48000.0, { 1000.0f, -200.0f, 4.0f, true } }, { 32000.0, { 20000.0f, 12.0f, 4.0f, true } },
                           { 48000.0, { 1.0e9f, 1.0e6f, 1.0e6f, true } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.band.freq);
        ToneRig rig (c.rate);
        MonitorEqSettings loaded;
        loaded.enabled = true;
        loaded.bands[0] = c.band;
        loaded.bandsLoaded = true;
        rig.eq().applySettings (loaded);
        // Prepare runs after the loaded settings are applied.
        rig.harness.prepare();
        EXPECT_EQ (rig.eq().getMonitorEqBandGain (0), c.band.gain); // stored as loaded
        const double g = rig.gainDb (997.0);
        EXPECT_TRUE (std::isfinite (g)) << g;
        // The output must stay finite and below +30 dB, even with a stored gain of 1e6 dB.
        EXPECT_LT (g, 30.0);
    }
}

// ---- measurement end to end ----

TEST (MonitorEqMeasurement, AResonanceIsFoundAndApplyCutsIt)
{
    RoomLoopback loop (true);
    auto& eq = loop.proc().monitorEq();
    eq.setMonitorEqStrength (0.5f);
    // Apply before any measurement changes nothing: band 0 stays off.
    eq.applyMonitorEqFromMeasurement(); // nothing measured yet: nothing changes
    EXPECT_FALSE (eq.isMonitorEqBandEnabled (0));

    eq.requestMonitorEqMeasurement();
    // The checks below require the measurement to have finished within this run.
    loop.run (2250);
    ASSERT_FALSE (eq.isMeasurementRunning());
    ASSERT_TRUE (eq.isMeasurementComplete());

    // Finds the loudest of the 48 analysis points.
    int top = 0;
    for (int i = 1; i < 48; ++i)
        if (eq.getMonitorEqAnalysisLevel (i) > eq.getMonitorEqAnalysisLevel (top))
            top = i;
    // The loudest point lies within 0.2 octave of 1000 Hz and more than 7 dB above the mean.
    EXPECT_NEAR (std::log2 (eq.getMonitorEqAnalysisFrequency (top) / 1000.0), 0.0, 0.2);
    EXPECT_GT (eq.getMonitorEqAnalysisLevel (top), 7.0f);

    // A range changed after the measurement does not move the bands off what was measured.
    const float measuredAt = eq.getMonitorEqAnalysisFrequency (top);
    EXPECT_EQ (eq.getMonitorEqMeasuredFrequency (top), measuredAt);
    // Raising the low end to 200 Hz moves the sweep frequencies but not the stored measured ones,
    // and apply uses the measured ones.
    eq.setMonitorEqRangeLowHz (200);
    EXPECT_NE (eq.getMonitorEqAnalysisFrequency (top), measuredAt); // the sweep moved with the range
    EXPECT_EQ (eq.getMonitorEqMeasuredFrequency (top), measuredAt);  // what was measured did not
    const int saves = loop.proc().settingsStore().getSettingsSaveCount();
    eq.applyMonitorEqFromMeasurement();
    EXPECT_EQ (loop.proc().settingsStore().getSettingsSaveCount(), saves + 1);
    EXPECT_TRUE (eq.isMonitorEqBandEnabled (0));
    EXPECT_EQ (eq.getMonitorEqBandFrequency (0), measuredAt);
    // Strength 0.5 halves the cut: a resonance near +10 dB gives about -5 dB, within 1.5 dB.
    EXPECT_NEAR (eq.getMonitorEqBandGain (0), -10.0f * 0.5f, 1.5f);
    EXPECT_EQ (eq.getMonitorEqBandQ (0), 6.0f);
    // The applied band also reaches the saved file.
    const auto json = juce::JSON::parse (loop.proc().settingsStore().getSettingsPath());
    EXPECT_FLOAT_EQ ((float) json["monitorEqBands"][0]["freq"], measuredAt);
    EXPECT_FLOAT_EQ ((float) json["monitorEqBands"][0]["gain"], eq.getMonitorEqBandGain (0));
    EXPECT_TRUE ((bool) json["monitorEqBands"][0]["enabled"]);
}

TEST (MonitorEqMeasurement, WithoutInputApplySwitchesEveryBandOff)
{
    RoomLoopback loop (false);
    auto& eq = loop.proc().monitorEq();
    // Two bands are on before measuring, so apply must visibly switch them off.
    setBand (eq, 0, true, 500.0f, 6.0f, 2.0f);
    setBand (eq, 3, true, 5000.0f, -6.0f, 2.0f);
    eq.requestMonitorEqMeasurement();
    loop.run (2250);
    ASSERT_TRUE (eq.isMeasurementComplete());
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ (eq.getMonitorEqAnalysisLevel (i), 0.0f) << i;
    eq.applyMonitorEqFromMeasurement();
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_FALSE (eq.isMonitorEqBandEnabled (b)) << b;
        EXPECT_EQ (eq.getMonitorEqBandGain (b), 0.0f) << b;
    }
    // A band switched off by apply keeps its frequency.
    EXPECT_EQ (eq.getMonitorEqBandFrequency (3), 5000.0f);
}
