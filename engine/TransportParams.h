#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <cstdint>
#include <optional>

// The remote part that last started playing, as the editor shows it.
struct RemotePlaybackInfo
{
    uint32_t senderId = 0;
    juce::String nickname;
    int32_t loopId = 0;
    uint8_t partIndex = 0;
    int64_t cyclePosition = 0;
};

// The beat and bar position that the editor shows, delayed by the display sync delay.
struct DisplayPosition
{
    int beat = 1;          // 1-based
    int bar = 0;           // 1-based; 0 during count-in
    bool active = false;
    float fraction = 0.0f; // 0..1 within the beat
    int beatsPerBar = 1;   // at least 1
};

namespace korvalune::transport
{
constexpr double minTempo = 30.0;
constexpr double maxTempo = 300.0;
constexpr int maxBeatsPerBar = 16;
constexpr int maxRecordBars = 512;
constexpr int maxPlayLoops = 8;
constexpr int maxCountInBeats = 32;
constexpr float maxClickVolume = 2.0f;
constexpr float maxPeerGain = 2.0f;

struct TempoSnap
{
    double tempo = 120.0;
    bool snapped = false; // the requested value had to move
};

// Snaps a tempo so that one bar lasts a whole number of 20 ms steps: the candidates are
// (beats per bar x 3000) / n inside 30..300 BPM; the nearest wins, the faster one on a tie.
// Non-finite requests give nothing.
std::optional<TempoSnap> snapTempo (double requestedBpm, int beatsPerBar) noexcept;

int clampBeatsPerBar (int value) noexcept;  // 1..16
int clampRecordBars (int value) noexcept;   // 1..512
int clampPlayLoops (int value) noexcept;    // 0..8
int clampCountInBeats (int value) noexcept; // 0..32
// 0..2; non-finite values give nothing.
std::optional<float> clampClickVolume (float value) noexcept;
std::optional<float> clampPeerGain (float value) noexcept;

// Tap tempo over the last four taps. Taps more than 2 s apart start over.
class TapTempo
{
public:
    // One tap at `nowSeconds`; from the fourth tap on gives the tempo of the last four taps
    // (clamped to 30..300, not snapped). A zero or negative interval gives nothing.
    std::optional<double> tap (double nowSeconds) noexcept;
    int getTapCount() const noexcept { return count; }
    void reset() noexcept { count = 0; hasLast = false; }

private:
    std::array<double, 4> times {};
    int count = 0;
    bool hasLast = false;
    double last = 0.0;
};

// What the display position is computed from: the audio thread's display copies and settings.
struct DisplayClock
{
    int displayBeat = 0;
    int displayBar = 0;
    bool displayActive = false;
    double beatPhase = 0.0;
    int activeBeatsPerBar = 1;
    bool countIn = false;
    int recordBars = 1;
    int samplesPerBeat = 0;
    double sampleRate = 0.0;
    double displayDelayMs = 0.0;
};

// Shifts the shown position by the display sync delay (clamped to -2000..2000 ms): a positive delay
// makes it lag the audio clock, a negative one lead it.
DisplayPosition computeDisplayPosition (const DisplayClock& clock) noexcept;
} // namespace korvalune::transport
