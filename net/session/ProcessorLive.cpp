// The processor's steps of live streaming; the state lives in LiveAudio.
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "engine/ThreadContracts.h"

bool RaduzOruvAdiduzProcessor::isLiveMonitorEnabled() const noexcept { return liveStreaming.isEnabled(); }

void RaduzOruvAdiduzProcessor::setLiveMonitorEnabled (bool on)
{
    if (liveStreaming.setEnabled (on))
        saveIdentity();
}

int RaduzOruvAdiduzProcessor::getLiveMonitorChunkMs() const noexcept { return liveStreaming.getChunkMs(); }

void RaduzOruvAdiduzProcessor::setLiveMonitorChunkMs (int ms)
{
    if (liveStreaming.setChunkMs (ms))
        saveIdentity();
}

bool RaduzOruvAdiduzProcessor::anyStripSendsLive() const noexcept
{
    const int count = mixerStrips.count();
    for (int s = 0; s < count; ++s)
        if (mixerStrips.strip ((unsigned int) s).sendLive.load (std::memory_order_relaxed))
            return true;
    return false;
}

void RaduzOruvAdiduzProcessor::updateLiveSendFlag (bool stripWasLiveSending)
{
    liveStreaming.updateSendFlag (stripWasLiveSending, anyStripSendsLive());
}

void RaduzOruvAdiduzProcessor::processLiveChunks()
{
    liveStreaming.processArrivals();
}

void RaduzOruvAdiduzProcessor::playLiveChunks (juce::AudioBuffer<float>& buffer, const korvalune::PeerGains* gains)
{
    const int channels = buffer.getNumChannels();
    float* left = channels > 0 ? buffer.getWritePointer (0) : nullptr;
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    liveStreaming.play (left, right, buffer.getNumSamples(), channels,
                        [gains] (uint32_t id) { return gains != nullptr ? gains->gainFor (id) : 1.0f; });
}

// The live stream leaves unmastered: the master rack's plug-ins keep state from block to block, so
// running the same instances over the output and then over this mix would garble both.
void RaduzOruvAdiduzProcessor::streamLiveChunk()
{
    // The mix has room for every device channel; a mono input sends one channel, anything wider two.
    const int channels = juce::jlimit (1, korvalune::maxLiveChannels, getTotalNumInputChannels());
    const float* left = liveSendMix.getNumChannels() > 0 ? liveSendMix.getReadPointer (0) : nullptr;
    const float* right = channels > 1 && liveSendMix.getNumChannels() > 1 ? liveSendMix.getReadPointer (1) : nullptr;
    liveStreaming.stream (left, right, liveSendMix.getNumSamples(), channels);
}
