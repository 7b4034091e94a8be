#include "net/session/RemoteChunkAssembly.h"
#include "net/ChunkValidation.h"
#include "net/OpusChunkCoding.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace korvalune
{
namespace
{
void resetParts (RemoteLoop& e, uint32_t partCount)
{
    e.partCount = partCount;
    e.partSamples.assign (partCount, nullptr);
    e.partFrames.assign (partCount, 0);
    e.partsPresent.assign (partCount, false);
    e.partSlots.assign (partCount, 0);
    e.partCycle.assign (partCount, 0);
    e.partPeaks.assign (partCount, nullptr);
    e.complete = false;
}
} // namespace

void assembleRemoteChunk (RemoteLoopMap& map, AdmittedLoopChunk&& admitted, const RemoteAssemblyContext& ctx,
                          RemoteAssemblyOutcome& outcome)
{
    // Channels, rate, counts and samples were checked at the network edge (admitLoopChunk).
    auto c = std::move (admitted).release();
    outcome = {};
    assert (hasRoomForSender (map, c.senderId));
    auto& e = map[c.senderId];

    e.senderId = c.senderId;
    e.loopId = static_cast<int32_t> (c.loopId);
    // A new part count starts the entry afresh; so does a new channel layout, since joined parts
    // must share one layout.
    if (e.partCount != c.partCount || (e.channels != 0 && e.channels != c.channels))
        resetParts (e, c.partCount);

    // Resample to the device rate.
    const uint32_t r = ctx.deviceSampleRate > 0.0 ? static_cast<uint32_t> (std::llround (ctx.deviceSampleRate))
                                                  : c.sampleRate;
    std::vector<float> resampled;
    uint32_t frames = c.frames;
    std::vector<float>* samples = &c.samples;
    if (r != 0 && c.frames != 0 && r != c.sampleRate)
    {
        uint32_t outFrames = 0;
        if (! resampleLinear (c.samples, c.sampleRate, r, c.channels, c.frames, resampled, outFrames)
            || (uint64_t) outFrames * c.channels > kMaxChunkSamples)
        {
            outcome.refusal = "resample failed";
            return;
        }
        frames = outFrames;
        samples = &resampled;
    }

    e.sampleRate = static_cast<int32_t> (c.sampleRate);
    e.channels = c.channels;
    e.startSample = static_cast<int64_t> (std::min<uint64_t> (c.startSample, (uint64_t) INT64_MAX));
    if (e.expectedFrames == 0 && ctx.loopLenSamples > 0)
        e.expectedFrames = static_cast<int32_t> (std::min<int64_t> (ctx.loopLenSamples, INT32_MAX));

    const size_t index = c.partIndex;
    if (index >= e.partsPresent.size())
        return; // counts as received, stores nothing

    // Entries made elsewhere (a test's or a benchmark's loop) may come without peaks.
    if (e.partPeaks.size() != e.partsPresent.size())
        e.partPeaks.resize (e.partsPresent.size());
    const bool was = e.partsPresent[index];
    if (! (ctx.freezeReplace && was))
    {
        // The decoded (or resampled) samples are moved into the store, not copied.
        const size_t used = (size_t) frames * c.channels;
        if (samples->size() > used)
            samples->resize (used);
        e.partPeaks[index] = std::make_shared<const std::vector<float>> (RemoteLoopStore::makePartPeaks (*samples, c.channels));
        e.partSamples[index] = std::make_shared<const std::vector<float>> (std::move (*samples));
        e.partFrames[index] = static_cast<int32_t> (frames);
        e.partsPresent[index] = true;
        e.partSlots[index] = c.slot;
        outcome.stored = true;
        outcome.newlyPresent = ! was;
        if (ctx.samplesPerBar > 0 && ctx.cycleBars > 0)
        {
            const int64_t since = std::max<int64_t> (0, ctx.globalSamplePos - ctx.takeAnchorSample);
            e.partCycle[index] = static_cast<uint64_t> (since / (ctx.samplesPerBar * ctx.cycleBars));
        }
    }

    if (! std::all_of (e.partsPresent.begin(), e.partsPresent.end(), [] (bool b) { return b; }))
        return;

    // Complete: playback reads the parts where they are; the overview comes from their peaks.
    e.complete = true;
    if (e.loopId != e.assembledLoopId)
    {
        e.assembledLoopId = e.loopId;
        e.assembledAtSample = std::max<int64_t> (0, ctx.globalSamplePos);
    }
    outcome.assembled = true;
    outcome.overview = RemoteLoopStore::makeOverview (e, RemoteLoopStore::overviewPoints);
}
} // namespace korvalune
