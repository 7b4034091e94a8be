#pragma once
#include "midi/MidiHandOver.h"

#include <memory>

namespace korvalune
{
class MidiControl;

// Hears one input device on JUCE's MIDI input thread: applies the device's channel override, its
// keyboard split or velocity curve, and hands the message to the device's hand-over in two forms.
class MidiInputRouter final : public juce::MidiInputCallback
{
public:
    MidiInputRouter (MidiControl& owner, std::shared_ptr<MidiHandOver> handOver);
    ~MidiInputRouter() override = default;

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void handlePartialSysexMessage (juce::MidiInput*, const juce::uint8*, int, double) override {}

    const juce::String& deviceId() const noexcept { return handOver->deviceId(); }
    const std::shared_ptr<MidiHandOver>& getHandOver() const noexcept { return handOver; }

private:
    MidiControl& owner;
    std::shared_ptr<MidiHandOver> handOver;
    juce::MidiBuffer splitScratch; // the split's output for one message (this device's thread only)

    JUCE_DECLARE_NON_COPYABLE (MidiInputRouter)
};
} // namespace korvalune
