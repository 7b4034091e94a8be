// The whole audio callback as the device runs it: 8 mixer strips, the click, 8 peers' 16-bar loops
// sounding, the own take recording and handing its parts off, and, in chosen blocks, a received
// control message or newly assembled parts. Each kind of block is reported on its own, as the mean
// and the 99th percentile of its time against the 128-frame period at 48 kHz, with the heap calls
// the audio thread made in it (counted at the C allocator). Target for every kind: p99 under 5% of
// the period, no allocation and no free.
#include "bench/AllocationCounter.h"
#include "bench/BenchLoops.h"
#include "base/HostServices.h"
#include "app/RaduzOruvAdiduzProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ctime>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockFrames = 128;
constexpr double period = blockFrames / rate;
constexpr int loopBars = 16;
constexpr int64_t samplesPerBar = 4 * 24000; // 120 BPM, 4 beats
constexpr int peers = 8;
constexpr int blocksPerTick = 12;            // the 30 Hz timer against 2.67 ms blocks

// CPU time of the calling thread: on a shared machine the wall clock also counts time the thread
// waited for a core, so both are reported.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

struct BlockSample
{
    double seconds = 0.0, cpuSeconds = 0.0;
    uint64_t allocations = 0, frees = 0;
};

class CallbackRig
{
public:
    CallbackRig()
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("korvalune-callback-bench-home");
        home.deleteRecursively();
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        HostServices::commandLineTokens() = [] { return juce::StringArray { "--no-identity", "--no-leds" }; };
        processor = std::make_unique<RaduzOruvAdiduzProcessor>();
        auto& p = *processor;
        p.stopTimer();
        p.audioWatchdog().setWatchdogClockForTesting ([] { return 1000.0; });
        p.sessionTransport().setTempo (120.0);
        p.sessionTransport().setBeatsPerBar (4);
        p.sessionTransport().setRecordBars (loopBars);
        p.sessionTransport().setPlayLoops (1);
        p.sessionTransport().setCountInBeats (0);
        p.sessionTransport().setClickEnabled (true);
        while (p.mixerStripBank().count() < 8)
            p.addMixerStrip();
        for (unsigned int s = 0; s < 8; ++s)
        {
            p.mixerStripBank().setStripInputEnabled (s, true);
            p.mixerStripBank().setStripSendLoop (s, true);
        }
        p.setRateAndBufferSizeDetails (rate, blockFrames);
        p.prepareToPlay (rate, blockFrames);
        p.sessionJoin().ensureSenderId();

        std::vector<uint32_t> order { p.roster().getSenderId() };
        auto& map = p.remoteLoops().edit();
        for (uint32_t peer = 1; peer <= (uint32_t) peers; ++peer)
        {
            auto loop = bench::makePeerLoop (peer, loopBars, samplesPerBar, 1);
            order.push_back (loop.senderId);
            map[loop.senderId] = std::move (loop);
        }
        p.remoteLoops().publish();
        p.cyclicSession().setCyclicOrder (order);

        buffer.setSize (2, blockFrames);
        input.setSize (2, blockFrames);
        juce::Random rng (5);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                input.setSample (c, i, rng.nextFloat() * 0.2f - 0.1f);

