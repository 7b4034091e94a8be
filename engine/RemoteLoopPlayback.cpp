/*
 * Works out, for each block and each bar, which stored part of every remote loop is sounding and
 * at which frame, and keeps a small gain table per sender. beginBlock takes the block's snapshot,
 * gains and geometry and sets the dirty flag. The inline mix then calls recompute whenever the
 * map, the dirty flag, a gap in elapsed or a bar boundary requires it. recompute fills the cursors
 * that mix reads sample by sample, and endBlock drops the block's references. The values in the
 * timing report are written with relaxed atomics during recompute and can be read on any thread.
 */
#include "engine/RemoteLoopPlayback.h"
#include "engine/CyclicEngine.h"

namespace korvalune
{
// Overwrites an existing entry or appends a new one. It returns false only when a new sender
// arrives while all 64 slots are taken; that sender then plays at 1.0 through gainFor.
bool PeerGains::set (uint32_t senderId, float gain) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        if (ids[static_cast<size_t> (i)] == senderId)
        {
            gains[static_cast<size_t> (i)] = gain;
            return true;
        }
    }
    if (count >= capacity)
        return false;
    ids[static_cast<size_t> (count)] = senderId;
    gains[static_cast<size_t> (count)] = gain;
    ++count;
    return true;
}

float PeerGains::gainFor (uint32_t senderId) const noexcept
{
    for (int i = 0; i < count; ++i)
        if (ids[static_cast<size_t> (i)] == senderId)
            return gains[static_cast<size_t> (i)];
    return 1.0f;
}

void RemoteLoopPlayback::beginBlock (std::shared_ptr<const RemoteLoopMap> publishedSnapshot, const PeerGains* blockGains,
                                     const Geometry& newGeometry) noexcept
{
    blockPublished = std::move (publishedSnapshot);
    gains = blockGains;
    geometry = newGeometry;
    // Forces mix to recompute on the block's first sample, even when elapsed simply continues from
    // the last block.
    dirty = true;
}

void RemoteLoopPlayback::endBlock() noexcept
{
    // The store keeps every published map alive, so this never frees memory here.
    blockPublished.reset();
    activeMap = nullptr;
    gains = nullptr;
    cursorCount = 0;
    dirty = true;
}

