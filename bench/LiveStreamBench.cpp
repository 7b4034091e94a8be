// Live streaming on the audio thread: the whole callback with the own live stream sending (a strip
// with live send, 40 ms blocks) and eight other players' live streams arriving and playing, against the
// same callback with live off, measured in the same run, block for block in turn. Reported: the
// difference of the mean (thread CPU time) as a fraction of the 128-frame period at 48 kHz (target
// under 5%), its p99, and the heap calls the audio thread made per block (target 0), counted at the C
// allocator across block completions and arrivals.
#include "bench/BenchProcessor.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockFrames = 128;
constexpr double period = blockFrames / rate;
constexpr int liveMs = 40;
constexpr int liveFrames = 1920;
constexpr int senders = 8;

struct Sample
{
    double cpuSeconds = 0.0;
    uint64_t heapCalls = 0;
};

class LiveRig
{
public:
    explicit LiveRig (bool live) : live (live), processor (live ? "korvalune-live-bench-on" : "korvalune-live-bench-off")
    {
        auto& p = proc();
        p.sessionTransport().setClickEnabled (false);
        p.mixerStripBank().setStripInputEnabled (0, true);
        p.mixerStripBank().setStripSendLoop (0, false);
        p.mixerStripBank().setStripSendLive (0, live);
        p.liveAudio().setLiveMonitorEnabled (live);
        p.liveAudio().setLiveMonitorChunkMs (liveMs);
        // The worker's passes run between the measured blocks, as its thread would run beside them.
        p.liveAudio().stepWorkerForTesting();
        p.liveAudio().setChunkSinkForTesting ([] (LoopChunk&&) {});
        processor.prepare (rate, blockFrames);
        p.sessionJoin().ensureSenderId();

        buffer.setSize (2, blockFrames);
        input.setSize (2, blockFrames);
        bench::fillNoise (input, 9);
        chunkTemplate.sampleRate = (uint32_t) rate;
        chunkTemplate.channels = 2;
        chunkTemplate.frames = liveFrames;
        chunkTemplate.samples.assign ((size_t) liveFrames * 2, 0.05f);
    }

    Sample block()
    {
        auto& p = proc();
        // Every 15th block (40 ms) a block of each sender arrives; the worker prepares it off the
        // audio thread.
        if (live && blocks % (liveFrames / blockFrames) == 0)
        {
            for (uint32_t s = 0; s < (uint32_t) senders; ++s)
            {
                auto c = chunkTemplate;
                c.senderId = 2000 + s;
                c.startSample = (uint64_t) (blocks / (liveFrames / blockFrames)) * liveFrames;
                p.netEngine().onLiveChunkReceived (c);
            }
        }
        if (live)
            p.liveAudio().runWorkerPassForTesting();
        ++blocks;

        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, 0, blockFrames);
        midi.clear();
        Sample s;
        const bench::HeapCalls heap;
        s.cpuSeconds = bench::cpuSeconds ([&] { p.processBlock (buffer, midi); });
        s.heapCalls = heap.total();
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockFrames - 1]);
        if (blocks % 12 == 0)
            p.timerCallback();
        return s;
    }

    RaduzOruvAdiduzProcessor& proc() { return processor.proc(); }

private:
    bool live;
    bench::BenchProcessor processor;
    juce::AudioBuffer<float> buffer, input;
    juce::MidiBuffer midi;
    LoopChunk chunkTemplate;
    int64_t blocks = 0;
};
} // namespace

void BM_LiveStream_AudioThreadCost (benchmark::State& state)
{
    LiveRig on (true), off (false);
    for (int i = 0; i < 2000; ++i) // warm up: the streams start and play
    {
        on.block();
        off.block();
    }
    std::vector<double> onCpu, offCpu;
    uint64_t onHeap = 0, offHeap = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 30000; ++i)
        {
            const auto a = on.block();
            const auto b = off.block();
            onCpu.push_back (a.cpuSeconds);
            offCpu.push_back (b.cpuSeconds);
            onHeap += a.heapCalls;
            offHeap += b.heapCalls;
        }
    }
    double onMean = 0.0, offMean = 0.0;
    for (double v : onCpu)
        onMean += v;
    for (double v : offCpu)
        offMean += v;
    const double n = (double) onCpu.size();
    onMean /= n;
    offMean /= n;
    const auto counters = on.proc().liveAudio().getCounters();
    state.counters["live_mean_fraction"] = onMean / period;
    state.counters["off_mean_fraction"] = offMean / period;
    state.counters["added_mean_fraction"] = (onMean - offMean) / period;
    state.counters["added_p99_fraction"] = (bench::percentile (onCpu, 0.99) - bench::percentile (offCpu, 0.99)) / period;
    state.counters["heap_calls_per_block"] = (double) onHeap / n;
    state.counters["heap_calls_per_block_off"] = (double) offHeap / n;
    state.counters["blocks_sent"] = (double) counters.blocksCut;
    state.counters["arrivals_stored"] = (double) counters.arrivalsStored;
    state.counters["streams"] = (double) on.proc().liveAudio().getStore().streamCount();
}
BENCHMARK (BM_LiveStream_AudioThreadCost)->Iterations (1)->Unit (benchmark::kMillisecond);
