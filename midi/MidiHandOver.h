#pragma once
#include "base/JuceIncludes.h"

#include <atomic>

namespace korvalune
{
// One input's messages on their way to the next audio block: the unsplit form for the control pass
// and the playing form for the instruments. Producers (a MIDI input thread, or the message thread
// for the panic) append under a spin lock into buffers reserved beforehand; the audio thread swaps
// them with its own pair under a try-lock, so it never waits and never allocates. A busy hand-over
// is left for the next block; input beyond one block's room is dropped and counted.
class MidiHandOver
{
public:
    static constexpr int bytesPerBlock = 16384; // per buffer; a message costs its size plus 6 bytes

    explicit MidiHandOver (juce::String deviceIdentifier);

    const juce::String& deviceId() const noexcept { return device; }

    // Message thread: reserves all four buffers (allocates).
    void reserve();

    // Producer: both forms of one message at position 0, or nothing (counted) when either would not
    // fit. An empty instrument buffer adds nothing for the instruments.
    bool append (const juce::MidiMessage* pending, const juce::MidiBuffer& instrument) noexcept;
    bool append (const juce::MidiMessage& pending, const juce::MidiMessage& instrument) noexcept;

    // Audio thread: takes what has arrived into the audio side's buffers; false when the producer
    // holds the lock (tried again next block). The previous take must have been cleared.
    bool take() noexcept;
    juce::MidiBuffer& takenPending() noexcept { return audioPending; }
    juce::MidiBuffer& takenInstrument() noexcept { return audioInstrument; }
    void clearTaken() noexcept;

    // Messages dropped for lack of room, taken by exchange (the timer logs them).
    int takeDroppedCount() noexcept { return dropped.exchange (0); }
    int getBusyCount() const noexcept { return busy.load(); }

private:
    static bool fits (const juce::MidiBuffer& buffer, int bytes) noexcept;

    const juce::String device;
    juce::SpinLock lock;
    juce::MidiBuffer inputPending, inputInstrument; // under lock
    juce::MidiBuffer audioPending, audioInstrument; // audio thread
    std::atomic<int> dropped { 0 };
    std::atomic<int> busy { 0 };
};
} // namespace korvalune
