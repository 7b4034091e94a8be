/*
 * Builds three mixes from the device input each block: monitor, loop send and live send. The input
 * is copied into a work buffer and gained, and then each strip takes its own route of that input
 * and its own channel-filtered MIDI. Each strip then runs through its plugin rack and a
 * beat-synced ducker before it is added at its monitor level. prepare (and reserveMidi for MIDI
 * room) must size every buffer before process runs. The ducker states persist between blocks and
 * can be reset from any thread through an atomic bit mask that process consumes at its start.
 */
#include "engine/InputStage.h"
#include "base/MidiBufferAppend.h"

#include <cmath>

namespace korvalune
{
namespace
{
// Resizes without allocating as long as the buffer was prepared at least this large.
void sizeBuffer (juce::AudioBuffer<float>& b, int channels, int samples) noexcept
{
    // Only touches the buffer when its shape differs, and the avoid-reallocating flag keeps the
    // prepared storage.
    if (b.getNumChannels() != channels || b.getNumSamples() != samples)
        b.setSize (channels, samples, false, false, true);
}

// Adds the first `channels` channels of the strip into the mix, each scaled by `gain`.
void addStripTo (juce::AudioBuffer<float>& mix, const juce::AudioBuffer<float>& strip, int channels, int samples, float gain) noexcept
{
    for (int ch = 0; ch < channels; ++ch)
        mix.addFrom (ch, 0, strip, ch, 0, samples, gain);
}
} // namespace

void filterMidiByChannelMask (const juce::MidiBuffer& source, juce::MidiBuffer& dest, uint16_t mask)
{
    dest.clear();
    // All sixteen channels allowed: copy without inspecting each event.
    if (mask == 0xFFFF)
    {
        appendMidiEvents (dest, source);
        return;
    }
    for (const auto meta : source)
    {
        if (isChannelVoiceMessage (meta.data, meta.numBytes))
        {
            // The status byte's low nibble is the channel 0..15, so 0x93 is a note-on on channel
            // 4, tested against bit 3 of the mask.
            const int channel = (meta.data[0] & 0x0F) + 1;
            if ((mask & (1u << (channel - 1))) == 0)
                continue;
        }
        // Reached by every allowed voice message and by every non-voice message such as system
        // messages.
        appendMidiEvent (dest, meta.data, meta.numBytes, meta.samplePosition);
    }
}

void routeStripInput (const juce::AudioBuffer<float>& work, juce::AudioBuffer<float>& strip, int numSamples,
                      int inputSelect, bool mono)
{
    const int channels = juce::jmin (work.getNumChannels(), strip.getNumChannels());
    if (channels <= 0 || numSamples <= 0)
        return;

    // A one-channel strip only has room for input 0, which selects 0 and 2 supply; select 1 leaves
    // it silent.
    if (channels == 1)
    {
        if (inputSelect == 0 || inputSelect == 2)
            strip.copyFrom (0, 0, work, 0, 0, numSamples);
        return;
    }

    // Select 0 sends input 0 to both sides, select 1 sends input 1 to both sides, and select 2
    // keeps stereo or folds it to mono.
    switch (inputSelect)
    {
        case 0:
            strip.copyFrom (0, 0, work, 0, 0, numSamples);
            strip.copyFrom (1, 0, work, 0, 0, numSamples);
            break;
        case 1:
            strip.copyFrom (0, 0, work, 1, 0, numSamples);
            strip.copyFrom (1, 0, work, 1, 0, numSamples);
            break;
        case 2:
            if (mono)
            {
                // Mono fold is the average of both inputs, put on both sides: left 0.4 and right
                // 0.2 give 0.3 on each channel.
                strip.copyFrom (0, 0, work.getReadPointer (0), numSamples, 0.5f);
                strip.addFrom (0, 0, work, 1, 0, numSamples, 0.5f);
                strip.copyFrom (1, 0, strip, 0, 0, numSamples);
            }
            else
            {
                strip.copyFrom (0, 0, work, 0, 0, numSamples);
                strip.copyFrom (1, 0, work, 1, 0, numSamples);
            }
            break;
        default:
            break; // "None": the strip stays silent
    }
}

// Gives each strip's MIDI buffer the default room up front, so filtering into it need not grow it.
InputStage::InputStage()
{
    for (auto& m : stripMidi)
        m.ensureSize (midiBytesPerStrip);
}

void InputStage::reserveMidi (int bytesPerBlock)
{
    // Only ever grows, so several callers asking different sizes end at the largest.
    midiBytesPerStrip = juce::jmax (midiBytesPerStrip, bytesPerBlock);
    for (auto& m : stripMidi)
        m.ensureSize ((size_t) midiBytesPerStrip);
}

void InputStage::prepare (int numChannels, int maxBlockSize, InputStageMixes mixes)
{
    // At least two channels so stereo routing has somewhere to go, and at least one sample.
    const int channels = juce::jmax (2, numChannels);
    const int samples = juce::jmax (1, maxBlockSize);
    for (auto* b : { &mixes.inputWork, &mixes.monitor, &mixes.loopSend, &mixes.liveSend })
        b->setSize (channels, samples, false, true, false);
    for (auto& b : stripBuffers)
        b.setSize (channels, samples, false, true, false);
    for (auto& m : stripMidi)
        m.ensureSize (midiBytesPerStrip);
    // Sets one bit per strip, so every ducker restarts at the first block after preparing.
    duckerResetRequests.store ((1u << maxMixerStrips) - 1u);
}

// Dips a strip's gain at each beat. An envelope jumps at the beat's first sample and decays by
// `release` per sample. The gain follows 1 - depth * envelope through a one-pole smoother, so a
// deeper depth pulls the level further down after each beat.
void InputStage::runDucker (int strip, const MixerStripValues& v, const InputStageClock& clock, int numChannels,
                            int numSamples) noexcept
{
    auto& state = duckers[(size_t) strip];
    const auto period = clock.samplesPerBeat;
    const double rate = clock.sampleRate;
    // Outside a running looper, or with modulation off or no beat, the strip passes unchanged and
    // the state rests at gain 1 with the target depth.
    if (! isLooperRunning (clock.mode) || ! v.modEnabled || period <= 0 || v.modDepth <= 0.0f || rate <= 0.0)
    {
        state = { 0.0f, v.modDepth, 1.0f };
        return;
    }

    // Per-sample decay exp(-1 / (seconds * rate)), with seconds at least 0.01: 100 ms at 48000 Hz
    // gives exp(-1/4800) ≈ 0.99979.
    const float release = (float) std::exp (-1.0 / (juce::jmax (v.modReleaseMs * 0.001, 0.01) * rate));
    // One-pole coefficient for a cutoff clamped to 1..100 Hz: 10 Hz at 48000 Hz gives 1 -
    // exp(-0.00131) ≈ 0.00131.
    const float smoothing = (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi
                                                     * juce::jlimit (1, 100, (int) v.modFilterHz) / rate));
    const auto phaseOffset = (int64_t) std::llround (v.modPhaseMs * 0.001 * rate);
    // Depth glides 10% of the way to its target each block, so depth changes do not click.
    state.depthSmoothed += (v.modDepth - state.depthSmoothed) * 0.1f;

