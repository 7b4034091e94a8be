/*
 * Builds the monitor EQ's filters from band settings and its bands from a measurement.
 * sweepFrequencies sets out the 48 tone frequencies, and relativeLevels turns the power gathered
 * for each tone into levels around 0 dB. placeBands cuts the highest peaks in those levels. The
 * coefficient builders first force values into range through stableFrequency and the range
 * constants, and the magnitude functions evaluate the curve that results.
 */
#include "engine/MonitorEqDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

namespace korvalune::monitoreq
{
namespace
{
// A rate of zero or below, as before a device is prepared, counts as 48 kHz, so no division by
// zero follows.
double rateOrDefault (double sampleRate) noexcept { return sampleRate > 0.0 ? sampleRate : 48000.0; }

// std::clamp would return NaN unchanged, so NaN and infinities are swapped for the fallback first.
double finiteOr (double v, double fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

EqParams paramsFromBands (const Bands& bands) noexcept
{
    EqParams p;
    for (size_t b = 0; b < bands.size(); ++b)
    {
        p.enabled[b] = bands[b].enabled;
        p.gainDb[b] = bands[b].gain;
        p.frequencyHz[b] = bands[b].freq;
        p.q[b] = bands[b].q;
    }
    return p;
}

Points sweepFrequencies (int lowHz, int highHz) noexcept
{
    const double lo = std::clamp (lowHz, range::minSweepHz, range::maxSweepHz);
    double hi = std::clamp (highHz, range::minSweepHz, range::maxSweepHz);
    // An empty or reversed range becomes a one-hertz span. Example: 100..100 gives hi 101, about
    // 0.17 semitones in all, so every rounded step is 0 and points 0..46 sit at 100 Hz, with only
    // the last at 101.
    if (hi <= lo)
        hi = lo + 1.0;
    const double octaves = std::log2 (hi / lo);
    Points f {};
    for (int i = 0; i < pointCount - 1; ++i)
    {
        // Point i sits at i/47 of the span in semitones, rounded to a half semitone by doubling,
        // rounding and halving. Example: 100..200 Hz spans 12 semitones, so point 1 is 0.26,
        // rounds to 0.5 and gives about 102.9 Hz. Narrow ranges therefore repeat frequencies.
        const double semitones = std::round (2.0 * (double) i / (double) (pointCount - 1) * octaves * 12.0) / 2.0;
        f[(size_t) i] = (float) std::clamp (lo * std::pow (2.0, semitones / 12.0), lo, hi);
    }
    f[pointCount - 1] = (float) hi;
    return f;
}

double stableFrequency (double frequencyHz, double sampleRate) noexcept
{
    // The limit is the lower of 20 kHz and 0.45 of the rate. At 32 kHz that is 14.4 kHz, so a
    // stored 20 kHz band is filtered at 14.4 kHz.
    const double top = std::min ((double) range::maxFrequency, 0.45 * rateOrDefault (sampleRate));
    const double bottom = std::min ((double) range::minFrequency, top);
    return std::clamp (finiteOr (frequencyHz, 1000.0), bottom, top);
}

juce::IIRCoefficients peakCoefficients (double sampleRate, float frequencyHz, float gainDb, float q) noexcept
{
    const double rate = rateOrDefault (sampleRate);
    const double gain = std::clamp (finiteOr (gainDb, 0.0), (double) range::minGain, (double) range::maxGain);
    const double quality = std::clamp (finiteOr (q, 4.0), (double) range::minQ, (double) range::maxQ);
    // JUCE's peak filter takes a linear factor: +6 dB gives about 1.995.
    const auto gainFactor = (float) std::pow (10.0, gain / 20.0);
    return juce::IIRCoefficients::makePeakFilter (rate, stableFrequency (frequencyHz, rate), quality, gainFactor);
}

juce::IIRCoefficients analysisCoefficients (double sampleRate, double frequencyHz) noexcept
{
    const double rate = rateOrDefault (sampleRate);
    return juce::IIRCoefficients::makeBandPass (rate, stableFrequency (frequencyHz, rate), analysisQ);
}

double biquadMagnitude (const juce::IIRCoefficients& c, double sampleRate, double f) noexcept
{
    // JUCE keeps the coefficients normalised: b0 b1 b2 a1 a2 with a0 = 1.
    const double w = juce::MathConstants<double>::twoPi * f / rateOrDefault (sampleRate);
    // With z^-1 = e^(-jw), this evaluates (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). The
    // denominator floor only prevents division by zero.
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    const auto* k = c.coefficients;
    const auto num = (double) k[0] + (double) k[1] * z1 + (double) k[2] * z2;
    const auto den = 1.0 + (double) k[3] * z1 + (double) k[4] * z2;
    return std::abs (num) / std::max (std::abs (den), 1.0e-300);
}

double eqMagnitude (const Bands& bands, double sampleRate, double f) noexcept
{
    // The bands are cascaded, so their linear magnitudes multiply. With no usable band the curve
    // is 1 (0 dB).
    double m = 1.0;
    for (const auto& band : bands)
        if (band.enabled && band.freq > 0.0f && band.q > 0.0f)
            m *= biquadMagnitude (peakCoefficients (sampleRate, band.freq, band.gain, band.q), sampleRate, f);
    return m;
}

Points relativeLevels (const std::array<double, pointCount>& powerSums, const std::array<int, pointCount>& counts) noexcept
{
    Points levels {};
    double total = 0.0;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const double mean = counts[i] > 0 ? powerSums[i] / counts[i] : 0.0;
        // 20 log10 of the RMS is 10 log10 of the mean power. Example: a mean power of 0.01 gives
        // -20 dB. A tone with no samples ends at -100.
        const double db = std::max (-100.0, 20.0 * std::log10 (std::sqrt (std::max (mean, 1.0e-12))));
        levels[i] = (float) db;
        total += db;
    }
    // The mean is taken over dB values and subtracted from every point. With no input at all every
    // point is -100, so every result is 0.
    const auto average = (float) (total / pointCount);
    for (auto& l : levels)
        l -= average;
    return levels;
}

Bands placeBands (const Points& levels, const Points& frequencies, float strength, int maxCutDb, int maxBoostDb,
                  Bands current) noexcept
{
    std::array<int, pointCount> candidates {};
    int count = 0;
    // Only strict interior maxima count. End points and flat tops never do, and maxima cannot be
    // adjacent, so there are at most 23.
    for (int i = 1; i < pointCount - 1; ++i)
        if (levels[(size_t) i] > levels[(size_t) i - 1] && levels[(size_t) i] > levels[(size_t) i + 1])
            candidates[(size_t) count++] = i;
    std::stable_sort (candidates.begin(), candidates.begin() + count,
                      [&levels] (int a, int b) { return levels[(size_t) a] > levels[(size_t) b]; });

    const float s = std::clamp (finiteOr (strength, 1.0), 0.0, 1.0);
    const auto cut = (float) std::clamp (maxCutDb, 0, range::maxLimitDb);
    const auto boost = (float) std::clamp (maxBoostDb, 0, range::maxLimitDb);
    for (int b = 0; b < bandCount; ++b)
    {
        auto& band = current[(size_t) b];
        if (b < count)
        {
            const auto point = (size_t) candidates[(size_t) b];
            band.enabled = true;
            band.freq = frequencies[point];
            // The level is undone, scaled by strength, then limited to -cut..boost. Example: a +5
            // dB peak at strength 0.5 gives -2.5 dB. A maximum below the mean, say -3 dB, gives a
            // boost.
            band.gain = std::clamp (-levels[point] * s, -cut, boost);
            band.q = placedBandQ;
        }
        else
        {
            // Frequency and Q keep their old values, so enabling the band again restores them.
            band.enabled = false;
            band.gain = 0.0f;
        }
    }
    return current;
}
} // namespace korvalune::monitoreq
