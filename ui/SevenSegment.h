#pragma once
#include "base/JuceIncludes.h"

#include <cstdint>
#include <vector>

namespace korvalune
{
// Segment mask of a character: bit 6 = a (top), 5 = b, 4 = c, 3 = d, 2 = e, 1 = f, 0 = g (middle);
// 0 for characters without a glyph.
uint8_t sevenSegmentMask (juce::juce_wchar c);

// The rectangle of segment s (0 = a ... 6 = g) of a glyph drawn in area.
juce::Rectangle<float> sevenSegmentRect (int segment, juce::Rectangle<float> area);

// One glowing segment or dot: two faint halos and the solid rounded rectangle.
void drawSevenSegment (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
void drawSevenSegmentGlyph (juce::Graphics& g, juce::juce_wchar c, juce::Rectangle<float> area, juce::Colour colour);
void drawSevenSegmentText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour);

// The row of beat lights under the counters.
struct BeatLightGeometry
{
    int count = 1;
    float cell = 0, width = 0, height = 0, radius = 0, x0 = 30, y0 = 0;
    juce::Rectangle<float> light (int index) const
    {
        return { x0 + (float) index * cell + (cell - width) * 0.5f, y0, width, height };
    }
};
BeatLightGeometry computeBeatLights (int editorWidth, int beatsPerBar, int beatLabelBottom);
// litIndex < 0: all unlit.
void drawBeatLights (juce::Graphics& g, const BeatLightGeometry& geometry, int litIndex);

// The outline of the last remote loop: a frame and the values as a line.
void drawLoopOverview (juce::Graphics& g, juce::Rectangle<int> area, const std::vector<float>& values, juce::Colour textColour);

namespace SevenSegmentColours
{
const juce::Colour bar { 255, 25, 0 };
const juce::Colour beat { 242, 250, 255 };
const juce::Colour housing { 34, 38, 46 };
const juce::Colour lit { 216, 255, 0 };
const juce::Colour litLower { 255, 168, 0 };
const juce::Colour unlitTop { 152, 160, 174 };
const juce::Colour unlitBottom { 86, 94, 108 };
} // namespace SevenSegmentColours
} // namespace korvalune
