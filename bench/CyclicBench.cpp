#include "bench/BenchLoops.h"
#include "bench/BenchTiming.h"
#include "engine/CyclicEngine.h"
#include "engine/CyclicPresetLibrary.h"
#include "engine/EmbeddedResources.h"
#include "engine/PeerGainTable.h"
#include "engine/RemoteLoopStore.h"
#include "engine/TakeCycle.h"
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 128;
constexpr int loopBars = 16;
constexpr int64_t samplesPerBar = 4 * 24000; // 120 BPM, 4 beats
constexpr double period = frames / rate;

// Playback with 8 peers' loops placed by the cyclic playback rule (every peer at its own offset),
// while another thread does what the cyclic window does: copy the preset list and lay every preset
// out, copy the chords, order and offsets, and rewrite the order.
struct CyclicRig
{
    CyclicRig()
    {
        settings.tempo = 120.0;
        settings.beatsPerBar = 4;
        settings.recordBars = loopBars;
        settings.playLoops = 8;
        settings.clickEnabled = true;
        cycle.prepare (rate, loopBars);

        // A preset list about the size of a large shipped file: the built-in presets many times over.
        int size = 0;
        const char* data = lookupEmbeddedResource ("cyclic_presets_barlines_json", size);
        const auto parsed = parseCyclicPresets (data, (size_t) size);
        CyclicPresetLibrary::List many;
        for (int copy = 0; copy < 20; ++copy)
            for (auto preset : parsed.presets)
            {
                preset.id << "_" << copy;
                many.push_back (std::move (preset));
            }
        library.installPresets (cyclic, std::move (many));
        cyclic.setCycleBars (loopBars);
        cyclic.setSectionBars (2);

        std::vector<uint32_t> order;
        auto& map = store.edit();
        for (uint32_t peer = 1; peer <= 8; ++peer)
        {
            RemoteLoop loop = bench::makePeerLoop (peer, loopBars, samplesPerBar, 2);
            map[loop.senderId] = std::move (loop);
            order.push_back (1000 + peer);
            if (peer % 2 == 0)
                gains.set (1000 + peer, 0.7f);
        }
        store.publish();
        cyclic.setOrder (order);
        cycle.requestStart();
        for (int i = 0; i < 10'000'000 && cycle.getMode() != LooperMode::Playback; ++i)
            block();
    }

    double block()
    {
        std::shared_ptr<const PeerGains> blockGains; // held to the block's end
        const auto timed = bench::timeBlock ([this, &blockGains] {
            bench::runTakeCycleBlock (cycle, buffers, [this, &blockGains] {
                blockGains = gains.loadForBlock();
                cycle.beginRemoteBlock (store.load(), blockGains.get(), cyclic.getOffsetForParticipant (1003));
            });
        });
        lastCpu = timed.cpuSeconds;
        benchmark::DoNotOptimize (buffers.outLeft[frames - 1]);
        return timed.seconds;
    }
    double lastCpu = 0.0; // thread CPU time of the last block: the work without preemption

    // The cyclic window's refresh, on another thread.
    void refreshLikeTheWindow()
    {
        const auto list = library.getPresets();
        size_t cells = 0;
        for (const auto& preset : *list)
            cells += makeCyclicPresetInfo (preset).slotChords.size();
        benchmark::DoNotOptimize (cells);
        benchmark::DoNotOptimize (cyclic.getChords());
        auto order = cyclic.getOrder();
        benchmark::DoNotOptimize (cyclic.getOffsets());
        std::rotate (order.begin(), order.begin() + 1, order.end());
        cyclic.setOrder (order);
        cyclic.collectGarbage();
        ++refreshes;
    }

    TransportSettings settings;
    CyclicEngine cyclic;
    CyclicPresetLibrary library;
    RemoteLoopPlayback remote;
    TakeCycle cycle { settings, cyclic, remote };
    RemoteLoopStore store;
    PeerGainTable gains;
    bench::TakeCycleBuffers<frames> buffers;
    std::atomic<int> refreshes { 0 };
};

// Arg: refreshes per second by the other thread (0: none, the baseline; -1: back to back).
void BM_CyclicPlayback8PeersWithWindowRefresh (benchmark::State& state)
{
    static CyclicRig rig;
    const int perSecond = (int) state.range (0);
    std::atomic<bool> stop { false };
    rig.refreshes = 0;
    std::thread window;
    if (perSecond != 0)
        window = std::thread ([&] {
            while (! stop.load())
            {
                rig.refreshLikeTheWindow();
                if (perSecond > 0)
                    std::this_thread::sleep_for (std::chrono::microseconds (1'000'000 / perSecond));
            }
        });

    double total = 0.0, worst = 0.0, worstCpu = 0.0;
    std::vector<double> times;
    times.reserve ((size_t) state.max_iterations);
    const auto allocationsBefore = bench::threadAllocationCount();
    for (auto _ : state)
    {
        const double t = rig.block();
        state.SetIterationTime (t);
        total += t;
        worst = std::max (worst, t);
        times.push_back (t);
        worstCpu = std::max (worstCpu, rig.lastCpu);
    }
    const auto allocations = bench::threadAllocationCount() - allocationsBefore;
    stop = true;
    if (window.joinable())
        window.join();

    const double blocks = (double) state.iterations();
    state.counters["period_fraction"] = total / blocks / period;
    state.counters["worst_fraction"] = worst / period;
    state.counters["worst_cpu_fraction"] = worstCpu / period;
    // Percentiles: on a loaded machine the single worst block mostly measures preemption.
    state.counters["p99_fraction"] = bench::percentile (times, 0.99) / period;
    state.counters["p999_fraction"] = bench::percentile (times, 0.999) / period;
    state.counters["allocs_per_block"] = (double) allocations / blocks;
    state.counters["window_refreshes"] = rig.refreshes.load();
    state.counters["still_playback"] = rig.cycle.getMode() == LooperMode::Playback ? 1.0 : 0.0;
}
// 40000 blocks of 128 frames: about 107 s of audio time, run as fast as the machine allows.
BENCHMARK (BM_CyclicPlayback8PeersWithWindowRefresh)->Arg (0)->Arg (12)->Arg (-1)->UseManualTime()->Iterations (40000);

// The window's refresh itself (message thread cost), for scale.
void BM_CyclicWindowRefresh (benchmark::State& state)
{
    static CyclicRig rig;
    for (auto _ : state)
        rig.refreshLikeTheWindow();
}
BENCHMARK (BM_CyclicWindowRefresh)->Unit (benchmark::kMillisecond);
} // namespace
