#pragma once
#include "base/JuceIncludes.h"

#include <array>

namespace korvalune
{
// What the settings file keeps of the keyboard split.
struct SplitSettingsRecord
{
    int splitPoint = 60;       // "midiSplitPoint", 0..127
    int pianoTranspose = -12;  // "midiSplitPianoTranspose", -48..48
    int bassTranspose = 12;    // "midiSplitBassTranspose", -48..48
    int inputChannel = 2;      // "midiSplitInputChannel", 1..16
    int pianoChannel = 2;      // "midiSplitPianoChannel", 1..16
    int bassChannel = 3;       // "midiSplitBassChannel", 1..16
};

// A velocity curve through four knots; x[0] and x[3] are taken as 0 and 1. The default maps every
// velocity to itself.
struct VelocityCurve
{
    std::array<float, 4> x { 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f };
    std::array<float, 4> y { 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f };

    bool operator== (const VelocityCurve&) const = default;
};

// Velocity 0..1 through the curve (a cubic Hermite spline with finite-difference tangents), 0..1.
float applyVelocityCurve (float velocity, const VelocityCurve& curve) noexcept;

// The spline itself over knots that are already in order (x[0] = 0, x[3] = 1, inner knots apart and
// y in 0..1); applyVelocityCurve puts a stored curve in that form first. The curve editor draws with it.
float hermiteVelocityCurve (float velocity, const float (&x)[4], const float (&y)[4]) noexcept;

// A note-on velocity byte through the curve: 0 means the note-on becomes a note-off.
int curvedVelocityByte (int velocityByte, const VelocityCurve& curve) noexcept;

// The keyboard split's parameters.
struct SplitSettings
{
    bool enabled = false;
    int32_t splitPoint = 60;      // first note of the upper zone
    int32_t channelFilter = 0;    // 0: every channel, else 1..16
    int32_t bassTranspose = 12;   // semitones of the lower zone
    int32_t pianoTranspose = -12; // semitones of the upper zone
    int32_t bassChannel = 3;      // lower zone output channel
    int32_t pianoChannel = 2;     // upper zone output channel
    VelocityCurve curve;
};

// One message through the split (or, disabled, through the curve only); the results are appended to
// out at position. Real-time safe when out has room.
void applyKeyboardSplit (const juce::MidiMessage& message, const SplitSettings& s, juce::MidiBuffer& out, int position);
// The whole buffer, each result at its source message's position.
void applyKeyboardSplit (juce::MidiBuffer& buffer, const SplitSettings& s);
} // namespace korvalune
