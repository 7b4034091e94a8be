#include "engine/RaduzOruvAdiduzProcessor.h"

// The audio callback. Runs on the audio device thread.
void RaduzOruvAdiduzProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    noteAudioCallback();
    for (int ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
    juce::ignoreUnused (midi);
}