        startTake();
        runBlocks (blocksPerTick * 4);
    }

    ~CallbackRig()
    {
        processor->releaseResources();
        processor.reset();
        home.deleteRecursively();
    }

    RaduzOruvAdiduzProcessor& proc() { return *processor; }

    // One audio block; the message thread's timer runs (untimed) every 12 blocks, as at 30 Hz.
    BlockSample block()
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, 0, blockFrames);
        midi.clear();
        BlockSample s;
        const auto allocationsBefore = bench::threadAllocationCount();
        const auto freesBefore = bench::threadFreeCount();
        const double cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        s.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        s.cpuSeconds = threadCpuSeconds() - cpuStart;
        s.allocations = bench::threadAllocationCount() - allocationsBefore;
        s.frees = bench::threadFreeCount() - freesBefore;
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockFrames - 1]);
        if (ticking && ++blocksSinceTick >= blocksPerTick)
            tick();
        return s;
    }

    // Off: the message thread falls behind and the timer does not run until it is on again.
    void setTicking (bool on) { ticking = on; }

    // Own parts completed so far (untimed: reads the sent flags of the take).
    int64_t partsCompleted()
    {
        const auto flags = processor->takeCycle().getChunkSentFlags();
        return (int64_t) processor->takeCycle().getState().loopId * loopBars + std::count (flags.begin(), flags.end(), (uint8_t) 1);
    }

    void tick()
    {
        blocksSinceTick = 0;
        processor->timerCallback();
    }

    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            block();
    }

    void receiveControl (const ControlChunk& m) { processor->netEngine().onControlReceived (m); }

    void startTake()
    {
        ControlChunk m;
        m.senderId = processor->roster().getSenderId();
        m.type = ControlType::Start;
        receiveControl (m);
    }

    // The whole session state as a peer sends it, with the offsets shifted by `shift` so that every
    // message changes something.
    ControlChunk settingsMessage (int shift)
    {
        auto& p = *processor;
        ControlChunk m;
        m.senderId = 1001;
        m.type = ControlType::Settings;
        m.bpm = p.sessionTransport().getTempo();
        m.beatsPerBar = p.sessionTransport().getBeatsPerBar();
        m.recordBars = p.sessionTransport().getRecordBars();
        m.playLoops = p.sessionTransport().getPlayLoops();
        m.countInBeats = p.sessionTransport().getCountInBeats();
        m.remoteDuringRecord = true;
        const auto order = p.cyclicEngine().getOrder();
        for (size_t i = 0; i < order.size(); ++i)
        {
            m.cyclicOrder.push_back ((int32_t) order[i]);
            m.cyclicOffsets.push_back ((int32_t) ((i * 2 + (size_t) shift) % loopBars));
            m.cyclicColourIds.push_back ((int32_t) order[i]);
            m.cyclicColourValues.push_back ((int32_t) (0xff000000u | (uint32_t) (i * 0x1f3d + (size_t) shift)));
        }
        m.cyclicPresetId = p.cyclicEngine().getPresetId().toStdString();
        m.cyclicChunkBars = 1;
        m.cyclicEnabled = true;
        m.hasCyclicEnabled = true;
        return m;
    }

    // Every peer's next part, as the transport hands it over after decoding.
    void receiveEightParts()
    {
        for (uint32_t peer = 1; peer <= (uint32_t) peers; ++peer)
        {
            LoopChunk c;
            c.senderId = 1000 + peer;
            c.loopId = partRound / loopBars + 1;
            c.partIndex = partRound % loopBars;
            c.partCount = loopBars;
            c.slot = (uint16_t) ((c.partIndex + peer) % loopBars);
            c.sampleRate = (uint32_t) rate;
            c.channels = 2;
            c.frames = (uint32_t) samplesPerBar;
            c.samples.resize ((size_t) samplesPerBar * 2);
            for (size_t i = 0; i < c.samples.size(); ++i)
                c.samples[i] = 0.01f * (float) ((i * 3 + peer + partRound) % 17) - 0.08f;
            processor->netEngine().onLoopChunkReceived (c);
        }
        ++partRound;
    }

private:
    juce::File home;
    std::unique_ptr<RaduzOruvAdiduzProcessor> processor;
    juce::AudioBuffer<float> buffer, input;
    juce::MidiBuffer midi;
    int blocksSinceTick = 0;
    bool ticking = true;
    uint32_t partRound = 0;
};

CallbackRig& rig()
{
    static CallbackRig r;
    return r;
}

