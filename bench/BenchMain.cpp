/*
 * Runs the registered benchmarks with JUCE initialised for GUI use. It exits 1 on unrecognised
 * arguments or when any benchmark called failBenchmark, and 0 otherwise.
 */
#include "bench/AllocationCounter.h"
#include "bench/BenchFailure.h"
#include "base/JuceIncludes.h"
#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return korvalune::bench::failedBenchmarks > 0 ? 1 : 0;
}
