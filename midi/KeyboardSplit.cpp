/*
 * Shapes note velocities through a four-knot cubic Hermite curve and routes incoming MIDI for a
 * keyboard split. applyVelocityCurve limits the knots and hands them to hermiteVelocityCurve.
 * curvedVelocityByte maps velocity bytes through that curve, and applyKeyboardSplit uses it for
 * each note-on it rewrites, either per message or over a whole buffer.
 */
#include "midi/KeyboardSplit.h"

#include <algorithm>

namespace korvalune
{
float applyVelocityCurve (float velocity, const VelocityCurve& curve) noexcept
{
    // Inner knots at least 0.05 apart and inside 0.05..0.95, so no segment has zero width.
    float a = juce::jlimit (0.0f, 1.0f, curve.x[1]);
    float b = juce::jlimit (0.0f, 1.0f, curve.x[2]);
    // For example, x values of 0.6 and 0.62 move the first knot to 0.57.
    if (a > b - 0.05f)
        a = b - 0.05f < 0.0f ? 0.0f : std::min (0.95f, b - 0.05f);
    if (b < a + 0.05f)
        b = juce::jlimit (0.05f, 1.0f, a + 0.05f);

    const float X[4] { 0.0f, juce::jlimit (0.05f, 0.95f, a), juce::jlimit (0.05f, 0.95f, b), 1.0f };
    float Y[4];
    for (int i = 0; i < 4; ++i)
        Y[i] = juce::jlimit (0.0f, 1.0f, curve.y[(size_t) i]);

    return hermiteVelocityCurve (velocity, X, Y);
}

float hermiteVelocityCurve (float velocity, const float (&X)[4], const float (&Y)[4]) noexcept
{
    const float v = juce::jlimit (0.0f, 1.0f, velocity);
    // Segment 0, 1 or 2, chosen by which knot interval holds v.
    const int s = v >= X[2] ? 2 : (v >= X[1] ? 1 : 0);
    const float w = std::max (X[s + 1] - X[s], 1.0e-5f);
    const float t = juce::jlimit (0.0f, 1.0f, (v - X[s]) / w);
    // Tangents are finite differences: one-sided at the outer knots, spanning both neighbours
    // inside.
    const float m0 = s == 0 ? (Y[1] - Y[0]) / std::max (X[1] - X[0], 1.0e-5f)
                            : (Y[s + 1] - Y[s - 1]) / std::max (X[s + 1] - X[s - 1], 1.0e-5f);
    const float m1 = s == 2 ? (Y[3] - Y[2]) / std::max (X[3] - X[2], 1.0e-5f)
                            : (Y[s + 2] - Y[s]) / std::max (X[s + 2] - X[s], 1.0e-5f);
    const float t2 = t * t, t3 = t2 * t;
    const float result = (2 * t3 - 3 * t2 + 1) * Y[s] + (t3 - 2 * t2 + t) * w * m0 + (-2 * t3 + 3 * t2) * Y[s + 1]
                         + (t3 - t2) * w * m1;
    // Hermite segments can overshoot the knot values, hence the final clamp.
    return juce::jlimit (0.0f, 1.0f, result);
}

int curvedVelocityByte (int velocityByte, const VelocityCurve& curve) noexcept
{
    const float v = applyVelocityCurve ((float) juce::jlimit (0, 127, velocityByte) / 127.0f, curve);
    // A small positive v that rounds to byte 0 also gives 0, which curvedNote turns into a
    // note-off.
    return v > 0.0f ? juce::jlimit (0, 127, juce::roundToInt (v * 127.0f)) : 0;
}

namespace
{
bool passesFilter (const juce::MidiMessage& m, int filter) noexcept
{
    // Filter 0 passes every channel; 1..16 passes only that channel.
    return filter == 0 || m.getChannel() == filter;
}

// A note-on reshaped by the curve (a note-off when the curve gives 0) on the given channel and note.
juce::MidiMessage curvedNote (const juce::MidiMessage& m, int channel, int note, const VelocityCurve& curve) noexcept
{
    const int velocity = curvedVelocityByte (m.getVelocity(), curve);
    if (velocity > 0)
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
    return juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0);
}

int noteOf (const juce::MidiMessage& m) noexcept { return juce::jlimit (0, 127, m.getNoteNumber()); }
} // namespace

void applyKeyboardSplit (const juce::MidiMessage& m, const SplitSettings& s, juce::MidiBuffer& out, int position)
{
    const int filter = juce::jlimit (0, 16, s.channelFilter);
    // When disabled, only filtered note-ons are reshaped; note-offs and everything else pass
    // unchanged.
    if (! s.enabled)
    {
        if (m.isNoteOn() && passesFilter (m, filter))
            out.addEvent (curvedNote (m, m.getChannel(), noteOf (m), s.curve), position);
        else
            out.addEvent (m, position);
        return;
    }

    const int split = juce::jlimit (0, 127, s.splitPoint);
    const int bassTranspose = juce::jlimit (-48, 48, s.bassTranspose);
    const int pianoTranspose = juce::jlimit (-48, 48, s.pianoTranspose);
    const int bassChannel = juce::jlimit (1, 16, s.bassChannel);
    const int pianoChannel = juce::jlimit (1, 16, s.pianoChannel);

    // isNoteOff (true) also matches a note-on of velocity 0, which then takes the note-off branch
    // below.
    if ((m.isNoteOn (true) || m.isNoteOff (true)) && passesFilter (m, filter))
    {
        const int n = noteOf (m);
        // The split note itself goes to the piano side; with split 60 and bass transpose 12, note
        // 48 plays as note 60 on the bass channel.
        const bool lower = n < split;
        const int channel = lower ? bassChannel : pianoChannel;
        const int note = juce::jlimit (0, 127, n + (lower ? bassTranspose : pianoTranspose));
        if (m.isNoteOn())
            out.addEvent (curvedNote (m, channel, note, s.curve), position);
        else
            out.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0), position);
        return;
    }
    // Controllers go to both channels, but only once when the two share a channel.
    if (m.isController() && passesFilter (m, filter))
    {
        const int number = juce::jlimit (0, 127, m.getControllerNumber());
        const int value = juce::jlimit (0, 127, m.getControllerValue());
        out.addEvent (juce::MidiMessage::controllerEvent (pianoChannel, number, value), position);
        if (bassChannel != pianoChannel)
            out.addEvent (juce::MidiMessage::controllerEvent (bassChannel, number, value), position);
        return;
    }
    // Other messages, and notes or controllers outside the filter, pass unchanged.
    out.addEvent (m, position);
}

void applyKeyboardSplit (juce::MidiBuffer& buffer, const SplitSettings& s)
{
    // One input can yield two events, so output collects in a separate buffer that is swapped in
    // at the end.
    juce::MidiBuffer result;
    for (const auto meta : buffer)
        applyKeyboardSplit (meta.getMessage(), s, result, meta.samplePosition);
    buffer.swapWith (result);
}
} // namespace korvalune
