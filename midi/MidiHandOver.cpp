/*
 * Carries one input's messages from producer threads to the audio thread through two pairs of
 * MidiBuffers. Producers append to the input pair under the spin lock, writing each event's
 * arrival stamp into its position field. take() try-locks and moves the input pair onto the audio
 * pair, either by swapping or by appending behind held messages. peek and skip then read the audio
 * pair event by event through byte offsets, and clearIfAllRead empties it once both offsets reach
 * the end. reserve() sizes all four buffers alike, so that swaps and appends need not allocate.
 */
#include "midi/MidiHandOver.h"
#include "base/MidiBufferAppend.h"

#include <cstring>

namespace korvalune
{
namespace
{
// A 3-byte note-on with the 6-byte header takes 9 bytes.
int eventBytes (const juce::MidiMessage& m) noexcept { return m.getRawDataSize() + midiEventHeaderBytes; }
} // namespace

MidiHandOver::MidiHandOver (juce::String deviceIdentifier, std::atomic<uint32_t>& arrivalClock, uint32_t serialNumber)
    : device (std::move (deviceIdentifier)), clock (arrivalClock), serial (serialNumber), takenThrough (arrivalClock.load())
{
}

void MidiHandOver::reserve()
{
    const juce::SpinLock::ScopedLockType guard (lock);
    // All four alike: the audio side swaps its storage with the input side's.
    for (auto* b : { &inputPending, &inputInstrument, &audioPending, &audioInstrument })
        b->ensureSize ((size_t) heldBytes);
}

bool MidiHandOver::fits (const juce::MidiBuffer& buffer, int bytes) noexcept
{
    // The room is per buffer between takes: with 9-byte note messages, 16384 / 9 gives 1820 that
    // fit before appends fail.
    return buffer.data.size() + bytes <= bytesPerBlock;
}

bool MidiHandOver::append (const juce::MidiMessage* pending, const juce::MidiBuffer& instrument) noexcept
{
    const int instrumentBytes = instrument.data.size();
    const juce::SpinLock::ScopedLockType guard (lock);
    // Both forms are checked before either is written, so a message lands in both buffers or in
    // neither. instrument.data.size() already counts each event's header, as appendMidiEvent will
    // write it.
    if ((pending != nullptr && ! fits (inputPending, eventBytes (*pending))) || ! fits (inputInstrument, instrumentBytes))
    {
        dropped.fetch_add (1);
        return false;
    }
    // One stamp serves both forms and is drawn only after the room check, so a dropped message
    // uses no clock value.
    const auto stamp = (int) clock.fetch_add (1);
    if (pending != nullptr)
        appendMidiEvent (inputPending, *pending, stamp);
    for (const auto meta : instrument)
        appendMidiEvent (inputInstrument, meta.data, meta.numBytes, stamp);
    return true;
}

bool MidiHandOver::append (const juce::MidiMessage& pending, const juce::MidiMessage& instrument) noexcept
{
    const juce::SpinLock::ScopedLockType guard (lock);
    if (! fits (inputPending, eventBytes (pending)) || ! fits (inputInstrument, eventBytes (instrument)))
    {
        dropped.fetch_add (1);
        return false;
    }
    const auto stamp = (int) clock.fetch_add (1);
    appendMidiEvent (inputPending, pending, stamp);
    appendMidiEvent (inputInstrument, instrument, stamp);
    return true;
}

bool MidiHandOver::appendRequest (const juce::uint8* bytes, int numBytes) noexcept
{
    const juce::SpinLock::ScopedLockType guard (lock);
    // A request of zero or negative length is dropped and counted like one with no room.
    if (numBytes <= 0 || ! fits (inputPending, numBytes + midiEventHeaderBytes))
    {
        dropped.fetch_add (1);
        return false;
    }
    appendMidiEvent (inputPending, bytes, numBytes, (int) clock.fetch_add (1));
    return true;
}

bool MidiHandOver::allRead() const noexcept
{
    return pendingRead == audioPending.data.size() && instrumentRead == audioInstrument.data.size();
}

void MidiHandOver::clearIfAllRead() noexcept
{
    // Messages held from an earlier block keep the audio side as it is; only a fully read side is
    // emptied.
    if (! allRead())
        return;
    audioPending.clear();
    audioInstrument.clear();
    pendingRead = instrumentRead = 0;
}

bool MidiHandOver::take() noexcept
{
    const juce::SpinLock::ScopedTryLockType guard (lock);
    if (! guard.isLocked())
    {
        busy.fetch_add (1);
        return false;
    }
    // Read under the lock: whatever this input stamped earlier has been appended, and whatever it
    // appends after this take is stamped later.
    const uint32_t now = clock.load();
    if (! inputPending.isEmpty() || ! inputInstrument.isEmpty())
    {
        clearIfAllRead();
        if (audioPending.isEmpty() && audioInstrument.isEmpty())
        {
            // Swapping exchanges storage instead of copying. Since all four buffers were reserved
            // alike, the input side gets reserved storage back.
            inputPending.swapWith (audioPending);
            inputInstrument.swapWith (audioInstrument);
        }
        else if (audioPending.data.size() + inputPending.data.size() <= heldBytes
                 && audioInstrument.data.size() + inputInstrument.data.size() <= heldBytes)
        {
            appendMidiEvents (audioPending, inputPending);
            appendMidiEvents (audioInstrument, inputInstrument);
            inputPending.clear();
            inputInstrument.clear();
        }
        else
        {
            // The input side keeps its messages and takenThrough does not move, so anything
            // stamped since the last successful take still counts as on its way.
            return false;
        }
    }
    // For example, if the clock read 40 above, every stamp below 40 from this input is now on the
    // audio side.
    takenThrough = now;
    return true;
}

bool MidiHandOver::peek (Form form, Held& held) const noexcept
{
    const auto& buffer = form == Form::pending ? audioPending : audioInstrument;
    const int offset = form == Form::pending ? pendingRead : instrumentRead;
    // Returns false once fewer than a header's bytes remain. memcpy reads the header fields
    // wherever the offset falls.
    if (offset + midiEventHeaderBytes > buffer.data.size())
        return false;
    const auto* bytes = buffer.data.getRawDataPointer() + offset;
    int32_t position = 0;
    uint16_t size = 0;
    std::memcpy (&position, bytes, sizeof (position));
    std::memcpy (&size, bytes + sizeof (position), sizeof (size));
    held.data = bytes + midiEventHeaderBytes;
    held.numBytes = size;
    // The position field holds the arrival stamp, not a sample position, so it is cast back to the
    // clock's type.
    held.stamp = (uint32_t) position;
    return true;
}

void MidiHandOver::skip (Form form) noexcept
{
    Held held;
    if (peek (form, held))
        (form == Form::pending ? pendingRead : instrumentRead) += held.numBytes + midiEventHeaderBytes;
}
} // namespace korvalune
