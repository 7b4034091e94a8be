/*
 * Steps a timed LED demo. advanceLedDemo counts samples down on each LED tick, and for every step
 * that falls due renderDemoFrame adds moving colour note-ons to the frame; renderDemoTextGrid
 * draws an 8-column window of the text strips. Two caches hold the last value sent per note, so
 * only changes go out; -1 in a cache forces a resend.
 */
#include "midi/LedDemo.h"

#include <cmath>

namespace korvalune
{
namespace
{
// Every event goes at sample position 0 of the buffer; a value of 0 turns the LED off.
void noteOn (juce::MidiBuffer& buffer, int channel, int note, int value)
{
    buffer.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) value), 0);
}
} // namespace

void LedDemo::renderText()
{
    renderDemoText (ledDemoText, textStrip1, textStrip2);
    totalSteps = scrollSteps();
}

void LedDemo::resetCaches()
{
    colourCache.fill (-1);
    textGridCache.fill (-1);
}

void LedDemo::start()
{
    step = 0;
    totalSteps = runSteps;
    stepLength = 0;
    running = true;
    samplesUntilNextStep = 0;
    resetCaches();
    sysExSent = false;
    textCleared = false;
}

void LedDemo::advanceLedDemo (juce::MidiBuffer& frame, int samples, bool outputsOpen, double sampleRate)
{
    if (! outputsOpen || ! running)
        return;
    // start sets stepLength to 0, so the first tick of a run takes it from the sample rate: 70 ms
    // per step, e.g. 3360 samples at 48 kHz.
    if (stepLength <= 0)
        stepLength = std::max (1, (int) std::llround (sampleRate * 0.07));
    samplesUntilNextStep -= samples;
    if (samplesUntilNextStep >= 1)
        return;
    // Catches up when a tick covers more than one step: each pass renders one step into the same
    // frame and adds one step length back, until the count is positive again. With 1600-sample
    // ticks and 3360-sample steps, a step falls due on every second or third tick.
    for (;;)
    {
        renderDemoFrame (frame);
        ++step;
        if (step >= totalSteps)
        {
            finish (frame);
            return;
        }
        samplesUntilNextStep += stepLength;
        if (samplesUntilNextStep > 0)
            return;
    }
}

void LedDemo::finish (juce::MidiBuffer& frame)
{
    running = false;
    for (int note = 0; note < 40; ++note)
    {
        colourCache[(size_t) note] = -1;
        noteOn (frame, 7, note, 0);
    }
    for (int note = 64; note < 112; ++note)
    {
        colourCache[(size_t) note] = -1;
        noteOn (frame, 1, note, 0);
    }
    for (int note = 0; note < 64; ++note)
    {
        textGridCache[(size_t) note] = -1;
        noteOn (frame, 1, note, 0);
    }
    step = 0;
}

void LedDemo::renderDemoFrame (juce::MidiBuffer& frame)
{
    if (! sysExSent)
    {
        frame.addEvent (sysEx.data(), (int) sysEx.size(), 0);
        sysExSent = true;
    }
    const int s = shownStep();
    for (int i = 0; i < 40; ++i)
    {
        // The 40 pads are read as 8 columns by 5 rows, and the value moves along the diagonal. For
        // example, step 10 at i = 13 (column 5, row 1) gives 16, wrapping at 128.
        const int value = (s + i % 8 + i / 8) % 128;
        if (colourCache[(size_t) i] != value)
        {
            colourCache[(size_t) i] = value;
            noteOn (frame, 7, i, value);
        }
    }
    for (int note = 64; note < 112; ++note)
        if (colourCache[(size_t) note] != 127)
        {
            colourCache[(size_t) note] = 127;
            noteOn (frame, 1, note, 127);
        }
}

void LedDemo::renderDemoTextGrid (juce::MidiBuffer& buffer)
{
    if (textStrip1.empty())
        return;
    const int s = shownStep();
    const int columns = (int) textStrip1.size();
    // The text is drawn only while it still scrolls. After that the grid is blanked once, and
    // textCleared, which start resets, stops a repeat.
    if (step < scrollSteps())
    {
        for (int r = 0; r < 8; ++r)
            for (int j = 0; j < 8; ++j)
            {
                const int column = s + j;
                int value = 0;
                if (column < columns)
                {
                    // A highlighted column takes value 3 over the normal strip's 1; columns past
                    // the strip's end stay 0.
                    if ((textStrip2[(size_t) column] >> r) & 1u)
                        value = 3;
                    else if ((textStrip1[(size_t) column] >> r) & 1u)
                        value = 1;
                }
                const int pad = r * 8 + j;
                if (textGridCache[(size_t) pad] != value)
                {
                    textGridCache[(size_t) pad] = value;
                    noteOn (buffer, 1, pad, value);
                }
            }
        return;
    }
    if (textCleared)
        return;
    for (int pad = 0; pad < 64; ++pad)
        if (textGridCache[(size_t) pad] != 0)
        {
            textGridCache[(size_t) pad] = 0;
            noteOn (buffer, 1, pad, 0);
        }
    textCleared = true;
}
} // namespace korvalune
