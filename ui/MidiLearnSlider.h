#pragma once
#include "base/JuceIncludes.h"

// A slider that a right-click never moves, so the right button can open the MIDI-learn menu.
class MidiLearnSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (! e.mods.isRightButtonDown())
            juce::Slider::mouseDown (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! e.mods.isRightButtonDown())
            juce::Slider::mouseDrag (e);
    }
};
