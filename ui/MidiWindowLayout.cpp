/*
 * Computes the MIDI windows' widget rectangles by carving a bounds rectangle. Rows are cut off the
 * top of a shrinking area, and each row is split by cutting pieces off its left or right. The
 * stretching widget keeps whatever is left. Every cut is clamped, so bounds too small for the
 * content give zero-sized rectangles at the end instead of negative sizes. The size functions
 * compute the heights that the routing and bindings layouts consume.
 */
#include "ui/MidiWindowLayout.h"

#include <algorithm>

namespace korvalune
{
namespace
{
// Heights and widths taken from an area are at most what it has left, and never below 0.
Rect top (Rect& area, int h) { return area.removeFromTop (std::clamp (h, 0, area.getHeight())); }
void gap (Rect& area, int h) { top (area, h); }
Rect left (Rect& row, int w) { return row.removeFromLeft (std::clamp (w, 0, row.getWidth())); }
Rect right (Rect& row, int w) { return row.removeFromRight (std::clamp (w, 0, row.getWidth())); }
} // namespace

MidiInputSettingsLayout layoutMidiInputSettings (Rect bounds)
{
    MidiInputSettingsLayout l;
    auto area = bounds.reduced (8);

    l.deviceLabel = top (area, 24);
    gap (area, 6);
    {
        auto row = top (area, 24);
        l.channelLabel = left (row, 70);
        l.channelButton = left (row, 90);
    }
    gap (area, 6);
    l.splitToggle = top (area, 24);
    gap (area, 6);
    {
        auto row = top (area, 24);
        l.splitLabel = left (row, 70);
        // The learn button is cut from the right before the slider takes the rest, so extra width
        // goes only to the slider.
        l.learnButton = right (row, 60);
        right (row, 6);
        l.splitSlider = row;
    }
    gap (area, 6);
    {
        auto row = top (area, 24);
        l.upperLabel = left (row, 70);
        l.upperButton = left (row, 70);
        left (row, 8);
        l.lowerLabel = left (row, 70);
        l.lowerButton = left (row, 70);
    }
    gap (area, 8);
    {
        auto row = top (area, 24);
        l.pianoLabel = left (row, 70);
        l.pianoSlider = row;
    }
    gap (area, 6);
    {
        auto row = top (area, 24);
        l.bassLabel = left (row, 70);
        l.bassSlider = row;
    }
    gap (area, 8);
    l.useCurveToggle = top (area, 24);
    gap (area, 6);
    l.curveLabel = top (area, 24);
    gap (area, 6);
    l.curve = top (area, 140);
    return l;
}

// Device rows are cut only when showDevices is set; with it off, the modifier heading sits just
// below the inset and the 10 gap.
MidiRoutingLayout layoutMidiRouting (Rect bounds, int inputs, int outputs, int modifiers, bool showDevices, bool showModifiers)
{
    MidiRoutingLayout l;
    auto area = bounds.reduced (8);
    if (showDevices)
    {
        l.inputsHeading = top (area, 20);
        for (int i = 0; i < inputs; ++i)
        {
            auto row = top (area, 24);
            RoutingInputRow r;
            r.toggle = left (row, 24);
            // Cuts run from the right edge inward: cfg outermost, then pairing, and the name keeps
            // the middle.
            r.cfg = right (row, 50);
            r.pairing = right (row, 140);
            r.name = row;
            l.inputs.push_back (r);
        }
        gap (area, 10);
        l.outputsHeading = top (area, 20);
        for (int i = 0; i < outputs; ++i)
        {
            auto row = top (area, 24);
            RoutingOutputRow r;
            r.toggle = left (row, 24);
            r.name = row;
            l.outputs.push_back (r);
        }
    }
    if (showModifiers)
    {
        gap (area, 10);
        auto heading = top (area, 20);
        l.modifiersHeading = left (heading, 180);
        l.learnButton = left (heading, 80);
        for (int i = 0; i < modifiers; ++i)
        {
            auto row = top (area, 24);
            RoutingModifierRow r;
            r.remove = right (row, 28);
            r.target = right (row, 180);
            r.source = row;
            l.modifiers.push_back (r);
        }
    }
    return l;
}

// Follows layoutMidiRouting's cuts: 8 is the top inset, 50 is two 20 headings plus the 10 gap, and
// 30 is the modifier gap plus its heading. For 2 inputs, 1 output and 3 modifiers: 8 + 50 + 72 +
// 30 + 72 = 232.
int midiRoutingContentHeight (int inputs, int outputs, int modifiers, bool showDevices, bool showModifiers)
{
    int h = 8;
    if (showDevices)
        h += 50 + 24 * (inputs + outputs);
    if (showModifiers)
        h += 30 + 24 * modifiers;
    return h;
}

juce::Point<int> modifiersComponentSize (int viewportWidth, int modifiers)
{
    // The added 8 is the bottom inset that midiRoutingContentHeight leaves out: 3 modifiers give 8
    // + 30 + 72 + 8 = 118.
    return { std::max (200, viewportWidth - 16), midiRoutingContentHeight (0, 0, modifiers, false, true) + 8 };
}

std::vector<BindingRowLayout> layoutMidiBindings (Rect bounds, const std::vector<bool>& headings)
{
    std::vector<BindingRowLayout> rows;
    auto area = bounds.reduced (8);
    for (const bool heading : headings)
    {
        auto row = top (area, 24);
        BindingRowLayout r;
        if (heading)
        {
            r.name = row;
        }
        else
        {
            r.cfg = right (row, 42);
            // The name takes up to 220 and leaves 6 for the spacing cut next; a row narrower than
            // 6 asks for a negative width, which left() clamps to 0.
            r.name = left (row, std::min (220, row.getWidth() - 6));
            right (row, 6);
            r.mapping = row;
        }
        rows.push_back (r);
    }
    return rows;
}

juce::Point<int> bindingsComponentSize (int viewportWidth, int rows)
{
    return { std::max (240, viewportWidth - 16), 24 + 24 * rows };
}

BindingsTabLayout layoutBindingsTab (Rect bounds)
{
    BindingsTabLayout l;
    auto area = bounds.reduced (8);
    l.title = top (area, 22);
    l.status = top (area, 24);
    gap (area, 4);
    {
        auto row = top (area, 24);
        // A 400 wide area gives 198, then 4 of spacing and 198 for the other toggle; at 284 wide
        // or less the 140 minimum wins.
        l.fillQuantize = left (row, std::max (140, area.getWidth() / 2 - 2));
        left (row, 4);
        l.fillAtFive = row;
    }
    gap (area, 6);
    // Three columns with two gaps of 6: a width of 300 gives w = 96, and 96 + 6 + 96 + 6 + 96
    // fills the row, so the trailing gap is clamped to 0.
    const int w = (area.getWidth() - 12) / 3;
    for (int r = 0; r < 3; ++r)
    {
        auto row = top (area, 24);
        for (int c = 0; c < 3; ++c)
        {
            l.triggers[(size_t) (r * 3 + c)] = left (row, w);
            left (row, 6);
        }
        gap (area, 6);
    }
    gap (area, 6);
    l.viewport = area;
    return l;
}
} // namespace korvalune
