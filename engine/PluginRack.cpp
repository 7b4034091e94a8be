#include "engine/PluginRack.h"

namespace korvalune
{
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
    if (! validSlot (slot))
        return instance;
    const juce::SpinLock::ScopedLockType sl (lock);
    std::swap (slots[(size_t) slot], instance);
    bypassed[(size_t) slot] = false;
    return instance;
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

void PluginRack::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! enabled.load (std::memory_order_relaxed))
        return;
    if (! lock.tryEnter())
        return;

    for (int i = 0; i < numSlots; ++i)
    {
        auto* plugin = slots[(size_t) i].get();
        if (plugin == nullptr || bypassed[(size_t) i])
            continue;
        // An instrument replaces the input with its own output.
        if (plugin->getTotalNumInputChannels() == 0 && ! buffer.hasBeenCleared())
            buffer.clear();
        plugin->processBlock (buffer, midi);
    }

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
        old = std::move (slots[(size_t) slot]);
        slots[(size_t) slot] = std::move (instance);
        bypassed[(size_t) slot] = false;
    }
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
    if (old != nullptr)
        old->releaseResources();
}

juce::AudioPluginInstance* PluginRack::getSlot (int slot) const
{
    if (! validSlot (slot))
        return nullptr;
    const juce::SpinLock::ScopedLockType sl (lock);
    return slots[(size_t) slot].get();
}

juce::String PluginRack::getSlotName (int slot) const
{
    if (! validSlot (slot))
        return {};
    const juce::SpinLock::ScopedLockType sl (lock);
    return slots[(size_t) slot] != nullptr ? slots[(size_t) slot]->getName() : juce::String();
}

bool PluginRack::isSlotLoaded (int slot) const
{
    if (! validSlot (slot))
        return false;
    const juce::SpinLock::ScopedLockType sl (lock);
    return slots[(size_t) slot] != nullptr;
}

bool PluginRack::getSlotBypass (int slot) const
{
    if (! validSlot (slot))
        return false;
    const juce::SpinLock::ScopedLockType sl (lock);
    return bypassed[(size_t) slot];
}

void PluginRack::setSlotBypass (int slot, bool shouldBypass)
{
    if (! validSlot (slot))
        return;
    const juce::SpinLock::ScopedLockType sl (lock);
    bypassed[(size_t) slot] = shouldBypass;
}
} // namespace korvalune
