#pragma once
#include <cstdint>

namespace korvalune::bench
{
// Heap allocations made by the calling thread since it started (counted by the benchmark binary's
// replacement of the global operator new).
uint64_t threadAllocationCount() noexcept;
} // namespace korvalune::bench
