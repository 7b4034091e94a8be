#pragma once
#include "base/JuceIncludes.h"
#include "midi/LedDemoText.h"

#include <array>

namespace korvalune
{
// The LED demo: about nine seconds of moving colours on the RGB pads and buttons of every LED output,
// and the scrolling text on "apc mini" grids. Driven by the LED frame builder; message thread only.
class LedDemo
{
public:
    static constexpr int runSteps = 128;
    // The device-mode message sent with the first frame of each run.
    static constexpr std::array<uint8_t, 12> sysEx { 0xF0, 0x47, 0x7F, 0x4E, 0x60, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0xF7 };

    // Renders the built-in text into the strips; the step count becomes the text's scroll length.
    void renderText();
    // Every cache back to "nothing sent yet".
    void resetCaches();
    // prepareToPlay: the run starts its steps again.
    void resetStep() noexcept { step = 0; }

    // Starts a run (a running one restarts from step 0, SysEx included).
    void start();
    bool isRunning() const noexcept { return running; }
    int getStep() const noexcept { return step; }
    int getTotalSteps() const noexcept { return totalSteps; }
    int getStepLength() const noexcept { return stepLength; }

    // One LED tick of `samples` samples: the steps that fall due are rendered into the frame. Nothing
    // happens without an open output or a run.
    void advanceLedDemo (juce::MidiBuffer& frame, int samples, bool outputsOpen, double sampleRate);
    void renderDemoFrame (juce::MidiBuffer& frame);
    // The grid of an "apc mini" while the demo runs: the text, then once blanked.
    void renderDemoTextGrid (juce::MidiBuffer& buffer);

    const DemoTextStrip& strip1() const noexcept { return textStrip1; }
    const DemoTextStrip& strip2() const noexcept { return textStrip2; }

private:
    int scrollSteps() const noexcept { return std::max ((int) textStrip1.size() - 7, 0); }
    int shownStep() const noexcept { return step < 0 ? 0 : std::min (totalSteps - 1, step); }
    void finish (juce::MidiBuffer& frame);

    bool running = false;
    int step = 0;
    int totalSteps = 0;
    int stepLength = 0;
    int samplesUntilNextStep = 0;
    bool sysExSent = false;
    std::array<int, 128> colourCache {};
    std::array<int, 64> textGridCache {};
    bool textCleared = false;
    DemoTextStrip textStrip1, textStrip2;
};
} // namespace korvalune
