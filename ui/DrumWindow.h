#pragma once
#include "base/JuceIncludes.h"
#include "ui/DesktopWindowShowing.h"
#include "ui/EditorColours.h"

class RaduzOruvAdiduzEditor;

// The drum window's content: shows the editor's drum controls (the editor constructs, wires and keeps
// them current; this only lays them out) and gives them back when it goes.
class DrumContent : public juce::Component
{
public:
    DrumContent (RaduzOruvAdiduzEditor& editor, juce::Colour background, juce::Colour text);
    ~DrumContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    RaduzOruvAdiduzEditor* editor;
    juce::Colour background, text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumContent)
};

// "Drums": a floating window around DrumContent; closing only hides it.
class DrumWindow : public juce::DialogWindow
{
public:
    DrumWindow (RaduzOruvAdiduzEditor& editor, const EditorColours& colours);

    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override { korvalune::showDesktopWindow (*this, show); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumWindow)
};
