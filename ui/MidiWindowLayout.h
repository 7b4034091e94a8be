#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <vector>

// Layout maths of the MIDI windows and of the options tabs that hold them, as functions of the bounds
// and the row counts, so the rectangles can be checked without components.
namespace korvalune
{
using Rect = juce::Rectangle<int>;

// The MIDI input settings content: rows of 24 from the top of the bounds reduced by 8.
struct MidiInputSettingsLayout
{
    Rect deviceLabel, channelLabel, channelButton, splitToggle, splitLabel, splitSlider, learnButton;
    Rect upperLabel, upperButton, lowerLabel, lowerButton, pianoLabel, pianoSlider, bassLabel, bassSlider;
    Rect useCurveToggle, curveLabel, curve;
};
MidiInputSettingsLayout layoutMidiInputSettings (Rect bounds);

// The routing component: headings, then one row of 24 per input, output and modifier.
struct RoutingInputRow { Rect toggle, name, pairing, cfg; };
struct RoutingOutputRow { Rect toggle, name; };
struct RoutingModifierRow { Rect source, target, remove; };
struct MidiRoutingLayout
{
    Rect inputsHeading, outputsHeading, modifiersHeading, learnButton;
    std::vector<RoutingInputRow> inputs;
    std::vector<RoutingOutputRow> outputs;
    std::vector<RoutingModifierRow> modifiers;
};
MidiRoutingLayout layoutMidiRouting (Rect bounds, int inputs, int outputs, int modifiers, bool showDevices, bool showModifiers);
// What the rows need: 8, plus 50 + 24 per device row with the device section, plus 30 + 24 per
// modifier row with the modifier section.
int midiRoutingContentHeight (int inputs, int outputs, int modifiers, bool showDevices, bool showModifiers);
// The routing component's size inside the Modifiers tab's viewport: width max(200, viewport - 16),
// height the content's plus 8.
juce::Point<int> modifiersComponentSize (int viewportWidth, int modifiers);

// The bindings list: rows of 24; a heading's label spans the row.
struct BindingRowLayout { Rect name, mapping, cfg; };
std::vector<BindingRowLayout> layoutMidiBindings (Rect bounds, const std::vector<bool>& headings);
// The bindings component's size inside its viewport: width max(240, viewport - 16), 24 + 24 per row.
juce::Point<int> bindingsComponentSize (int viewportWidth, int rows);

// The Bindings tab: the arrangement triggers above (title, status, the two fill toggles, nine section
// buttons three by three) and the bindings viewport in the rest.
struct BindingsTabLayout
{
    Rect title, status, fillQuantize, fillAtFive;
    std::array<Rect, 9> triggers;
    Rect viewport;
};
BindingsTabLayout layoutBindingsTab (Rect bounds);
} // namespace korvalune
