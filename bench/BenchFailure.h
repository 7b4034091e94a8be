// A benchmark that cannot measure what it claims (its session server missing, a part that never
// arrives) says why on stderr and in its row, and makes the whole run end non-zero.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace korvalune::bench
{
inline std::atomic<int> failedBenchmarks { 0 };

inline void failBenchmark (benchmark::State& state, const std::string& benchmarkName, const std::string& why)
{
    std::fprintf (stderr, "%s FAILED: %s\n", benchmarkName.c_str(), why.c_str());
    state.SkipWithError (why.c_str());
    ++failedBenchmarks;
}
} // namespace korvalune::bench
