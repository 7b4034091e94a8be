#pragma once
#include "base/JuceIncludes.h"
#include "base/PublishedSnapshot.h"

#include <array>
#include <atomic>
#include <memory>

namespace korvalune
{
// Four hosted plug-in slots processed in series. Slots are swapped on the message thread under the
// spin lock; the audio thread only tries the lock and passes over this rack for a block when a slot
// is changing. What the rack holds is also published as an immutable description, so whoever shows
// the rack reads it without the lock the audio thread needs.
class PluginRack
{
public:
    static constexpr int numSlots = 4;
    // Room for the MIDI of a block in which the rack was passed over, until reserveMidi says more
    // (bytes as a juce::MidiBuffer stores them: about 1,800 three-byte messages).
    static constexpr int defaultHeldMidiBytes = 16384;

    struct SlotDescription
    {
        juce::AudioPluginInstance* plugin = nullptr; // valid until the message thread removes or replaces it
        juce::String name;
        bool bypassed = false;
    };
    struct Description
    {
        std::array<SlotDescription, numSlots> slots;
    };

    // The play head every hosted plug-in of the rack is given; the audio thread stores the block's
    // position before the racks run.
    class RackPlayHead : public juce::AudioPlayHead
    {
    public:
        ~RackPlayHead() override = default;
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    PluginRack();
    ~PluginRack();

    void prepare (double sampleRate, int blockSize, int numInputChannels, int numOutputChannels);
    void release();
    // Message thread, while the audio thread does not run the rack (its owner's construction): room to
    // keep the MIDI of a passed-over block as large as the largest block the rack is given, so one
    // such block loses nothing (a whole panic included). Only grows.
    void reserveMidi (int bytesPerBlock);
    // Audio thread. A disabled rack passes the audio unchanged. A rack whose slots are changing passes
    // the audio unchanged too, and keeps the block's MIDI for the next block it runs (note-offs
    // included), ahead of that block's own events.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    // Blocks passed over because a slot was changing (any thread).
    int getPassedOverBlocks() const noexcept { return passedOverBlocks.load (std::memory_order_relaxed); }
    // MIDI events of passed-over blocks that found no room and were dropped, since construction (any
    // thread; the owner's timer logs when it grows).
    int getDroppedHeldEvents() const noexcept { return droppedHeldEvents.load (std::memory_order_relaxed); }

    // Prepares the instance outside the lock, swaps it in, then releases the old one. A null instance
    // empties the slot. Returns false (and deletes the instance) for a slot outside 0..3.
    bool replaceSlot (int slot, std::unique_ptr<juce::AudioPluginInstance> instance, double sampleRate,
                      int blockSize, int numInputChannels, int numOutputChannels);
    // The two halves of replaceSlot, for an owner that prepares a plug-in before taking its own lock
    // (prepareToPlay may take long) and releases the old one after it: the instance gets this rack's
    // play head and the play configuration; the swap only exchanges the slot under the spin lock,
    // clears its bypass and hands back the old instance (unreleased). A slot outside 0..3 hands the
    // new instance back.
    void prepareForSlot (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int numInputChannels,
                         int numOutputChannels);
    std::unique_ptr<juce::AudioPluginInstance> swapSlot (int slot, std::unique_ptr<juce::AudioPluginInstance> instance);
    void removeSlot (int slot);

    // Read from the published description: any thread, no lock.
    juce::AudioPluginInstance* getSlot (int slot) const;
    juce::String getSlotName (int slot) const;
    bool isSlotLoaded (int slot) const;
    bool getSlotBypass (int slot) const;
    std::shared_ptr<const Description> getDescription() const noexcept { return description.load(); }
    void setSlotBypass (int slot, bool bypassed);

    void setEnabled (bool shouldBeEnabled) noexcept { enabled.store (shouldBeEnabled); }
    bool isEnabled() const noexcept { return enabled.load(); }

    // Audio thread, under the processor's rack mutex.
    void setPosition (const juce::AudioPlayHead::PositionInfo& position) noexcept { playHead.info = position; }

private:
    static bool validSlot (int slot) noexcept { return slot >= 0 && slot < numSlots; }
    void prepareInstance (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int ins, int outs);
    // Message thread, after every change of the slots or their bypass.
    void publishDescription();
    void holdMidi (const juce::MidiBuffer& midi) noexcept;

    mutable juce::SpinLock lock;
    std::array<std::unique_ptr<juce::AudioPluginInstance>, numSlots> slots;
    std::array<bool, numSlots> bypassed {};
    std::atomic<bool> enabled { false };
    RackPlayHead playHead;
    PublishedSnapshot<Description> description;

    // Audio thread only: MIDI of passed-over blocks, and the room to put it ahead of the next block's.
    juce::MidiBuffer heldMidi, mergedMidi;
    int heldMidiRoom = 0; // mergedMidi has twice this
    std::atomic<int> passedOverBlocks { 0 }, droppedHeldEvents { 0 };

    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int preparedInputs = 0;
    int preparedOutputs = 0;

    JUCE_DECLARE_NON_COPYABLE (PluginRack)
};
} // namespace korvalune
