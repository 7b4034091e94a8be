/*
 * Builds a windowed frequency-sweep ping for a latency measurement, finds its echo in a captured
 * signal by cross-correlation, and reduces several passes to one millisecond figure.
 * findCalibrationPing needs the pingStart and samples that makeCalibrationPing produced for the
 * same variant. medianCalibrationMs takes per-pass results, where -1 means a failed pass. The two
 * text functions format status lines from these values.
 */
#include "engine/CalibrationSignal.h"

#include <algorithm>
#include <cmath>

namespace korvalune
{
namespace
{
// Where each variant sits in the capture (seconds), spread so a late echo of one pass never looks like
// the next pass's ping.
constexpr double pingStartSeconds[8] = { 0.06, 0.09, 0.12, 0.15, 0.08, 0.14, 0.11, 0.17 };
} // namespace

void makeCalibrationPing (double sampleRate, int captureLength, int variant, int& pingStart, int& pingLength,
                          std::vector<float>& samples)
{
    // Rates below 8000, and non-finite ones, are treated as 8000.
    const double d = std::max (8000.0, std::isfinite (sampleRate) ? sampleRate : 0.0);
    const int tenMs = (int) roundHalfAway (d * 0.01);
    // The ping lasts 10 ms, capped at a fifth of a second; 48000 Hz gives 480 samples.
    const int n = tenMs < 64 ? 64 : std::min ((int) d / 5, tenMs);
    // Any variant, negative too, maps to 0..7; -1 gives 7.
    const int h = ((variant % 8) + 8) % 8;

    pingLength = n;
    // The start is held so the ping plus one sample fits in the capture.
    pingStart = (int) std::clamp<long long> (roundHalfAway (d * pingStartSeconds[h]), 0,
                                             std::max (0, captureLength - n - 1));

    const int m = std::max (1, n - 1);
    // Each variant sweeps linearly from f0 across width under a raised-cosine window; variant 3
    // starts at 1260 Hz, spans 1120 Hz and is inverted.
    const double f0 = 900.0 + 120.0 * (h % 5);
    const double width = 900.0 + 110.0 * ((3 * h) % 7);
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double sign = (h % 2) != 0 ? -1.0 : 1.0;

    samples.assign ((size_t) n, 0.0f);
    double frequencySum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        frequencySum += f0 + width * i / m;
        const double window = 0.5 - 0.5 * std::cos (twoPi * i / m);
        const double phase = 0.15 * juce::MathConstants<double>::pi * h + twoPi / d * frequencySum;
        samples[(size_t) i] = (float) (sign * window * 0.68 * std::sin (phase));
    }
}

int findCalibrationPing (const float* capture, int captureLength, const float* ping, int pingLength, int pingStart,
                         double sampleRate) noexcept
{
    if (capture == nullptr || ping == nullptr || captureLength <= 0 || pingLength <= 0 || ! (sampleRate > 0.0)
        || pingLength >= captureLength)
        return -1;

    const int n = pingLength;
    const int lastPossible = captureLength - n - 1;
    // The search starts half a ping after the emitted start and runs up to 1.2 s further, clamped
    // to lags where the whole ping fits.
    const int firstLag = std::clamp (pingStart + std::max (1, n / 2), 0, lastPossible);
    const long long window = roundHalfAway (sampleRate * 1.2);
    const int lastLag = (int) std::clamp<long long> ((long long) pingStart + window, firstLag, lastPossible);

    double energy = 0.0;
    for (int k = 0; k < n; ++k)
        energy += (double) ping[k] * ping[k];
    if (energy <= 1.0e-9)
        return -1;

    double best = -1.0;
    int bestLag = -1;
    for (int lag = firstLag; lag <= lastLag; ++lag)
    {
        const float* x = capture + lag;
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
            sum += (double) (x[k] * ping[k]);
        // The absolute value lets an inverted echo match too.
        const double correlation = std::abs (sum);
        if (correlation > best)
        {
            best = correlation;
            bestLag = lag;
        }
    }
    // A peak below 3% of the ping's own energy counts as no echo found.
    if (bestLag < 0 || best / energy < 0.03)
        return -1;
    // The lag past pingStart becomes milliseconds; 960 samples at 48000 Hz give 20 ms.
    const double ms = std::max (0, bestLag - pingStart) * 1000.0 / sampleRate;
    return (int) std::clamp<long long> (roundHalfAway (ms), 0, 1000);
}

int medianCalibrationMs (const int* passResults, int count)
{
    if (passResults == nullptr || count <= 0)
        return -1;
    std::vector<int> found;
    for (int i = 0; i < count; ++i)
        if (passResults[i] >= 0)
            found.push_back (passResults[i]);

    // With three or more valid passes, one value equal to the first pass's result is removed.
    if (found.size() >= 3 && passResults[0] >= 0)
        found.erase (std::find (found.begin(), found.end(), passResults[0]));
    if (found.empty())
        return -1;

    std::sort (found.begin(), found.end());
    const int median = found[found.size() / 2];
    const int tolerance = std::max (12, median / 10 + 18);
    std::vector<int> near;
    // Values farther than the tolerance from the median are dropped and the middle of the rest
    // returned; results 40, 22, 23, 21, 90 drop the 40, give median 23 and tolerance 20, keep 21,
    // 22, 23 and return 22.
    for (int v : found)
        if (std::abs (median - v) <= tolerance)
            near.push_back (v);
    if (near.empty())
        near = found;
    return near[near.size() / 2];
}

juce::String calibrationStatusText (const CalibrationStatus& s)
{
    const int passes = s.passes < 2 ? 1 : s.passes;
    switch (s.status)
    {
        case 1:
        {
            const int shownPass = std::clamp (s.displayPass, 1, passes);
            // Progress is in thousandths; 455 shows as 45.5, rounded to a whole percent.
            const auto percent = roundHalfAway (std::clamp (s.progress, 0, 1000) * 0.1);
            return "Calibrating " + juce::String (shownPass) + "/" + juce::String (passes) + "... "
                   + juce::String (percent) + "%";
        }
        case 2:
            if (s.result < 0)
                return "Calibrated";
            return "Calibrated: " + juce::String (s.result) + " ms (" + juce::String (s.validCount) + "/"
                   + juce::String (passes) + ")";
        case 3:
            return "Calibration failed (" + juce::String (s.validCount) + "/" + juce::String (passes) + " valid)";
        default:
            return "Idle";
    }
}

juce::String tapCheckText (bool enabled, int loopSyncOffsetMs)
{
    if (! enabled)
        return "Tap Check: off";
    const int d = std::clamp (loopSyncOffsetMs, 0, 1000);
    // The delay is 1000 ms, two beats at 120 BPM, less the offset; offset 180 gives 820 ms.
    return "Tap Check: " + juce::String (std::max (0, 1000 - d)) + " ms delay (2 beats @120, offset " + juce::String (d)
           + " ms)";
}
} // namespace korvalune
