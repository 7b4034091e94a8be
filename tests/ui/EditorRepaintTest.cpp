/*
 * Tests editorRepaintAreas, which compares the values painted at the last tick with the new ones.
 * It returns the areas of the counters, beat lights and overview that changed. A case table lists
 * the areas that must be repainted and the places that must not, and separate checks cover the
 * overview's reach beyond its frame.
 */
#include "ui/EditorRepaint.h"
#include "ui/SevenSegment.h"

#include <gtest/gtest.h>

using namespace korvalune;

namespace
{
// The places of the editor at its fixed size, with room for an overview.
EditorPaintPlaces places()
{
    return { { 90, 60, 74, 88 }, { 164, 60, 32, 88 }, { 196, 60, 74, 88 }, { 20, 700, 320, 40 }, 360 };
}

// Values as a running clock paints them: bar and beat texts, beats per bar, the lit light index
// (-1 for none) and an empty overview.
EditorPaintedValues running (const char* bar, const char* beat, int lit, int bpb = 4)
{
    return { bar, beat, bpb, lit, {} };
}

// Rounds the float rectangle out to whole pixels before asking whether the areas hold all of it.
bool covers (const juce::RectangleList<int>& areas, juce::Rectangle<float> r)
{
    return areas.containsRectangle (r.getSmallestIntegerContainer());
}
} // namespace

TEST (EditorRepaint, EachChangedValueRepaintsItsOwnPlace)
{
    const auto p = places();
    const auto lights4 = computeBeatLights (360, 4, p.beatCounter.getBottom());
    // The metre case needs sixteen lights, because the old row of four and the new row of sixteen
    // both change.
    const auto lights16 = computeBeatLights (360, 16, p.beatCounter.getBottom());
    // A counter's repaint reach: 3 px wider on each side and 2 px taller at top and bottom.
    const auto glow = [] (juce::Rectangle<int> r) { return r.expanded (3, 2); };

    struct Case
    {
        const char* name;
        EditorPaintedValues before, after;
        std::vector<juce::Rectangle<float>> covered, notCovered;
    };
    // In the remainder case, index 5 over 4 lights gives 5 % 4 = 1, so light 1 changes and light 2
    // does not.
    const Case cases[] = {
        { "nothing changed", running ("3", "2", 1), running ("3", "2", 1), {}, { p.barCounter.toFloat(), lights4.light (1) } },
        { "next beat", running ("3", "2", 1), running ("3", "3", 2),
          { glow (p.beatCounter).toFloat(), lights4.light (1), lights4.light (2) },
          { p.barCounter.toFloat(), p.dotCounter.toFloat(), lights4.light (0), lights4.light (3) } },
        { "next bar", running ("3", "4", 3), running ("4", "1", 0),
          { glow (p.barCounter).toFloat(), glow (p.beatCounter).toFloat(), lights4.light (3), lights4.light (0) }, { lights4.light (1) } },
        { "a light index past the count lights its remainder", running ("1", "1", 0), running ("1", "1", 5), { lights4.light (1) }, { lights4.light (2) } },
        { "started", running ("-", "-", -1), running ("1", "1", 0),
          { glow (p.barCounter).toFloat(), glow (p.dotCounter).toFloat(), glow (p.beatCounter).toFloat(), lights4.light (0) },
          { lights4.light (1) } },
        { "stopped", running ("2", "4", 3), running ("-", "-", -1),
          { glow (p.barCounter).toFloat(), glow (p.dotCounter).toFloat(), lights4.light (3) }, { lights4.light (0) } },
        { "metre changed: both rows of lights", running ("-", "-", -1), running ("-", "-", -1, 16),
          { lights4.light (0), lights4.light (3), lights16.light (15) }, { p.barCounter.toFloat() } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto areas = editorRepaintAreas (c.before, c.after, p);
        // The areas are empty exactly when nothing should be covered, so an unchanged tick asks
        // for no repaint.
        EXPECT_EQ (areas.isEmpty(), c.covered.empty());
        for (const auto& r : c.covered)
            EXPECT_TRUE (covers (areas, r)) << r.toString();
        for (const auto& r : c.notCovered)
            EXPECT_FALSE (areas.containsPoint (r.getCentre().roundToInt())) << r.toString();
    }
}

TEST (EditorRepaint, TheOverviewWithTheLinesReach)
{
    auto p = places();
    EditorPaintedValues before = running ("-", "-", -1), after = before;
    // Values within the frame need only the overview itself repainted.
    after.overview = { 0.0f, 0.5f, -0.5f };
    auto areas = editorRepaintAreas (before, after, p);
    EXPECT_TRUE (areas.containsRectangle (p.overview));
    EXPECT_FALSE (areas.containsPoint (p.barCounter.getCentre()));

    // A clipped loop draws past the frame: that reach is repainted too, also when it goes away.
    EditorPaintedValues loud = after;
    loud.overview = { 0.0f, 3.0f, -3.0f };
    const int mid = p.overview.getY() + p.overview.getHeight() / 2;
    // With the overview at y 700 and 40 high, mid is 720, so the reach runs from 666 to 774,
    // beyond the frame.
    const auto reach = juce::Rectangle<int> (p.overview.getX(), mid - 54, p.overview.getWidth(), 108);
    EXPECT_TRUE (editorRepaintAreas (after, loud, p).containsRectangle (reach));
    // Both directions count: the area the loud loop drew must be cleared when the loop goes quiet.
    EXPECT_TRUE (editorRepaintAreas (loud, after, p).containsRectangle (reach));

    // No room for the overview (the editor's fixed size): nothing to repaint.
    p.overview = { 20, 760, 320, 0 };
    EXPECT_TRUE (editorRepaintAreas (before, after, p).isEmpty());
}
