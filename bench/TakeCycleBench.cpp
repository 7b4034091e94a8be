#include "bench/AllocationCounter.h"
#include "bench/BenchLoops.h"
#include "engine/CyclicEngine.h"
#include "engine/RemoteLoopStore.h"
#include "engine/TakeCycle.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 128;
constexpr int loopBars = 16;
constexpr int64_t samplesPerBar = 4 * 24000; // 120 BPM, 4 beats
constexpr double period = frames / rate;

// The take cycle as the audio callback drives it, with 8 peers' 16-bar stereo loops published.
struct Rig : TakeCycleListener
{
    explicit Rig (int playLoops)
    {
        settings.tempo = 120.0;
        settings.beatsPerBar = 4;
        settings.recordBars = loopBars;
        settings.playLoops = playLoops;
        settings.countInBeats = 0;
        settings.clickEnabled = true;
        cyclic.setCycleBars (loopBars);
        cycle.setListener (this);
        cycle.prepare (rate, loopBars);

        auto& map = store.edit();
        for (uint32_t peer = 1; peer <= 8; ++peer)
        {
            RemoteLoop loop = bench::makePeerLoop (peer, loopBars, samplesPerBar, 1);
            map[loop.senderId] = std::move (loop);
            if (peer % 2 == 0)
                gains.set (1000 + peer, 0.7f);
        }
        store.publish();

        juce::Random rng (3);
        for (int i = 0; i < frames; ++i)
        {
            sendLeft[(size_t) i] = rng.nextFloat() * 0.2f - 0.1f;
            sendRight[(size_t) i] = rng.nextFloat() * 0.2f - 0.1f;
        }
        cycle.requestStart();
    }

    void loopChunkCompleted (const LoopChunkView& chunk) override
    {
        ++chunksSent;
        benchmark::DoNotOptimize (chunk.left[chunk.frames - 1]);
    }

    // One audio block, as the callback runs it; returns its time in seconds.
    double block()
    {
        const auto start = std::chrono::steady_clock::now();
        std::fill (outLeft.begin(), outLeft.end(), 0.0f);
        std::fill (outRight.begin(), outRight.end(), 0.0f);
        cycle.applyTempoChange();
        cycle.startRequestedRecording();
        cycle.startCountInClick();
        cycle.startTapBeepIfRequested();
        cycle.beginTake();
        cycle.beginRemoteBlock (store.load(), &gains, cyclic.getOffsetForParticipant (1001));
        TakeCycle::BlockIO io;
        io.sendLeft = sendLeft.data();
        io.sendRight = sendRight.data();
        io.outLeft = outLeft.data();
        io.outRight = outRight.data();
        io.numSamples = frames;
        cycle.processSamples (io);
        cycle.endBlock();
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (outLeft[frames - 1]);
        return elapsed;
    }

    void runUntil (LooperMode mode)
    {
        for (int i = 0; i < 10'000'000 && cycle.getMode() != mode; ++i)
            block();
    }

    TransportSettings settings;
    CyclicEngine cyclic;
    RemoteLoopPlayback remote;
    TakeCycle cycle { settings, cyclic, remote };
    RemoteLoopStore store;
    PeerGains gains;
    std::array<float, frames> sendLeft {}, sendRight {}, outLeft {}, outRight {};
    int chunksSent = 0;
};

void report (benchmark::State& state, double total, double worst, uint64_t allocations, double blocks)
{
    state.counters["period_fraction"] = total / blocks / period;
    state.counters["worst_fraction"] = worst / period;
    state.counters["allocs_per_block"] = (double) allocations / blocks;
}

// Steady playback of the own 16-bar loop with 8 peers' loops sounding. Target: under 5% of the period.
void BM_SteadyPlayback8Peers (benchmark::State& state)
{
    static Rig rig (8);
    rig.runUntil (LooperMode::Playback);
    rig.block();
    double total = 0.0, worst = 0.0;
    const auto allocationsBefore = bench::threadAllocationCount();
    for (auto _ : state)
    {
        const double t = rig.block();
        state.SetIterationTime (t);
        total += t;
        worst = std::max (worst, t);
    }
    report (state, total, worst, bench::threadAllocationCount() - allocationsBefore, (double) state.iterations());
    state.counters["still_playback"] = rig.cycle.getMode() == LooperMode::Playback ? 1.0 : 0.0;
}
BENCHMARK (BM_SteadyPlayback8Peers)->UseManualTime()->Iterations (40000);

// Steady recording (remote loops heard while recording), chunk completions included.
void BM_SteadyRecord8Peers (benchmark::State& state)
{
    static Rig rig (0);
    rig.runUntil (LooperMode::Record);
    rig.block();
    double total = 0.0, worst = 0.0;
    const auto allocationsBefore = bench::threadAllocationCount();
    const int chunksBefore = rig.chunksSent;
    for (auto _ : state)
    {
        const double t = rig.block();
        state.SetIterationTime (t);
        total += t;
        worst = std::max (worst, t);
    }
    report (state, total, worst, bench::threadAllocationCount() - allocationsBefore, (double) state.iterations());
    state.counters["chunks"] = rig.chunksSent - chunksBefore;
}
BENCHMARK (BM_SteadyRecord8Peers)->UseManualTime()->Iterations (40000);

// Only the blocks in which a chunk (one bar) completes and leaves. Target: under 10% of the period.
void BM_ChunkCompletionBlock (benchmark::State& state)
{
    static Rig rig (0);
    rig.runUntil (LooperMode::Record);
    double total = 0.0, worst = 0.0;
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        const int sent = rig.chunksSent;
        for (;;)
        {
            const auto before = bench::threadAllocationCount();
            const double t = rig.block();
            if (rig.chunksSent != sent)
            {
                allocations += bench::threadAllocationCount() - before;
                state.SetIterationTime (t);
                total += t;
                worst = std::max (worst, t);
                break;
            }
        }
    }
    report (state, total, worst, allocations, (double) state.iterations());
}
BENCHMARK (BM_ChunkCompletionBlock)->UseManualTime()->Iterations (40);

// The block in which the take ends and the next take starts (chunks reset).
void BM_TakeBoundaryBlock (benchmark::State& state)
{
    static Rig rig (0);
    rig.runUntil (LooperMode::Record);
    double total = 0.0, worst = 0.0;
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        const int take = rig.cycle.getState().loopId;
        for (;;)
        {
            const auto before = bench::threadAllocationCount();
            const double t = rig.block();
            if (rig.cycle.getState().loopId != take)
            {
                allocations += bench::threadAllocationCount() - before;
                state.SetIterationTime (t);
                total += t;
                worst = std::max (worst, t);
                break;
            }
        }
    }
    report (state, total, worst, allocations, (double) state.iterations());
}
BENCHMARK (BM_TakeBoundaryBlock)->UseManualTime()->Iterations (4);
} // namespace

namespace
{
// The block in which a received "start" begins a take.
void BM_StartTakeBlock (benchmark::State& state)
{
    static Rig rig (0);
    double total = 0.0, worst = 0.0;
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        rig.cycle.requestStart();
        const auto before = bench::threadAllocationCount();
        const double t = rig.block();
        allocations += bench::threadAllocationCount() - before;
        state.SetIterationTime (t);
        total += t;
        worst = std::max (worst, t);
    }
    report (state, total, worst, allocations, (double) state.iterations());
}
BENCHMARK (BM_StartTakeBlock)->UseManualTime()->Iterations (20);
} // namespace
