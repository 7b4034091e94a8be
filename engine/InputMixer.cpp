/*
 * Carries the device input into the input stage. This object owns the four buffers that mixes()
 * hands to the stage, so prepare and each block's processInputStageForBlock work on the same
 * storage. The level meter runs separately on the raw device buffer.
 */
#include "engine/InputMixer.h"

namespace korvalune
{
void InputMixer::prepare (int numChannels, int maxBlockSize, PerfMeters* perf)
{
    stage.prepare (numChannels, maxBlockSize, mixes());
    stage.setPerfMeters (perf);
}

void InputMixer::meterInputPeak (const juce::AudioBuffer<float>& deviceBuffer) noexcept
{
    const int channels = juce::jmin (deviceBuffer.getNumChannels(), inputChannels());
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peak = juce::jmax (peak, deviceBuffer.getMagnitude (ch, 0, deviceBuffer.getNumSamples()));
    // The held peak falls by 8% per block unless the new block is louder: a held 0.5 and a block
    // peak of 0.3 give max(0.46, 0.3) = 0.46.
    inputPeak.store (juce::jmax (inputPeak.load (std::memory_order_relaxed) * 0.92f, peak), std::memory_order_relaxed);
}

bool InputMixer::processInputStageForBlock (const juce::AudioBuffer<float>& deviceBuffer, const juce::MidiBuffer& midi,
                                            const InputStageClock& clock) noexcept
{
    InputStageParams params;
    params.inputGain = strips.loadInputGainForBlock();
    params.rawInputMonitor = strips.loadRawInputMonitorForBlock();
    params.processorInputChannels = inputChannels();
    return stage.process (deviceBuffer, midi, strips, params, clock, racks.stripRackArray(),
                          mixes());
}
} // namespace korvalune
