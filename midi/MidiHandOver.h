#pragma once
#include "base/JuceIncludes.h"
#include "midi/SoundingNotes.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>

namespace korvalune
{
// One input's messages on their way to the next audio block: the unsplit form for the control pass
// and the playing form for the instruments. Producers (a MIDI input thread, or the message thread
// for a request to end what an input holds) append under a spin lock into buffers reserved beforehand; the audio thread swaps
// them with its own pair under a try-lock, so it never waits and never allocates. A busy hand-over
// is left for the next block; input beyond one block's room is dropped and counted.
//
// Every append takes a stamp from an arrival clock shared by all hand-overs of one owner, so the
// audio thread can put what different inputs handed over back into the order in which it arrived.
// The audio side keeps what it was not yet told to deliver (held for a later block).
class MidiHandOver
{
public:
    static constexpr int bytesPerBlock = 16384; // per buffer; a message costs its size plus 6 bytes
    // The audio side: one block's room held back plus one block's room newly taken.
    static constexpr int heldBytes = 2 * bytesPerBlock;

    // The clock must outlive the hand-over. The serial names this hand-over in a request to end what
    // its input holds (an input that leaves and comes back gets a new hand-over and serial).
    MidiHandOver (juce::String deviceIdentifier, std::atomic<uint32_t>& arrivalClock, uint32_t serial = 0);

    const juce::String& deviceId() const noexcept { return device; }
    uint32_t getSerial() const noexcept { return serial; }

    // Requests to end what the input holds: counted when asked for (message thread) and when carried out
    // (audio thread), so a hand-over whose input has gone is kept until its last one is carried out.
    void releaseAsked() noexcept { ++releasesAsked; }
    void releaseDone() noexcept { releasesDone.fetch_add (1); }
    bool allReleasesDone() const noexcept { return releasesDone.load() == releasesAsked; }

    // Message thread: reserves all four buffers (allocates).
    void reserve();

    // Producer: both forms of one message at position 0, or nothing (counted) when either would not
    // fit. An empty instrument buffer adds nothing for the instruments.
    bool append (const juce::MidiMessage* pending, const juce::MidiBuffer& instrument) noexcept;
    bool append (const juce::MidiMessage& pending, const juce::MidiMessage& instrument) noexcept;
    // Producer: a request that is not MIDI (the serial of a hand-over whose input's held notes and pedals
    // are to end), in the unsplit form only.
    bool appendRequest (const juce::uint8* bytes, int numBytes) noexcept;

    // Audio thread: moves what has arrived behind what the audio side still holds. False when the
    // producer holds the lock, or when the held messages leave no room yet (tried again next block).
    bool take() noexcept;
    // Audio thread: every message stamped before this was on the audio side after the last successful
    // take; later ones may still be on their way.
    uint32_t getTakenThrough() const noexcept { return takenThrough; }

    // Audio thread: the held messages of one form, oldest first, read one at a time.
    enum class Form { pending, instrument };
    struct Held
    {
        const juce::uint8* data = nullptr;
        int numBytes = 0;
        uint32_t stamp = 0;
    };
    bool peek (Form form, Held& held) const noexcept;
    void skip (Form form) noexcept;
    // Audio thread: empties the audio side once everything on it has been read.
    void clearIfAllRead() noexcept;
    // Audio thread: what this input's delivered messages have sounding in the instruments.
    SoundingNotes& sounding() noexcept { return soundingNotes; }
    // Audio thread: the keys whose note-on the control pass matched against the bindings and whose
    // note-off has not come yet (bit n of channel c - 1, as the control pass sees them).
    using KeysDown = std::array<std::bitset<128>, 16>;
    KeysDown& keysDownInControl() noexcept { return controlKeys; }

    // Arrival order of two stamps (the clock wraps).
    static bool arrivedBefore (uint32_t a, uint32_t b) noexcept { return (int32_t) (a - b) < 0; }

    // Messages dropped for lack of room, taken by exchange (the timer logs them).
    int takeDroppedCount() noexcept { return dropped.exchange (0); }
    int getBusyCount() const noexcept { return busy.load(); }

private:
    static bool fits (const juce::MidiBuffer& buffer, int bytes) noexcept;
    bool allRead() const noexcept;

    const juce::String device;
    std::atomic<uint32_t>& clock;
    const uint32_t serial;
    uint32_t releasesAsked = 0;                     // message thread
    std::atomic<uint32_t> releasesDone { 0 };
    juce::SpinLock lock;
    juce::MidiBuffer inputPending, inputInstrument; // under lock; positions hold the arrival stamps
    juce::MidiBuffer audioPending, audioInstrument; // audio thread
    int pendingRead = 0, instrumentRead = 0;        // audio thread: bytes of the audio side already read
    uint32_t takenThrough = 0;                      // audio thread
    SoundingNotes soundingNotes;                    // audio thread
    KeysDown controlKeys {};                        // audio thread
    std::atomic<int> dropped { 0 };
    std::atomic<int> busy { 0 };
};
} // namespace korvalune
