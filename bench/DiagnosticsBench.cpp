// What the diagnostics cost the audio thread.
//  - The callback in Playback with 8 peers' loops playing (every bar starts 8 parts: play tracking and
//    life-cycle events) and 3 strips, perf metering on against off, blocks interleaved in one run while
//    another thread builds the chunk and perf reports in a loop. Target: the difference in mean thread
//    CPU time per block under 0.5% of the 128-frame period; no heap call on the audio thread with
//    metering on.
//  - logChunkEvent and recordPerf per call, against a relaxed atomic increment in the same run.
//    Target: under 100 ns each.
#include "bench/BenchFailure.h"
#include "bench/BenchProcessor.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockFrames = 128;
constexpr double period = blockFrames / rate;
constexpr int loopBars = 8;
constexpr int64_t samplesPerBar = 9600; // 300 BPM, one beat per bar: a part starts every 75 blocks
constexpr int peers = 8;

class PlaybackRig
{
public:
    PlaybackRig()
    {
        auto& p = proc();
        p.sessionTransport().setTempo (300.0);
        p.sessionTransport().setBeatsPerBar (1);
        p.sessionTransport().setRecordBars (loopBars);
        p.sessionTransport().setPlayLoops (8);
        p.sessionTransport().setCountInBeats (0);
        processor.useLoopingStrips (3);
        processor.prepare (rate, blockFrames);
        p.sessionJoin().ensureSenderId();

        processor.publishPeerLoops (peers, loopBars, samplesPerBar);

        buffer.setSize (2, blockFrames);
        ControlChunk start;
        start.senderId = p.roster().getSenderId();
        start.type = ControlType::Start;
        p.netEngine().onControlReceived (start);
        // Through the recording into playback.
        for (int i = 0; i < (int) (loopBars * samplesPerBar / blockFrames) + 200; ++i)
            block();
    }

    RaduzOruvAdiduzProcessor& proc() { return processor.proc(); }

    // One audio block, timed and counted alone; the message thread's timer runs (untimed) every 12
    // blocks, as at 30 Hz.
    struct Sample { double cpuSeconds = 0.0; uint64_t heapCalls = 0; };
    Sample block()
    {
        buffer.clear();
        midi.clear();
        Sample s;
        const bench::HeapCalls heap;
        s.cpuSeconds = bench::cpuSeconds ([this] { proc().processBlock (buffer, midi); });
        s.heapCalls = heap.total();
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockFrames - 1]);
        if (++blocksSinceTick >= 12)
        {
            blocksSinceTick = 0;
            proc().timerCallback();
        }
        return s;
    }

private:
    bench::BenchProcessor processor { "korvalune-diagnostics-bench-home" };
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int blocksSinceTick = 0;
};

void BM_Diagnostics_CallbackPerfOnAgainstOff (benchmark::State& state)
{
    PlaybackRig rig;
    auto& p = rig.proc();
    std::atomic<bool> stop { false };
    std::atomic<int> reports { 0 };
    std::thread reader ([&] {
        while (! stop.load())
        {
            benchmark::DoNotOptimize (p.diagnostics().getChunkReport().length() + p.diagnostics().perfMeters().buildReport().length());
            reports.fetch_add (1);
        }
    });

    double cpu[2] = { 0.0, 0.0 };
    int blocks[2] = { 0, 0 };
    uint64_t heapCalls[2] = { 0, 0 };
    const uint32_t eventsBefore = p.diagnostics().chunkEventLog().getEventCount();
    const auto modeBefore = p.takeCycle().getMode();
    for (auto _ : state)
    {
        // Runs of 75 blocks (one bar) alternate, so both settings see the same share of bar starts.
        for (int run = 0; run < 400; ++run)
        {
            const int on = run % 2;
            p.diagnostics().perfMeters().setEnabled (on != 0);
            for (int i = 0; i < 75; ++i)
            {
                const auto sample = rig.block();
                cpu[on] += sample.cpuSeconds;
                heapCalls[on] += sample.heapCalls;
                ++blocks[on];
            }
        }
    }
    stop.store (true);
    reader.join();

    const double off = cpu[0] / blocks[0], on = cpu[1] / blocks[1];
    state.counters["off_fraction"] = off / period;
    state.counters["on_fraction"] = on / period;
    state.counters["difference_fraction"] = (on - off) / period;
    state.counters["heap_calls_per_block_on"] = (double) heapCalls[1] / blocks[1];
    state.counters["heap_calls_per_block_off"] = (double) heapCalls[0] / blocks[0];
    state.counters["events_logged"] = (double) (p.diagnostics().chunkEventLog().getEventCount() - eventsBefore);
    state.counters["reports_built"] = reports.load();
    if (modeBefore != LooperMode::Playback && modeBefore != LooperMode::Record)
        bench::failBenchmark (state, "BM_Diagnostics_CallbackPerfOnAgainstOff", "the looper was not running");
    else if (p.diagnostics().chunkEventLog().getEventCount() == eventsBefore)
        bench::failBenchmark (state, "BM_Diagnostics_CallbackPerfOnAgainstOff", "no remote part started playing");
}
BENCHMARK (BM_Diagnostics_CallbackPerfOnAgainstOff)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_Diagnostics_AtomicIncrementBaseline (benchmark::State& state)
{
    std::atomic<uint32_t> counter { 0 };
    for (auto _ : state)
        benchmark::DoNotOptimize (counter.fetch_add (1, std::memory_order_relaxed));
}
BENCHMARK (BM_Diagnostics_AtomicIncrementBaseline);

void BM_Diagnostics_LogChunkEvent (benchmark::State& state)
{
    ChunkEventLog log;
    const ChunkEventContext context { 2, 480000, 3 };
    int32_t loop = 0;
    for (auto _ : state)
        log.log (ChunkEventKind::Recv, 1234, ++loop, 0, loop & 7, 8, loop & 15, context);
    benchmark::DoNotOptimize (log.getEventCount());
}
BENCHMARK (BM_Diagnostics_LogChunkEvent);

void BM_Diagnostics_RecordPerf (benchmark::State& state)
{
    PerfMeters meters;
    meters.setEnabled (state.range (0) != 0);
    int32_t us = 0;
    for (auto _ : state)
        meters.record (PerfSectionId::ProcessMixer, (++us) & 511);
    benchmark::DoNotOptimize (meters.section (PerfSectionId::ProcessMixer).count.load());
}
BENCHMARK (BM_Diagnostics_RecordPerf)->Arg (1)->Arg (0)->ArgName ("enabled");
} // namespace
