/*
 * Times one InputStage::process call over the configured mixer strips, for blocks of 64, 128 and
 * 512 frames. Setup configures every strip and rack, prepares the stage with the four mix buffers,
 * and builds one random stereo block and a single note-on. One untimed block runs before
 * measuring. Each iteration times only process and moves the clock one block on; allocations on
 * this thread are counted over the whole loop.
 */
#include "bench/AllocationCounter.h"
#include "engine/InputStage.h"
#include <benchmark/benchmark.h>

#include <chrono>

using namespace korvalune;

namespace
{
// 8 stereo strips with the ducker on, empty (enabled) racks, looper recording at 120 BPM / 48 kHz.
// Reports the stage's time as a fraction of the block period and the allocations per block.
void BM_InputStage8Strips (benchmark::State& state)
{
    // The argument sets the block size, e.g. 128 frames at 48 kHz gives a period of 2.67 ms.
    const int frames = (int) state.range (0);
    constexpr double rate = 48000.0;

    MixerStripBank strips;
    strips.setCount (maxMixerStrips);
    for (unsigned s = 0; s < (unsigned) maxMixerStrips; ++s)
    {
        auto& st = strips.strip (s);
        st.inputEnabled = true;
        st.inputSelect = 2;
        st.modEnabled = true;
        // Each strip's modulation phase is 10 ms later than the one before.
        st.modPhaseMs = (int) s * 10;
        st.monitorLevel = 0.8f;
        // Even strips send to the loop; odd strips are live while playing.
        st.sendLoop = (s % 2 == 0);
        st.liveWhilePlaying = (s % 2 == 1);
    }
    std::array<PluginRack, maxMixerStrips> racks;
    for (auto& r : racks)
        r.setEnabled (true);

    InputStage stage;
    juce::AudioBuffer<float> work, monitor, loopSend, liveSend;
    InputStageMixes mixes { work, monitor, loopSend, liveSend };
    stage.prepare (2, frames, mixes);

    juce::AudioBuffer<float> block (2, frames);
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            block.setSample (ch, i, rng.nextFloat() * 2.0f - 1.0f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    InputStageParams params;
    params.inputGain = 1.2f;
    InputStageClock clock;
    clock.mode = LooperMode::Record;
    clock.previousMode = LooperMode::Record;
    clock.samplesPerBeat = 24000;
    clock.sampleRate = rate;

    // One warm-up block sizes everything.
    stage.process (block, midi, strips, params, clock, racks.data(), mixes);
    // Taken after the warm-up, so buffers_moved flags only storage that moves during the timed
    // blocks.
    const float* monitorData = monitor.getReadPointer (0);

    double seconds = 0.0;
    const auto allocationsBefore = bench::threadAllocationCount();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool live = stage.process (block, midi, strips, params, clock, racks.data(), mixes);
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (live);
        benchmark::DoNotOptimize (monitor.getReadPointer (0)[frames - 1]);
        state.SetIterationTime (elapsed);
        seconds += elapsed;
        // Each block then sees a later sample position, as consecutive device blocks would.
        clock.globalSamplePos += frames;
    }
    const auto allocations = bench::threadAllocationCount() - allocationsBefore;

    const double period = frames / rate;
    const double iterations = (double) state.iterations();
    state.counters["period_fraction"] = seconds / iterations / period;
    state.counters["allocs_per_block"] = (double) allocations / iterations;
    state.counters["buffers_moved"] = monitor.getReadPointer (0) != monitorData ? 1.0 : 0.0;
}
} // namespace

BENCHMARK (BM_InputStage8Strips)->Arg (64)->Arg (128)->Arg (512)->UseManualTime();
