#include "net/session/RemoteChunkAssembly.h"
#include "net/ChunkValidation.h"
#include "net/OpusChunkCoding.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace korvalune
{
namespace
{
// Joined loops are renewed with every part that arrives, and a fresh buffer of several megabytes
// costs more in page faults than the copy itself. Buffers of retired joined loops are kept (a few)
// and filled again. Joined loops are only ever released on the message thread (snapshots are retired
// there), but the pool takes a lock so a release elsewhere would still be safe.
class JoinedBufferPool
{
public:
    static constexpr size_t maxKept = 12;

    std::shared_ptr<const std::vector<float>> make (const std::vector<RemoteLoop::Samples>& parts)
    {
        size_t total = 0;
        for (const auto& p : parts)
            total += p != nullptr ? p->size() : 0;

        std::unique_ptr<std::vector<float>> buffer;
        {
            std::lock_guard<std::mutex> lock (mutex);
            auto best = kept.end();
            for (auto it = kept.begin(); it != kept.end(); ++it)
                if ((*it)->capacity() >= total && (best == kept.end() || (*it)->capacity() < (*best)->capacity()))
                    best = it;
            if (best != kept.end())
            {
                buffer = std::move (*best);
                kept.erase (best);
            }
        }
        if (buffer == nullptr)
            buffer = std::make_unique<std::vector<float>>();
        buffer->clear();
        buffer->reserve (total);
        for (const auto& p : parts)
            if (p != nullptr)
                buffer->insert (buffer->end(), p->begin(), p->end());

        return std::shared_ptr<const std::vector<float>> (buffer.release(), [this] (const std::vector<float>* done) {
            recycle (std::unique_ptr<std::vector<float>> (const_cast<std::vector<float>*> (done)));
        });
    }

private:
    void recycle (std::unique_ptr<std::vector<float>> buffer)
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (kept.size() < maxKept)
            kept.push_back (std::move (buffer));
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<std::vector<float>>> kept;
};

JoinedBufferPool& joinedBufferPool()
{
    // Never destroyed: joined loops held by objects that outlive static destruction still recycle safely.
    static auto* pool = new JoinedBufferPool();
    return *pool;
}

void resetParts (RemoteLoop& e, uint32_t partCount)
{
    e.partCount = partCount;
    e.partSamples.assign (partCount, nullptr);
    e.partFrames.assign (partCount, 0);
    e.partsPresent.assign (partCount, false);
    e.partSlots.assign (partCount, 0);
    e.partCycle.assign (partCount, 0);
    e.assembled.reset();
}
} // namespace

void assembleRemoteChunk (RemoteLoopMap& map, const LoopChunk& c, const RemoteAssemblyContext& ctx,
                          RemoteAssemblyOutcome& outcome)
{
    outcome = {};
    if (c.partCount == 0 || c.partCount > kMaxRemotePartCount)
    {
        outcome.refusal = "part count " + std::to_string (c.partCount);
        return;
    }

    auto it = map.find (c.senderId);
    if (it == map.end())
    {
        if (map.size() >= kMaxRemoteSenders)
        {
            outcome.refusal = "too many remote senders";
            return;
        }
        it = map.emplace (c.senderId, RemoteLoop {}).first;
    }
    auto& e = it->second;

    e.senderId = c.senderId;
    e.loopId = static_cast<int32_t> (c.loopId);
    // A new part count starts the entry afresh; so does a new channel layout, since joined parts
    // must share one layout.
    if (e.partCount != c.partCount || e.partCount == 0 || (e.channels != 0 && e.channels != c.channels))
        resetParts (e, c.partCount);

    // Resample to the device rate.
    const uint32_t r = ctx.deviceSampleRate > 0.0 ? static_cast<uint32_t> (std::llround (ctx.deviceSampleRate))
                                                  : c.sampleRate;
    std::vector<float> resampled;
    uint32_t frames = c.frames;
    const std::vector<float>* samples = &c.samples;
    if (r != 0 && c.sampleRate != 0 && c.channels != 0 && c.frames != 0 && r != c.sampleRate)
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

    const bool was = e.partsPresent[index];
    if (! (ctx.freezeReplace && was))
    {
        const size_t used = (size_t) frames * c.channels;
        auto stored = std::make_shared<std::vector<float>> (samples->begin(), samples->begin() + (ptrdiff_t) std::min (used, samples->size()));
        e.partSamples[index] = std::move (stored);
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

    if (e.partCount == 0 || ! std::all_of (e.partsPresent.begin(), e.partsPresent.end(), [] (bool b) { return b; }))
        return;

    e.assembled = joinedBufferPool().make (e.partSamples);
    if (e.loopId != e.assembledLoopId)
    {
        e.assembledLoopId = e.loopId;
        e.assembledAtSample = std::max<int64_t> (0, ctx.globalSamplePos);
    }
    outcome.assembled = true;
    outcome.overview = RemoteLoopStore::makeOverview (*e.assembled, e.channels, RemoteLoopStore::overviewPoints);
}
} // namespace korvalune
