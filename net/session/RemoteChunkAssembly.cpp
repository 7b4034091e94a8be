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

// The longest present part of the entry, the part at `skip` left out.
int64_t longestPresentPart (const RemoteLoop& e, size_t skip) noexcept
{
    int64_t longest = 0;
    for (size_t i = 0; i < e.partsPresent.size() && i < e.partFrames.size(); ++i)
        if (e.partsPresent[i] && i != skip)
            longest = std::max<int64_t> (longest, e.partFrames[i]);
    return longest;
}

// Room of a loop of `partCount` parts whose longest is `longestPart` frames: all its parts at that
// length, and never less than the room's loop (the first part heard may be a take's short last part),
// at most the longest take.
int64_t loopRoom (int64_t partCount, int64_t longestPart, uint32_t channels, const RemoteStoreLimits& limits) noexcept
{
    const int64_t frames = std::max (limits.roomLoopFrames, partCount * longestPart);
    return std::min (limits.senderFrames, frames) * static_cast<int64_t> (channels);
}

// The room a stored loop holds: what its parts declare, and never less than what it holds.
int64_t loopRoom (const RemoteLoop& e, const RemoteStoreLimits& limits) noexcept
{
    return std::max (heldSamples (e), loopRoom (e.partCount, longestPresentPart (e, SIZE_MAX), e.channels, limits));
}

// Whether the entry `id` was stored before `other`: by the order of first storing, then by id.
bool storedBefore (uint32_t id, const RemoteLoop& e, uint32_t otherId, const RemoteLoop& other) noexcept
{
    return e.storedOrder != other.storedOrder ? e.storedOrder < other.storedOrder : id < otherId;
}

uint64_t nextStoredOrder (const RemoteLoopMap& map) noexcept
{
    uint64_t last = 0;
    for (const auto& entry : map)
        last = std::max (last, entry.second.storedOrder);
    return last + 1;
}
} // namespace

RemoteStoreLimits remoteStoreLimitsFor (double deviceSampleRate, int64_t roomLoopFrames) noexcept
{
    const double rate = deviceSampleRate > 0.0 ? deviceSampleRate : double (kOpusSampleRate);
    RemoteStoreLimits limits;
    // Each part of a take is resampled on its own, and each may gain a frame in rounding.
    limits.senderFrames = static_cast<int64_t> (std::llround (TakeCycle::maxLoopSeconds * rate)) + kMaxRemotePartCount;
    limits.totalSamples = kRemoteStoreRoomPlayers * limits.senderFrames * 2;
    limits.roomLoopFrames = std::clamp<int64_t> (roomLoopFrames, 0, limits.senderFrames);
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
        case RemotePartRefusal::NotInRoom:       return "not in the room";
        case RemotePartRefusal::KindCount:       break;
    }
    return "unknown";
}

uint32_t remoteStoreRate (double deviceSampleRate, uint32_t partRate) noexcept
{
    return deviceSampleRate > 0.0 ? static_cast<uint32_t> (std::llround (deviceSampleRate)) : partRate;
}

int64_t framesAtStoreRate (uint32_t partRate, uint64_t frames, double deviceSampleRate) noexcept
{
    const uint32_t r = remoteStoreRate (deviceSampleRate, partRate);
    if (r == 0 || frames == 0 || r == partRate)
        return static_cast<int64_t> (frames);
    const uint64_t atRate = resampledFrameCount (partRate, r, static_cast<uint32_t> (frames));
    return atRate == 0 ? -1 : static_cast<int64_t> (atRate);
}

