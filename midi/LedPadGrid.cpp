/*
 * Draws the beat row, the recorded bars and the repeat progress as note-on velocities on channel
 * 1. A per-pad cache means only changes go out. The bar pads and the progress pads both use grid
 * pads, with the progress starting right after the last record bar, and each part has its own
 * cache and resend flag.
 */
#include "midi/LedPadGrid.h"

namespace korvalune
{
void LedPadGrid::resetCaches()
{
    // -1 differs from every velocity, so each pad counts as changed on the next pass.
    beatCache.fill (-1);
    barCache.fill (-1);
    progressCache.fill (-1);
    progressLit = 0;
    progressStart = 0;
    requestResend();
}

void LedPadGrid::resetProgress()
{
    progressLit = 0;
    progressStart = 0;
    progressResend = true;
    progressCache.fill (-1);
}

void LedPadGrid::sendPad (juce::MidiBuffer& buffer, int note, int value, int& cached, bool resend)
{
    // A bound pad is skipped before the cache is touched, so its cached value stays as it was.
    if (isPadBound (note) || (! resend && cached == value))
        return;
    cached = value;
    buffer.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) value), 0);
}

void LedPadGrid::renderBeatLeds (juce::MidiBuffer& buffer, int beat, int beatsPerBar, bool active, bool outputsOpen,
                                 bool demoRunning)
{
    if (! outputsOpen)
        return;
    if (demoRunning)
    {
        beatResend = true;
        return;
    }
    const int d = juce::jlimit (1, 8, beatsPerBar);
    // With beatsPerBar 4, beat 5 lights pad 3, beat 0 lights pad 0, and an inactive take lights
    // none.
    const int lit = ! active ? -1 : (beat > 0 ? std::min (d, beat) - 1 : 0);
    for (int pad = 0; pad < 8; ++pad)
        sendPad (buffer, beatPadNote (pad), pad == lit ? 5 : 0, beatCache[(size_t) pad], beatResend);
    beatResend = false;
}

void LedPadGrid::renderBarLeds (juce::MidiBuffer& buffer, int lit, int recordBars, bool active, bool outputsOpen,
                                bool demoRunning)
{
    if (! outputsOpen)
        return;
    if (demoRunning)
    {
        barResend = true;
        return;
    }
    const int c = juce::jlimit (1, 32, recordBars);
    // With record bars 4 and lit 6, pads 0..3 light; a negative lit or an inactive take lights
    // none.
    const int n = active && lit >= 0 ? std::min (c, lit) : 0;
    for (int pad = 0; pad < 32; ++pad)
        sendPad (buffer, gridPadNote (pad), pad < n ? 3 : 0, barCache[(size_t) pad], barResend);
    barResend = false;
}

void LedPadGrid::clearProgress (juce::MidiBuffer& buffer, int first)
{
    for (int pad = first; pad < 56; ++pad)
        if (progressCache[(size_t) pad] != 0)
            sendPad (buffer, gridPadNote (pad), 0, progressCache[(size_t) pad], true);
    progressLit = 0;
    progressResend = false;
    progressStart = first;
}

void LedPadGrid::renderRepeatProgressLeds (juce::MidiBuffer& buffer, int recordBars, int played, int loops, bool active,
                                           bool outputsOpen)
{
    if (! outputsOpen)
        return;
    const int n = juce::jlimit (0, 56, recordBars);
    if (! active)
    {
        if (progressResend || progressLit > 0 || n != progressStart)
            clearProgress (buffer, n);
        return;
    }
    int end = 0;
    // A played count below -1 leaves nothing lit.
    if (played + 1 >= 0)
    {
        const int64_t total = std::max<int64_t> (0, (int64_t) recordBars * loops);
        // With record bars 4, loops 2 and played 5: total is 8, room is 52 and played + 1 is 6, so
        // pads 4..9 are lit.
        end = (int) std::min<int64_t> ({ total, (int64_t) std::max (0, 56 - n), (int64_t) played + 1 });
    }
    if (progressResend || n != progressStart)
        clearProgress (buffer, n);
    // Only pads beyond the ones already lit are sent, starting at n + progressLit.
    for (int pad = n + progressLit; pad < n + end; ++pad)
        sendPad (buffer, gridPadNote (pad), 1, progressCache[(size_t) pad], false);
    progressLit = end;
}
} // namespace korvalune
