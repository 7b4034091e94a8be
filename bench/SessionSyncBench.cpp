// The session sync's two hot paths against their budgets: an own part leaving on the audio thread
// (against the 128-frame block period at 48 kHz), and the 30 Hz assembly tick on the message thread
// (against its 33 ms).
#include "bench/AllocationCounter.h"
#include "bench/BenchProcessor.h"
#include "bench/BenchTiming.h"
#include "net/ChunkValidation.h"
#include "net/session/RemoteChunkAssembly.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockFrames = 128;
constexpr double blockPeriod = blockFrames / rate;
constexpr double tickPeriod = 1.0 / 30.0;
constexpr int64_t samplesPerBar = 4 * 24000; // 120 BPM, 4 beats
constexpr int maxBars = 16;

double seconds (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
}

// A processor with no settings file, its logs in a temporary HOME, prepared with a 16-bar loop.
struct ProcessorRig
{
    ProcessorRig()
    {
        auto& p = *processor;
        p.sessionTransport().setTempo (120.0);
        p.sessionTransport().setBeatsPerBar (4);
        p.sessionTransport().setRecordBars (maxBars);
        owner.prepare (rate, blockFrames);
        p.stopTimer();
        p.sessionJoin().ensureSenderId();
    }

    bench::BenchProcessor owner { "korvalune-bench-home", bench::BenchProcessor::WatchdogClock::Real };
    RaduzOruvAdiduzProcessor* const processor = &owner.proc();
};

ProcessorRig& rig()
{
    static ProcessorRig r;
    return r;
}

void reportFraction (benchmark::State& state, double total, double worst, double budget, uint64_t allocations)
{
    const double n = (double) std::max<int64_t> (1, (int64_t) state.iterations());
    state.counters["budget_fraction"] = total / n / budget;
    state.counters["worst_fraction"] = worst / budget;
    state.counters["allocs_per_call"] = (double) allocations / n;
}

// ---- an own part leaves (audio thread) -------------------------------------------------------

// An own part leaves: the audio thread reserves a buffer when the part completes, then copies it off
// the loop in slices over the following blocks; the message thread builds and queues the chunk.
// Measured: the completing call and the worst slice block, as fractions of the 128-frame block period
// (target: under 10%), plus the message thread's share per part.
void BM_QueueOwnLoopChunk (benchmark::State& state)
{
    auto& p = *rig().processor;
    const int bars = (int) state.range (0);
    const int frames = (int) (bars * samplesPerBar);
    if (p.takeCycle().getClockPosition().loopLenSamples < frames)
    {
        state.SkipWithError ("the prepared loop is shorter than the part");
        return;
    }
    const auto& loop = p.takeCycle();
    LoopChunkView view;
    view.loopId = 0;
    view.partIndex = 0;
    view.partCount = maxBars / bars;
    view.sampleRate = (int) rate;
    view.channels = 2;
    view.frames = frames;
    view.startFrame = 0;
    view.left = loop.getLoopLeft().data();
    view.right = loop.getLoopRight().data();

    double total = 0.0, worst = 0.0, messageThread = 0.0;
    uint64_t allocations = 0;
    for (auto _ : state)
    {
        p.ownPartSender().sendOwnParts(); // buffers ready before the part completes, as the timer does
        auto before = bench::threadAllocationCount();
        auto start = std::chrono::steady_clock::now();
        p.ownPartSender().queueOwnLoopChunk (view);
        double t = seconds (start);
        double iterationWorst = t;
        double iterationTotal = t;
        do
        {
            start = std::chrono::steady_clock::now();
            p.ownPartSender().advance (128);
            const double slice = seconds (start);
            iterationWorst = std::max (iterationWorst, slice);
            iterationTotal += slice;
        } while (p.ownPartSender().hasOwnPartsInFlight());
        allocations += bench::threadAllocationCount() - before;
        state.SetIterationTime (iterationWorst);
        total += iterationWorst;
        worst = std::max (worst, iterationWorst);
        start = std::chrono::steady_clock::now();
        p.ownPartSender().sendOwnParts();
        messageThread += seconds (start);
        view.partIndex = (view.partIndex + 1) % view.partCount;
    }
    reportFraction (state, total, worst, blockPeriod, allocations);
    state.counters["part_MiB"] = (double) frames * 2 * sizeof (float) / (1024.0 * 1024.0);
    state.counters["msg_thread_ms"] = 1000.0 * messageThread / (double) state.iterations();
}
BENCHMARK (BM_QueueOwnLoopChunk)->Arg (1)->Arg (4)->Arg (16)->UseManualTime()->Iterations (60)->Unit (benchmark::kMicrosecond);

// Baseline measured in the same run: copying the same part into a buffer made beforehand (what a
// hand-off of the raw part to another thread would cost the audio thread at least).
void BM_PartCopyBaseline (benchmark::State& state)
{
    const int bars = (int) state.range (0);
    const size_t frames = (size_t) (bars * samplesPerBar);
    std::vector<float> left (frames, 0.1f), right (frames, -0.1f), outLeft (frames), outRight (frames);
    double total = 0.0, worst = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy (outLeft.data(), left.data(), frames * sizeof (float));
        std::memcpy (outRight.data(), right.data(), frames * sizeof (float));
        benchmark::DoNotOptimize (outLeft.data());
        benchmark::DoNotOptimize (outRight.data());
        const double t = seconds (start);
        state.SetIterationTime (t);
        total += t;
        worst = std::max (worst, t);
    }
    reportFraction (state, total, worst, blockPeriod, 0);
}
BENCHMARK (BM_PartCopyBaseline)->Arg (1)->Arg (4)->Arg (16)->UseManualTime()->Iterations (60)->Unit (benchmark::kMicrosecond);

