#pragma once
#include <cstdint>

namespace korvalune::bench
{
// Heap calls made by the calling thread since it started, counted at the C allocator (malloc, calloc,
// realloc, the aligned forms, and free), so JUCE's buffers and every operator new are seen as well.
uint64_t threadAllocationCount() noexcept; // malloc, calloc, realloc, aligned allocations
uint64_t threadFreeCount() noexcept;       // free of a non-null pointer
} // namespace korvalune::bench
