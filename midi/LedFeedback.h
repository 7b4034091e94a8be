#pragma once
#include "midi/LedDemo.h"
#include "midi/LedFeedbackHost.h"
#include "midi/LedFrameHandOver.h"
#include "midi/LedPadGrid.h"
#include "midi/MidiDevices.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace korvalune
{
// Controller LED feedback: the 30 Hz timer builds one LED frame per tick (reset and LED-off messages,
// the demo, the pad grid) and sends it with each output's binding LEDs to the open LED outputs; with
// none open the audio thread appends the frame to the processor's MIDI output instead.
// Locks: the LED output mutex (open list) and the LED-off queue mutex, never one inside the other;
// the MIDI settings are read through the host before either is taken.
class LedFeedback
{
public:
    // Room reserved in each frame: the reset frame with LED-off messages and a demo step beside it.
    static constexpr int reservedFrameBytes = 32768;

    LedFeedback (LedFeedbackHost& host, std::shared_ptr<MidiDevices> devices);
    ~LedFeedback();

    // ---- construction and lifecycle (message thread) -----------------------------------------------
    void resetLedStateCaches();
    void renderLedDemoText() { demo.renderText(); }
    // prepareToPlay: the demo's step starts again, the frame interval follows the sample rate and the
    // next frame resets every LED.
    void prepare (double sampleRate);
    // Closes the open outputs and opens the selected ones; a reset and a refresh follow an opening.
    void syncMidiOutputs();
    void closeLedOutputs();
    bool areLedOutputsOpen() const noexcept { return outputsOpen.load(); }
    juce::StringArray getOpenLedOutputs() const; // identifiers, in the order opened
    int getLedFrameInterval() const noexcept { return frameInterval; }

    // ---- the timer (message thread) ----------------------------------------------------------------
    void buildLedFrame();
    void sendLedFeedback();

    // ---- bound pads and the demo (message thread) ----------------------------------------------------
    // Note bindings on channel 1 of the targets whose pads the grid must leave alone.
    void rebuildBoundPadCache();
    bool isPadBound (int note) const noexcept { return grid.isPadBound (note); }
    void startLedDemo();
    bool isLedDemoRunning() const noexcept { return demo.isRunning(); }
    const LedDemo& getDemo() const noexcept { return demo; }

    // ---- requests (any thread) ---------------------------------------------------------------------
    void requestLedRefresh() noexcept { refreshRequested.store (true); }
    void requestLedReset() noexcept { resetRequested.store (true); }
    // A take began: the playback progress starts empty.
    void noteTakeBegun() noexcept { progressResetRequested.store (true); }
    // Message thread: the bindings' LEDs go dark with the next frame.
    void switchOffBindingLeds (const std::vector<MidiBinding>& removed);

    // ---- the audio thread ----------------------------------------------------------------------------
    // While no output is open, the published frame is appended to the MIDI output. An empty output
    // takes the frame's storage (nothing is allocated or freed here).
    void appendFrameToMidiOutput (juce::MidiBuffer& midiOutput);

    LedFrameHandOver& frames() noexcept { return handOver; }

    // The binding LED values of one tick. Computed once per tick and shown on every output, so every
    // output gets the same change (and the demo blink counts ticks, not outputs).
    struct BindingLedState
    {
        bool running = false, click = false, remote = false, blinking = false, drums = false,
             splitActive = false, splitLearn = false;
        bool sameSwitches (const BindingLedState& o) const noexcept
        {
            return running == o.running && click == o.click && remote == o.remote && drums == o.drums
                   && splitActive == o.splitActive && splitLearn == o.splitLearn;
        }
    };

private:
    struct BindingLedPass
    {
        bool send = false, force = false, wasBlinking = false;
        BindingLedState now;
        std::shared_ptr<const MidiBindingLists> lists;
        std::set<juce::String> splitDevices;
    };
    BindingLedPass beginBindingLedPass (bool force) const;
    void renderBindingLeds (juce::MidiBuffer& buffer, const juce::StringArray& inputs, const BindingLedPass& pass,
                            const juce::Array<juce::MidiDeviceInfo>& inputList) const;
    void endBindingLedPass (const BindingLedPass& pass);
    void renderPadGrid (juce::MidiBuffer& frame);

    LedFeedbackHost& host;
    std::shared_ptr<MidiDevices> devices;

    struct OpenOutput
    {
        juce::String name, identifier;
        std::unique_ptr<MidiOutputPort> port;
    };
    mutable std::mutex outputMutex; // the LED output mutex
    std::vector<OpenOutput> openOutputs;
    std::atomic<bool> outputsOpen { false };

    LedFrameHandOver handOver;
    int frameInterval = 0;
    std::atomic<bool> resetRequested { false }, refreshRequested { false }, progressResetRequested { false };

    std::mutex ledOffMutex;
    std::vector<MidiBinding> ledOffQueue;

    // Timer state.
    LedPadGrid grid;
    LedDemo demo;
    BindingLedState previous;
    std::atomic<int> demoBlinkCount { 0 };
    juce::MidiBuffer demoGrid, bindingLeds;
};
} // namespace korvalune
