/*
 * A packet travels as 64-bit words: push copies it into the slot at writePosition while the slot's
 * counter is odd, then publishes the new position; pop copies the slot at readPosition, checks
 * that the counter did not move, and only then claims the packet by advancing readPosition.
 */
#include "net/BridgeRing.h"

#include <cstring>

namespace korvalune
{
BridgeRing::BridgeRing() : slots (std::make_unique<Slot[]> (slotCount))
{
    // Every slot starts out holding the words of a default packet, so its contents are defined
    // before its first write.
    const BridgePacket blank;
    uint64_t words[wordCount];
    std::memcpy (words, &blank, sizeof blank);
    for (uint32_t s = 0; s < slotCount; ++s)
        for (std::size_t i = 0; i < wordCount; ++i)
            slots[s].words[i].store (words[i], std::memory_order_relaxed);
}

bool BridgeRing::push (const BridgePacket& packet) noexcept
{
    const uint64_t w = writePosition.load (std::memory_order_relaxed); // only this thread writes it
    bool dropped = false;
    uint64_t r = readPosition.load (std::memory_order_acquire);
    // Example: w = 300 and r = 45 means 255 packets wait. The drop moves r to 46, and the new
    // packet goes to slot 300 % 256 = 44, which held position 44, already gone. A failed exchange
    // reloads r and the test runs again.
    while (w - r >= capacity)
    {
        // Full: the oldest packet goes. A failed exchange means the reader took one meanwhile.
        if (readPosition.compare_exchange_weak (r, r + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            dropped = true;
            break;
        }
    }

    uint64_t words[wordCount];
    std::memcpy (words, &packet, sizeof packet);
    auto& slot = slots[w % slotCount];
    const uint32_t c = slot.counter.load (std::memory_order_relaxed);
    // The counter is even between writes, so c + 1 marks the slot as being rewritten; the release
    // fence keeps that mark ahead of the word stores for any reader.
    slot.counter.store (c + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (std::size_t i = 0; i < wordCount; ++i)
        slot.words[i].store (words[i], std::memory_order_relaxed);
    slot.counter.store (c + 2, std::memory_order_release);

    // Released after the counter turns even again, so a reader that sees the new position also
    // sees the finished words.
    writePosition.store (w + 1, std::memory_order_release);
    return dropped;
}

bool BridgeRing::copySlot (uint64_t position, BridgePacket& out) const noexcept
{
    const auto& slot = slots[position % slotCount];
    const uint32_t before = slot.counter.load (std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false;
    uint64_t words[wordCount];
    for (std::size_t i = 0; i < wordCount; ++i)
        words[i] = slot.words[i].load (std::memory_order_relaxed);
    // The fence orders the word loads before the second counter load; an unchanged even counter
    // means no write overlapped the copy.
    std::atomic_thread_fence (std::memory_order_acquire);
    if (slot.counter.load (std::memory_order_relaxed) != before)
        return false;
    std::memcpy (&out, words, sizeof out);
    return true;
}

BridgeRing::ReadResult BridgeRing::pop (BridgePacket& out, int tries) noexcept
{
    for (int attempt = 0; attempt < tries; ++attempt)
    {
        uint64_t r = readPosition.load (std::memory_order_acquire);
        if (r == writePosition.load (std::memory_order_acquire))
            return ReadResult::empty;
        if (! copySlot (r, out))
            continue;
        // The writer may have dropped this packet (and may be rewriting its slot) while it was copied.
        if (readPosition.compare_exchange_strong (r, r + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return ReadResult::taken;
    }
    return ReadResult::busy;
}

void BridgeRing::discardWaiting() noexcept
{
    uint64_t r = readPosition.load (std::memory_order_acquire);
    for (;;)
    {
        const uint64_t w = writePosition.load (std::memory_order_acquire);
        // Only packets published up to the loaded w are discarded, and any pushed later stay
        // waiting. A failed exchange reloads r and retries with a fresh w.
        if (r >= w || readPosition.compare_exchange_weak (r, w, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

uint32_t BridgeRing::waitingCount() const noexcept
{
    const uint64_t r = readPosition.load (std::memory_order_acquire);
    const uint64_t w = writePosition.load (std::memory_order_acquire);
    return w > r ? static_cast<uint32_t> (w - r) : 0u;
}
} // namespace korvalune
