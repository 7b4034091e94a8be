/*
 * Turns a change in the editor's painted values into the smallest set of rectangles to repaint.
 * editorRepaintAreas compares the before and after values field by field. For each difference it
 * adds the drawn area, padded for its glow or outline. The helpers recompute the beat-light
 * geometry through computeBeatLights from the stored places, so they must match how the editor
 * paints. The list is consolidated so overlapping areas repaint once.
 */
#include "ui/EditorRepaint.h"
#include "ui/SevenSegment.h"

#include <cmath>

namespace korvalune
{
namespace
{
// A dash or empty text draws no digits, so the dot between the counters shows only when both
// counters draw digits.
bool drawsDigits (const juce::String& text) { return text.isNotEmpty() && text != "-"; }

// Segments glow up to 3 px beside and 2.4 px above and below their area.
juce::Rectangle<int> withGlow (juce::Rectangle<int> r) { return r.expanded (4, 3); }

// The lit light's outline reaches 0.6 px past its housing.
juce::Rectangle<int> lightRow (const EditorPaintPlaces& places, int beatsPerBar)
{
    const auto g = computeBeatLights (places.editorWidth, beatsPerBar, places.beatCounter.getBottom());
    // Spans from the first light to the last. The whole row is needed when the count changes,
    // because every light moves.
    return g.light (0).getUnion (g.light (g.count - 1)).getSmallestIntegerContainer().expanded (2);
}

juce::Rectangle<int> oneLight (const EditorPaintPlaces& places, int beatsPerBar, int litBeat)
{
    if (litBeat < 0)
        return {};
    const auto g = computeBeatLights (places.editorWidth, beatsPerBar, places.beatCounter.getBottom());
    // Wraps the index into the row even if it came from another count: with 4 lights, a lit beat
    // of 5 gives light 1.
    return g.light ((g.count + litBeat % g.count) % g.count).getSmallestIntegerContainer().expanded (2);
}

// The frame and the line: values beyond +-1 draw the line past the frame.
juce::Rectangle<int> overviewReach (juce::Rectangle<int> area, const std::vector<float>& values)
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return {};
    float top = (float) area.getY(), bottom = (float) area.getBottom();
    const float mid = (float) (area.getHeight() / 2 + area.getY());
    for (const float v : values)
    {
        // Non-finite values draw at the midline. In an 80 px area, a value of 2 lands 72 px above
        // the middle, 32 px above the frame, and the reach grows to include it.
        const float y = mid - (float) area.getHeight() * 0.45f * (std::isfinite (v) ? v : 0.0f);
        top = std::min (top, y);
        bottom = std::max (bottom, y);
    }
    return juce::Rectangle<float> ((float) area.getX(), top, (float) area.getWidth(), bottom - top)
        .getSmallestIntegerContainer()
        .expanded (2);
}
} // namespace

juce::RectangleList<int> editorRepaintAreas (const EditorPaintedValues& before, const EditorPaintedValues& after,
                                             const EditorPaintPlaces& places)
{
    juce::RectangleList<int> areas;
    if (before.bar != after.bar)
        areas.add (withGlow (places.barCounter));
    if (before.beat != after.beat)
        areas.add (withGlow (places.beatCounter));
    const bool dotBefore = drawsDigits (before.bar) && drawsDigits (before.beat);
    const bool dotAfter = drawsDigits (after.bar) && drawsDigits (after.beat);
    if (dotBefore != dotAfter)
        areas.add (withGlow (places.dotCounter));

    if (before.beatsPerBar != after.beatsPerBar)
    {
        areas.add (lightRow (places, before.beatsPerBar));
        areas.add (lightRow (places, after.beatsPerBar));
    }
    else if (before.litBeat != after.litBeat)
    {
        // Both lights use the after count, which equals the before count in this branch.
        areas.add (oneLight (places, after.beatsPerBar, before.litBeat));
        areas.add (oneLight (places, after.beatsPerBar, after.litBeat));
    }

    if (before.overview != after.overview)
    {
        areas.add (overviewReach (places.overview, before.overview));
        areas.add (overviewReach (places.overview, after.overview));
    }
    areas.consolidate();
    return areas;
}
} // namespace korvalune
