// The drums: loading the largest library the format allows (against a bare read of the same bytes in the
// same run, target under 0.3 s) and the project's own library; rendering a block of 128 frames from a
// pattern of 200 events (every event in the block, and a pattern spread over its bar), as a fraction of
// the 2.67 ms block period (target under 1%) with the heap calls per block (target 0); and a fill's start
// and end at a bar line (target under 1%, no heap calls).
#include "bench/AllocationCounter.h"
#include "bench/BenchFailure.h"
#include "engine/DrumControl.h"
#include "engine/DrumLibrary.h"
#include "engine/DrumPlayer.h"
#include "midi/MidiControl.h"
#include "DrumLibraryWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

using namespace korvalune;

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 128;
constexpr double period = frames / rate;

struct Libraries
{
    juce::TemporaryFile root { "drum_bench" };
    juce::File largest, project;
    Libraries()
    {
        root.getFile().createDirectory();
        largest = juce::File (drumlib::writeLibrary (root.getFile().getChildFile ("largest").getFullPathName().toStdString(),
                                                     drumlib::largestLibrary()));
        project = juce::File (drumlib::writeLibrary (root.getFile().getChildFile ("project").getFullPathName().toStdString(),
                                                     drumlib::projectLibrary()));
    }
    ~Libraries() { root.getFile().deleteRecursively(); }
};

Libraries& libraries()
{
    static Libraries l;
    return l;
}

double secondsSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

// Reads both files into memory and touches every byte: what any loader must at least do.
size_t bareRead (const juce::File& folder)
{
    size_t sum = 0;
    for (const char* name : { "drum_info2.txt", "drum_file2.txt" })
    {
        juce::MemoryBlock bytes;
        folder.getChildFile (name).loadFileAsData (bytes);
        const auto* p = static_cast<const unsigned char*> (bytes.getData());
        for (size_t i = 0; i < bytes.getSize(); ++i)
            sum += p[i];
    }
    return sum;
}

void BM_DrumLibraryLoad (benchmark::State& state)
{
    const bool largest = state.range (0) != 0;
    const auto folder = largest ? libraries().largest : libraries().project;
    double loadSeconds = 0.0, readSeconds = 0.0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (bareRead (folder));
        readSeconds += secondsSince (t0);

        DrumPatternLibrary lib;
        juce::String error;
        t0 = std::chrono::steady_clock::now();
        const bool ok = loadDrumLibrary (lib, folder, &error);
        const double s = secondsSince (t0);
        loadSeconds += s;
        state.SetIterationTime (s);
        if (! ok)
        {
            bench::failBenchmark (state, "BM_DrumLibraryLoad", error.toStdString());
            return;
        }
    }
    const double n = (double) state.iterations();
    state.counters["load_seconds"] = loadSeconds / n;
    state.counters["bare_read_seconds"] = readSeconds / n;
    state.counters["load_over_bare_read"] = loadSeconds / readSeconds;
    state.counters["data_bytes"] = (double) folder.getChildFile ("drum_file2.txt").getSize();
}

// 200 events: all of them inside the one block (range 1), or spread over the 8 beats (range 0).
void BM_RenderDrums (benchmark::State& state)
{
    const bool allInBlock = state.range (0) != 0;
    const int samplesPerBeat = 24000;
    auto record = std::make_shared<DrumPatternRecord>();
    record->ticksPerBeat = 480;
    for (int i = 0; i < 200; ++i)
    {
        const int tick = allInBlock ? i * 480 * (frames - 1) / 200 / samplesPerBeat : i * 8 * 480 / 200;
        record->events.push_back ({ tick, i % 2 == 0 ? 0x99 : 0x89, 36 + i % 40, 100 });
    }
    DrumPlayer player;
    player.publishForTesting (record);
    player.setEnabled (true);
    juce::MidiBuffer midi;
    midi.ensureSize ((size_t) MidiControl::instrumentBytesPerBlock + (size_t) DrumPlayer::maxEventBytesPerBlock);

    const int64_t bar = (int64_t) samplesPerBeat * 8;
    int64_t blockStart = 0;
    double seconds = 0.0;
    uint64_t allocations = 0, events = 0;
    for (auto _ : state)
    {
        midi.clear();
        const auto before = bench::threadAllocationCount();
        const auto t0 = std::chrono::steady_clock::now();
        player.renderDrums (midi, frames, allInBlock ? 0 : blockStart, 0, samplesPerBeat, 8, true);
        const double s = secondsSince (t0);
        allocations += bench::threadAllocationCount() - before;
        events += (uint64_t) midi.getNumEvents();
        seconds += s;
        state.SetIterationTime (s);
        blockStart = (blockStart + frames) % bar;
    }
    const double n = (double) state.iterations();
    state.counters["period_fraction"] = seconds / n / period;
    state.counters["allocs_per_block"] = (double) allocations / n;
    state.counters["events_per_block"] = (double) events / n;
}

// A fill section queued, a bar line starting the fill, the next bar line ending it.
void BM_DrumFillAtBarLine (benchmark::State& state)
{
    DrumControl drums ({});
    auto lib = std::make_shared<DrumPatternLibrary>();
    juce::String error;
    if (! loadDrumLibrary (*lib, libraries().project, &error))
    {
        bench::failBenchmark (state, "BM_DrumFillAtBarLine", error.toStdString());
        return;
    }
    drums.setLibraryForTesting (lib);
    drums.applyDrumSelection();
    double startSeconds = 0.0, endSeconds = 0.0;
    uint64_t allocations = 0;
    int64_t pos = 0;
    for (auto _ : state)
    {
        drums.queueArrangementSection (sectionFill, true, true, 8); // message thread, not timed
        auto before = bench::threadAllocationCount();
        auto t0 = std::chrono::steady_clock::now();
        drums.noteBarStarted (pos += 192000, 8);
        const double start = secondsSince (t0);
        allocations += bench::threadAllocationCount() - before;
        if (! drums.isFillActive())
        {
            bench::failBenchmark (state, "BM_DrumFillAtBarLine", "the fill did not start");
            return;
        }
        before = bench::threadAllocationCount();
        t0 = std::chrono::steady_clock::now();
        drums.noteBarStarted (pos += 192000, 8);
        const double end = secondsSince (t0);
        allocations += bench::threadAllocationCount() - before;
        startSeconds += start;
        endSeconds += end;
        state.SetIterationTime (start + end);
        drums.queueArrangementSection (sectionVerse, false, true, 8);
    }
    const double n = (double) state.iterations();
    state.counters["start_period_fraction"] = startSeconds / n / period;
    state.counters["end_period_fraction"] = endSeconds / n / period;
    state.counters["allocs_per_fill"] = (double) allocations / n;
}
} // namespace

BENCHMARK (BM_DrumLibraryLoad)->Arg (1)->Arg (0)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_RenderDrums)->Arg (1)->Arg (0)->UseManualTime()->Iterations (20000);
BENCHMARK (BM_DrumFillAtBarLine)->UseManualTime()->Iterations (5000);
