// The monitor equaliser on the audio thread at 128 frames, stereo: adding the monitor mix with four
// bands against the same call with the EQ off (timed in the same run), the same while a band changes
// every block (a slider being dragged: coefficients are recomputed each block), and the measurement
// sweep's step. Reports the extra time as a fraction of the block period (targets: 2%, 3%, 2%) and the
// heap calls per block (target 0).
#include "bench/BenchProcessor.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 128;
constexpr double period = frames / rate;

class EqRig
{
public:
    explicit EqRig (bool eqOn, const char* name) : processor (juce::String ("korvalune-eq-bench-") + name)
    {
        auto& p = proc();
        processor.prepare (rate, frames);
        p.stopTimer();
        auto& eq = p.monitorEq();
        const float freqs[] = { 120.0f, 900.0f, 3100.0f, 9000.0f };
        for (int b = 0; b < 4; ++b)
        {
            eq.setMonitorEqBandFrequency (b, freqs[b]);
            eq.setMonitorEqBandGain (b, b % 2 == 0 ? -6.0f : 4.0f);
            eq.setMonitorEqBandQ (b, 3.0f);
            eq.setMonitorEqBandEnabled (b, true);
        }
        eq.setMonitorEqEnabled (eqOn);

        noise.setSize (2, frames);
        bench::fillNoise (noise, 7);
        output.setSize (2, frames);
        p.inputMixer().getMonitorMix().setSize (2, frames, false, false, true);
        addMix(); // the first block computes the coefficients
    }

    RaduzOruvAdiduzProcessor& proc() { return processor.proc(); }

    // One timed addMonitorMix over a fresh monitor mix; returns seconds, counts heap calls.
    double addMix (uint64_t* allocations = nullptr)
    {
        auto& mix = proc().inputMixer().getMonitorMix();
        for (int c = 0; c < 2; ++c)
            mix.copyFrom (c, 0, noise, c, 0, frames);
        output.clear();
        const bench::HeapCalls heap;
        const double s = bench::wallSeconds ([this] { proc().addMonitorMix (output); });
        if (allocations != nullptr)
            *allocations += heap.allocations();
        benchmark::DoNotOptimize (output.getReadPointer (0)[frames - 1]);
        return s;
    }

    juce::AudioBuffer<float> noise, output;

private:
    bench::BenchProcessor processor;
};

// range(0) = 1: band 0's gain changes before every block (message-thread work, not timed).
void BM_MonitorEqAddMonitorMix (benchmark::State& state)
{
    const bool dragged = state.range (0) != 0;
    EqRig off (false, "off"), on (true, "on");
    double offSeconds = 0.0, onSeconds = 0.0;
    uint64_t allocations = 0;
    int step = 0;
    for (auto _ : state)
    {
        if (dragged)
            on.proc().monitorEq().setMonitorEqBandGain (0, -6.0f + 0.1f * (float) (step++ % 50));
        offSeconds += off.addMix();
        const double s = on.addMix (&allocations);
        onSeconds += s;
        state.SetIterationTime (s);
    }
    const double n = (double) state.iterations();
    state.counters["off_period_fraction"] = offSeconds / n / period;
    state.counters["on_period_fraction"] = onSeconds / n / period;
    state.counters["extra_period_fraction"] = (onSeconds - offSeconds) / n / period;
    state.counters["allocs_per_block"] = (double) allocations / n;
}

void BM_MonitorEqSweep (benchmark::State& state)
{
    EqRig rig (true, "sweep");
    auto& p = rig.proc();
    juce::AudioBuffer<float> device (2, frames);
    device.makeCopyOf (rig.noise);
    double seconds = 0.0;
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        if (! p.monitorEq().isMeasurementRunning())
        {
            p.monitorEq().requestMonitorEqMeasurement();
            p.monitorEq().runEqSweep (device, p.inputMixer().getMonitorMix(), device.getNumSamples()); // the start of a measurement, not timed
        }
        p.inputMixer().getMonitorMix().clear();
        const bench::HeapCalls heap;
        const double s = bench::wallSeconds ([&] { p.monitorEq().runEqSweep (device, p.inputMixer().getMonitorMix(), device.getNumSamples()); });
        allocations += heap.allocations();
        seconds += s;
        state.SetIterationTime (s);
    }
    const double n = (double) state.iterations();
    state.counters["period_fraction"] = seconds / n / period;
    state.counters["allocs_per_block"] = (double) allocations / n;
}
} // namespace

BENCHMARK (BM_MonitorEqAddMonitorMix)->Arg (0)->Arg (1)->UseManualTime()->Iterations (20000);
BENCHMARK (BM_MonitorEqSweep)->UseManualTime()->Iterations (20000);
