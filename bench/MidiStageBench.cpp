// The MIDI stage of one 128-frame block (2.67 ms at 48 kHz): runMidiStage with in-memory inputs, as a
// fraction of the block period, with the heap calls it makes on the audio thread (target 0):
//  - idle: 8 inputs, nothing played (target under 0.5%);
//  - busy: 8 inputs x 64 messages, 100 bindings, 4 modifiers (target under 5%);
//  - cap: one input filled to its block's hand-over capacity (target under 25%).
// The hand-over under contention: the longest runMidiStage over 100,000 blocks while another thread
// delivers flat out, against the same without that thread, in the same run (target: the excess under 1%
// of the block). And how long a save holds the MIDI settings mutex with every list full.
#include "bench/AllocationCounter.h"
#include "bench/BenchTiming.h"
#include "midi/MidiControl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace korvalune;
using M = juce::MidiMessage;

namespace
{
constexpr double blockSeconds = 128.0 / 48000.0;

struct NullHost final : MidiControlHost
{
    std::atomic<float> gain { 1.0f };
    bool postAction (const LooperAction&) noexcept override { return true; }
    void triggerUpdate() noexcept override {}
    int stripCount() const noexcept override { return 8; }
    float stripModDepth (int) const noexcept override { return 0.0f; }
    float stripMonitorLevel (int) const noexcept override { return 1.0f; }
    void setStripMonitorLevelFromMidi (int, float) noexcept override {}
    double currentValue (int) const noexcept override { return 0.0; }
    float clickGainCopy() const noexcept override { return gain.load(); }
    void setClickGainCopy (float g) noexcept override { gain.store (g); }
    void requestLedRefresh() noexcept override {}
    void saveSettings() override {}
    void markSettingsDirty() override {}
    void rebuildBoundPadCache() override {}
    void syncMidiOutputs() override {}
    void switchOffBindingLeds (const std::vector<MidiBinding>&) override {}
};

juce::String inputId (int i) { return "in-" + juce::String (i); }

struct StageRig
{
    NullHost host;
    std::shared_ptr<InMemoryMidiDevices> devices;
    std::unique_ptr<MidiControl> midi;
    juce::MidiBuffer hostMidi;

    StageRig (int inputs, int bindings, int modifiers)
    {
        juce::Array<juce::MidiDeviceInfo> ins;
        for (int i = 0; i < inputs; ++i)
            ins.add ({ "Keys " + juce::String (i), inputId (i) });
        devices = std::make_shared<InMemoryMidiDevices> (ins, juce::Array<juce::MidiDeviceInfo> {});
        midi = std::make_unique<MidiControl> (host, devices);
        midi->prepare();
        midi->syncMidiInputRouters();
        // Bindings over the global lists and the strip lists, on channel 16 so the played notes and
        // controllers (channels 1 and 2) are compared against all of them without firing.
        for (int k = 0; k < bindings; ++k)
        {
            MidiBinding b;
            b.type = k % 2 == 0 ? 1 : 2;
            b.channel = 16;
            b.number = k % 128;
            b.deviceId = k % 3 == 0 ? juce::String() : inputId (k % std::max (1, inputs));
            const int target = k < 80 ? 1 + (k % 30) : 31 + (k % 2);
            if (target == MidiBindingTarget::SplitPoint)
                midi->addMidiBinding (b, MidiBindingTarget::Bpm);
            else if (target >= 31)
            {
                midi->startStripMidiLearn (target, k % 8); // chooses the strip list the next add goes to
                midi->addMidiBinding (b, target);
            }
            else
                midi->addMidiBinding (b, target);
        }
        midi->startMidiLearn (0);
        for (int k = 0; k < modifiers; ++k)
        {
            MidiModifier m;
            m.sourceType = 0;
            m.sourceChannel = 1;
            m.sourceNumber = 60 + k;
            m.targetType = 1;
            m.targetChannel = 3;
            m.targetNumber = 20 + k;
            midi->addMidiModifier (m);
        }
        midi->serviceMessageThread();
    }

