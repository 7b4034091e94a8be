#include "ui/RaduzOruvAdiduzEditor.h"
#include "engine/RaduzOruvAdiduzProcessor.h"

RaduzOruvAdiduzEditor::RaduzOruvAdiduzEditor (RaduzOruvAdiduzProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    setSize (360, 780);
}

RaduzOruvAdiduzEditor::~RaduzOruvAdiduzEditor() = default;

void RaduzOruvAdiduzEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15181d));
    g.setColour (juce::Colours::white);
    g.setFont (22.0f);
    g.drawText ("Korvalune Studio", getLocalBounds().removeFromTop (60), juce::Justification::centred);
}

void RaduzOruvAdiduzEditor::resized() {}
