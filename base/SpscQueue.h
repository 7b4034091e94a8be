#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace korvalune
{
// A fixed ring of records between exactly one producer thread and one consumer thread. Neither side
// waits, allocates or frees: the records live in the ring for its whole life and are filled and read
// in place. Capacity must be a power of two.
template <typename T, std::size_t Capacity>
class SpscQueue
{
    static_assert (Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    static constexpr std::size_t capacity = Capacity;

    SpscQueue() : slots (std::make_unique<T[]> (Capacity)) {}
    SpscQueue (const SpscQueue&) = delete;
    SpscQueue& operator= (const SpscQueue&) = delete;

    // Producer: fill (T&) -> bool writes the next record in place; false from fill leaves the queue as
    // it was. Returns false when the queue is full (fill is not called) or fill refused.
    template <typename Fill>
    bool push (Fill&& fill)
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        if (w - readIndex.load (std::memory_order_acquire) >= Capacity)
            return false;
        if (! fill (slots[w & (Capacity - 1)]))
            return false;
        writeIndex.store (w + 1, std::memory_order_release);
        return true;
    }

    bool isFull() const noexcept
    {
        return writeIndex.load (std::memory_order_relaxed) - readIndex.load (std::memory_order_acquire) >= Capacity;
    }

    // Consumer: read (const T&) sees the oldest record in place, which is then released.
    template <typename Read>
    bool pop (Read&& read)
    {
        const auto r = readIndex.load (std::memory_order_relaxed);
        if (r == writeIndex.load (std::memory_order_acquire))
            return false;
        read (static_cast<const T&> (slots[r & (Capacity - 1)]));
        readIndex.store (r + 1, std::memory_order_release);
        return true;
    }

    std::size_t size() const noexcept
    {
        return writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_acquire);
    }

private:
    std::unique_ptr<T[]> slots;
    alignas (64) std::atomic<std::size_t> writeIndex { 0 };
    alignas (64) std::atomic<std::size_t> readIndex { 0 };
};
} // namespace korvalune
