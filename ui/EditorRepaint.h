#pragma once
#include "base/JuceIncludes.h"

#include <vector>

namespace korvalune
{
// What the main editor draws itself, beside its child controls, from values that change while it runs:
// the counters, the beat lights and the remote loop overview. The refresh keeps the values last
// painted and repaints only the places whose values changed, so an idle window costs nothing.
struct EditorPaintedValues
{
    juce::String bar, beat;  // counter texts, trimmed ("-" or empty draw nothing)
    int beatsPerBar = 0;     // as the lights are laid out (clamped to 1..16 there)
    int litBeat = -1;        // -1: no light lit
    std::vector<float> overview;

    bool operator== (const EditorPaintedValues& o) const
    {
        return bar == o.bar && beat == o.beat && beatsPerBar == o.beatsPerBar && litBeat == o.litBeat && overview == o.overview;
    }
};

// Where those values are drawn in the editor.
struct EditorPaintPlaces
{
    juce::Rectangle<int> barCounter, dotCounter, beatCounter, overview;
    int editorWidth = 0;
};

// The areas to repaint when the painted values go from before to after: each changed counter, the dot
// when it appears or goes, the light that went out and the one lit (the whole row in both layouts when
// the count changed) and the overview with the line's reach. Each area includes the glow drawn around it. Empty when nothing changed.
juce::RectangleList<int> editorRepaintAreas (const EditorPaintedValues& before, const EditorPaintedValues& after,
                                             const EditorPaintPlaces& places);
} // namespace korvalune
