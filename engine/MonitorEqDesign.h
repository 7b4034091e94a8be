#pragma once
#include "base/JuceIncludes.h"

#include <array>

namespace korvalune
{
// What the settings file keeps of the monitor equaliser.
struct MonitorEqBandSettings
{
    float freq = 100.0f;
    float gain = 0.0f;
    float q = 4.0f;
    bool enabled = false;

    bool operator== (const MonitorEqBandSettings&) const = default;
};

struct MonitorEqSettings
{
    bool enabled = false;       // "monitorEqEnabled"
    int inputChannel = 0;       // 0..1
    int rangeLowHz = 40;        // 10..20000
    int rangeHighHz = 18000;    // 10..20000
    int maxBoostDb = 12;        // 0..24
    int maxCutDb = 12;          // 0..24
    float strength = 1.0f;      // 0..1
    std::array<MonitorEqBandSettings, 4> bands {};
    // True when the file held a band array (even an empty one); otherwise the EQ applies its own
    // defaults when the audio device starts.
    bool bandsLoaded = false;
};
} // namespace korvalune

namespace korvalune::monitoreq
{
constexpr int bandCount = 4;
constexpr int pointCount = 48;
constexpr float toneAmplitude = 0.15f;
constexpr double analysisQ = 8.0;
constexpr float placedBandQ = 6.0f;

using Bands = std::array<MonitorEqBandSettings, bandCount>;
using Points = std::array<float, pointCount>;

// The parameter set the audio thread filters with, bands in order 0..3.
struct EqParams
{
    std::array<bool, bandCount> enabled {};
    std::array<float, bandCount> gainDb {};
    std::array<float, bandCount> frequencyHz {};
    std::array<float, bandCount> q {};
};

EqParams paramsFromBands (const Bands& bands) noexcept;

// Ranges of the band setters; the coefficients are made from values within them whatever was loaded.
namespace range
{
constexpr float minFrequency = 20.0f, maxFrequency = 20000.0f;
constexpr float minGain = -24.0f, maxGain = 24.0f;
constexpr float minQ = 0.2f, maxQ = 24.0f;
constexpr int minSweepHz = 10, maxSweepHz = 20000;
constexpr int maxLimitDb = 24;
} // namespace range

// The sweep's 48 tones: lo..hi in half-semitone steps, the last exactly hi (hi <= lo sweeps lo..lo + 1).
Points sweepFrequencies (int lowHz, int highHz) noexcept;

// A frequency a filter at `sampleRate` can hold: below 0.45 of the rate (48000 when not above 0), at
// least 20 Hz where the rate allows it. A file may hold frequencies up to 1e9 Hz.
double stableFrequency (double frequencyHz, double sampleRate) noexcept;

// The peaking filter a band is filtered with: frequency, gain and Q brought within the setter ranges
// and below 0.45 of the rate, so a loaded -200 dB or 20 kHz band at 32 kHz never gives a singular or
// unstable filter. The stored band values are not changed.
juce::IIRCoefficients peakCoefficients (double sampleRate, float frequencyHz, float gainDb, float q) noexcept;
// The band-pass that picks one tone out of the measured input.
juce::IIRCoefficients analysisCoefficients (double sampleRate, double frequencyHz) noexcept;

// Magnitude of a biquad at frequency f.
double biquadMagnitude (const juce::IIRCoefficients& c, double sampleRate, double f) noexcept;
// Product of the magnitudes of the enabled bands at f (the equaliser curve).
double eqMagnitude (const Bands& bands, double sampleRate, double f) noexcept;

// Levels of a finished sweep: the filtered input's power per tone in dB (at least -100), less the mean
// of the 48, so the result is the room's response around 0 dB.
Points relativeLevels (const std::array<double, pointCount>& powerSums, const std::array<int, pointCount>& counts) noexcept;

// Bands from a measurement: the strongest local maxima (points 1..46 above both neighbours) become
// Q 6 bands that undo them by `strength`, limited to the cut and boost limits; bands without a maximum
// are switched off with gain 0, keeping their frequency and Q.
Bands placeBands (const Points& levels, const Points& frequencies, float strength, int maxCutDb, int maxBoostDb,
                  Bands current) noexcept;
} // namespace korvalune::monitoreq
