/*
 * Owns the studio bridge and gates what reaches it. The stored switch is passed to the bridge at
 * prepare and on each change. While the switch is off, the audio path only tells the bridge to
 * skip the block's frames. Calls made while there is no bridge leave it alone; the switch is still
 * stored and saved.
 */
#include "net/session/StudioBridgeLink.h"
#include "base/ThreadContracts.h"

#include <algorithm>

namespace korvalune
{
void StudioBridgeLink::create()
{
    bridge = std::make_unique<StudioBridge>();
}

void StudioBridgeLink::prepare (double sampleRate)
{
    if (bridge == nullptr)
        return;
    bridge->prepare (sampleRate);
    // The switch may have been set from the settings file before the bridge was prepared; this
    // hands it over.
    bridge->setEnabled (enabled.load());
}

void StudioBridgeLink::stop()
{
    if (bridge != nullptr)
        bridge->stop();
}

void StudioBridgeLink::sendProgramMix (const juce::AudioBuffer<float>& buffer, int64_t clockSamplePos) noexcept
{
    if (bridge == nullptr)
        return;
    const int numSamples = buffer.getNumSamples();
    if (! enabled.load (std::memory_order_relaxed))
    {
        // The bridge is still told how many frames passed, though no audio is pushed.
        bridge->skipFrames (numSamples);
        return;
    }
    const int channels = buffer.getNumChannels();
    const float* left = channels > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* right = channels > 1 ? buffer.getReadPointer (1) : nullptr;
    // clockSamplePos is the position after the block, so the start is that minus the block length,
    // clamped at 0. For example, 1536 after a 512-sample block gives 1024.
    const int64_t blockStart = std::max<int64_t> (0, clockSamplePos - numSamples);
    bridge->pushAudio (left, right, numSamples, static_cast<uint64_t> (blockStart));
}

void StudioBridgeLink::setStudioBridgeEnabled (bool on)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    // exchange returns the previous value: an unchanged switch neither reaches the bridge nor
    // saves.
    if (enabled.exchange (on) == on)
        return;
    if (bridge != nullptr)
        bridge->setEnabled (on);
    if (save)
        save();
}

juce::String StudioBridgeLink::getBridgeStatusText() const
{
    if (bridge == nullptr)
        return "Bridge: unavailable";
    return juce::String (bridge->getStatusText());
}

void StudioBridgeLink::replaceStudioBridgeForTesting (std::unique_ptr<StudioBridge> replacement)
{
    // The old bridge is stopped before the move releases it.
    if (bridge != nullptr)
        bridge->stop();
    bridge = std::move (replacement);
}
} // namespace korvalune
