// Loop-sized audio buffers are cleared on the message thread before the audio thread writes them,
// so that it never takes a page fault on them. Clearing is mostly page faults: on the virtual
// machines we run on a first touch costs 10-15 µs per 4 KiB page, 40 ms for a 16-bar stereo loop at
// 100 BPM. Where the kernel hands out 2 MiB pages on request the same loop clears in about 13 ms.
#pragma once
#include <cstddef>
#include <vector>

namespace korvalune
{
// Blocks of `largePageMinimumBytes` or more are mapped on their own, aligned and rounded up to
// large pages, and asked to live on them (a kernel without them keeps small pages): a buffer a
// little under 2 MiB is one large page instead of 500 small ones. Smaller blocks come from the heap.
// Mapping is a system call: made on the message thread, never routinely on the audio thread.
void* allocateOnLargePages (size_t bytes);
void freeOnLargePages (void* block, size_t bytes) noexcept;
inline constexpr size_t largePageMinimumBytes = size_t { 1 } << 20;

template <typename T>
struct LargePageAllocator
{
    using value_type = T;
    LargePageAllocator() noexcept = default;
    template <typename U>
    LargePageAllocator (const LargePageAllocator<U>&) noexcept
    {
    }
    T* allocate (size_t n) { return static_cast<T*> (allocateOnLargePages (n * sizeof (T))); }
    void deallocate (T* p, size_t n) noexcept { freeOnLargePages (p, n * sizeof (T)); }
    template <typename U>
    bool operator== (const LargePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Loop and part samples.
using LargePageSamples = std::vector<float, LargePageAllocator<float>>;
} // namespace korvalune