    // C++ % keeps the sign of a negative sum, so it is wrapped: a period of 24000 and a sum of
    // -100 give 23900.
    int64_t posInBeat = (phaseOffset + clock.globalSamplePos) % period;
    if (posInBeat < 0)
        posInBeat += period;

    auto& buffer = stripBuffers[(size_t) strip];
    float* left = numChannels >= 1 ? buffer.getWritePointer (0) : nullptr;
    float* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;
    float envelope = state.envelope;
    float gain = state.gain;
    const float depth = state.depthSmoothed;

    for (int j = 0; j < numSamples; ++j)
    {
        // The beat's first sample restarts the envelope at 1, already decayed by one step.
        envelope = (posInBeat == 0 ? 1.0f : envelope) * release;
        gain += (1.0f - depth * envelope - gain) * smoothing;
        const float g = juce::jlimit (0.0f, 1.0f, gain);
        if (left != nullptr)
            left[j] *= g;
        if (right != nullptr)
            right[j] *= g;
        if (++posInBeat == period)
            posInBeat = 0;
    }
    // Saved so the next block continues the same curve without a jump.
    state.envelope = envelope;
    state.gain = gain;
}

bool InputStage::process (const juce::AudioBuffer<float>& block, const juce::MidiBuffer& midi,
                          const MixerStripBank& strips, const InputStageParams& params,
                          const InputStageClock& clock, PluginRack* racks, InputStageMixes mixes) noexcept
{
    const int channels = block.getNumChannels();
    const int samples = block.getNumSamples();
    // Processor inputs counted, capped by the channels the block actually has.
    const int inputs = juce::jmin (channels, juce::jmax (0, params.processorInputChannels));

    PerfMeters::Scope setupTimed (perf, PerfSectionId::ProcessMixerSetup);
    // 1. The block's input, channels beyond the processor's inputs repeating input 0.
    auto& work = mixes.inputWork;
    sizeBuffer (work, channels, samples);
    if (inputs > 0)
    {
        // Four block channels with two inputs give work channels from inputs 0, 1, 0, 0.
        for (int k = 0; k < channels; ++k)
            work.copyFrom (k, 0, block, k < inputs ? k : 0, 0, samples);
    }
    else
    {
        work.clear();
    }

    // 2. Input gain.
    const float gain = stripclamp::inputGain (params.inputGain);
    // Unity gain is skipped, as multiplying by 1 changes nothing.
    if (gain != 1.0f)
        work.applyGain (gain);

    // 3. Fresh mixes.
    for (auto* mix : { &mixes.monitor, &mixes.loopSend, &mixes.liveSend })
    {
        sizeBuffer (*mix, channels, samples);
        mix->clear();
    }

    // Setup timing ends here so the strip steps are measured on their own.
    setupTimed.stop();

    // 4. Raw monitor.
    if (params.rawInputMonitor)
        addStripTo (mixes.monitor, work, channels, samples, 1.0f);

    // Removed strips and reload requests start their ducker afresh.
    const int count = strips.count();
    // Taking and clearing in one step keeps a request made during this block for the next one.
    const uint32_t resets = duckerResetRequests.exchange (0);
    // Strips past the current count are reset too, so a strip that comes back starts from rest.
    // The reset depth is the strip's current one, so it does not glide.
    for (int s = 0; s < maxMixerStrips; ++s)
        if (s >= count || (resets & (1u << s)) != 0)
            duckers[(size_t) s] = { 0.0f, stripclamp::modDepth (strips.strip ((unsigned) s).modDepth.load (std::memory_order_relaxed)), 1.0f };

    const bool running = isLooperRunning (clock.mode);
    // Counts the block in which the looper stopped as running, so live sending changes rule one
    // block later.
    const bool runningNowOrBefore = running || isLooperRunning (clock.previousMode);
    const bool recordingOrPlaying = clock.mode == LooperMode::Record || clock.mode == LooperMode::Playback;
    bool anyLiveSending = false;

    // 5. Strips.
    for (int s = 0; s < count; ++s)
    {
        // The first three strips are timed, input, rack and output each.
        PerfMeters* stripPerf = s < 3 ? perf : nullptr;
        // Three consecutive section ids per strip after Strip0Input: strip 1, output step (2) is
        // Strip0Input + 5.
        const auto section = [s] (int step) { return static_cast<PerfSectionId> ((int) PerfSectionId::Strip0Input + 3 * s + step); };
        PerfMeters::Scope inputTimed (stripPerf, section (0));
        const auto v = strips.strip ((unsigned) s).load().clamped (s + 1);
        auto& strip = stripBuffers[(size_t) s];
        sizeBuffer (strip, channels, samples);
        // Cleared first so channels the routing leaves alone, and select "None", stay silent.
        strip.clear();
        routeStripInput (work, strip, samples, v.inputSelect, v.inputMono);
        inputTimed.stop();

        auto& stripMidiBuffer = stripMidi[(size_t) s];
        filterMidiByChannelMask (midi, stripMidiBuffer, v.midiChannelMask);

        PerfMeters::Scope rackTimed (stripPerf, section (1));
        // With no racks the routed input goes on unprocessed.
        if (racks != nullptr)
            racks[s].process (strip, stripMidiBuffer);
        rackTimed.stop();
        PerfMeters::Scope outputTimed (stripPerf, section (2));

        // Ducking comes after the rack and before the sends, so all three mixes hear it.
        runDucker (s, v, clock, channels, samples);

        const float level = stripclamp::monitorLevel (v.monitorLevel);
        // The loop takes a strip only while recording or playing, and only when the strip is not
        // set to play live while the looper runs.
        if (v.sendLoop && ! v.liveWhilePlaying && recordingOrPlaying && level != 0.0f)
            addStripTo (mixes.loopSend, strip, channels, samples, level);

        // While the looper runs (or ran last block) liveWhilePlaying decides, otherwise sendLive
        // does; a strip counts as live-sending even at level 0.
        const bool liveSending = runningNowOrBefore ? v.liveWhilePlaying : v.sendLive;
        if (liveSending)
        {
            anyLiveSending = true;
            if (level != 0.0f)
                addStripTo (mixes.liveSend, strip, channels, samples, level);
        }

        if (v.inputEnabled && level != 0.0f)
            addStripTo (mixes.monitor, strip, channels, samples, level);
    }

    return anyLiveSending;
}
} // namespace korvalune
