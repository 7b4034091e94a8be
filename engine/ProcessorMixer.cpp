/*
 * Mixer strips for the processor and the input stage of the audio callback. Each strip setting is
 * an atomic in mixerStrips. Setters clamp the value through stripclamp, exchange it in, and ask
 * for a save only when the stored value actually changed; getters clamp again on read. Adding or
 * removing a strip also loads or unloads that strip's rack state. In each block,
 * meterInputAndCaptureCalibration runs first and records the mode at block start. runInputStage
 * then runs the strips, and the strip racks when they are free, into the loop send mix.
 * addMonitorMix finally adds the monitor mix to the output.
 */
#include "engine/RaduzOruvAdiduzProcessor.h"

// Mixer strips, input values and the input stage of the audio callback.

using korvalune::MixerStripValues;
namespace stripclamp = korvalune::stripclamp;

void RaduzOruvAdiduzProcessor::initMixerStrips()
{
    mixerStrips.resetToConstructionDefaults();
    // Requests a ducker reset for each of the low eight strip bits at once.
    inputStage.requestDuckerReset (0xFFu);
}

void RaduzOruvAdiduzProcessor::prepareMixer (double, int maximumBlockSize)
{
    // Blocks carry max(inputs, outputs) channels; every buffer gets its full size here so the audio
    // thread only ever shrinks or regrows within it.
    const int channels = juce::jmax (2, getTotalNumInputChannels(), getTotalNumOutputChannels());
    inputStage.prepare (channels, maximumBlockSize, inputStageMixes());
    inputStage.setPerfMeters (&perf);
}

int RaduzOruvAdiduzProcessor::getStripCount() const
{
    return mixerStrips.count();
}

juce::String RaduzOruvAdiduzProcessor::getStripName (int index) const
{
    return mixerStrips.name (index);
}

void RaduzOruvAdiduzProcessor::saveMixerSettings()
{
    // Each save request is counted before the settings save is requested.
    mixerSaveRequests.fetch_add (1);
    requestSettingsSave();
}

template <typename T, typename U>
void RaduzOruvAdiduzProcessor::exchangeAndSave (std::atomic<T>& field, U value)
{
    // The value is converted to the field's type once, so the comparison uses what is stored.
    // Setting the same value twice saves only once.
    if (field.exchange (static_cast<T> (value)) != static_cast<T> (value))
        saveMixerSettings();
}

// ---- strip accessors ----

bool RaduzOruvAdiduzProcessor::isStripInputEnabled (unsigned int s) const { return mixerStrips.strip (s).inputEnabled.load(); }
void RaduzOruvAdiduzProcessor::setStripInputEnabled (unsigned int s, bool v) { exchangeAndSave (mixerStrips.strip (s).inputEnabled, v); }

bool RaduzOruvAdiduzProcessor::isStripInputMono (unsigned int s) const { return mixerStrips.strip (s).inputMono.load(); }
void RaduzOruvAdiduzProcessor::setStripInputMono (unsigned int s, bool v) { exchangeAndSave (mixerStrips.strip (s).inputMono, v); }

int RaduzOruvAdiduzProcessor::getStripInputSelect (unsigned int s) const { return mixerStrips.strip (s).inputSelect.load(); }
void RaduzOruvAdiduzProcessor::setStripInputSelect (unsigned int s, int v)
{
    exchangeAndSave (mixerStrips.strip (s).inputSelect, stripclamp::inputSelect (v));
}

bool RaduzOruvAdiduzProcessor::isStripSendLive (unsigned int s) const { return mixerStrips.strip (s).sendLive.load(); }
void RaduzOruvAdiduzProcessor::setStripSendLive (unsigned int s, bool v) { exchangeAndSave (mixerStrips.strip (s).sendLive, v); }

bool RaduzOruvAdiduzProcessor::isStripSendLoop (unsigned int s) const { return mixerStrips.strip (s).sendLoop.load(); }
void RaduzOruvAdiduzProcessor::setStripSendLoop (unsigned int s, bool v)
{
    auto& strip = mixerStrips.strip (s);
    // Switch the other mode off first; a block may still read both on once, which the input stage copes with.
    const bool liveChanged = v && strip.liveWhilePlaying.exchange (false);
    const bool loopChanged = strip.sendLoop.exchange (v) != v;
    if (liveChanged || loopChanged)
        saveMixerSettings();
}

bool RaduzOruvAdiduzProcessor::isStripLiveWhilePlaying (unsigned int s) const { return mixerStrips.strip (s).liveWhilePlaying.load(); }
void RaduzOruvAdiduzProcessor::setStripLiveWhilePlaying (unsigned int s, bool v)
{
    auto& strip = mixerStrips.strip (s);
    // Mirror of setStripSendLoop: turning this on switches the loop send off, and a save follows
    // if either field changed.
    const bool loopChanged = v && strip.sendLoop.exchange (false);
    const bool liveChanged = strip.liveWhilePlaying.exchange (v) != v;
    if (liveChanged || loopChanged)
        saveMixerSettings();
}

