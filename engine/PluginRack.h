#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <atomic>
#include <memory>

namespace korvalune
{
// Four hosted plug-in slots processed in series. Slots are swapped on the message thread under the
// spin lock; the audio thread only tries the lock and skips the rack for a block when it is busy.
class PluginRack
{
public:
    static constexpr int numSlots = 4;

    // The play head every hosted plug-in of the rack is given; the audio thread stores the block's
    // position before the racks run.
    class RackPlayHead : public juce::AudioPlayHead
    {
    public:
        ~RackPlayHead() override = default;
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    PluginRack() = default;
    ~PluginRack();

    void prepare (double sampleRate, int blockSize, int numInputChannels, int numOutputChannels);
    void release();
    // Audio thread. A disabled or busy rack passes the audio unchanged.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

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

    juce::AudioPluginInstance* getSlot (int slot) const;
    juce::String getSlotName (int slot) const;
    bool isSlotLoaded (int slot) const;
    bool getSlotBypass (int slot) const;
    void setSlotBypass (int slot, bool bypassed);

    void setEnabled (bool shouldBeEnabled) noexcept { enabled.store (shouldBeEnabled); }
    bool isEnabled() const noexcept { return enabled.load(); }

    // Audio thread, under the processor's rack mutex.
    void setPosition (const juce::AudioPlayHead::PositionInfo& position) noexcept { playHead.info = position; }

private:
    static bool validSlot (int slot) noexcept { return slot >= 0 && slot < numSlots; }
    void prepareInstance (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int ins, int outs);

    mutable juce::SpinLock lock;
    std::array<std::unique_ptr<juce::AudioPluginInstance>, numSlots> slots;
    std::array<bool, numSlots> bypassed {};
    std::atomic<bool> enabled { false };
    RackPlayHead playHead;

    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int preparedInputs = 0;
    int preparedOutputs = 0;

    JUCE_DECLARE_NON_COPYABLE (PluginRack)
};
} // namespace korvalune
