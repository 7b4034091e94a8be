#pragma once
#include "base/JuceIncludes.h"

#include <array>

namespace korvalune
{
// The 8 x 8 pad grid's picture of the take cycle: the beat on the top row, the recorded bars and the
// playback progress below it. Notes on channel 1, note = row x 8 + column, row 0 at the bottom; grid
// pad i (0..55) is row 6 - i / 8, column i mod 8. Each renderer sends a pad only when its value
// changed or a resend was asked for, and never a pad a note binding uses. Message thread only.
class LedPadGrid
{
public:
    static int gridPadNote (int pad) noexcept { return (6 - pad / 8) * 8 + pad % 8; }
    static int beatPadNote (int pad) noexcept { return 56 + pad; }

    // Every cache to "unknown".
    void resetCaches();
    // The next pass sends every pad of the three parts again.
    void requestResend() noexcept { beatResend = barResend = progressResend = true; }
    // A take begins: the progress starts empty.
    void resetProgress();

    void setBoundPads (const std::array<bool, 128>& bound) noexcept { boundPads = bound; }
    bool isPadBound (int note) const noexcept { return note >= 0 && note < 128 && boundPads[(size_t) note]; }

    // The renderers do nothing without an open output; while the demo runs the beat row and the bar
    // pads only remember to resend.
    void renderBeatLeds (juce::MidiBuffer& buffer, int beat, int beatsPerBar, bool active, bool outputsOpen, bool demoRunning);
    void renderBarLeds (juce::MidiBuffer& buffer, int lit, int recordBars, bool active, bool outputsOpen, bool demoRunning);
    void renderRepeatProgressLeds (juce::MidiBuffer& buffer, int recordBars, int played, int loops, bool active, bool outputsOpen);

private:
    void sendPad (juce::MidiBuffer& buffer, int note, int value, int& cached, bool resend);
    void clearProgress (juce::MidiBuffer& buffer, int first);

    std::array<bool, 128> boundPads {};
    std::array<int, 8> beatCache {};
    bool beatResend = true;
    std::array<int, 56> barCache {};
    bool barResend = true;
    std::array<int, 64> progressCache {};
    int progressLit = 0, progressStart = 0;
    bool progressResend = true;
};
} // namespace korvalune
