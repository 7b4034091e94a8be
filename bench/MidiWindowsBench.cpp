// What the MIDI windows cost the message thread.
//  - One step of a velocity-curve drag as the input settings window does it: the curve stored for the
//    device and the settings file (default size) saved. Budget: the 16 ms between two mouse events of
//    a drag; target under 25% of it.
//  - The routing component's rebuild with 16 MIDI inputs and 16 outputs that did not change (the rows
//    are updated in place), as the options window's refresh runs it. Budget: the 167 ms between two
//    refreshes (6 Hz); target under 2% of it.
// Both report the wall clock and the thread's CPU time (on a shared machine the wall clock also counts
// time spent waiting for a core).
#include "bench/BenchFailure.h"
#include "bench/BenchTiming.h"
#include "base/HostServices.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "midi/MidiDevices.h"
#include "settings/SettingsFile.h"
#include "ui/EditorColours.h"
#include "ui/EditorEngine.h"
#include "ui/MidiRoutingComponent.h"

#include <benchmark/benchmark.h>

#include <array>

using namespace korvalune;

namespace
{
constexpr double dragStepBudgetMs = 16.0;
constexpr double refreshIntervalMs = 1000.0 / 6.0;

double threadCpuMs() { return 1000.0 * bench::threadCpuSeconds(); }

// A processor with a settings file of its own in a fresh folder, and in-memory MIDI devices.
class MidiWindowsRig
{
public:
    explicit MidiWindowsRig (int devicesEachWay)
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("korvalune-midiwin-bench-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        home.getChildFile ("app").createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        HostServices::commandLineTokens() = [] { return juce::StringArray { "--no-leds" }; };
        const auto appFolder = home.getChildFile ("app");
        SettingsEnvironment::override() = [appFolder] {
            auto env = SettingsEnvironment::system();
            env.executableFile = appFolder.getChildFile ("KorvaluneStudio");
            return env;
        };
        juce::Array<juce::MidiDeviceInfo> inputs, outputs;
        for (int i = 0; i < devicesEachWay; ++i)
        {
            inputs.add (juce::MidiDeviceInfo ("Keys " + juce::String (i) + " MIDIIN", "in-" + juce::String (i)));
            outputs.add (juce::MidiDeviceInfo ("Keys " + juce::String (i) + " MIDIOUT", "out-" + juce::String (i)));
        }
        MidiDevices::install (std::make_shared<InMemoryMidiDevices> (inputs, outputs));
        processor = std::make_unique<RaduzOruvAdiduzProcessor>();
        processor->stopTimer();
        engine = std::make_unique<EditorEngine> (*processor);
    }

    ~MidiWindowsRig()
    {
        engine.reset();
        processor.reset();
        MidiDevices::install (nullptr);
        SettingsEnvironment::override() = nullptr;
        home.deleteRecursively();
    }

    juce::File home;
    std::unique_ptr<RaduzOruvAdiduzProcessor> processor;
    std::unique_ptr<EditorEngine> engine;
};

void BM_VelocityCurveDragStep (benchmark::State& state)
{
    MidiWindowsRig rig (1);
    auto& p = *rig.processor;
    const auto file = p.settingsStore().getSettingsPath();
    std::array<float, 4> x { 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f }, y = x;
    double wallMs = 0.0, cpuMs = 0.0;
    int step = 0;
    const int savesBefore = p.settingsStore().getSettingsSaveCount();
    for (auto _ : state)
    {
        y[1] = 0.3f + 0.001f * (float) (step++ % 500); // a knot moving up, as a drag moves it
        const double wall = juce::Time::getMillisecondCounterHiRes(), cpu = threadCpuMs();
        rig.engine->setVelocityCurve ("in-0", x, y);
        cpuMs += threadCpuMs() - cpu;
        wallMs += juce::Time::getMillisecondCounterHiRes() - wall;
    }
    if (p.settingsStore().getSettingsSaveCount() - savesBefore != (int) state.iterations())
        return bench::failBenchmark (state, "BM_VelocityCurveDragStep", "not every step saved the settings file");
    const double n = (double) state.iterations();
    state.counters["ms_per_step"] = wallMs / n;
    state.counters["cpu_ms_per_step"] = cpuMs / n;
    state.counters["budget_ratio"] = wallMs / n / dragStepBudgetMs;
    state.counters["cpu_budget_ratio"] = cpuMs / n / dragStepBudgetMs;
    state.counters["file_bytes"] = (double) file.getSize();
}
BENCHMARK (BM_VelocityCurveDragStep)->Unit (benchmark::kMillisecond)->MinTime (2.0);

void BM_RoutingRebuildUnchanged (benchmark::State& state)
{
    constexpr int devices = 16;
    MidiWindowsRig rig (devices);
    EditorColours colours;
    MidiRoutingComponent routing (*rig.engine, colours.text, colours.background, true, false);
    routing.setSize (504, 400);
    if ((int) routing.inputRows.size() != devices || (int) routing.outputRows.size() != devices)
        return bench::failBenchmark (state, "BM_RoutingRebuildUnchanged", "the routing component did not list every device");
    auto* firstRow = routing.inputRows.front().get();
    double wallMs = 0.0, cpuMs = 0.0;
    for (auto _ : state)
    {
        const double wall = juce::Time::getMillisecondCounterHiRes(), cpu = threadCpuMs();
        routing.rebuild();
        cpuMs += threadCpuMs() - cpu;
        wallMs += juce::Time::getMillisecondCounterHiRes() - wall;
    }
    if (routing.inputRows.front().get() != firstRow)
        return bench::failBenchmark (state, "BM_RoutingRebuildUnchanged", "unchanged devices rebuilt their rows");
    const double n = (double) state.iterations();
    state.counters["us_per_rebuild"] = 1000.0 * wallMs / n;
    state.counters["cpu_us_per_rebuild"] = 1000.0 * cpuMs / n;
    state.counters["budget_ratio"] = wallMs / n / refreshIntervalMs;
    state.counters["cpu_budget_ratio"] = cpuMs / n / refreshIntervalMs;
}
BENCHMARK (BM_RoutingRebuildUnchanged)->Unit (benchmark::kMicrosecond);
} // namespace
