#pragma once
#include "base/JuceIncludes.h"

#include <vector>

// The signal side of latency calibration and the tap check: the chirp pings, the detector that finds
// one again in a captured second of input, the robust median of the passes and the texts shown for
// them. Pure functions, callable from any thread.
namespace korvalune
{
// rnd(x): nearest integer, halves away from zero.
inline long long roundHalfAway (double x) noexcept { return std::llround (x); }

// Ping of `variant` (taken modulo 8) for a capture of `captureLength` samples: a Hann-windowed rising
// chirp of about 10 ms at amplitude 0.68. Writes where in the capture it is played, its length and its
// samples (allocates: call it off the audio thread).
void makeCalibrationPing (double sampleRate, int captureLength, int variant, int& pingStart, int& pingLength,
                          std::vector<float>& samples);

// Where the ping, played at `pingStart` of the capture, came back: the delay in ms (0..1000), or -1 when
// it was not found (too little correlation, a delay under half the ping, empty input). The search costs
// about lags x ping length multiply-adds (21 M at 48 kHz), so it runs off the audio thread.
int findCalibrationPing (const float* capture, int captureLength, const float* ping, int pingLength, int pingStart,
                         double sampleRate) noexcept;

// The calibration result of the passes (-1 = not found): the first pass is dropped as warm-up when at
// least three were found, then the upper median of the values near the median. -1 when none was found.
int medianCalibrationMs (const int* passResults, int count);

struct CalibrationStatus
{
    int status = 0;      // 0 idle, 1 running, 2 done, 3 failed
    int passes = 8;
    int displayPass = 1; // 1-based
    int progress = 0;    // thousandths
    int result = -1;     // ms
    int validCount = 0;
};
juce::String calibrationStatusText (const CalibrationStatus& s);

// "Tap Check: off", or the delay the tap check plays the input back with for this loop sync offset.
juce::String tapCheckText (bool enabled, int loopSyncOffsetMs);
} // namespace korvalune
