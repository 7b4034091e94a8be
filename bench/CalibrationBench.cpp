// Latency compensation on the audio thread: one 128-frame block with a calibration capturing and
// pinging, the tap check and a 2000 ms output delay, against the same block with all of them off,
// timed in the same run; optionally with the output delay changed every block. Reports the extra
// time as a fraction of the block period (target under 2%), the heap calls per block (target 0) and
// the block at the end of a pass, where the capture is handed to the worker (target under 5%).
// The detection itself runs on the worker; its cost is reported in block periods to show why.
#include "bench/BenchTiming.h"
#include "engine/CalibrationSignal.h"
#include "engine/LatencyCalibration.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 128;
constexpr double period = frames / rate;

struct Rig
{
    LatencyCalibration unit { nullptr };
    juce::AudioBuffer<float> device { 2, frames }, work { 2, frames };
    std::vector<float> left = std::vector<float> (frames), right = std::vector<float> (frames);

    Rig (bool on)
    {
        unit.prepare (rate, frames, 2);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                device.setSample (ch, i, 0.1f * std::sin (0.05f * (float) i + (float) ch));
                work.setSample (ch, i, device.getSample (ch, i));
            }
        if (on)
        {
            unit.setTapCheckEnabled (true);
            unit.setLoopSyncOffsetMs (11);
            unit.setOutputSyncDelayMs (2000);
            unit.startLatencyCalibration (rate);
        }
    }

    // The steps the callback runs for these features, in its order.
    void block()
    {
        unit.captureInput (device, 2);
        const bool mix = unit.beginSampleBlock (work, 2, rate);
        if (mix)
            for (int j = 0; j < frames; ++j)
                unit.mixSample (j, left[(size_t) j], right[(size_t) j]);
        unit.finishBlock();
        unit.applyOutputDelay (device, rate);
    }
};

void BM_SyncFeaturesBlock (benchmark::State& state)
{
    const bool delayChangesEveryBlock = state.range (0) != 0;
    Rig off (false), on (true);
    double offSeconds = 0.0, onSeconds = 0.0, passEndWorstCpu = 0.0, passEndCpu = 0.0;
    uint64_t allocations = 0;
    int passEnds = 0, step = 0;
    for (auto _ : state)
    {
        if (! on.unit.isLatencyCalibrationRunning())
            on.unit.startLatencyCalibration (rate); // message-thread work, outside the timed blocks
        if (delayChangesEveryBlock)
            on.unit.setOutputSyncDelayMs (1990 + (step++ % 10));

        // The benchmark runs faster than the device would: let the worker finish the last capture first,
        // so every timed block captures and pings (a pass otherwise waits for its buffer).
        while (on.unit.getFinishedDetectionCount() < on.unit.getHandedCaptureCount())
            std::this_thread::yield();

        // Thread CPU time as well: a single block's wall time on a shared machine cannot tell waiting
        // for a core from its own work.
        offSeconds += bench::timeBlock ([&off] { off.block(); }).seconds;
        const int handedBefore = on.unit.getHandedCaptureCount();
        const auto timed = bench::timeBlock ([&on] { on.block(); });
        allocations += timed.allocations;
        const double s = timed.seconds, cpu = timed.cpuSeconds;
        onSeconds += s;
        if (on.unit.getHandedCaptureCount() != handedBefore)
        {
            ++passEnds;
            passEndCpu += cpu;
            passEndWorstCpu = std::max (passEndWorstCpu, cpu);
        }
        state.SetIterationTime (s);
    }
    const double n = (double) state.iterations();
    state.counters["off_period_fraction"] = offSeconds / n / period;
    state.counters["on_period_fraction"] = onSeconds / n / period;
    state.counters["extra_period_fraction"] = (onSeconds - offSeconds) / n / period;
    state.counters["allocs_per_block"] = (double) allocations / n;
    state.counters["pass_ends"] = passEnds;
    state.counters["pass_end_cpu_period_fraction"] = passEnds > 0 ? passEndCpu / passEnds / period : 0.0;
    state.counters["pass_end_worst_cpu_period_fraction"] = passEndWorstCpu / period;
}

void BM_FindCalibrationPing (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int length = (int) sampleRate;
    int start = 0, pingLength = 0;
    std::vector<float> ping;
    makeCalibrationPing (sampleRate, length, 0, start, pingLength, ping);
    std::vector<float> capture ((size_t) length, 0.0f);
    const int delay = (int) (sampleRate * 0.011);
    for (int k = 0; k < pingLength; ++k)
        capture[(size_t) (start + delay + k)] = 0.5f * ping[(size_t) k];
    double seconds = 0.0, cpuSeconds = 0.0;
    for (auto _ : state)
    {
        const auto timed = bench::timeBlock ([&] {
            benchmark::DoNotOptimize (findCalibrationPing (capture.data(), length, ping.data(), pingLength, start, sampleRate));
        });
        const double s = timed.seconds;
        cpuSeconds += timed.cpuSeconds;
        state.SetIterationTime (s);
        seconds += s;
    }
    state.counters["block_periods"] = seconds / (double) state.iterations() / period;
    state.counters["cpu_block_periods"] = cpuSeconds / (double) state.iterations() / period;
}
} // namespace

BENCHMARK (BM_SyncFeaturesBlock)->Arg (0)->Arg (1)->UseManualTime()->Iterations (20000);
BENCHMARK (BM_FindCalibrationPing)->Arg (48000)->Arg (96000)->UseManualTime()->Unit (benchmark::kMillisecond);
