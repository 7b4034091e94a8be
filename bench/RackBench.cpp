// Plug-in racks on the audio thread, 128-frame blocks at 48 kHz (period 2.67 ms):
// - an enabled empty rack (target under 1 us per block);
// - four hosted KvTestGain VST3 slots at gain 0.5 against the same four gains applied directly, timed
//   in the same run over the same fresh input each block (a gain of 1 is skipped by JUCE's applyGain,
//   so both sides would do nothing): the extra time as a fraction of the period (target under 2%) and
//   heap calls per block after the first (target 0; every heap call counts, the plug-in's own too:
//   JUCE 7.0.5's VST3 wrapper inside KvTestGain allocates and frees once per process call, which shows
//   as 2 per slot); the run fails when the hosted output differs from
//   the direct one (a skipped rack would look free);
// - a plug-in whose prepareToPlay takes 200 ms loaded while blocks keep running: the longest block
//   as a fraction of the period (target under 10%); the run fails when the plug-in did not load or
//   the load did not take the 200 ms (then no block ran beside it).
#include "bench/AllocationCounter.h"
#include "bench/BenchFailure.h"
#include "engine/PluginRacks.h"
#include "support/InProcessPlugins.h"
#include "support/TestVst3.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 128;
constexpr double period = frames / rate;

PluginRacks::Host fixedHost()
{
    return { [] { return rate; }, [] { return frames; }, [] { return 2; }, [] { return 2; }, {} };
}

void fill (juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.1f * std::sin (0.05f * (float) i + (float) ch));
}

void BM_EmptyEnabledRack (benchmark::State& state)
{
    PluginRack rack;
    rack.prepare (rate, frames, 2, 2);
    rack.setEnabled (true);
    juce::AudioBuffer<float> buffer (2, frames);
    juce::MidiBuffer midi;
    fill (buffer);
    for (auto _ : state)
    {
        rack.process (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

constexpr float slotGain = 0.5f;

void BM_FourHostedGains (benchmark::State& state)
{
    PluginRacks racks { fixedHost() };
    racks.registerFormats();
    racks.prepare (rate, frames, 2, 2);
    const auto description = test::describeVst3 (racks.getFormatManager(), test::builtTestPlugin ("KvTestGain"));
    for (int slot = 0; slot < 4; ++slot)
    {
        juce::String error;
        auto instance = racks.getFormatManager().createPluginInstance (description, rate, frames, error);
        if (instance == nullptr)
        {
            bench::failBenchmark (state, "BM_FourHostedGains", "KvTestGain did not load: " + error.toStdString());
            return;
        }
        // "Gain" spans 0..2.
        auto* gainParameter = instance->getParameters().getFirst();
        if (gainParameter == nullptr)
        {
            bench::failBenchmark (state, "BM_FourHostedGains", "KvTestGain has no gain parameter");
            return;
        }
        gainParameter->setValue (slotGain / 2.0f);
        racks.loadPluginIntoRackSlot (0, slot, std::move (instance));
    }
    racks.setRackEnabled (0, true);
    auto& rack = racks.rack (0);
    juce::AudioBuffer<float> hosted (2, frames), direct (2, frames);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    fill (hosted);
    rack.process (hosted, midi); // the first block may set things up

    double hostedSeconds = 0.0, directSeconds = 0.0, largestDifference = 0.0;
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        fill (hosted);
        fill (direct);
        auto t0 = std::chrono::steady_clock::now();
        for (int g = 0; g < 4; ++g)
            direct.applyGain (slotGain);
        benchmark::DoNotOptimize (direct.getReadPointer (0));
        const double d = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();

        const auto before = bench::threadAllocationCount() + bench::threadFreeCount();
        t0 = std::chrono::steady_clock::now();
        rack.process (hosted, midi);
        const double h = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        allocations += bench::threadAllocationCount() + bench::threadFreeCount() - before;
        directSeconds += d;
        hostedSeconds += h;
        state.SetIterationTime (h);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                largestDifference = std::max (largestDifference, (double) std::abs (hosted.getSample (ch, i) - direct.getSample (ch, i)));
    }
    if (largestDifference > 1.0e-6)
    {
        bench::failBenchmark (state, "BM_FourHostedGains",
                              "the hosted rack's output differs from the direct gains by " + std::to_string (largestDifference));
        return;
    }
    const double n = (double) state.iterations();
    state.counters["hosted_period_fraction"] = hostedSeconds / n / period;
    state.counters["direct_period_fraction"] = directSeconds / n / period;
    state.counters["extra_period_fraction"] = (hostedSeconds - directSeconds) / n / period;
    state.counters["heap_calls_per_block"] = (double) allocations / n;
}

void BM_SlowPrepareLoadWhileBlocksRun (benchmark::State& state)
{
    for (auto _ : state)
    {
        PluginRacks racks { fixedHost() };
        racks.prepare (rate, frames, 2, 2);
        racks.loadPluginIntoRackSlot (0, 0, test::makeInProcess ("Gain", 1.0f));
        racks.setRackEnabled (0, true);
        racks.setRackEnabled (-1, true);

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 };
        double longest = 0.0;
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, frames);
            juce::MidiBuffer midi;
            midi.ensureSize (1024);
            const auto position = makeRackPosition ({});
            auto next = std::chrono::steady_clock::now();
            while (! stop.load())
            {
                fill (buffer);
                const auto t0 = std::chrono::steady_clock::now();
                racks.setBlockPosition (position);
                for (int s = 0; s < 8; ++s)
                    racks.stripRackArray()[s].process (buffer, midi);
                racks.processMasterRack (buffer);
                longest = std::max (longest, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
                ++blocks;
                next += std::chrono::microseconds ((int) (period * 1.0e6));
                std::this_thread::sleep_until (next);
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        const bool loaded = racks.loadPluginIntoRackSlot (0, 1, test::makeInProcess ("SlowPrepare"));
        const double loadSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        stop = true;
        audio.join();
        if (! loaded || ! racks.isRackSlotLoaded (0, 1) || loadSeconds < 0.2)
        {
            bench::failBenchmark (state, "BM_SlowPrepareLoadWhileBlocksRun",
                                  "the slow plug-in did not load over 200 ms (loaded " + std::to_string (loaded) + ", "
                                      + std::to_string (loadSeconds * 1000.0) + " ms)");
            return;
        }
        state.SetIterationTime (loadSeconds);
        state.counters["load_ms"] = loadSeconds * 1000.0;
        state.counters["blocks_during_run"] = blocks.load();
        int skipped = 0; // blocks in which a rack was passed over while its slot changed
        for (int s = -1; s < 8; ++s)
            skipped += racks.rack (s).getPassedOverBlocks();
        state.counters["blocks_skipped"] = skipped;
        state.counters["longest_block_period_fraction"] = longest / period;
    }
}
} // namespace

BENCHMARK (BM_EmptyEnabledRack);
BENCHMARK (BM_FourHostedGains)->UseManualTime()->Iterations (20000);
BENCHMARK (BM_SlowPrepareLoadWhileBlocksRun)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