// ---- the 30 Hz assembly tick (message thread) ------------------------------------------------

constexpr int kSenders = 8;

LoopChunk makeBarPart (uint32_t sender, uint32_t loopId, uint32_t partIndex)
{
    LoopChunk c;
    c.senderId = sender;
    c.loopId = loopId;
    c.partIndex = partIndex;
    c.partCount = maxBars;
    c.slot = (uint16_t) partIndex;
    c.sampleRate = (uint32_t) rate;
    c.channels = 2;
    c.frames = (uint32_t) samplesPerBar;
    c.codec = ChunkCodec::Pcm; // as the transport hands it over after decoding
    c.samples.resize ((size_t) samplesPerBar * 2);
    for (size_t i = 0; i < c.samples.size(); ++i)
        c.samples[i] = 0.01f * (float) ((i * 3 + sender) % 17) - 0.08f;
    return c;
}

// A received part through the gate at the network edge, as the transport's decode thread puts it
// before it queues it.
AdmittedLoopChunk admitAtTheEdge (LoopChunk c)
{
    auto defect = ChunkDefect::None;
    auto admitted = admitLoopChunk (std::move (c), defect);
    if (! admitted)
        throw std::logic_error (std::string ("the gate refused a benchmark part: ") + chunkDefectText (defect));
    return std::move (*admitted);
}

// 8 senders whose 16-bar loops are complete; each timed tick takes range(0) newly arrived parts
// (1: the usual tick, 8: every sender's part in the same tick) and publishes. Reported as the mean,
// the 99th percentile and the worst tick against the 33 ms tick, by the wall clock and by the thread's
// CPU time. Target: under 10% of the tick. The parts reach the network queue through the gate at
// the edge, as the app's do; that check runs on the decode thread, not in the tick, and is timed by
// BM_LoopPartEdgeCheck.
void BM_AssemblyTick8Senders16Bars (benchmark::State& state)
{
    auto& p = *rig().processor;
    auto& net = p.netEngine();
    const int partsPerTick = (int) state.range (0);

    std::vector<LoopChunk> parts;
    std::vector<PeerTriple> members;
    for (int s = 0; s < kSenders; ++s)
    {
        members.emplace_back (5000 + (uint32_t) s, "Peer", "");
        for (int i = 0; i < maxBars; ++i)
            parts.push_back (makeBarPart (5000 + (uint32_t) s, 0, (uint32_t) i));
    }
    // Members of the room, as the server lists them before their first parts.
    net.onPeerListReceived (members);
    for (const auto& c : parts)
        net.onLoopChunkReceived (admitAtTheEdge (c));
    p.remotePartIntake().processIncomingChunks();
    const auto map = p.remoteLoops().load();
    if (map->size() != (size_t) kSenders || ! map->begin()->second.complete)
    {
        state.SkipWithError ("the loops did not assemble");
        return;
    }

    // Later takes: parts keep arriving, each replacing its index and renewing the joined loop.
    std::vector<LoopChunk> next;
    for (int s = 0; s < kSenders; ++s)
        next.push_back (makeBarPart (5000 + (uint32_t) s, 1, 0));
    size_t cursor = 0;
    uint32_t partIndex = 0;

    std::vector<bench::BlockSample> ticks;
    for (auto _ : state)
    {
        for (int k = 0; k < partsPerTick; ++k)
        {
            auto& c = next[cursor];
            c.partIndex = partIndex;
            c.slot = (uint16_t) partIndex;
            net.onLoopChunkReceived (admitAtTheEdge (c));
            cursor = (cursor + 1) % next.size();
            if (cursor == 0)
                partIndex = (partIndex + 1) % maxBars;
        }
        // The audio thread holds the published snapshot while the tick edits the working map.
        const auto held = p.remoteLoops().load();
        const auto tick = bench::timeBlock ([&p] { p.remotePartIntake().processIncomingChunks(); });
        benchmark::DoNotOptimize (held.get());
        // The timer retires snapshots the audio thread no longer reads (untimed, as in every tick).
        p.serviceRemoteLoopResetRequest();
        state.SetIterationTime (tick.seconds);
        ticks.push_back (tick);
    }
    bench::reportBlocks (state, ticks, tickPeriod);
}
BENCHMARK (BM_AssemblyTick8Senders16Bars)->Arg (1)->Arg (8)->UseManualTime()->Iterations (200)->Unit (benchmark::kMillisecond);

// The gate alone: one received bar of stereo at 48 kHz (the tick's parts) checked at the edge, on
// the transport's decode thread. Reported per part against the 33 ms tick, to set beside it.
void BM_LoopPartEdgeCheck (benchmark::State& state)
{
    auto part = makeBarPart (5000, 1, 0);
    std::vector<bench::BlockSample> checks;
    for (auto _ : state)
    {
        std::optional<AdmittedLoopChunk> admitted;
        checks.push_back (bench::timeBlock ([&] { admitted = admitAtTheEdge (std::move (part)); }));
        part = std::move (*admitted).release();
        state.SetIterationTime (checks.back().seconds);
    }
    bench::reportBlocks (state, checks, tickPeriod);
}
BENCHMARK (BM_LoopPartEdgeCheck)->UseManualTime()->Iterations (200)->Unit (benchmark::kMicrosecond);
} // namespace
