// The whole audio callback as the device runs it: 8 mixer strips, the click, 8 peers' 16-bar loops
// sounding, the own take recording and handing its parts off, and, in chosen blocks, a received
// control message or newly assembled parts. Each kind of block is reported on its own, as the mean
// and the 99th percentile of its time against the 128-frame period at 48 kHz, with the heap calls
// the audio thread made in it (counted at the C allocator). Target for every kind: p99 under 5% of
// the period, no allocation and no free.
#include "bench/BenchProcessor.h"
#include "bench/BenchTiming.h"
#include "support/AdmittedChunk.h"

#include <benchmark/benchmark.h>

#include <functional>

using namespace korvalune;
using bench::BlockSample;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockFrames = 128;
constexpr double period = blockFrames / rate;
constexpr int loopBars = 16;
constexpr int64_t samplesPerBar = 4 * 24000; // 120 BPM, 4 beats
constexpr int peers = 8;
constexpr int blocksPerTick = 12;            // the 30 Hz timer against 2.67 ms blocks

class CallbackRig
{
public:
    CallbackRig()
    {
        auto& p = proc();
        p.sessionTransport().setTempo (120.0);
        p.sessionTransport().setBeatsPerBar (4);
        p.sessionTransport().setRecordBars (loopBars);
        p.sessionTransport().setPlayLoops (1);
        p.sessionTransport().setCountInBeats (0);
        p.sessionTransport().setClickEnabled (true);
        processor.useLoopingStrips (8);
        processor.prepare (rate, blockFrames);
        p.sessionJoin().ensureSenderId();

        processor.publishPeerLoops (peers, loopBars, samplesPerBar);

        buffer.setSize (2, blockFrames);
        input.setSize (2, blockFrames);
        bench::fillNoise (input, 5);

        startTake();
        runBlocks (blocksPerTick * 4);
    }

    RaduzOruvAdiduzProcessor& proc() { return processor.proc(); }

    // One audio block; the message thread's timer runs (untimed) every 12 blocks, as at 30 Hz.
    BlockSample block()
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, 0, blockFrames);
        midi.clear();
        const auto s = bench::timeBlock ([this] { proc().processBlock (buffer, midi); });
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
        const auto flags = proc().takeCycle().getChunkSentFlags();
        return (int64_t) proc().takeCycle().getState().loopId * loopBars + std::count (flags.begin(), flags.end(), (uint8_t) 1);
    }

    void tick()
    {
        blocksSinceTick = 0;
        proc().timerCallback();
    }

    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            block();
    }

    void receiveControl (const ControlChunk& m) { proc().netEngine().onControlReceived (m); }

    void startTake()
    {
        ControlChunk m;
        m.senderId = proc().roster().getSenderId();
        m.type = ControlType::Start;
        receiveControl (m);
    }

    // The whole session state as a peer sends it, with the offsets shifted by `shift` so that every
    // message changes something.
    ControlChunk settingsMessage (int shift)
    {
        auto& p = proc();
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

    // Every peer's next part, as the transport hands it over after decoding and the gate.
    void receiveEightParts()
    {
        // The peers are members of the room, as the server lists them before their first parts.
        if (partRound == 0)
        {
            std::vector<PeerTriple> members;
            for (uint32_t peer = 1; peer <= (uint32_t) peers; ++peer)
                members.emplace_back (1000 + peer, "Peer", "");
            proc().netEngine().onPeerListReceived (members);
        }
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
            proc().netEngine().onLoopChunkReceived (test::admitted (std::move (c)));
        }
        ++partRound;
    }

private:
    bench::BenchProcessor processor { "korvalune-callback-bench-home" };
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

// Every kind measures 100 blocks or more, so p99 is not just the slowest one.
void report (benchmark::State& state, const std::vector<BlockSample>& samples)
{
    bench::reportBlocks (state, samples, period);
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
            const auto t = bench::timeBlock ([&r] { r.tick(); });
            ticks.push_back (t.seconds);
            cpuTicks.push_back (t.cpuSeconds);
        }
    }
    double cpuTotal = 0.0;
    for (auto t : cpuTicks)
        cpuTotal += t;
    state.counters["mean_tick_cpu_fraction"] = cpuTotal / (double) cpuTicks.size() * 30.0;
    state.counters["p99_tick_cpu_fraction"] = bench::percentile (cpuTicks, 0.99) * 30.0;
    double total = 0.0;
    for (auto t : ticks)
        total += t;
    state.counters["mean_tick_fraction"] = total / (double) ticks.size() * 30.0;
    state.counters["p99_tick_fraction"] = bench::percentile (ticks, 0.99) * 30.0;
}
BENCHMARK (BM_Callback_EightPartsTick)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
