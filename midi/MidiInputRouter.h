#pragma once
#include "midi/MidiHandOver.h"

#include <array>
#include <atomic>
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

    // Message thread, when the instruments are told to end what this device holds (its keyboard split
    // switched, or the device switched off), before the routers are waited for: the releases of the keys
    // and pedals held across that then have nothing left to end there.
    void heldEnded() noexcept { heldEndings.fetch_add (1); }

private:
    // Where a held key sounds, by the channel the device sent it on and its note. Its note-off goes
    // there too, whatever changed while the key was down (the channel override, the split or its point,
    // a transposition, an output channel), and a second note-on of the key routed elsewhere first ends
    // the note the first one started.
    struct HeldKey
    {
        uint32_t endings = 0;        // the device's endings of what it holds, when it started sounding
        uint8_t channel = 0;        // in the instruments, 1..16; 0: nothing sounding
        uint8_t note = 0;           // in the instruments
        uint8_t pendingChannel = 0; // of its note-on in the control pass, 1..16; 0: none
    };
    // The channels a held sustain, sostenuto or soft pedal went down on in the instruments (bit c - 1 for
    // channel c), by the channel the device sent it on: its release goes to all of them.
    struct HeldPedal
    {
        uint32_t endings = 0;
        uint16_t channels = 0;
    };
    void followKey (HeldKey& held, juce::MidiMessage& pending, uint32_t endings) noexcept;
    void followPedal (HeldPedal& held, uint32_t endings) noexcept;

    MidiControl& owner;
    std::shared_ptr<MidiHandOver> handOver;
    std::atomic<uint32_t> heldEndings { 0 };
    // This device's thread only, from here on.
    juce::MidiBuffer played;   // the message in its playing form (one to a few messages)
    juce::MidiBuffer released; // what a note-on first ends, in the playing form
    std::array<HeldKey, 16 * 128> heldKeys {};
    std::array<HeldPedal, 16 * 3> heldPedals {}; // sustain, sostenuto, soft on each channel

    JUCE_DECLARE_NON_COPYABLE (MidiInputRouter)
};
} // namespace korvalune
