// Controller LEDs. The timer tick (buildLedFrame + sendLedFeedback) with 8 open in-memory outputs, 8
// paired inputs and 100 bindings, a refresh forced every tick, with and without the demo running,
// as a fraction of the 33.3 ms tick (target under 3%). The audio side taking the reset frame (1,536
// messages) into the MIDI output of a 128-frame block, as a fraction of the block period (target
// under 2%), with the heap calls per block after the first (target 0; the empty output takes the
// frame's storage rather than grow), against a plain copy of the
// frame's bytes timed in the same run.
#include "bench/AllocationCounter.h"
#include "midi/LedFeedback.h"
#include "midi/LedMessages.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr double tickSeconds = 1.0 / 30.0;
constexpr double blockSeconds = 128.0 / rate;

struct BenchHost final : LedFeedbackHost
{
    LedTransportView view;
    MidiBindingLists lists;
    std::shared_ptr<const MidiBindingLists> published;
    LedOutputSelection selection;

    double sampleRate() const override { return rate; }
    LedTransportView transportView() const override { return view; }
    bool isClickEnabled() const override { return true; }
    bool isRemoteDuringRecord() const override { return false; }
    bool isDrumEnabled() const override { return true; }
    int learnTarget() const override { return 0; }
    int stripCount() const override { return 8; }
    bool isSlotBypassed (int strip, int slot) const override { return (strip + slot) % 2 == 0; }
    std::shared_ptr<const MidiBindingLists> bindingLists() const override { return published; }
    std::set<juce::String> splitDevices() const override { return { "pad-in-1" }; }
    LedOutputSelection outputSelection() const override { return selection; }
    std::map<juce::String, juce::String> outputPairOverrides() const override { return {}; }
};

struct TickRig
{
    BenchHost host;
    std::shared_ptr<InMemoryMidiDevices> devices;
    std::unique_ptr<LedFeedback> leds;

    TickRig()
    {
        juce::Array<juce::MidiDeviceInfo> ins, outs;
        for (int i = 0; i < 8; ++i)
        {
            ins.add ({ "Pad " + juce::String (i) + " MIDI In", "pad-in-" + juce::String (i) });
            outs.add ({ "Pad " + juce::String (i) + " MIDI Out", "pad-out-" + juce::String (i) });
            host.selection.selected.add ("pad-out-" + juce::String (i));
        }
        devices = std::make_shared<InMemoryMidiDevices> (ins, outs);
        // 100 bindings over the lit targets and the slot lists, spread over the inputs.
        const int targets[] = { 1, 2, 4, 5, 6, 7, 8, 9, 10, 15 };
        for (int k = 0; k < 100; ++k)
        {
            MidiBinding b;
            b.type = k % 3 == 0 ? 2 : 1;
            b.channel = 1;
            b.number = k;
            b.deviceId = "pad-in-" + juce::String (k % 8);
            b.ledColor = k % 2 == 0 ? 5 + k : -1;
            if (k < 70)
                host.lists.global[(size_t) targets[k % 10]].push_back (b);
            else
                host.lists.slotBypass[(size_t) (k % 8)][(size_t) (k % 4)].push_back (b);
        }
        host.published = std::make_shared<const MidiBindingLists> (host.lists);
        host.view.running = true;
        host.view.beatsPerBar = 4;
        host.view.recordBars = 4;
        host.view.playLoops = 2;
        leds = std::make_unique<LedFeedback> (host, devices);
        leds->renderLedDemoText();
        leds->rebuildBoundPadCache();
        leds->prepare (rate);
        leds->syncMidiOutputs();
        leds->buildLedFrame(); // the reset frame goes out before the timing starts
        leds->sendLedFeedback();
    }
};

void BM_LedTimerTick (benchmark::State& state)
{
    const bool demo = state.range (0) != 0;
    TickRig rig;
    double seconds = 0.0;
    int tick = 0;
    for (auto _ : state)
    {
        if (demo && ! rig.leds->isLedDemoRunning())
            rig.leds->startLedDemo();
        rig.leds->requestLedRefresh();
        rig.host.view.beat = tick % 4 + 1;
        rig.host.view.bar = (tick / 16) % 4 + 1;
        ++tick;
        const auto t0 = std::chrono::steady_clock::now();
        rig.leds->buildLedFrame();
        rig.leds->sendLedFeedback();
        const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime (s);
        seconds += s;
        if (tick % 64 == 0)
            rig.devices->clearSentMessages();
    }
    state.counters["tick_fraction"] = seconds / (double) state.iterations() / tickSeconds;
}

void BM_LedAudioSideResetFrame (benchmark::State& state)
{
    BenchHost host;
    auto devices = std::make_shared<InMemoryMidiDevices> (juce::Array<juce::MidiDeviceInfo> {}, juce::Array<juce::MidiDeviceInfo> {});
    LedFeedback leds (host, devices);
    leds.prepare (rate);
    auto& frames = leds.frames();
    juce::MidiBuffer reset;
    appendLedResetMessages (reset);
    std::vector<uint8_t> plainCopy ((size_t) reset.data.size());

    juce::MidiBuffer hostMidi; // the wrapper's buffer: cleared every block, its room kept
    double seconds = 0.0, baseline = 0.0;
    uint64_t allocations = 0;
    int64_t blocks = 0, messages = 0;
    for (auto _ : state)
    {
        // The timer's part, outside the timed block: the reset frame built and published.
        const int index = frames.beginBuild();
        appendLedFrame (frames.frame (index), reset);
        frames.publish (index);
        hostMidi.clear();
        const auto before = bench::threadAllocationCount();
        const auto t0 = std::chrono::steady_clock::now();
        leds.appendFrameToMidiOutput (hostMidi);
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy (plainCopy.data(), reset.data.begin(), plainCopy.size());
        benchmark::DoNotOptimize (plainCopy.data());
        const auto t2 = std::chrono::steady_clock::now();
        if (blocks++ > 0)
            allocations += bench::threadAllocationCount() - before;
        messages += hostMidi.getNumEvents();
        const double s = std::chrono::duration<double> (t1 - t0).count();
        state.SetIterationTime (s);
        seconds += s;
        baseline += std::chrono::duration<double> (t2 - t1).count();
    }
    const double n = (double) state.iterations();
    state.counters["block_fraction"] = seconds / n / blockSeconds;
    state.counters["plain_copy_block_fraction"] = baseline / n / blockSeconds;
    state.counters["vs_plain_copy"] = baseline > 0.0 ? seconds / baseline : 0.0;
    state.counters["allocs_per_block_after_first"] = n > 1 ? (double) allocations / (n - 1) : 0.0;
    state.counters["messages_per_block"] = (double) messages / n;
}
} // namespace

BENCHMARK (BM_LedTimerTick)->Arg (0)->Arg (1)->UseManualTime()->Iterations (3000);
BENCHMARK (BM_LedAudioSideResetFrame)->UseManualTime()->Iterations (20000);
