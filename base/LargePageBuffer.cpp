/*
 * Maps large blocks anonymously, aligned to 2 MiB and sized in whole 2 MiB units, and leaves
 * smaller ones to the heap. freeOnLargePages must receive the same byte count, because that count
 * selects heap or munmap and the unmap length.
 */
#include "base/LargePageBuffer.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace korvalune
{
namespace
{
constexpr uintptr_t largePage = uintptr_t { 2 } << 20;

// Example: 3 MiB rounds to 4 MiB, and an exact 4 MiB stays 4 MiB.
uintptr_t roundUp (uintptr_t v) noexcept { return (v + largePage - 1) & ~(largePage - 1); }
} // namespace

void* allocateOnLargePages (size_t bytes)
{
    if (bytes < largePageMinimumBytes)
        return ::operator new (bytes);
    // Mapped with a large page to spare, then trimmed to the aligned middle.
    const size_t size = roundUp (bytes);
    // One spare large page guarantees that an aligned run of `size` bytes lies inside the mapping
    // wherever it starts.
    void* mapped = ::mmap (nullptr, size + largePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t> (mapped);
    const auto aligned = roundUp (start);
    if (aligned > start)
        ::munmap (mapped, aligned - start);
    // Example: a start 0.5 MiB past a boundary trims 1.5 MiB in front and leaves a 0.5 MiB tail;
    // an already aligned start keeps the whole spare page as the tail.
    if (const auto tail = start + largePage - aligned; tail > 0)
        ::munmap (reinterpret_cast<void*> (aligned + size), tail);
    ::madvise (reinterpret_cast<void*> (aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*> (aligned);
}

void freeOnLargePages (void* block, size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    if (bytes < largePageMinimumBytes)
        ::operator delete (block);
    else
        ::munmap (block, roundUp (bytes));
}
} // namespace korvalune
