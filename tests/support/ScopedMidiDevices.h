// In-memory MIDI devices installed for every processor made while this lives, and removed after.
#pragma once
#include "midi/MidiDevices.h"

#include <memory>

namespace korvalune::test
{
struct ScopedMidiDevices
{
    explicit ScopedMidiDevices (const juce::Array<juce::MidiDeviceInfo>& inputs,
                                const juce::Array<juce::MidiDeviceInfo>& outputs = {})
        : devices (std::make_shared<InMemoryMidiDevices> (inputs, outputs))
    {
        MidiDevices::install (devices);
    }
    ~ScopedMidiDevices() { MidiDevices::install (nullptr); }
    ScopedMidiDevices (const ScopedMidiDevices&) = delete;
    ScopedMidiDevices& operator= (const ScopedMidiDevices&) = delete;

    std::shared_ptr<InMemoryMidiDevices> devices;
};
} // namespace korvalune::test
