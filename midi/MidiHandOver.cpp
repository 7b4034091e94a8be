#include "midi/MidiHandOver.h"
#include "base/MidiBufferAppend.h"

namespace korvalune
{
namespace
{
constexpr int eventOverhead = (int) (sizeof (int32_t) + sizeof (uint16_t)); // position and size

int eventBytes (const juce::MidiMessage& m) noexcept { return m.getRawDataSize() + eventOverhead; }
} // namespace

MidiHandOver::MidiHandOver (juce::String deviceIdentifier) : device (std::move (deviceIdentifier)) {}

void MidiHandOver::reserve()
{
    const juce::SpinLock::ScopedLockType guard (lock);
    for (auto* b : { &inputPending, &inputInstrument, &audioPending, &audioInstrument })
        b->ensureSize ((size_t) bytesPerBlock);
}

bool MidiHandOver::fits (const juce::MidiBuffer& buffer, int bytes) noexcept
{
    return buffer.data.size() + bytes <= bytesPerBlock;
}

bool MidiHandOver::append (const juce::MidiMessage* pending, const juce::MidiBuffer& instrument) noexcept
{
    const int instrumentBytes = instrument.data.size();
    const juce::SpinLock::ScopedLockType guard (lock);
    if ((pending != nullptr && ! fits (inputPending, eventBytes (*pending))) || ! fits (inputInstrument, instrumentBytes))
    {
        dropped.fetch_add (1);
        return false;
    }
    if (pending != nullptr)
        appendMidiEvent (inputPending, *pending, 0);
    for (const auto meta : instrument)
        appendMidiEvent (inputInstrument, meta.data, meta.numBytes, 0);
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
    appendMidiEvent (inputPending, pending, 0);
    appendMidiEvent (inputInstrument, instrument, 0);
    return true;
}

bool MidiHandOver::take() noexcept
{
    const juce::SpinLock::ScopedTryLockType guard (lock);
    if (! guard.isLocked())
    {
        busy.fetch_add (1);
        return false;
    }
    if (inputPending.isEmpty() && inputInstrument.isEmpty())
        return true;
    inputPending.swapWith (audioPending);
    inputInstrument.swapWith (audioInstrument);
    return true;
}

void MidiHandOver::clearTaken() noexcept
{
    audioPending.clear();
    audioInstrument.clear();
}
} // namespace korvalune
