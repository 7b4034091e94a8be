#pragma once
#include "engine/RemoteLoopStore.h"

namespace korvalune::bench
{
// A remote peer's complete loop for benchmarks: `bars` one-bar stereo parts of a quiet pattern, part p
// in slot (p + slotStep * peer) modulo bars.
inline RemoteLoop makePeerLoop (uint32_t peer, int bars, int64_t samplesPerBar, uint32_t slotStep)
{
    RemoteLoop loop;
    loop.senderId = 1000 + peer;
    loop.channels = 2;
    loop.partCount = (uint32_t) bars;
    for (int p = 0; p < bars; ++p)
    {
        std::vector<float> samples ((size_t) (samplesPerBar * 2));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.01f * (float) ((i * 7 + peer) % 13) - 0.06f;
        loop.partPeaks.push_back (std::make_shared<const std::vector<float>> (RemoteLoopStore::makePartPeaks (samples, 2)));
        loop.partSamples.push_back (std::make_shared<const std::vector<float>> (std::move (samples)));
        loop.partFrames.push_back ((int32_t) samplesPerBar);
        loop.partsPresent.push_back (true);
        loop.partSlots.push_back ((uint16_t) (((uint32_t) p + slotStep * peer) % (uint32_t) bars));
        loop.partCycle.push_back (0);
    }
    loop.complete = true;
    return loop;
}
} // namespace korvalune::bench
