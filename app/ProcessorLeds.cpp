/*
 * LedHost adapts the processor to LedFeedbackHost, so the LED unit can read transport, click,
 * drum, learn, rack bypass and MIDI binding state through one interface. makeLedFeedback stores
 * the host in ledHost before building the LedFeedback on it with the current MIDI devices. Calling
 * it again replaces the earlier host.
 */
#include "app/RaduzOruvAdiduzProcessor.h"

// The processor's side of the controller LEDs: what the LED unit reads of the engine. Construction,
// preparation, the timer and the audio callback call the LED unit in their place.

using namespace korvalune;

struct RaduzOruvAdiduzProcessor::LedHost final : LedFeedbackHost
{
    explicit LedHost (RaduzOruvAdiduzProcessor& p) : owner (p) {}

    double sampleRate() const override { return owner.getCurrentSampleRate(); }
    LedTransportView transportView() const override
    {
        // One snapshot of the take-cycle state is copied, so every field describes the same
        // moment.
        const auto s = owner.takeCycle().getState();
        LedTransportView v;
        v.running = s.displayActive != 0;
        v.beat = s.displayBeat;
        v.bar = s.displayBar;
        // Beats per bar and record bars are clamped to at least 1; for example, 0 is reported as
        // 1.
        v.beatsPerBar = std::max (1, s.beatsPerBarForDisplay);
        v.recordBars = std::max (1, s.recordBarsForDisplay);
        v.barsPlayed = s.playbackBarCounter;
        v.playLoops = s.displayPlayLoops;
        v.repeatActive = s.playbackCounting;
        return v;
    }
    bool isClickEnabled() const override { return owner.transportUnit.isClickEnabled(); }
    bool isRemoteDuringRecord() const override { return owner.transportUnit.isRemoteDuringRecord(); }
    bool isDrumEnabled() const override { return owner.drums().isDrumEnabled(); }
    int learnTarget() const override { return owner.midiControl().getLearnTarget(); }
    int stripCount() const override { return owner.mixerStrips.count(); }
    // A negative strip reads strip 0's rack.
    bool isSlotBypassed (int strip, int slot) const override { return owner.rackUnit.rack (strip >= 0 ? strip : 0).getSlotBypass (slot); }
    std::shared_ptr<const MidiBindingLists> bindingLists() const override { return owner.midiControl().loadBindingLists(); }
    std::set<juce::String> splitDevices() const override { return owner.midiControl().getSplitDevices(); }
    LedOutputSelection outputSelection() const override
    {
        // The output selection pairs the selected MIDI outputs with the last LED device.
        return { owner.midiControl().getSelectedMidiOutputs(), owner.midiControl().getLastLedDevice() };
    }
    std::map<juce::String, juce::String> outputPairOverrides() const override
    {
        return owner.midiControl().getOutputPairOverrides();
    }

    // The host holds a reference to the processor, so it must not outlive it.
    RaduzOruvAdiduzProcessor& owner;
};

std::unique_ptr<LedFeedback> RaduzOruvAdiduzProcessor::makeLedFeedback()
{
    ledHost = std::make_unique<LedHost> (*this);
    return std::make_unique<LedFeedback> (*ledHost, MidiDevices::current());
}
