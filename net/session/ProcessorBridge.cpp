#include "engine/RaduzOruvAdiduzProcessor.h"
#include "engine/ThreadContracts.h"
#include "net/StudioBridge.h"

// The studio bridge on the processor: made with the network parts, prepared and stopped with the
// audio device, fed after the master rack, and the user's switch.

void RaduzOruvAdiduzProcessor::prepareBridge (double sampleRate)
{
    if (studioBridge == nullptr)
        return;
    studioBridge->prepare (sampleRate);
    studioBridge->setEnabled (studioBridgeSwitch.load());
}

void RaduzOruvAdiduzProcessor::stopBridge()
{
    if (studioBridge != nullptr)
        studioBridge->stop();
}

void RaduzOruvAdiduzProcessor::processMasterRackAndBridge (juce::AudioBuffer<float>& buffer)
{
    // Only the output: running the same plug-ins over the live-send mix as well would feed two
    // interleaved streams through one plug-in state.
    rackUnit.processMasterRack (buffer);
    sendProgramMixToBridge (buffer);
}

void RaduzOruvAdiduzProcessor::sendProgramMixToBridge (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (studioBridge == nullptr)
        return;
    const int numSamples = buffer.getNumSamples();
    if (! studioBridgeSwitch.load (std::memory_order_relaxed))
    {
        studioBridge->skipFrames (numSamples);
        return;
    }
    const int channels = buffer.getNumChannels();
    const float* left = channels > 0 ? buffer.getReadPointer (0) : nullptr;
    const float* right = channels > 1 ? buffer.getReadPointer (1) : nullptr;
    const int64_t blockStart = std::max<int64_t> (0, takeCycle.getClockPosition().globalSamplePos - numSamples);
    studioBridge->pushAudio (left, right, numSamples, static_cast<uint64_t> (blockStart));
}

void RaduzOruvAdiduzProcessor::setStudioBridgeEnabled (bool on)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (studioBridgeSwitch.exchange (on) == on)
        return;
    if (studioBridge != nullptr)
        studioBridge->setEnabled (on);
    saveIdentity();
}

juce::String RaduzOruvAdiduzProcessor::getBridgeStatusText() const
{
    if (studioBridge == nullptr)
        return "Bridge: unavailable";
    return juce::String (studioBridge->getStatusText());
}

void RaduzOruvAdiduzProcessor::replaceStudioBridgeForTesting (std::unique_ptr<korvalune::StudioBridge> bridge)
{
    if (studioBridge != nullptr)
        studioBridge->stop();
    studioBridge = std::move (bridge);
}

void RaduzOruvAdiduzProcessor::applyBridgeSwitch (const korvalune::LiveSettings& live)
{
    studioBridgeSwitch.store (live.bridgeEnabled);
}

void RaduzOruvAdiduzProcessor::gatherBridgeSwitch (korvalune::LiveSettings& live) const
{
    live.bridgeEnabled = studioBridgeSwitch.load();
}
