/*
 * Keeps chunk life-cycle events in a fixed ring of slots addressed by one shared counter, each
 * slot stamped with a sequence number that is 0 while it is being written and n+1 once complete.
 * clear only records the counter value, so readInto skips older events without touching any slot;
 * it also asks for the play tracking to be emptied. trackPlay, on the audio thread, keeps a table
 * of sender and part keys and logs Play1, Play2 and Done through log as loops change. readInto
 * copies each slot between two sequence checks and drops any slot that changed in between.
 */
#include "engine/ChunkEventLog.h"

#include <algorithm>

namespace korvalune
{
void ChunkEventLog::log (ChunkEventKind kind, uint32_t senderId, int32_t loopId, int32_t value, int part,
                         int partCount, int slot, const ChunkEventContext& context) noexcept
{
    constexpr auto r = std::memory_order_relaxed;
    // Each writer gets its own n; the mask works because capacity is a power of two, so n = 515
    // lands in slot 3 and is stamped 516.
    const uint32_t n = counter.fetch_add (1, std::memory_order_acq_rel);
    auto& s = slots[n & (capacity - 1)];
    // The slot reads as "being written" until every field is in place.
    s.seq.store (0, r);
    // The release fence orders the seq 0 store before the field stores, so a reader that observes
    // any new field value also observes seq 0 rather than the old number.
    std::atomic_thread_fence (std::memory_order_release);
    s.senderId.store (senderId, r);
    s.loopId.store (loopId, r);
    s.value.store (value, r);
    s.repeat.store (std::max (0, context.repeat), r);
    s.sample.store (std::max<int64_t> (0, context.sample), r);
    s.part.store (static_cast<int16_t> (part), r);
    s.partCount.store (static_cast<int16_t> (partCount), r);
    s.slot.store (static_cast<int16_t> (slot), r);
    s.kind.store (static_cast<uint8_t> (kind), r);
    s.mode.store (context.mode, r);
    // Stamped n + 1 because 0 means "being written" or "never written"; the release makes all
    // fields visible to a reader that sees this value.
    s.seq.store (n + 1, std::memory_order_release);
}

void ChunkEventLog::clear() noexcept
{
    // readInto starts at clearedAt + 1, so events already counted are hidden even though their
    // slots still hold them.
    clearedAt.store (counter.load (std::memory_order_acquire), std::memory_order_release);
    requestPlayTrackingClear();
}

void ChunkEventLog::trackPlay (uint32_t senderId, int32_t loopId, uint64_t cycle, int part, uint32_t partCount,
                               uint16_t slot, const ChunkEventContext& context) noexcept
{
    // The exchange consumes the request once; only the keys in use need resetting.
    if (playClearRequested.exchange (false, std::memory_order_acq_rel))
    {
        for (int i = 0; i < playKeysUsed; ++i)
            playKeys[(size_t) i] = {};
        playKeysUsed = 0;
    }

    PlayKey* key = nullptr;
    // Linear search on sender and part; the table never holds more than playKeyCapacity keys.
    for (int i = 0; i < playKeysUsed; ++i)
    {
        auto& k = playKeys[(size_t) i];
        if (k.senderId == senderId && k.part == part)
        {
            key = &k;
            break;
        }
    }

    // Only the low 32 bits of the cycle fit the event's value field.
    const auto cycle32 = static_cast<int32_t> (cycle);
    // Same loop again: the key follows the latest cycle, Play2 is logged on the second play only,
    // and later plays log nothing.
    if (key != nullptr && key->loopId == loopId)
    {
        key->cycle = cycle;
        key->partCount = partCount;
        key->slot = slot;
        if (key->state == 1)
        {
            log (ChunkEventKind::Play2, senderId, loopId, cycle32, part, (int) partCount, slot, context);
            key->state = 2;
        }
        return;
    }

    // A different loop on a known key: Done is logged for the old loop with its stored cycle, part
    // count and slot before Play1 for the new one.
    if (key != nullptr)
    {
        log (ChunkEventKind::Done, senderId, key->loopId, static_cast<int32_t> (key->cycle), part, (int) key->partCount,
             key->slot, context);
    }
    else
    {
        if (playKeysUsed >= playKeyCapacity)
        {
            // Peers choose their ids and part counts: the table stays bounded, the rest is counted.
            ignoredPlayKeys.fetch_add (1, std::memory_order_relaxed);
            return;
        }
        key = &playKeys[(size_t) playKeysUsed++];
        key->used = true;
        key->senderId = senderId;
        key->part = part;
    }

    log (ChunkEventKind::Play1, senderId, loopId, cycle32, part, (int) partCount, slot, context);
    key->loopId = loopId;
    key->cycle = cycle;
    key->partCount = partCount;
    key->slot = slot;
    key->state = 1;
}

std::vector<ChunkLifecycleEvent> ChunkEventLog::read() const
{
    std::vector<ChunkLifecycleEvent> out;
    readInto (out);
    return out;
}

void ChunkEventLog::readInto (std::vector<ChunkLifecycleEvent>& out) const
{
    constexpr auto r = std::memory_order_relaxed;
    out.clear();
    const uint32_t total = counter.load (std::memory_order_acquire);
    const uint32_t base = clearedAt.load (std::memory_order_acquire);
    if (total == base)
        return;
    // The last `capacity` events at most, and none from before the clear.
    const uint32_t first = std::max (total > capacity - 1 ? total - (capacity - 1) : 1u, base + 1);
    out.reserve (total - first + 1);

    // != rather than < keeps the loop finite when total + 1 wraps to 0.
    for (uint32_t i = first; i != total + 1; ++i)
    {
        const auto& s = slots[(i - 1) & (capacity - 1)];
        // A slot holding another seq is still being written or already holds a later event.
        if (s.seq.load (std::memory_order_acquire) != i)
            continue;
        ChunkLifecycleEvent e;
        e.seq = i;
        e.senderId = s.senderId.load (r);
        e.loopId = s.loopId.load (r);
        e.value = s.value.load (r);
        e.repeat = s.repeat.load (r);
        e.sample = s.sample.load (r);
        e.part = s.part.load (r);
        e.partCount = s.partCount.load (r);
        e.slot = s.slot.load (r);
        e.kind = s.kind.load (r);
        e.mode = s.mode.load (r);
        // A writer that started on this slot meanwhile changed seq first: the copy may be mixed.
        std::atomic_thread_fence (std::memory_order_acquire);
        if (s.seq.load (r) != i)
            continue;
        out.push_back (e);
    }
}
} // namespace korvalune
