#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace korvalune
{
enum class ChunkEventKind : uint8_t
{
    Send = 1,  // a part of the own take was handed to the network
    Recv = 2,  // a remote part arrived
    Ready = 3, // a remote part was stored where none was
    Play1 = 4, // first play of a remote part of that loop
    Play2 = 5, // second play
    Done = 6   // a newer loop of the same sender and part began playing
};

// One event of the ring, as read back.
struct ChunkLifecycleEvent
{
    uint32_t seq = 0; // from 1; 0 = slot never written
    uint32_t senderId = 0;
    int32_t loopId = 0;
    int32_t value = 0;  // the cycle number for play events
    int32_t repeat = 0; // repeatIteration at the time
    int64_t sample = 0; // globalSamplePos at the time
    int16_t part = 0, partCount = 0, slot = 0;
    uint8_t kind = 0;
    uint8_t mode = 0; // LooperMode at the time
};

// Where the looper stood when an event was logged.
struct ChunkEventContext
{
    int32_t repeat = 0;
    int64_t sample = 0;
    uint8_t mode = 0;
};

// The life cycle of loop parts: a ring of the last 512 events, written lock-free by the audio thread
// (plays) and the message thread (sends, receipts), read by the message thread for the report, and
// the audio thread's play tracking that turns part starts into play1, play2 and done events.
class ChunkEventLog
{
public:
    static constexpr uint32_t capacity = 512;
    static constexpr int playKeyCapacity = 256;

    // Any thread, lock-free. Negative repeat and sample values are stored as 0.
    void log (ChunkEventKind kind, uint32_t senderId, int32_t loopId, int32_t value, int part, int partCount,
              int slot, const ChunkEventContext& context) noexcept;

    // Any thread: the report starts after the events logged so far, and the play tracking is emptied
    // by the audio thread at its next play. The ring itself keeps its slots: writers may be busy in it.
    void clear() noexcept;
    // Any thread: only the play tracking is emptied (a new take begins).
    void requestPlayTrackingClear() noexcept { playClearRequested.store (true, std::memory_order_release); }

    // Audio thread: a remote part starts to sound.
    void trackPlay (uint32_t senderId, int32_t loopId, uint64_t cycle, int part, uint32_t partCount, uint16_t slot,
                    const ChunkEventContext& context) noexcept;

    // Any thread: the events since the last clear that are still in the ring, oldest first. A slot that
    // a writer is busy with, or that was overwritten while being copied, is left out.
    std::vector<ChunkLifecycleEvent> read() const;
    void readInto (std::vector<ChunkLifecycleEvent>& out) const; // reuses the vector's storage

    uint32_t getEventCount() const noexcept { return counter.load (std::memory_order_acquire); }
    // Play keys beyond the table's capacity, ignored since the start.
    int getIgnoredPlayKeyCount() const noexcept { return ignoredPlayKeys.load (std::memory_order_relaxed); }

private:
    struct Slot
    {
        std::atomic<uint32_t> seq { 0 };
        std::atomic<uint32_t> senderId { 0 };
        std::atomic<int32_t> loopId { 0 }, value { 0 }, repeat { 0 };
        std::atomic<int64_t> sample { 0 };
        std::atomic<int16_t> part { 0 }, partCount { 0 }, slot { 0 };
        std::atomic<uint8_t> kind { 0 }, mode { 0 };
    };

    struct PlayKey
    {
        bool used = false;
        uint32_t senderId = 0;
        int part = 0;
        int32_t loopId = 0;
        uint64_t cycle = 0;
        uint32_t partCount = 0;
        uint16_t slot = 0;
        uint8_t state = 0; // 1 after play1, 2 after play2
    };

    std::array<Slot, capacity> slots;
    std::atomic<uint32_t> counter { 0 };
    std::atomic<uint32_t> clearedAt { 0 };

    // Audio thread only, apart from the request flag.
    std::array<PlayKey, playKeyCapacity> playKeys {};
    int playKeysUsed = 0;
    std::atomic<bool> playClearRequested { false };
    std::atomic<int> ignoredPlayKeys { 0 };
};
} // namespace korvalune
