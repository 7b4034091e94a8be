#pragma once
#include "base/JuceIncludes.h"

// The main editor's colours; the windows that take the editor's look use them as well.
struct EditorColours
{
    juce::Colour background { 18, 18, 18 };
    juce::Colour text { juce::Colours::white };
    juce::Colour synced { 144, 238, 144 };
    juce::Colour sliderTrack { 64, 96, 96 };
    juce::Colour sliderThumb { 90, 200, 255 };
    juce::Colour boxBackground { 30, 38, 38 };
    juce::Colour boxText { juce::Colours::white };
    juce::Colour toggleTick { 90, 200, 255 };
    juce::Colour toggleText { juce::Colours::white };
    juce::Colour boxOutline { 58, 69, 69 };
};
