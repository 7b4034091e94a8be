#pragma once
#include "net/BridgePacket.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace korvalune
{
// The packets waiting for the bridge thread: 256 slots, at most 255 packets (one slot always stays
// free). One writer (the audio thread) and one reader (the bridge thread); lock-free and without
// allocation after construction.
//
// Each slot carries a sequence counter (odd while it is being written), so a copy taken during a
// rewrite is detected and never used. The read position has two writers: the reader after each packet
// it takes, and the writer when the ring is full and it drops the oldest packet. Both advance it only
// by compare-and-exchange, so a copy whose advance fails (the writer dropped that packet meanwhile)
// is discarded instead of being sent late and out of order. Positions count packets and never wrap
// back, so an advance cannot succeed against a position that came round again.
class BridgeRing
{
public:
    static constexpr uint32_t slotCount = 256;
    static constexpr uint32_t capacity = slotCount - 1;

    BridgeRing();
    BridgeRing (const BridgeRing&) = delete;
    BridgeRing& operator= (const BridgeRing&) = delete;

    // Writer: appends a packet; when 255 wait already the oldest is dropped first. Returns whether a
    // packet was dropped.
    bool push (const BridgePacket& packet) noexcept;

    enum class ReadResult { taken, empty, busy };
    // Reader: copies the oldest waiting packet and removes it from the ring. busy: the slot was being
    // rewritten on every one of `tries` attempts (or the packet was dropped under the copy).
    ReadResult pop (BridgePacket& out, int tries = 3) noexcept;

    // Any thread: every waiting packet is discarded (not counted as dropped).
    void discardWaiting() noexcept;

    uint32_t waitingCount() const noexcept;

private:
    static constexpr std::size_t wordCount = sizeof (BridgePacket) / sizeof (uint64_t);
    static_assert (sizeof (BridgePacket) % sizeof (uint64_t) == 0);

    // A packet is stored as words that are read and written atomically (relaxed), so a reader that
    // overlaps a rewrite reads torn data without a data race, and the counter tells it so.
    struct Slot
    {
        std::atomic<uint32_t> counter { 0 };
        std::atomic<uint64_t> words[wordCount];
    };

    std::unique_ptr<Slot[]> slots;
    std::atomic<uint64_t> readPosition { 0 };
    std::atomic<uint64_t> writePosition { 0 };

    bool copySlot (uint64_t position, BridgePacket& out) const noexcept;
};
} // namespace korvalune