void report (benchmark::State& state, std::vector<BlockSample> samples)
{
    if (samples.empty())
    {
        state.SkipWithError ("no block of this kind was measured");
        return;
    }
    double total = 0.0, cpuTotal = 0.0;
    uint64_t allocations = 0, frees = 0, blocksWithHeapCalls = 0;
    std::vector<double> cpu;
    for (const auto& s : samples)
    {
        total += s.seconds;
        cpuTotal += s.cpuSeconds;
        cpu.push_back (s.cpuSeconds);
        allocations += s.allocations;
        frees += s.frees;
        blocksWithHeapCalls += (s.allocations + s.frees) > 0 ? 1 : 0;
    }
    std::sort (samples.begin(), samples.end(), [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
    // Nearest rank: with fewer than 100 samples this would be the slowest one, which on a shared
    // machine measures the host; every kind measures 100 blocks or more.
    const size_t rank = (size_t) std::ceil (0.99 * (double) samples.size());
    const size_t at = std::min (samples.size(), std::max<size_t> (1, rank)) - 1;
    const double p99 = samples[at].seconds;
    std::sort (cpu.begin(), cpu.end());
    const double n = (double) samples.size();
    state.counters["mean_cpu_fraction"] = cpuTotal / n / period;
    state.counters["p99_cpu_fraction"] = cpu[at] / period;
    state.counters["blocks"] = n;
    state.counters["mean_fraction"] = total / n / period;
    state.counters["p99_fraction"] = p99 / period;
    state.counters["allocs_per_block"] = (double) allocations / n;
    state.counters["frees_per_block"] = (double) frees / n;
    state.counters["blocks_with_heap_calls"] = (double) blocksWithHeapCalls;
}

// Runs `count` events of one kind: `prepare` (message thread, untimed) readies the event, the next
// block is the one measured; `between` blocks of steady running separate the events.
std::vector<BlockSample> measureEvents (int count, int between, const std::function<void()>& prepare)
{
    auto& r = rig();
    std::vector<BlockSample> samples;
    for (int i = 0; i < count; ++i)
    {
        r.runBlocks (between);
        prepare();
        samples.push_back (r.block());
    }
    return samples;
}

void BM_Callback_Steady (benchmark::State& state)
{
    auto& r = rig();
    std::vector<BlockSample> samples;
    for (auto _ : state)
    {
        for (int i = 0; i < 20000; ++i)
            samples.push_back (r.block());
    }
    report (state, std::move (samples));
}
BENCHMARK (BM_Callback_Steady)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_Callback_TakeStart (benchmark::State& state)
{
    std::vector<BlockSample> samples;
    for (auto _ : state)
        samples = measureEvents (300, 200, [] { rig().startTake(); });
    report (state, std::move (samples));
}
BENCHMARK (BM_Callback_TakeStart)->Iterations (1)->Unit (benchmark::kMillisecond);

// The loop grows from one take to the next: a peer slows the tempo one step (the message thread sees
// the setting change and ticks before the start arrives), so each start needs a longer loop than any
// before it and swaps in the buffers the tick prepared. The tempo change itself is applied in the
// block before the measured one. (Preparing ever longer loops is what makes this one slow to run.)
void BM_Callback_TakeStartNewLength (benchmark::State& state)
{
    const double startTempo = rig().proc().sessionTransport().getTempo();
    int step = 0;
    std::vector<BlockSample> samples;
    for (auto _ : state)
        samples = measureEvents (100, 100, [&step, startTempo] {
            auto& r = rig();
            // 4 beats at 12000 / n BPM: each step lengthens a bar by 1/50 s.
            r.proc().sessionTransport().setTempo (4 * 3000.0 / (4 * 3000.0 / startTempo + ++step));
            r.tick();
            r.block();
            r.startTake();
        });
    report (state, std::move (samples));
    auto& p = rig().proc();
    p.sessionTransport().setTempo (startTempo);
    rig().tick();
    rig().startTake();
    rig().runBlocks (blocksPerTick);
}
BENCHMARK (BM_Callback_TakeStartNewLength)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_Callback_SettingsReceived (benchmark::State& state)
{
    int shift = 0;
    std::vector<BlockSample> samples;
    for (auto _ : state)
        samples = measureEvents (600, 20, [&shift] {
            auto& r = rig();
            r.receiveControl (r.settingsMessage (++shift));
        });
    report (state, std::move (samples));
}
BENCHMARK (BM_Callback_SettingsReceived)->Iterations (1)->Unit (benchmark::kMillisecond);

// Eight peers' parts land in the same timer tick (a bar line in a synced room): the measured block is
// the first to play the newly published loops.
void BM_Callback_EightPartsAssembled (benchmark::State& state)
{
    std::vector<BlockSample> samples;
    for (auto _ : state)
        samples = measureEvents (200, 20, [] {
            auto& r = rig();
            r.receiveEightParts();
            r.tick();
        });
    report (state, std::move (samples));
}
BENCHMARK (BM_Callback_EightPartsAssembled)->Iterations (1)->Unit (benchmark::kMillisecond);

// The message thread falls behind for a whole take (no timer tick): the take's first four parts take
// the four hand-off buffers and every later part finds none ready. Measured: the blocks in which such
// a part completes (it waits for a buffer in the loop buffers). After the take the timer runs again
// and every part still leaves: parts_lost must stay 0.
void BM_Callback_PartWithoutBuffer (benchmark::State& state)
{
    auto& r = rig();
    std::vector<BlockSample> samples;
    const int lostBefore = r.proc().ownPartSender().getLostParts();
    for (auto _ : state)
    {
        for (int take = 0; take < 9; ++take)
        {
            while (r.proc().takeCycle().getMode() != LooperMode::Record)
                r.block();
            r.tick();
            r.setTicking (false);
            int64_t parts = r.partsCompleted();
            int sinceStall = 0;
            while (r.proc().takeCycle().getMode() == LooperMode::Record)
            {
                const auto s = r.block();
                const int64_t now = r.partsCompleted();
                if (now != parts && (sinceStall += (int) (now - parts)) > 4)
                    samples.push_back (s);
                parts = now;
            }
            r.setTicking (true);
            r.runBlocks (blocksPerTick * 40);
        }
    }
    report (state, std::move (samples));
    state.counters["parts_lost"] = r.proc().ownPartSender().getLostParts() - lostBefore;
}
BENCHMARK (BM_Callback_PartWithoutBuffer)->Iterations (1)->Unit (benchmark::kMillisecond);

// The message thread's side of the same event: the whole timer tick that stores, joins and publishes
// the eight parts, with everything else the timer does in it (the clean-up of the snapshots the audio
// thread let go, the own parts' hand-off, the peers, the LEDs and the reports), against the 33 ms tick.
// Target: under 10%.
void BM_Callback_EightPartsTick (benchmark::State& state)
{
    auto& r = rig();
    std::vector<double> ticks, cpuTicks;
    for (auto _ : state)
    {
        for (int i = 0; i < 48; ++i)
        {
            r.runBlocks (20);
            r.receiveEightParts();
            const double cpuStart = threadCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            r.tick();
            ticks.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
            cpuTicks.push_back (threadCpuSeconds() - cpuStart);
        }
    }
    std::sort (cpuTicks.begin(), cpuTicks.end());
    double cpuTotal = 0.0;
    for (auto t : cpuTicks)
        cpuTotal += t;
    state.counters["mean_tick_cpu_fraction"] = cpuTotal / (double) cpuTicks.size() * 30.0;
    state.counters["p99_tick_cpu_fraction"] = cpuTicks[(size_t) std::ceil (0.99 * (double) cpuTicks.size()) - 1] * 30.0;
    std::sort (ticks.begin(), ticks.end());
    double total = 0.0;
    for (auto t : ticks)
        total += t;
    state.counters["mean_tick_fraction"] = total / (double) ticks.size() * 30.0;
    state.counters["p99_tick_fraction"] = ticks[(size_t) std::ceil (0.99 * (double) ticks.size()) - 1] * 30.0;
}
BENCHMARK (BM_Callback_EightPartsTick)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
