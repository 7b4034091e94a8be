// The whole processBlock with what the component benchmarks time one at a time, each on its own and
// all together, while a take records and plays (120 BPM, 4 beats, 4 bars) with three strips sending:
//  - plugins: four hosted KvTestGain VST3s, on strips 1 to 3 and on the master;
//  - drums: the project's drum library playing its first pattern;
//  - eq: the monitor equaliser on, eight bands;
//  - midi: a controller input moving two strips' bound monitor levels and playing notes, 8 messages
//    a block;
//  - all: everything above at once.
// 128-frame blocks at 48 kHz (period 2.67 ms); the 30 Hz timer runs between blocks, untimed. Reports the
// mean, the 99th percentile and the worst block as fractions of the period (wall clock, and the thread's
// CPU time beside it), and the heap calls of the audio thread per block, allocations and frees counted
// at the C allocator (the hosted plug-ins' own included). Targets: p99 under 5% of the period, no heap
// call of the engine's own. Beside them the minor page faults the audio thread took (first touches of
// fresh memory), in all and in the worst block.
#include "bench/BenchFailure.h"
#include "bench/BenchProcessor.h"
#include "bench/BenchTiming.h"
#include "engine/DrumLibrary.h"
#include "midi/MidiDevices.h"
#include "support/ScopedMidiDevices.h"
#include "support/TestVst3.h"
#include "DrumLibraryWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <sys/resource.h>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockFrames = 128;
constexpr double period = blockFrames / rate;
constexpr int blocksPerTick = 12; // the 30 Hz timer against 2.67 ms blocks
constexpr int measuredBlocks = 20000;

enum Feature : int
{
    plugins = 1,
    drums = 2,
    eq = 4,
    midi = 8,
    everything = plugins | drums | eq | midi
};

// Minor page faults of the calling thread: a first touch of fresh memory costs a fault per page.
long threadPageFaults()
{
    rusage u {};
    getrusage (RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

struct BlockSample : bench::BlockSample
{
    long pageFaults = 0;
};


class WholeRig
{
public:
    explicit WholeRig (int featureSet)
        : features (featureSet), processor ("korvalune-whole-callback-" + juce::String (featureSet))
    {
        auto& p = processor.proc();
        p.sessionTransport().setTempo (120.0);
        p.sessionTransport().setBeatsPerBar (4);
        p.sessionTransport().setRecordBars (4);
        p.sessionTransport().setCountInBeats (0);
        for (unsigned int s = 0; s < 3; ++s)
        {
            p.mixerStripBank().setStripInputEnabled (s, true);
            p.mixerStripBank().setStripSendLoop (s, true);
        }
        processor.prepare (rate, blockFrames);
        p.sessionJoin().ensureSenderId();

        if ((features & plugins) != 0)
            loadPlugins();
        if ((features & drums) != 0)
            startDrums();
        if ((features & eq) != 0)
            switchOnEq();
        if ((features & midi) != 0)
            bindControllers();

        buffer.setSize (2, blockFrames);
        input.setSize (2, blockFrames);
        bench::fillNoise (input, 7);

        ControlChunk start;
        start.senderId = p.roster().getSenderId();
        start.type = ControlType::Start;
        p.netEngine().onControlReceived (start);
        for (int i = 0; i < blocksPerTick * 40; ++i) // into the take, every path warmed up
            block();
    }

    const juce::String& failure() const noexcept { return error; }

    BlockSample block()
    {
        if ((features & midi) != 0)
            deliverControllerTraffic();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, 0, blockFrames);
        hostMidi.clear();
        BlockSample s;
        const long faultsBefore = threadPageFaults();
        static_cast<bench::BlockSample&> (s) = bench::timeBlock ([this] { processor.proc().processBlock (buffer, hostMidi); });
        s.pageFaults = threadPageFaults() - faultsBefore;
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockFrames - 1]);
        if (++blocksSinceTick >= blocksPerTick)
        {
            blocksSinceTick = 0;
            processor.proc().timerCallback();
        }
        return s;
    }

