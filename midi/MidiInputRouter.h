#pragma once
#include "midi/MidiHandOver.h"

#include <array>
#include <cstdint>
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
    // Where the split sent each held key's note-on, by the channel the device sent it on and its note:
    // its note-off goes there too, so a split point, transposition or output channel changed while the
    // key is down (a learned split point is one) does not leave it sounding. 0 = none, else
    // splitTargetBit | (output channel - 1) << 7 | output note. This device's thread only.
    static constexpr uint16_t splitTargetBit = 0x8000;
    std::array<uint16_t, 16 * 128> splitTargets {};

    JUCE_DECLARE_NON_COPYABLE (MidiInputRouter)
};
} // namespace korvalune
