#include "app/RaduzOruvAdiduzProcessor.h"

// Mixer strips, input values and the input stage of the audio callback.

void RaduzOruvAdiduzProcessor::initMixerStrips()
{
    mixerStrips.setSaveHooks ({ [this] { requestSettingsSave(); }, [this] { requestDeferredSettingsSave(); } });
    mixerStrips.resetToConstructionDefaults();
    inputMix.getInputStage().requestDuckerReset (0xFFu);
}

void RaduzOruvAdiduzProcessor::prepareMixer (double, int maximumBlockSize)
{
    // Blocks carry max(inputs, outputs) channels; every buffer gets its full size here so the audio
    // thread only ever shrinks or regrows within it.
    const int channels = juce::jmax (2, getTotalNumInputChannels(), getTotalNumOutputChannels());
    inputMix.prepare (channels, maximumBlockSize, &diagnosticsUnit.perfMeters());
}

// ---- adding and removing strips ----

void RaduzOruvAdiduzProcessor::addMixerStrip()
{
    const int index = mixerStrips.addStrip();
    if (index < 0)
        return;
    rackUnit.ensureRackStateLoaded (index);
    mixerStrips.saveAfterChange();
}

void RaduzOruvAdiduzProcessor::removeMixerStrip()
{
    const int index = mixerStrips.removeLastStrip();
    if (index < 0)
        return;
    // The audio thread may still be inside this strip's last block: it resets the ducker itself.
    inputMix.getInputStage().requestDuckerReset (1u << index);
    rackUnit.markRackStateUnloaded (index); // the next load reads the rack's file again
    midiUnit->removeStripBindings (index);
    ledUnit->rebuildBoundPadCache();
    markSettingsDirty();
    mixerStrips.saveAfterChange();
}

// ---- steps of the audio callback ----

void RaduzOruvAdiduzProcessor::meterInputAndCaptureCalibration (const juce::AudioBuffer<float>& buffer)
{
    // First step of the block: nothing has changed the mode since the previous block ended.
    modeAtBlockStart = takeCycleUnit.getClockPosition().mode;
    inputMix.meterInputPeak (buffer);
    calibration.captureInput (buffer, getTotalNumInputChannels());
}

RaduzOruvAdiduzProcessor::LoopSendView RaduzOruvAdiduzProcessor::runInputStage (juce::AudioBuffer<float>& buffer,
                                                                                juce::MidiBuffer& midi)
{
    const auto position = takeCycleUnit.getClockPosition();
    korvalune::InputStageClock clock;
    clock.mode = position.mode;
    clock.previousMode = modeAtBlockStart;
    clock.globalSamplePos = position.globalSamplePos;
    clock.samplesPerBeat = position.samplesPerBeat;
    clock.sampleRate = position.sampleRate > 0.0 ? position.sampleRate : getCurrentSampleRate();

    LoopSendView view;
    // Every rack sees one position for the block; a rack whose slots are changing passes this block.
    rackUnit.setBlockPosition (makeRackPositionForBlock());
    view.liveSending = inputMix.processInputStageForBlock (buffer, midi, clock);
    const auto& loopSendMix = inputMix.getLoopSendMix();
    if (loopSendMix.getNumChannels() > 0 && loopSendMix.getNumSamples() >= buffer.getNumSamples())
    {
        view.left = loopSendMix.getReadPointer (0);
        view.right = loopSendMix.getNumChannels() > 1 ? loopSendMix.getReadPointer (1) : nullptr;
    }
    return view;
}

// Audio thread: what the player hears of the input is added to the output, filtered first by the
// monitor equaliser while it is on and no measurement runs.
void RaduzOruvAdiduzProcessor::addMonitorMix (juce::AudioBuffer<float>& buffer)
{
    auto& monitorMix = inputMix.getMonitorMix();
    const int n = juce::jmin (buffer.getNumSamples(), monitorMix.getNumSamples());
    const int channels = juce::jmin (buffer.getNumChannels(), monitorMix.getNumChannels());
    if (monitorEqualiser.shouldFilter())
    {
        monitorEqualiser.updateEqFilters();
        monitorEqualiser.filter (monitorMix, n);
    }
    for (int ch = 0; ch < channels; ++ch)
        buffer.addFrom (ch, 0, monitorMix, ch, 0, n);
}