void RemoteLoopPlayback::recompute (int64_t elapsed) noexcept
{
    dirty = false;
    cursorCount = 0;
    const int64_t bar = geometry.samplesPerBar;
    const int cycleBars = geometry.cycleBars;
    const int chunkBars = geometry.chunkBars;
    // Without a map or with an unusable geometry, no cursors are made and nextBoundary stays at
    // max, so nothing sounds until the map, the dirty flag or the continuity of elapsed changes.
    if (activeMap == nullptr || elapsed < 0 || bar < 1 || cycleBars < 1 || chunkBars < 1)
    {
        // Before the anchor nothing sounds; look again when the anchor is reached.
        nextBoundary = elapsed < 0 ? 0 : std::numeric_limits<int64_t>::max();
        return;
    }

    const int64_t cycleLength = bar * cycleBars;
    // Example: bar 1000, cycleBars 4, elapsed 5250 gives cycleLength 4000, q 1250, frameInBar 250
    // and nextBoundary 6000, the start of the next bar.
    const int64_t q = elapsed % cycleLength;
    const int64_t frameInBar = q % bar;
    const int64_t localBarIndex = cyclic::localBar (elapsed, bar, cycleBars, geometry.ownOffset);
    nextBoundary = elapsed - frameInBar + bar;

    for (const auto& [id, loop] : *activeMap)
    {
        // Loops beyond maxEntries stay silent until the next recompute.
        if (cursorCount >= maxEntries)
            break;
        // The parts are played where they are stored; of the loop they make together only its
        // length counts here.
        if (loop.channels == 0 || loop.joinedFrames() == 0 || loop.partSamples.empty())
            continue;

        int64_t barsInto = 0;
        const int part = cyclic::findPlayingPart (localBarIndex, loop.partSlots, loop.partsPresent, cycleBars, chunkBars,
                                                  barsInto);
        // This runs for every loop that is evaluated, so the report shows the last loop in the
        // map's iteration order.
        noteEvaluated (loop, part, elapsed, localBarIndex, part >= 0 ? frameInBar + barsInto * bar : 0);
        if (part < 0)
            continue;

        auto& c = cursors[static_cast<size_t> (cursorCount++)];
        const auto index = static_cast<size_t> (part);
        // A part index past partSamples leaves data null and size 0, so the bounds check in mix
        // gives silence for that cursor.
        const std::vector<float>* samples = index < loop.partSamples.size() ? loop.partSamples[index].get() : nullptr;
        c.data = samples != nullptr ? samples->data() : nullptr;
        c.size = samples != nullptr ? static_cast<int64_t> (samples->size()) : 0;
        c.channels = loop.channels;
        // Example: barsInto 2, frameInBar 250, bar 1000 gives frame 2250 within the part.
        c.frame = frameInBar + barsInto * bar;
        c.gain = gains != nullptr ? gains->gainFor (loop.senderId) : 1.0f;

        // This is true only at the first sample of the part's first bar. A recompute that starts
        // in the middle of a part does not report it.
        if (c.frame == 0)
        {
            lastSourceSender.store (loop.senderId, std::memory_order_relaxed);
            lastSourceLoopId.store (loop.loopId, std::memory_order_relaxed);
            if (listener != nullptr)
                listener->remotePartStarted (loop.senderId, loop.loopId, static_cast<uint64_t> (elapsed / cycleLength),
                                             part, loop.partCount, loop.partSlots[index]);
        }
    }
}
void RemoteLoopPlayback::noteEvaluated (const RemoteLoop& loop, int part, int64_t elapsed, int64_t localBar,
                                        int64_t frame) noexcept
{
    constexpr auto r = std::memory_order_relaxed;
    auto& d = debugCopy;
    d.ownOffset.store (geometry.ownOffset, r);
    d.relSamples.store (elapsed, r);
    d.loopLenFrames.store (loop.joinedFrames(), r);
    d.offsetSamples.store (frame, r);
    d.globalBar.store (localBar, r);
    d.cycleBars.store (geometry.cycleBars, r);
    d.chunkBars.store (geometry.chunkBars, r);
    d.partCount.store (static_cast<int> (loop.partFrames.size()), r);
    d.hasBuffer.store (loop.joinedFrames() > 0, r);
    d.hasParts.store (! loop.partSamples.empty(), r);
    const auto index = static_cast<size_t> (part);
    d.activePart.store (part >= 0 ? part : 0, r);
    d.activePartBar.store (part >= 0 && index < loop.partSlots.size() ? loop.partSlots[index] : 0, r);
}

RemotePlaybackDebugValues RemoteLoopPlayback::getDebugValues() const noexcept
{
    constexpr auto r = std::memory_order_relaxed;
    const auto& d = debugCopy;
    RemotePlaybackDebugValues v;
    v.sender = lastSourceSender.load (r);
    v.localOffset = static_cast<int32_t> (d.ownOffset.load (r));
    v.cycleBars = d.cycleBars.load (r);
    v.relSamples = d.relSamples.load (r);
    v.loopLenFrames = d.loopLenFrames.load (r);
    v.offsetSamples = d.offsetSamples.load (r);
    v.hasBuffer = d.hasBuffer.load (r);
    v.hasParts = d.hasParts.load (r);
    v.partCount = d.partCount.load (r);
    v.globalBar = d.globalBar.load (r);
    v.activePart = d.activePart.load (r);
    v.activePartBar = d.activePartBar.load (r);
    // Example: activePartBar 9 with cycleBars 4 gives 1; when cycleBars is 0, the bar is used
    // unchanged.
    v.chunkStartBar = v.cycleBars > 0 ? v.activePartBar % v.cycleBars : v.activePartBar;
    v.chunkBars = d.chunkBars.load (r);
    return v;
}
} // namespace korvalune
