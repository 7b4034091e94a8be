#include "app/RaduzOruvAdiduzProcessor.h"

// The processor's part of the plug-in racks: what the racks ask of it, and where they run in its
// sequences. The racks themselves, their locks and files are korvalune::PluginRacks.

korvalune::PluginRacks::Host RaduzOruvAdiduzProcessor::makeRackHost()
{
    korvalune::PluginRacks::Host h;
    h.sampleRate = [this] {
        const double prepared = currentSampleRate.load();
        return prepared > 0.0 ? prepared : getSampleRate();
    };
    h.blockSize = [this] {
        const int reported = getBlockSize();
        return reported > 0 ? reported : currentBlockSize.load();
    };
    h.inputChannels = [this] { return getTotalNumInputChannels(); };
    h.outputChannels = [this] { return getTotalNumOutputChannels(); };
    h.bypassChanged = [this] { ledUnit->requestLedRefresh(); };
    return h;
}

juce::AudioPlayHead::PositionInfo RaduzOruvAdiduzProcessor::makeRackPositionForBlock() const noexcept
{
    const auto position = takeCycleUnit.getClockPosition();
    korvalune::RackClock clock;
    clock.mode = position.mode;
    clock.globalSamplePos = position.globalSamplePos;
    clock.samplesPerBeat = position.samplesPerBeat;
    clock.loopLenSamples = position.loopLenSamples;
    clock.beatsPerBar = position.activeBeatsPerBar;
    clock.bpm = transportUnit.getTempo();
    clock.sampleRate = position.sampleRate;
    return korvalune::makeRackPosition (clock);
}
