#pragma once
#include "base/JuceIncludes.h"
#include "engine/LooperMode.h"
#include "engine/MixerStrips.h"
#include "engine/PerfMeters.h"
#include "engine/PluginRack.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace korvalune
{
// What the input stage needs of the looper clock for one block.
struct InputStageClock
{
    LooperMode mode = LooperMode::Idle;
    LooperMode previousMode = LooperMode::Idle; // the mode at the end of the previous block
    int64_t globalSamplePos = 0;                // looper clock at the block's first sample
    int64_t samplesPerBeat = 0;
    double sampleRate = 48000.0;
};

// Values of the whole stage read once per block.
struct InputStageParams
{
    float inputGain = 1.0f;
    bool rawInputMonitor = false;
    int processorInputChannels = 2;
};

// The three mixes the stage fills, plus the gained input they come from. Owned by the processor and
// used only by the audio thread.
struct InputStageMixes
{
    juce::AudioBuffer<float>& inputWork;
    juce::AudioBuffer<float>& monitor;
    juce::AudioBuffer<float>& loopSend;
    juce::AudioBuffer<float>& liveSend;
};

// Beat ducker state of one strip; belongs to the audio thread.
struct DuckerState
{
    float envelope = 0.0f;
    float depthSmoothed = 0.6f;
    float gain = 1.0f;
};

inline bool isLooperRunning (LooperMode m) noexcept
{
    return m == LooperMode::CountIn || m == LooperMode::Record || m == LooperMode::Playback;
}

// True for note on/off, controller, program change, pitch wheel and the two aftertouch kinds.
inline bool isChannelVoiceMessage (const juce::uint8* data, int numBytes) noexcept
{
    return numBytes > 0 && data[0] >= 0x80 && data[0] < 0xF0;
}

// Copies the events of `source` that pass the channel mask into `dest` (cleared first). Non-voice
// messages always pass; 0xFFFF copies everything.
void filterMidiByChannelMask (const juce::MidiBuffer& source, juce::MidiBuffer& dest, uint16_t mask);

// Fills the strip's two channels from the gained input by input select and mono.
void routeStripInput (const juce::AudioBuffer<float>& work, juce::AudioBuffer<float>& strip, int numSamples,
                      int inputSelect, bool mono);

// Turns the device input into the monitor, loop-send and live-send mixes, strip by strip. Owns the
// per-strip buffers and ducker state; the audio thread is its only user once prepared.
class InputStage
{
public:
    InputStage();

    // Message thread, before audio runs: sizes every buffer for blocks up to the given size so the
    // audio thread never allocates. Also sizes the mixes handed in.
    void prepare (int numChannels, int maxBlockSize, InputStageMixes mixes);
    // Message thread, before audio runs: each strip's copy of the block's MIDI holds up to this many
    // bytes without growing (the largest block the stage is given). Only grows.
    void reserveMidi (int bytesPerBlock);

    // Audio thread. `racks` is the array of 8 strip racks, or null to skip them for this block.
    // Returns true when at least one strip was live-sending.
    bool process (const juce::AudioBuffer<float>& block, const juce::MidiBuffer& midi, const MixerStripBank& strips,
                  const InputStageParams& params, const InputStageClock& clock, PluginRack* racks,
                  InputStageMixes mixes) noexcept;

    // Message thread, before audio runs: where the stage's steps are timed (null: not timed).
    void setPerfMeters (PerfMeters* meters) noexcept { perf = meters; }

    // Any thread: the audio thread resets the ducker of each strip in `stripMask` at its next block.
    void requestDuckerReset (uint32_t stripMask) noexcept { duckerResetRequests.fetch_or (stripMask); }

    // For tests and diagnostics (audio thread, or while audio is stopped).
    const DuckerState& duckerState (int strip) const noexcept { return duckers[(size_t) strip]; }
    const juce::AudioBuffer<float>& stripBuffer (int strip) const noexcept { return stripBuffers[(size_t) strip]; }

    // Each strip's MIDI room until reserveMidi says more.
    static constexpr int defaultMidiBytesPerStrip = 16384;

private:
    void runDucker (int strip, const MixerStripValues& v, const InputStageClock& clock, int numChannels,
                    int numSamples) noexcept;

    std::array<juce::AudioBuffer<float>, maxMixerStrips> stripBuffers;
    std::array<juce::MidiBuffer, maxMixerStrips> stripMidi;
    int midiBytesPerStrip = defaultMidiBytesPerStrip;
    std::array<DuckerState, maxMixerStrips> duckers;
    std::atomic<uint32_t> duckerResetRequests { 0 };
    PerfMeters* perf = nullptr;
};
} // namespace korvalune
