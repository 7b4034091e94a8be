#include "engine/RaduzOruvAdiduzProcessor.h"

// The processor's steps of the monitor equaliser; the state lives in MonitorEqualiser.

void RaduzOruvAdiduzProcessor::prepareMonitorEq()
{
    monitorEqualiser.prepare (getCurrentSampleRate(), getTotalNumOutputChannels());
}

// Audio thread, right after the input stage: the device buffer still holds the device input.
void RaduzOruvAdiduzProcessor::runEqSweep (const juce::AudioBuffer<float>& deviceBuffer)
{
    monitorEqualiser.runEqSweep (deviceBuffer, monitorMix, deviceBuffer.getNumSamples());
}
