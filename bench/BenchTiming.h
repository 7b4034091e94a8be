// Timing and counting shared by the benchmark rigs: one block's wall and thread CPU time and the heap
// calls made on the calling thread in it, and the nearest-rank percentile the reports use.
#pragma once
#include "bench/AllocationCounter.h"
#include "base/JuceIncludes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace korvalune::bench
{
// CPU time of the calling thread: on a shared machine the wall clock also counts time the thread
// waited for a core, so both are reported.
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// Heap calls made by the calling thread since construction.
class HeapCalls
{
public:
    uint64_t allocations() const noexcept { return threadAllocationCount() - allocationsAtStart; }
    uint64_t frees() const noexcept { return threadFreeCount() - freesAtStart; }
    uint64_t total() const noexcept { return allocations() + frees(); }

private:
    uint64_t allocationsAtStart = threadAllocationCount();
    uint64_t freesAtStart = threadFreeCount();
};

template <typename Work>
double wallSeconds (Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

template <typename Work>
double cpuSeconds (Work&& work)
{
    const double start = threadCpuSeconds();
    work();
    return threadCpuSeconds() - start;
}

struct BlockSample
{
    double seconds = 0.0, cpuSeconds = 0.0;
    uint64_t allocations = 0, frees = 0;
    uint64_t heapCalls() const noexcept { return allocations + frees; }
};

// One block timed both ways, its heap calls counted around them.
template <typename Work>
BlockSample timeBlock (Work&& work)
{
    BlockSample s;
    const HeapCalls heap;
    const double cpuStart = threadCpuSeconds();
    s.seconds = wallSeconds (work);
    s.cpuSeconds = threadCpuSeconds() - cpuStart;
    s.allocations = heap.allocations();
    s.frees = heap.frees();
    return s;
}

// Nearest rank; 0 when nothing was measured. Below 100 values p99 is the slowest one, which on a
// shared machine measures the host.
inline double percentile (std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const size_t rank = (size_t) std::ceil (q * (double) v.size());
    return v[std::min (v.size(), std::max<size_t> (1, rank)) - 1];
}

// The counters every block benchmark reports for a run of blocks: the mean, the 99th percentile and
// the worst block as fractions of `period`, by the wall clock and by the thread's CPU time, and the
// heap calls made in them.
template <typename Sample>
void reportBlocks (benchmark::State& state, const std::vector<Sample>& samples, double period)
{
    if (samples.empty())
    {
        state.SkipWithError ("no block of this kind was measured");
        return;
    }
    double total = 0.0, cpuTotal = 0.0;
    uint64_t allocations = 0, frees = 0, blocksWithHeapCalls = 0;
    std::vector<double> wall, cpu;
    for (const auto& s : samples)
    {
        total += s.seconds;
        cpuTotal += s.cpuSeconds;
        wall.push_back (s.seconds);
        cpu.push_back (s.cpuSeconds);
        allocations += s.allocations;
        frees += s.frees;
        blocksWithHeapCalls += s.heapCalls() > 0 ? 1 : 0;
    }
    const double n = (double) samples.size();
    state.counters["blocks"] = n;
    state.counters["mean_fraction"] = total / n / period;
    state.counters["p99_fraction"] = percentile (wall, 0.99) / period;
    state.counters["worst_fraction"] = percentile (wall, 1.0) / period;
    state.counters["mean_cpu_fraction"] = cpuTotal / n / period;
    state.counters["p99_cpu_fraction"] = percentile (cpu, 0.99) / period;
    state.counters["worst_cpu_fraction"] = percentile (cpu, 1.0) / period;
    state.counters["allocs_per_block"] = (double) allocations / n;
    state.counters["frees_per_block"] = (double) frees / n;
    state.counters["blocks_with_heap_calls"] = (double) blocksWithHeapCalls;
}

// Low-level noise, the same for a seed, as a block's input.
inline void fillNoise (juce::AudioBuffer<float>& buffer, int seed)
{
    juce::Random rng (seed);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, rng.nextFloat() * 0.2f - 0.1f);
}
} // namespace korvalune::bench