    // What the inputs deliver between two blocks: notes on channel 1 and controllers on channel 2.
    void play (int inputs, int messagesPerInput)
    {
        for (int i = 0; i < inputs; ++i)
            for (int k = 0; k < messagesPerInput; ++k)
                devices->deliver (inputId (i), k % 2 == 0 ? M::noteOn (1, 56 + (k % 16), (juce::uint8) 90)
                                                          : M::controllerEvent (2, k % 120, k % 128));
    }
};

void stageBlocks (benchmark::State& state, int inputs, int messagesPerInput, int bindings, int modifiers)
{
    StageRig rig (inputs, bindings, modifiers);
    rig.play (inputs, messagesPerInput); // the first block reserves what later blocks reuse
    rig.midi->runMidiStage (rig.hostMidi);
    uint64_t heapCalls = 0, blocks = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        rig.play (inputs, messagesPerInput);
        const auto allocs = bench::threadAllocationCount(), frees = bench::threadFreeCount();
        const auto t0 = std::chrono::steady_clock::now();
        auto& out = rig.midi->runMidiStage (rig.hostMidi);
        const auto t1 = std::chrono::steady_clock::now();
        heapCalls += (bench::threadAllocationCount() - allocs) + (bench::threadFreeCount() - frees);
        benchmark::DoNotOptimize (out.getNumEvents());
        const double s = std::chrono::duration<double> (t1 - t0).count();
        seconds += s;
        ++blocks;
        state.SetIterationTime (s);
        if (blocks % 64 == 0)
            rig.midi->serviceMessageThread();
    }
    state.counters["pct_of_block"] = 100.0 * seconds / (double) blocks / blockSeconds;
    state.counters["heap_calls_per_block"] = (double) heapCalls / (double) blocks;
}

void BM_MidiStageIdle (benchmark::State& state) { stageBlocks (state, 8, 0, 0, 0); }
void BM_MidiStageBusy (benchmark::State& state) { stageBlocks (state, 8, 64, 100, 4); }
// A note-on costs 3 bytes plus 6 of hand-over header: this many fill one input's block.
void BM_MidiStageOneInputAtTheCap (benchmark::State& state)
{
    stageBlocks (state, 1, MidiHandOver::bytesPerBlock / 9, 0, 0);
}

// The longest and the 99.9th-percentile block over 100,000 blocks, with one input, with or without a
// thread delivering to it flat out.
void BM_MidiHandOverUnderContention (benchmark::State& state)
{
    const bool contended = state.range (0) != 0;
    for (auto _ : state)
    {
        StageRig rig (1, 0, 0);
        std::atomic<bool> stop { false };
        std::thread feeder;
        if (contended)
            feeder = std::thread ([&] {
                int k = 0;
                while (! stop.load (std::memory_order_relaxed))
                    rig.devices->deliver (inputId (0), M::noteOn (1, 40 + (++k % 40), (juce::uint8) 64));
            });
        std::vector<double> times;
        times.reserve (100000);
        for (int b = 0; b < 100000; ++b)
        {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (rig.midi->runMidiStage (rig.hostMidi).getNumEvents());
            times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
            if (b % 1000 == 0)
                rig.midi->serviceMessageThread();
        }
        stop = true;
        if (feeder.joinable())
            feeder.join();
        const double longest = bench::percentile (times, 1.0);
        state.SetIterationTime (longest);
        state.counters["max_pct_of_block"] = 100.0 * longest / blockSeconds;
        state.counters["p999_pct_of_block"] = 100.0 * bench::percentile (times, 0.999) / blockSeconds;
        state.counters["median_pct_of_block"] = 100.0 * bench::percentile (times, 0.5) / blockSeconds;
    }
}

// A save gathers every list under the MIDI settings mutex: how long it holds it with 29 full global
// lists, the strip lists and 16 modifiers.
void BM_MidiSaveHoldsTheMutex (benchmark::State& state)
{
    StageRig rig (8, 400, 16);
    for (auto _ : state)
    {
        MidiSettingsBlock block;
        const auto t0 = std::chrono::steady_clock::now();
        rig.midi->gatherSettings (block);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize (block);
    }
}
} // namespace

BENCHMARK (BM_MidiStageIdle)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MidiStageBusy)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MidiStageOneInputAtTheCap)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MidiHandOverUnderContention)->Arg (0)->Arg (1)->Iterations (1)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_MidiSaveHoldsTheMutex)->UseManualTime()->Unit (benchmark::kMicrosecond);