float RaduzOruvAdiduzProcessor::getStripMonitorLevel (unsigned int s) const
{
    return stripclamp::monitorLevel (mixerStrips.strip (s).monitorLevel.load());
}
void RaduzOruvAdiduzProcessor::setStripMonitorLevel (unsigned int s, float v)
{
    exchangeAndSave (mixerStrips.strip (s).monitorLevel, stripclamp::monitorLevel (v));
}
void RaduzOruvAdiduzProcessor::setStripMonitorLevelFromMidi (unsigned int s, float v)
{
    const float level = stripclamp::monitorLevel (v);
    // MIDI changes take the deferred save path and do not count a mixer save request, so a moving
    // controller does not ask for a save on every message.
    if (mixerStrips.strip (s).monitorLevel.exchange (level) != level)
        requestDeferredSettingsSave();
}

bool RaduzOruvAdiduzProcessor::isStripModEnabled (unsigned int s) const { return mixerStrips.strip (s).modEnabled.load(); }
void RaduzOruvAdiduzProcessor::setStripModEnabled (unsigned int s, bool v) { exchangeAndSave (mixerStrips.strip (s).modEnabled, v); }

float RaduzOruvAdiduzProcessor::getStripModDepth (unsigned int s) const { return stripclamp::modDepth (mixerStrips.strip (s).modDepth.load()); }
void RaduzOruvAdiduzProcessor::setStripModDepth (unsigned int s, float v)
{
    exchangeAndSave (mixerStrips.strip (s).modDepth, stripclamp::modDepth (v));
}

int RaduzOruvAdiduzProcessor::getStripModReleaseMs (unsigned int s) const { return stripclamp::modReleaseMs (mixerStrips.strip (s).modReleaseMs.load()); }
void RaduzOruvAdiduzProcessor::setStripModReleaseMs (unsigned int s, int v)
{
    exchangeAndSave (mixerStrips.strip (s).modReleaseMs, stripclamp::modReleaseMs (v));
}

int RaduzOruvAdiduzProcessor::getStripModFilterHz (unsigned int s) const { return stripclamp::modFilterHz (mixerStrips.strip (s).modFilterHz.load()); }
void RaduzOruvAdiduzProcessor::setStripModFilterHz (unsigned int s, int v)
{
    exchangeAndSave (mixerStrips.strip (s).modFilterHz, stripclamp::modFilterHz (v));
}

int RaduzOruvAdiduzProcessor::getStripModPhaseMs (unsigned int s) const { return stripclamp::modPhaseMs (mixerStrips.strip (s).modPhaseMs.load()); }
void RaduzOruvAdiduzProcessor::setStripModPhaseMs (unsigned int s, int v)
{
    exchangeAndSave (mixerStrips.strip (s).modPhaseMs, stripclamp::modPhaseMs (v));
}

juce::uint16 RaduzOruvAdiduzProcessor::getStripMidiChannelMask (unsigned int s) const { return mixerStrips.strip (s).midiChannelMask.load(); }
void RaduzOruvAdiduzProcessor::setStripMidiChannelMask (unsigned int s, juce::uint16 v)
{
    // The channel mask is stored as given, with no clamping.
    exchangeAndSave (mixerStrips.strip (s).midiChannelMask, v);
}

int RaduzOruvAdiduzProcessor::getStripId (unsigned int s) const { return mixerStrips.strip (s).id.load(); }

// ---- adding and removing strips ----

void RaduzOruvAdiduzProcessor::addMixerStrip()
{
    const int index = mixerStrips.addStrip();
    // A negative index means no strip was added; nothing is loaded or saved.
    if (index < 0)
        return;
    // The new strip's rack file is read before the settings are saved.
    rackUnit.ensureRackStateLoaded (index);
    saveMixerSettings();
}

void RaduzOruvAdiduzProcessor::removeMixerStrip()
{
    // Returns the index of the removed strip, or a negative value when none was removed.
    const int index = mixerStrips.removeLastStrip();
    if (index < 0)
        return;
    // The audio thread may still be inside this strip's last block: it resets the ducker itself.
    inputStage.requestDuckerReset (1u << index);
    rackUnit.markRackStateUnloaded (index); // the next load reads the rack's file again
    // MIDI bindings are removed before the pad cache is rebuilt, so the cache no longer holds the
    // removed strip's pads.
    midiUnit->removeStripBindings (index);
    ledUnit->rebuildBoundPadCache();
    markSettingsDirty();
    saveMixerSettings();
}

// ---- input values ----

float RaduzOruvAdiduzProcessor::getInputGain() const { return stripclamp::inputGain (inputGain.load()); }
void RaduzOruvAdiduzProcessor::setInputGain (float v) { exchangeAndSave (inputGain, stripclamp::inputGain (v)); }

// Read on the view side and limited to 0..1.
float RaduzOruvAdiduzProcessor::getInputLevel() const { return juce::jlimit (0.0f, 1.0f, inputPeak.load()); }

