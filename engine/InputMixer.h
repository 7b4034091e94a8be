#pragma once
#include "engine/InputStage.h"
#include "engine/MixerStrips.h"
#include "engine/PluginRacks.h"

#include <atomic>
#include <functional>

namespace korvalune
{
// The device input on its way into the block: the input level meter and the input stage with the
// mixes it fills (monitor, loop send, live send). The audio thread is the only user of the mixes once
// prepared.
class InputMixer
{
public:
    // `inputChannels` gives the processor's input channel count (called on the audio thread).
    InputMixer (const MixerStripBank& strips, PluginRacks& racks, std::function<int()> inputChannels)
        : strips (strips), racks (racks), inputChannels (std::move (inputChannels)) {}
    InputMixer (const InputMixer&) = delete;
    InputMixer& operator= (const InputMixer&) = delete;

    // Message thread, before audio runs: every buffer gets its full size, so the audio thread only ever
    // shrinks or regrows within it.
    void prepare (int numChannels, int maxBlockSize, PerfMeters* perf);

    // Audio thread, first thing in every block: input level meter over the device input.
    void meterInputPeak (const juce::AudioBuffer<float>& deviceBuffer) noexcept;
    float getInputLevel() const noexcept { return juce::jlimit (0.0f, 1.0f, inputPeak.load()); }

    // Audio thread: fills the work buffer and the three mixes from the device input and the block's
    // instrument MIDI. The device buffer is only read. Returns whether a strip was live-sending.
    bool processInputStageForBlock (const juce::AudioBuffer<float>& deviceBuffer, const juce::MidiBuffer& midi,
                                    const InputStageClock& clock) noexcept;

    // The gained input and the mixes of the last block (audio thread only).
    juce::AudioBuffer<float>& getInputWork() noexcept { return inputWork; }
    juce::AudioBuffer<float>& getMonitorMix() noexcept { return monitorMix; }
    juce::AudioBuffer<float>& getLoopSendMix() noexcept { return loopSendMix; }
    juce::AudioBuffer<float>& getLiveSendMix() noexcept { return liveSendMix; }
    InputStage& getInputStage() noexcept { return stage; }
    const InputStage& getInputStage() const noexcept { return stage; }

private:
    InputStageMixes mixes() noexcept { return { inputWork, monitorMix, loopSendMix, liveSendMix }; }

    const MixerStripBank& strips;
    PluginRacks& racks;
    std::function<int()> inputChannels;
    InputStage stage;
    juce::AudioBuffer<float> inputWork, monitorMix, loopSendMix, liveSendMix;
    std::atomic<float> inputPeak { 0.0f }; // written by the audio thread only
};
} // namespace korvalune
