#include "app/RaduzOruvAdiduzProcessor.h"

// The processor's steps of latency compensation; the state lives in LatencyCalibration.

// Audio thread: the loop is recorded late by the loop sync offset when some strip in use sends to the
// loop while not live-sending.
int64_t RaduzOruvAdiduzProcessor::loopRecordOffsetSamples()
{
    bool sending = false;
    const int count = mixerStrips.count();
    for (int i = 0; i < count && ! sending; ++i)
    {
        const auto& strip = mixerStrips.strip ((unsigned int) i);
        sending = strip.sendLoop.load (std::memory_order_relaxed) && ! strip.liveWhilePlaying.load (std::memory_order_relaxed);
    }
    return calibration.recordOffsetSamples (sending, getCurrentSampleRate());
}