RemotePartPlan planRemotePart (const RemoteLoopMap& map, const DeclaredRemotePart& part,
                               const RemoteStoreLimits& limits, bool freezeReplace)
{
    RemotePartPlan plan;
    const auto found = map.find (part.senderId);
    const RemoteLoop* old = found != map.end() ? &found->second : nullptr;
    if (old == nullptr && map.size() >= kMaxRemoteSenders)
    {
        plan.refusal = RemotePartRefusal::TooManySenders;
        return plan;
    }
    if (part.frames < 0 || static_cast<uint64_t> (part.frames) * part.channels > kMaxChunkSamples)
    {
        plan.refusal = RemotePartRefusal::ResampleFailed;
        return plan;
    }

    const size_t index = part.partIndex;
    // A new part count starts the entry afresh; so does a new channel layout, since joined parts
    // must share one layout.
    plan.afresh = old == nullptr || old->partCount != part.partCount || (old->channels != 0 && old->channels != part.channels);
    plan.presentBefore = ! plan.afresh && index < old->partsPresent.size() && old->partsPresent[index];
    plan.stores = index < part.partCount && ! (freezeReplace && plan.presentBefore);
    if (! plan.stores)
        return plan;

    // The sender's loop with this part in place of the one it replaces: a replaced part counts only by
    // what this one adds.
    if (! plan.afresh)
    {
        const int64_t replaced = plan.presentBefore && index < old->partFrames.size() ? std::max<int32_t> (0, old->partFrames[index]) : 0;
        if (heldFrames (*old) - replaced + part.frames > limits.senderFrames)
        {
            // Longer than any take: a part of a new loop starts the entry afresh (the sender may have
            // made its bars longer); more of the same loop is refused.
            if (part.loopId == old->loopId)
            {
                plan.refusal = RemotePartRefusal::LongerThanATake;
                return plan;
            }
            plan.afresh = true;
            plan.presentBefore = false;
        }
    }
    const int64_t longest = plan.afresh ? part.frames : std::max (part.frames, longestPresentPart (*old, index));
    const int64_t room = loopRoom (part.partCount, longest, part.channels, limits);

    // Beside the senders stored before it, as much room as they hold; a new sender comes after all.
    const auto storedBeforeIt = [&] (uint32_t id, const RemoteLoop& e) {
        return old == nullptr || storedBefore (id, e, part.senderId, *old);
    };
    int64_t before = 0;
    bool anyAfter = false;
    for (const auto& [id, e] : map)
    {
        if (id == part.senderId)
            continue;
        if (storedBeforeIt (id, e))
            before += loopRoom (e, limits);
        else
            anyAfter = true;
    }
    if (before + room > limits.totalSamples)
    {
        plan.refusal = RemotePartRefusal::StoreFull;
        return plan;
    }
    if (! anyAfter)
        return plan;

    // Those stored after it keep their room, in their order, while what is left holds it.
    std::vector<std::pair<uint64_t, uint32_t>> after;
    for (const auto& [id, e] : map)
        if (id != part.senderId && ! storedBeforeIt (id, e))
            after.emplace_back (e.storedOrder, id);
    std::sort (after.begin(), after.end());
    int64_t used = before + room;
    for (const auto& [order, id] : after)
    {
        const int64_t held = loopRoom (map.at (id), limits);
        if (used + held <= limits.totalSamples)
            used += held;
        else
            plan.dropped.push_back (id);
    }
    return plan;
}

void assembleRemoteChunk (RemoteLoopMap& map, AdmittedLoopChunk&& admitted, const RemoteAssemblyContext& ctx,
                          RemoteAssemblyOutcome& outcome)
{
    // Channels, rate, counts and samples were checked at the network edge (admitLoopChunk).
    auto c = std::move (admitted).release();
    outcome = {};

    // Judged by the length it will have at the device rate, before anything is resampled.
    const uint32_t r = remoteStoreRate (ctx.deviceSampleRate, c.sampleRate);
    const bool resamples = r != 0 && c.frames != 0 && r != c.sampleRate;
    const auto declared = declareRemotePart (c, c.frames, ctx.deviceSampleRate);
    auto plan = planRemotePart (map, declared, remoteStoreLimitsFor (ctx.deviceSampleRate, ctx.roomLoopFrames), ctx.freezeReplace);
    if (plan.refusal != RemotePartRefusal::None)
    {
        outcome.refusal = plan.refusal;
        return;
    }

    std::vector<float> resampled;
    uint32_t frames = c.frames;
    std::vector<float>* samples = &c.samples;
    if (plan.stores && resamples)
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

    for (const auto id : plan.dropped)
        map.erase (id);
    outcome.dropped = std::move (plan.dropped);

    const size_t index = c.partIndex;
    const bool stores = plan.stores;
    auto [entry, added] = map.try_emplace (c.senderId);
    auto& e = entry->second;
    if (added)
        e.storedOrder = nextStoredOrder (map); // its own order, still 0, counts for nothing
    e.senderId = c.senderId;
    e.loopId = static_cast<int32_t> (c.loopId);
    if (plan.afresh)
        resetParts (e, c.partCount);
    outcome.afresh = plan.afresh;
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
