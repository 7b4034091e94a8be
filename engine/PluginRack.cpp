/*
 * A rack of four plug-in slots run in series on the audio thread. The message thread changes slots
 * and bypass flags under a spin lock, then republishes an immutable Description that the getters
 * read without the lock. process only tries the lock; when a change holds it, the block's audio
 * passes through and its MIDI is kept in heldMidi, to be merged at the start of the next block
 * that runs. Both MIDI buffers get their room from reserveMidi, and every append checks that room
 * first.
 */
#include "engine/PluginRack.h"
#include "base/MidiBufferAppend.h"

namespace korvalune
{
namespace
{

// Appends one event when it fits in the room reserved for `buffer`, so the audio thread never grows it.
bool appendWithinRoom (juce::MidiBuffer& buffer, int room, const juce::uint8* bytes, int numBytes, int position) noexcept
{
    // The check counts the bytes already stored plus this event's header and data, so a full
    // buffer refuses the event instead of growing.
    if (buffer.data.size() + midiEventHeaderBytes + numBytes > room)
        return false;
    appendMidiEvent (buffer, bytes, numBytes, position);
    return true;
}
} // namespace

PluginRack::PluginRack()
{
    reserveMidi (defaultHeldMidiBytes);
    publishDescription();
}

void PluginRack::reserveMidi (int bytesPerBlock)
{
    // Only grows: a smaller request keeps the present room, so buffers sized for a larger block
    // are not shrunk.
    if (bytesPerBlock <= heldMidiRoom)
        return;
    heldMidiRoom = bytesPerBlock;
    // What was held and the block's own events side by side.
    heldMidi.ensureSize ((size_t) heldMidiRoom);
    // mergedMidi has to hold a full held buffer plus the block's own events of the same size,
    // hence twice the room.
    mergedMidi.ensureSize ((size_t) (2 * heldMidiRoom));
}

PluginRack::~PluginRack()
{
    for (auto& slot : slots)
        if (slot != nullptr)
            slot->releaseResources();
}

void PluginRack::prepareForSlot (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int ins, int outs)
{
    prepareInstance (instance, sampleRate, blockSize, ins, outs);
}

std::unique_ptr<juce::AudioPluginInstance> PluginRack::swapSlot (int slot, std::unique_ptr<juce::AudioPluginInstance> instance)
{
    // An invalid slot hands the instance straight back, so the caller still owns it.
    if (! validSlot (slot))
        return instance;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        std::swap (slots[(size_t) slot], instance);
        bypassed[(size_t) slot] = false;
    }
    // The description is built after the spin lock is let go, so the audio thread is passed over
    // only for the swap itself.
    publishDescription();
    return instance;
}

void PluginRack::publishDescription()
{
    // Only the message thread changes the slots, so they are read here without the spin lock.
    auto d = std::make_shared<Description>();
    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto& s = d->slots[i];
        s.plugin = slots[i].get();
        s.name = s.plugin != nullptr ? s.plugin->getName() : juce::String();
        s.bypassed = bypassed[i];
    }
    description.publish (std::move (d));
}

void PluginRack::prepareInstance (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int ins, int outs)
{
    instance.setPlayHead (&playHead);
    instance.setPlayConfigDetails (ins, outs, sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
}

void PluginRack::prepare (double sampleRate, int blockSize, int numInputChannels, int numOutputChannels)
{
    preparedSampleRate = sampleRate;
    preparedBlockSize = blockSize;
    preparedInputs = numInputChannels;
    preparedOutputs = numOutputChannels;

    // The lock keeps process from running the instances while they are re-prepared; process passes
    // those blocks over instead.
    const juce::SpinLock::ScopedLockType sl (lock);
    for (auto& slot : slots)
        if (slot != nullptr)
            prepareInstance (*slot, sampleRate, blockSize, numInputChannels, numOutputChannels);
}

void PluginRack::release()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    for (auto& slot : slots)
        if (slot != nullptr)
            slot->releaseResources();
}

void PluginRack::holdMidi (const juce::MidiBuffer& midi) noexcept
{
    // Kept at the start of the next block: late by a block, but a note-off is never lost.
    for (const auto m : midi)
        if (! appendWithinRoom (heldMidi, heldMidiRoom, m.data, m.numBytes, 0))
            droppedHeldEvents.fetch_add (1, std::memory_order_relaxed);
}