private:
    void loadPlugins()
    {
        auto& racks = processor.proc().racks();
        const auto description = test::describeVst3 (racks.getFormatManager(), test::builtTestPlugin ("KvTestGain"));
        for (const int strip : { 0, 1, 2, -1 })
        {
            juce::String why;
            auto instance = racks.getFormatManager().createPluginInstance (description, rate, blockFrames, why);
            if (instance == nullptr)
            {
                error = "KvTestGain did not load: " + why;
                return;
            }
            racks.loadPluginIntoRackSlot (strip, 0, std::move (instance));
            racks.setRackEnabled (strip, true);
        }
        if (! racks.isRackSlotLoaded (-1, 0))
            error = "the master rack holds no plug-in";
    }

    void startDrums()
    {
        library = std::make_unique<juce::TemporaryFile> ("whole_callback_drums");
        library->getFile().createDirectory();
        const juce::File folder (drumlib::writeLibrary (library->getFile().getFullPathName().toStdString(), drumlib::projectLibrary()));
        auto lib = std::make_shared<DrumPatternLibrary>();
        juce::String why;
        if (! loadDrumLibrary (*lib, folder, &why))
        {
            error = "the drum library did not load: " + why;
            return;
        }
        auto& d = processor.proc().drums();
        d.setLibraryForTesting (lib);
        d.applyDrumSelection();
        d.setDrumEnabled (true);
    }

    void switchOnEq()
    {
        auto& e = processor.proc().monitorEq();
        const float freqs[] = { 60.0f, 150.0f, 400.0f, 900.0f, 2000.0f, 4500.0f, 9000.0f, 15000.0f };
        for (int b = 0; b < 8; ++b)
        {
            e.setMonitorEqBandFrequency (b, freqs[b]);
            e.setMonitorEqBandGain (b, b % 2 == 0 ? -6.0f : 4.0f);
            e.setMonitorEqBandQ (b, 3.0f);
            e.setMonitorEqBandEnabled (b, true);
        }
        e.setMonitorEqEnabled (true);
    }

    void bindControllers()
    {
        auto& m = processor.proc().midiControl();
        for (int strip = 0; strip < 2; ++strip)
        {
            MidiBinding b;
            b.type = 2; // controller
            b.channel = 1;
            b.number = 7 + strip;
            m.startStripMidiLearn (MidiBindingTarget::StripMonitorLevel, strip);
            m.addMidiBinding (b, MidiBindingTarget::StripMonitorLevel);
        }
        m.startMidiLearn (0);
        m.serviceMessageThread();
    }

    // What a controller sends between two blocks: both faders moving and a few notes.
    void deliverControllerTraffic()
    {
        ++step;
        for (int k = 0; k < 3; ++k)
        {
            controller.devices->deliver ("ctl-1", juce::MidiMessage::controllerEvent (1, 7, 40 + (step + k) % 60));
            controller.devices->deliver ("ctl-1", juce::MidiMessage::controllerEvent (1, 8, 100 - (step + k) % 60));
        }
        controller.devices->deliver ("ctl-1", juce::MidiMessage::noteOn (2, 48 + step % 24, (juce::uint8) 90));
        controller.devices->deliver ("ctl-1", juce::MidiMessage::noteOff (2, 48 + (step + 23) % 24));
    }

    int features;
    test::ScopedMidiDevices controller { { juce::MidiDeviceInfo ("Controller", "ctl-1") } }; // before the processor opens its devices
    std::unique_ptr<juce::TemporaryFile> library;
    bench::BenchProcessor processor;
    juce::AudioBuffer<float> buffer, input;
    juce::MidiBuffer hostMidi;
    juce::String error;
    int blocksSinceTick = 0, step = 0;
};

void wholeCallback (benchmark::State& state, int featureSet, const char* name)
{
    WholeRig rig (featureSet);
    if (rig.failure().isNotEmpty())
    {
        bench::failBenchmark (state, name, rig.failure().toStdString());
        return;
    }
    std::vector<BlockSample> samples;
    samples.reserve (measuredBlocks);
    for (auto _ : state)
        for (int i = 0; i < measuredBlocks; ++i)
            samples.push_back (rig.block());

    bench::reportBlocks (state, samples, period);
    long pageFaults = 0, blocksWithPageFaults = 0, worstFaults = 0;
    for (const auto& s : samples)
    {
        pageFaults += s.pageFaults;
        blocksWithPageFaults += s.pageFaults > 0 ? 1 : 0;
        worstFaults = std::max (worstFaults, s.pageFaults);
    }
    state.counters["page_faults"] = (double) pageFaults;
    state.counters["blocks_with_page_faults"] = (double) blocksWithPageFaults;
    state.counters["most_page_faults_in_a_block"] = (double) worstFaults;
}

void BM_WholeCallback_Plugins (benchmark::State& s) { wholeCallback (s, plugins, "BM_WholeCallback_Plugins"); }
void BM_WholeCallback_Drums (benchmark::State& s) { wholeCallback (s, drums, "BM_WholeCallback_Drums"); }
void BM_WholeCallback_MonitorEq (benchmark::State& s) { wholeCallback (s, eq, "BM_WholeCallback_MonitorEq"); }
void BM_WholeCallback_MidiControl (benchmark::State& s) { wholeCallback (s, midi, "BM_WholeCallback_MidiControl"); }
void BM_WholeCallback_All (benchmark::State& s) { wholeCallback (s, everything, "BM_WholeCallback_All"); }
} // namespace

BENCHMARK (BM_WholeCallback_Plugins)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WholeCallback_Drums)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WholeCallback_MonitorEq)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WholeCallback_MidiControl)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WholeCallback_All)->Iterations (1)->Unit (benchmark::kMillisecond);
