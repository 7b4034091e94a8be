#include "net/session/RemoteChunkAssembly.h"
#include "engine/TakeCycle.h"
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

int64_t heldFrames (const RemoteLoop& e) noexcept
{
    int64_t total = 0;
    for (size_t i = 0; i < e.partsPresent.size() && i < e.partFrames.size(); ++i)
        if (e.partsPresent[i])
            total += std::max<int32_t> (0, e.partFrames[i]);
    return total;
}

int64_t heldSamples (const RemoteLoop& e) noexcept
{
    int64_t total = 0;
    for (const auto& samples : e.partSamples)
        if (samples != nullptr)
            total += static_cast<int64_t> (samples->size());
    return total;
}

int64_t heldSamples (const RemoteLoopMap& map) noexcept
{
    int64_t total = 0;
    for (const auto& [id, e] : map)
        total += heldSamples (e);
    return total;
}
} // namespace

RemoteStoreLimits remoteStoreLimitsFor (double deviceSampleRate) noexcept
{
    const double rate = deviceSampleRate > 0.0 ? deviceSampleRate : double (kOpusSampleRate);
    RemoteStoreLimits limits;
    // Each part of a take is resampled on its own, and each may gain a frame in rounding.
    limits.senderFrames = static_cast<int64_t> (std::llround (TakeCycle::maxLoopSeconds * rate)) + kMaxRemotePartCount;
    limits.totalSamples = kRemoteStoreRoomPlayers * limits.senderFrames * 2;
    return limits;
}

const char* remotePartRefusalText (RemotePartRefusal refusal) noexcept
{
    switch (refusal)
    {
        case RemotePartRefusal::None:            return "none";
        case RemotePartRefusal::TooManySenders:  return "too many remote senders";
        case RemotePartRefusal::ResampleFailed:  return "resample failed";
        case RemotePartRefusal::LongerThanATake: return "loop longer than the longest take";
        case RemotePartRefusal::StoreFull:       return "remote store full";
    }
    return "unknown";
}

void assembleRemoteChunk (RemoteLoopMap& map, AdmittedLoopChunk&& admitted, const RemoteAssemblyContext& ctx,
                          RemoteAssemblyOutcome& outcome)
{
    // Channels, rate, counts and samples were checked at the network edge (admitLoopChunk).
    auto c = std::move (admitted).release();
    outcome = {};
    assert (hasRoomForSender (map, c.senderId));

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
            outcome.refusal = RemotePartRefusal::ResampleFailed;
            return;
        }
        frames = outFrames;
        samples = &resampled;
    }

    const auto found = map.find (c.senderId);
    const RemoteLoop* old = found != map.end() ? &found->second : nullptr;
    const size_t index = c.partIndex;
    // A new part count starts the entry afresh; so does a new channel layout, since joined parts
    // must share one layout.
    bool afresh = old == nullptr || old->partCount != c.partCount || (old->channels != 0 && old->channels != c.channels);
    const bool presentBefore = ! afresh && index < old->partsPresent.size() && old->partsPresent[index];
    const bool stores = index < c.partCount && ! (ctx.freezeReplace && presentBefore);

    if (stores)
    {
        // What the sender's loop and the whole store would hold with this part in place of the one it
        // replaces.
        const auto limits = remoteStoreLimitsFor (ctx.deviceSampleRate);
        const auto replacedFrames = [&]() -> int64_t {
            return presentBefore && index < old->partFrames.size() ? std::max<int32_t> (0, old->partFrames[index]) : 0;
        };
        const auto replacedSamples = [&]() -> int64_t {
            return presentBefore && index < old->partSamples.size() && old->partSamples[index] != nullptr
                       ? static_cast<int64_t> (old->partSamples[index]->size())
                       : 0;
        };
        if (! afresh && heldFrames (*old) - replacedFrames() + frames > limits.senderFrames)
        {
            // Longer than any take: a part of a new loop starts the entry afresh (the sender may have
            // made its bars longer); more of the same loop is refused.
            if (static_cast<int32_t> (c.loopId) == old->loopId)
            {
                outcome.refusal = RemotePartRefusal::LongerThanATake;
                return;
            }
            afresh = true;
        }
        const int64_t released = old == nullptr ? 0 : afresh ? heldSamples (*old) : replacedSamples();
        const int64_t added = static_cast<int64_t> (frames) * c.channels;
        if (heldSamples (map) - released + added > limits.totalSamples)
        {
            outcome.refusal = RemotePartRefusal::StoreFull;
            return;
        }
    }

    auto& e = map[c.senderId];
    e.senderId = c.senderId;
    e.loopId = static_cast<int32_t> (c.loopId);
    if (afresh)
        resetParts (e, c.partCount);

    e.sampleRate = static_cast<int32_t> (c.sampleRate);
    e.channels = c.channels;
    e.startSample = static_cast<int64_t> (std::min<uint64_t> (c.startSample, (uint64_t) INT64_MAX));
    if (e.expectedFrames == 0 && ctx.loopLenSamples > 0)
        e.expectedFrames = static_cast<int32_t> (std::min<int64_t> (ctx.loopLenSamples, INT32_MAX));

    if (index >= e.partsPresent.size())
        return; // counts as received, stores nothing

    // Entries made elsewhere (a test's or a benchmark's loop) may come without peaks.
    if (e.partPeaks.size() != e.partsPresent.size())
        e.partPeaks.resize (e.partsPresent.size());
    const bool was = e.partsPresent[index];
    if (stores)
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
