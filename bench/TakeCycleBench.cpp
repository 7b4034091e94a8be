#include "bench/BenchLoops.h"
#include "bench/BenchTiming.h"
#include "engine/CyclicEngine.h"
#include "engine/RemoteLoopStore.h"
#include "engine/TakeCycle.h"
#include <benchmark/benchmark.h>

#include <functional>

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
            buffers.sendLeft[(size_t) i] = rng.nextFloat() * 0.2f - 0.1f;
            buffers.sendRight[(size_t) i] = rng.nextFloat() * 0.2f - 0.1f;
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
        const double elapsed = bench::wallSeconds ([this] {
            bench::runTakeCycleBlock (cycle, buffers, [this] {
                cycle.beginRemoteBlock (store.load(), &gains, cyclic.getOffsetForParticipant (1001));
            });
        });
        benchmark::DoNotOptimize (buffers.outLeft[frames - 1]);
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
    bench::TakeCycleBuffers<frames> buffers;
    int chunksSent = 0;
};

// The measured blocks' times (one per iteration) and the heap calls counted for them.
struct Measured
{
    double total = 0.0, worst = 0.0;
    uint64_t allocations = 0;

    void add (benchmark::State& state, double t)
    {
        state.SetIterationTime (t);
        total += t;
        worst = std::max (worst, t);
    }

    void report (benchmark::State& state) const
    {
        const double blocks = (double) state.iterations();
        state.counters["period_fraction"] = total / blocks / period;
        state.counters["worst_fraction"] = worst / period;
        state.counters["allocs_per_block"] = (double) allocations / blocks;
    }
};

// Every block, its heap calls counted across the whole run.
Measured measureSteady (benchmark::State& state, Rig& rig)
{
    Measured m;
    const bench::HeapCalls heap;
    for (auto _ : state)
        m.add (state, rig.block());
    m.allocations = heap.allocations();
    return m;
}

// Per iteration, runs blocks until `observed` changes: only that block, the event's, is measured.
Measured measureEventBlocks (benchmark::State& state, Rig& rig, const std::function<int64_t()>& observed)
{
    Measured m;
    for (auto _ : state)
    {
        const int64_t before = observed();
        for (;;)
        {
            const bench::HeapCalls heap;
            const double t = rig.block();
            if (observed() != before)
            {
                m.allocations += heap.allocations();
                m.add (state, t);
                break;
            }
        }
    }
    return m;
}

// Steady playback of the own 16-bar loop with 8 peers' loops sounding. Target: under 5% of the period.
void BM_SteadyPlayback8Peers (benchmark::State& state)
{
    static Rig rig (8);
    rig.runUntil (LooperMode::Playback);
    rig.block();
    measureSteady (state, rig).report (state);
    state.counters["still_playback"] = rig.cycle.getMode() == LooperMode::Playback ? 1.0 : 0.0;
}
BENCHMARK (BM_SteadyPlayback8Peers)->UseManualTime()->Iterations (40000);

// Steady recording (remote loops heard while recording), chunk completions included.
void BM_SteadyRecord8Peers (benchmark::State& state)
{
    static Rig rig (0);
    rig.runUntil (LooperMode::Record);
    rig.block();
    const int chunksBefore = rig.chunksSent;
    measureSteady (state, rig).report (state);
    state.counters["chunks"] = rig.chunksSent - chunksBefore;
}
BENCHMARK (BM_SteadyRecord8Peers)->UseManualTime()->Iterations (40000);

// Only the blocks in which a chunk (one bar) completes and leaves. Target: under 10% of the period.
void BM_ChunkCompletionBlock (benchmark::State& state)
{
    static Rig rig (0);
    rig.runUntil (LooperMode::Record);
    measureEventBlocks (state, rig, [] { return (int64_t) rig.chunksSent; }).report (state);
}
BENCHMARK (BM_ChunkCompletionBlock)->UseManualTime()->Iterations (40);

// The block in which the take ends and the next take starts (chunks reset).
void BM_TakeBoundaryBlock (benchmark::State& state)
{
    static Rig rig (0);
    rig.runUntil (LooperMode::Record);
    measureEventBlocks (state, rig, [] { return (int64_t) rig.cycle.getState().loopId; }).report (state);
}
BENCHMARK (BM_TakeBoundaryBlock)->UseManualTime()->Iterations (4);
} // namespace

namespace
{
// The block in which a received "start" begins a take.
void BM_StartTakeBlock (benchmark::State& state)
{
    static Rig rig (0);
    Measured m;
    for (auto _ : state)
    {
        rig.cycle.requestStart();
        const bench::HeapCalls heap;
        const double t = rig.block();
        m.allocations += heap.allocations();
        m.add (state, t);
    }
    m.report (state);
}
BENCHMARK (BM_StartTakeBlock)->UseManualTime()->Iterations (20);
} // namespace
