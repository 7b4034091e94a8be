#pragma once
#include "engine/RemoteLoopStore.h"
#include "engine/TakeCycle.h"
#include "net/NetRecords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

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

// A stereo chunk of music-like content: two tones per channel and a little noise, so that the codec
// has real work.
inline LoopChunk makeMusicChunk (uint32_t rate, uint32_t frames)
{
    LoopChunk c;
    c.sampleRate = rate;
    c.channels = 2;
    c.frames = frames;
    c.samples.resize (std::size_t (frames) * 2);
    const double twoPi = 2.0 * std::numbers::pi;
    uint32_t noise = 1;
    for (uint32_t f = 0; f < frames; ++f)
    {
        const double t = double (f) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double n = (double (noise >> 8) / double (1u << 24) - 0.5) * 0.05;
        c.samples[2 * f] = float (0.3 * std::sin (twoPi * 220.0 * t) + 0.2 * std::sin (twoPi * 1234.0 * t) + n);
        c.samples[2 * f + 1] = float (0.3 * std::sin (twoPi * 330.0 * t) + 0.1 * std::sin (twoPi * 3456.0 * t) - n);
    }
    return c;
}

// The take cycle's own loop send and output for one block of `Frames`.
template <int Frames>
struct TakeCycleBuffers
{
    std::array<float, Frames> sendLeft {}, sendRight {}, outLeft {}, outRight {};
};

// One audio block of the take cycle in the callback's order: the output cleared, the block-start
// steps, `beginRemote` (which hands the block its remote loops), the samples, the block end.
template <int Frames, typename BeginRemote>
void runTakeCycleBlock (TakeCycle& cycle, TakeCycleBuffers<Frames>& b, BeginRemote&& beginRemote)
{
    std::fill (b.outLeft.begin(), b.outLeft.end(), 0.0f);
    std::fill (b.outRight.begin(), b.outRight.end(), 0.0f);
    cycle.applyTempoChange();
    cycle.startRequestedRecording();
    cycle.startCountInClick();
    cycle.startTapBeepIfRequested();
    cycle.beginTake();
    beginRemote();
    TakeCycle::BlockIO io;
    io.sendLeft = b.sendLeft.data();
    io.sendRight = b.sendRight.data();
    io.outLeft = b.outLeft.data();
    io.outRight = b.outRight.data();
    io.numSamples = Frames;
    cycle.processSamples (io);
    cycle.endBlock();
}
} // namespace korvalune::bench