void PluginRack::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! enabled.load (std::memory_order_relaxed))
    {
        heldMidi.clear(); // a disabled rack hosts nothing that would still want it
        return;
    }
    // tryEnter does not wait: while the message thread holds the lock for a swap or bypass change,
    // this block is counted as passed over and its MIDI is held.
    if (! lock.tryEnter())
    {
        passedOverBlocks.fetch_add (1, std::memory_order_relaxed);
        holdMidi (midi);
        return;
    }

    juce::MidiBuffer* blockMidi = &midi;
    if (! heldMidi.isEmpty())
    {
        // What waited goes first, at the block's start, then the block's own events in order. What
        // does not fit waits for the next block in turn.
        mergedMidi.clear();
        appendMidiEvents (mergedMidi, heldMidi);
        heldMidi.clear();
        // Each own event goes into mergedMidi while it has room, else back into heldMidi at
        // position 0, and is counted as dropped only when both are full; e.g. with room for one
        // more event in mergedMidi, a block of three equal-size events sends the first on and
        // holds the other two.
        for (const auto m : midi)
            if (! appendWithinRoom (mergedMidi, 2 * heldMidiRoom, m.data, m.numBytes, m.samplePosition)
                && ! appendWithinRoom (heldMidi, heldMidiRoom, m.data, m.numBytes, 0))
                droppedHeldEvents.fetch_add (1, std::memory_order_relaxed);
        blockMidi = &mergedMidi;
    }

    // Slots run in order 0..3, each on the previous one's output in the same buffer; empty and
    // bypassed slots are skipped.
    for (int i = 0; i < numSlots; ++i)
    {
        auto* plugin = slots[(size_t) i].get();
        if (plugin == nullptr || bypassed[(size_t) i])
            continue;
        // An instrument replaces the input with its own output.
        if (plugin->getTotalNumInputChannels() == 0 && ! buffer.hasBeenCleared())
            buffer.clear();
        plugin->processBlock (buffer, *blockMidi);
    }

    // Released by hand because tryEnter took the lock without a scoped object; every path after a
    // successful tryEnter reaches this line.
    lock.exit();
}

bool PluginRack::replaceSlot (int slot, std::unique_ptr<juce::AudioPluginInstance> instance, double sampleRate,
                              int blockSize, int numInputChannels, int numOutputChannels)
{
    if (! validSlot (slot))
        return false;

    if (instance != nullptr)
        prepareInstance (*instance, sampleRate, blockSize, numInputChannels, numOutputChannels);

    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // The old instance leaves the locked section in old and is released only after the swap,
        // so the audio thread cannot be running it at that point.
        old = std::move (slots[(size_t) slot]);
        slots[(size_t) slot] = std::move (instance);
        bypassed[(size_t) slot] = false;
    }
    publishDescription();
    if (old != nullptr)
        old->releaseResources();
    return true;
}

void PluginRack::removeSlot (int slot)
{
    if (! validSlot (slot))
        return;
    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        old = std::move (slots[(size_t) slot]);
        bypassed[(size_t) slot] = false;
    }
    publishDescription();
    if (old != nullptr)
        old->releaseResources();
}

juce::AudioPluginInstance* PluginRack::getSlot (int slot) const
{
    // Reads the last published Description rather than slots, so no spin lock is taken.
    return validSlot (slot) ? description.load()->slots[(size_t) slot].plugin : nullptr;
}

juce::String PluginRack::getSlotName (int slot) const
{
    return validSlot (slot) ? description.load()->slots[(size_t) slot].name : juce::String();
}

bool PluginRack::isSlotLoaded (int slot) const
{
    return getSlot (slot) != nullptr;
}

bool PluginRack::getSlotBypass (int slot) const
{
    return validSlot (slot) && description.load()->slots[(size_t) slot].bypassed;
}

void PluginRack::setSlotBypass (int slot, bool shouldBypass)
{
    if (! validSlot (slot))
        return;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        bypassed[(size_t) slot] = shouldBypass;
    }
    publishDescription();
}
} // namespace korvalune
