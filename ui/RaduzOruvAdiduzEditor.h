#pragma once
#include "engine/JuceIncludes.h"

class RaduzOruvAdiduzProcessor;

// The main window's content.
class RaduzOruvAdiduzEditor : public juce::AudioProcessorEditor
{
public:
    explicit RaduzOruvAdiduzEditor (RaduzOruvAdiduzProcessor& processor);
    ~RaduzOruvAdiduzEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    RaduzOruvAdiduzProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaduzOruvAdiduzEditor)
};