bool RaduzOruvAdiduzProcessor::isRawInputMonitorEnabled() const { return rawInputMonitorEnabled.load(); }
void RaduzOruvAdiduzProcessor::setRawInputMonitorEnabled (bool v) { exchangeAndSave (rawInputMonitorEnabled, v); }

// ---- audio thread ----

void RaduzOruvAdiduzProcessor::meterInputPeak (const juce::AudioBuffer<float>& deviceBuffer) noexcept
{
    // Only channels that are both present in the buffer and declared as inputs are metered.
    const int channels = juce::jmin (deviceBuffer.getNumChannels(), getTotalNumInputChannels());
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peak = juce::jmax (peak, deviceBuffer.getMagnitude (ch, 0, deviceBuffer.getNumSamples()));
    // The held peak decays by a factor of 0.92 per block unless the new block is louder. Starting
    // from 1.0, two silent blocks give 0.92, then 0.8464. The decay time therefore depends on the
    // block size.
    inputPeak.store (juce::jmax (inputPeak.load (std::memory_order_relaxed) * 0.92f, peak), std::memory_order_relaxed);
}

bool RaduzOruvAdiduzProcessor::processInputStageForBlock (const juce::AudioBuffer<float>& deviceBuffer,
                                                          const juce::MidiBuffer& midi,
                                                          const korvalune::InputStageClock& clock,
                                                          bool runRacks) noexcept
{
    korvalune::InputStageParams params;
    params.inputGain = inputGain.load (std::memory_order_relaxed);
    params.rawInputMonitor = rawInputMonitorEnabled.load (std::memory_order_relaxed);
    params.processorInputChannels = getTotalNumInputChannels();
    // Without the racks, a null array is passed and the input stage runs without them.
    return inputStage.process (deviceBuffer, midi, mixerStrips, params, clock,
                               runRacks ? rackUnit.stripRackArray() : nullptr, inputStageMixes());
}

// ---- steps of the audio callback ----

void RaduzOruvAdiduzProcessor::meterInputAndCaptureCalibration (const juce::AudioBuffer<float>& buffer)
{
    // First step of the block: nothing has changed the mode since the previous block ended.
    modeAtBlockStart = takeCycle.getClockPosition().mode;
    meterInputPeak (buffer);
    calibration.captureInput (buffer, getTotalNumInputChannels());
}

RaduzOruvAdiduzProcessor::LoopSendView RaduzOruvAdiduzProcessor::runInputStage (juce::AudioBuffer<float>& buffer,
                                                                                juce::MidiBuffer& midi)
{
    // One clock position is read for the whole block.
    const auto position = takeCycle.getClockPosition();
    korvalune::InputStageClock clock;
    clock.mode = position.mode;
    clock.previousMode = modeAtBlockStart;
    clock.globalSamplePos = position.globalSamplePos;
    clock.samplesPerBeat = position.samplesPerBeat;
    // Falls back to the processor's sample rate when the take cycle reports none.
    clock.sampleRate = position.sampleRate > 0.0 ? position.sampleRate : getCurrentSampleRate();

    LoopSendView view;
    {
        // The strip racks run only when the rack mutex is free this block; they see one position.
        const auto rackPosition = makeRackPositionForBlock();
        // The inner braces end rackBlock's lifetime as soon as the input stage returns.
        const korvalune::PluginRacks::BlockScope rackBlock (rackUnit, &rackPosition);
        view.liveSending = processInputStageForBlock (buffer, midi, clock, rackBlock.holdsRacks());
    }
    // The send pointers are set only when the loop send mix covers the whole block; otherwise view
    // keeps its default pointers.
    if (loopSendMix.getNumChannels() > 0 && loopSendMix.getNumSamples() >= buffer.getNumSamples())
    {
        view.left = loopSendMix.getReadPointer (0);
        // A one-channel mix gives a null right pointer.
        view.right = loopSendMix.getNumChannels() > 1 ? loopSendMix.getReadPointer (1) : nullptr;
    }
    return view;
}

// Audio thread: what the player hears of the input is added to the output, filtered first by the
// monitor equaliser while it is on and no measurement runs.
void RaduzOruvAdiduzProcessor::addMonitorMix (juce::AudioBuffer<float>& buffer)
{
    // Both the sample count and the channel count are limited to what both buffers have.
    const int n = juce::jmin (buffer.getNumSamples(), monitorMix.getNumSamples());
    const int channels = juce::jmin (buffer.getNumChannels(), monitorMix.getNumChannels());
    if (monitorEqualiser.shouldFilter())
    {
        // The filters are updated, then applied in place to the monitor mix before it is added to
        // the output.
        monitorEqualiser.updateEqFilters();
        monitorEqualiser.filter (monitorMix, n);
    }
    for (int ch = 0; ch < channels; ++ch)
        buffer.addFrom (ch, 0, monitorMix, ch, 0, n);
}
