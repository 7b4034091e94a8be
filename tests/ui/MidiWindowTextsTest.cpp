// Texts, menus, row lists and layouts of the MIDI windows, as tables.
#include "ui/MidiWindowLayout.h"
#include "ui/MidiWindowTexts.h"
#include "midi/MidiBinding.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

using namespace korvalune;

namespace
{
// Builds a device list from (name, identifier) pairs in the order given, so a test can write
// inputs and outputs inline; an empty list gives an empty array.
juce::Array<juce::MidiDeviceInfo> devices (std::initializer_list<std::pair<const char*, const char*>> list)
{
    juce::Array<juce::MidiDeviceInfo> out;
    for (const auto& [name, id] : list)
        out.add (juce::MidiDeviceInfo (name, id));
    return out;
}

// One menu entry as the tests compare it: its result id, its text, and whether it is enabled and
// ticked.
struct Item
{
    int id;
    juce::String text;
    bool enabled, ticked;
};

// Flattens the top level of a menu into Items and drops separators, so indices in the tests count
// only real entries; this iterator does not enter submenus, unlike the recursive one used for the
// modifier menu below.
std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            items.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isEnabled, it.getItem().isTicked });
    return items;
}
} // namespace

// Values are expected to be truncated and clamped to 0..127 before naming: 60.9 reads as 60, -3,
// -0.5 and NaN as 0, and 200 as 127; note 60 is named C3, so note 0 is C-2.
TEST (MidiWindowTexts, SplitPointText)
{
    const struct { double value; const char* text; } cases[] {
        { 60.0, "C3 60" },   { 0.0, "C-2 0" },    { 127.0, "G8 127" }, { 61.0, "C#3 61" },
        { 60.9, "C3 60" },   { -3.0, "C-2 0" },   { 200.0, "G8 127" }, { -0.5, "C-2 0" },
        { std::numeric_limits<double>::quiet_NaN(), "C-2 0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (splitPointToText (c.value), c.text) << c.value;
}

// An empty stored value means pairing by name, "__none__" means no output, and any other value is
// taken as an output identifier; the cases cover each of these.
TEST (MidiWindowTexts, OutputPairing)
{
    const auto outputs = devices ({ { "Pads MIDIOUT", "pads-out" }, { "Foo MIDIOUT", "foo-out" } });
    const struct { const char* stored; const char* input; const char* text; } cases[] {
        { "", "Foo MIDIIN", "Auto: Foo MIDIOUT" },     // both normalise to "foo"
        { "", "Foo MIDIIN 2", "Auto: Foo MIDIOUT" },   // "foo" is contained in "foo2"
        { "__none__", "Foo MIDIIN", "None" },
        { "gone-out", "Foo MIDIIN", "Custom" },        // an override no listed output has
        { "pads-out", "Foo MIDIIN", "Pads MIDIOUT" },  // a listed one: its name
        { "", "Keys", "Auto" },                        // nothing matches
    };
    for (const auto& c : cases)
        EXPECT_EQ (describeOutputPairing (c.stored, c.input, outputs), c.text) << c.stored << " / " << c.input;
    // With no outputs listed, pairing by name finds nothing and the text is plain "Auto".
    EXPECT_EQ (describeOutputPairing ("", "Foo MIDIIN", {}), "Auto");
}

TEST (MidiWindowTexts, OutputMenuItemsAndChoices)
{
    const auto outputs = devices ({ { "A out", "a" }, { "B out", "b" } });
    // Auto and None come first, then one entry per output in list order, with ids counting on from
    // 3, so "B out" at index 3 has id 4.
    const auto items = itemsOf (makeOutputMenu (outputs));
    ASSERT_EQ (items.size(), 4u);
    EXPECT_EQ (items[0].text, "Auto");
    EXPECT_EQ (items[1].text, "None");
    EXPECT_EQ (items[3].id, 4);
    EXPECT_EQ (items[3].text, "B out");

    // Result 0, ids past the last output and negative ids give no choice; 1 stores the empty
    // string, 2 stores "__none__", and 3 and 4 store the first and second outputs' identifiers.
    const struct { int result; std::optional<juce::String> stored; } cases[] {
        { 0, std::nullopt }, { 1, juce::String() }, { 2, juce::String ("__none__") },
        { 3, juce::String ("a") }, { 4, juce::String ("b") }, { 5, std::nullopt }, { -1, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (outputMenuChoice (c.result, outputs), c.stored) << c.result;
}

TEST (MidiWindowTexts, ModifierTextsSignatureAndMenu)
{
    // The first argument picks the prefix: 0 Note, 1 CC, 2 PC, and 9, outside those, also reads as
    // PC; channels are shown as given.
    EXPECT_EQ (modifierSideText (0, 1, 60), "Note ch1 #60");
    EXPECT_EQ (modifierSideText (1, 2, 7), "CC ch2 #7");
    EXPECT_EQ (modifierSideText (2, 16, 0), "PC ch16 #0");
    EXPECT_EQ (modifierSideText (9, 3, 5), "PC ch3 #5");

    // The target texts checked below read the six fields as source type, channel and number, then
    // target type, channel and number.
    const MidiModifier a { 0, 1, 60, 1, 2, 7 }, b { 2, 16, 0, 0, 10, 36 };
    EXPECT_EQ (modifierSourceText (a), "Note ch1 #60");
    EXPECT_EQ (modifierTargetText (a), "CC ch2 #7");
    // Each modifier is written as source "->" target and ended with ";", in list order, so
    // swapping two modifiers changes the signature.
    EXPECT_EQ (modifierSignature ({ a, b }), "0:1:60->1:2:7;2:16:0->0:10:36;");
    EXPECT_EQ (modifierSignature ({}), "");
    EXPECT_NE (modifierSignature ({ a, b }), modifierSignature ({ b, a }));

    // The current target is ticked in each submenu.
    int ticked = 0;
    const auto menu = makeModifierMenu (a);
    // This iterator also searches submenus; for a, whose target is type 1, channel 2, number 7,
    // exactly three ids are ticked: 2, 102 and 1007.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().isTicked)
        {
            ++ticked;
            EXPECT_TRUE (it.getItem().itemID == 2 || it.getItem().itemID == 102 || it.getItem().itemID == 1007) << it.getItem().itemID;
        }
    EXPECT_EQ (ticked, 3);

    // Ids 1..3 set target type id - 1, 101..116 set target channel id - 100, and 1000..1127 set
    // target number id - 1000, keeping a's other target fields; for example 116 gives channel 16
    // with type 1 and number 7. Ids outside those ranges, such as 0, 4, 117 or 1128, give no
    // change.
    const struct { int result; int type, channel, number; bool changes; } cases[] {
        { 1, 0, 2, 7, true },      { 3, 2, 2, 7, true },     { 101, 1, 1, 7, true },  { 116, 1, 16, 7, true },
        { 1000, 1, 2, 0, true },   { 1127, 1, 2, 127, true }, { 0, 1, 2, 7, false },  { 4, 1, 2, 7, false },
        { 117, 1, 2, 7, false },   { 1128, 1, 2, 7, false },
    };
    for (const auto& c : cases)
    {
        const auto changed = modifierMenuChoice (a, c.result);
        ASSERT_EQ (changed.has_value(), c.changes) << c.result;
        if (! changed)
            continue;
        EXPECT_EQ (changed->targetType, c.type) << c.result;
        EXPECT_EQ (changed->targetChannel, c.channel) << c.result;
        EXPECT_EQ (changed->targetNumber, c.number) << c.result;
        EXPECT_EQ (changed->sourceNumber, 60) << "the source side is never edited here";
    }
}

TEST (MidiWindowTexts, DeviceSignatureChangesWithAnyDevice)
{
    const auto ins = devices ({ { "Keys", "k" } });
    const auto outs = devices ({ { "Pads", "p" } });
    // Inputs are written as "I:" identifier|name; and outputs as "O:" identifier|name;, with "#"
    // between the two lists, so swapping the lists or emptying one changes the signature.
    EXPECT_EQ (deviceSignature (ins, outs), "I:k|Keys;#O:p|Pads;");
    EXPECT_NE (deviceSignature (ins, outs), deviceSignature (outs, ins));
    EXPECT_NE (deviceSignature (ins, outs), deviceSignature (ins, {}));
}

TEST (MidiWindowTexts, ChannelMenusAndTexts)
{
    // Channel 0 means no override; the override menu is "As is" plus sixteen channels, ids running
    // up to 17, while the split menu has only the sixteen channels with ids equal to the channel.
    EXPECT_EQ (channelOverrideText (0), "As is");
    EXPECT_EQ (channelOverrideText (16), "Ch 16");
    const auto channel = itemsOf (makeChannelMenu());
    ASSERT_EQ (channel.size(), 17u);
    EXPECT_EQ (channel.front().text, "As is");
    EXPECT_EQ (channel.back().id, 17);
    EXPECT_EQ (channel.back().text, "Ch 16");
    const auto split = itemsOf (makeSplitChannelMenu());
    ASSERT_EQ (split.size(), 16u);
    EXPECT_EQ (split.front().id, 1);
    EXPECT_EQ (split.front().text, "Ch 1");
}

TEST (MidiWindowTexts, BindingRowsInFiveGroups)
{
    const auto rows = bindingRowSpecs (3);
    std::vector<juce::String> headings;
    std::map<juce::String, int> perGroup;
    juce::String group;
    // Each heading row starts a group, and every other row is counted under the name of the latest
    // heading.
    for (const auto& r : rows)
        if (r.heading)
            headings.push_back (group = r.name);
        else
            ++perGroup[group];
    EXPECT_EQ (headings, (std::vector<juce::String> { "Global", "Arrangement", "Transport", "Per Strip", "Hosted Slot Bypass" }));
    // With 3 strips, the last two groups hold 6 and 12 rows, matching the two per-strip rows and
    // four slots per strip named in the cases below.
    EXPECT_EQ (perGroup["Global"], 14);
    EXPECT_EQ (perGroup["Arrangement"], 9);
    EXPECT_EQ (perGroup["Transport"], 6);
    EXPECT_EQ (perGroup["Per Strip"], 6);
    EXPECT_EQ (perGroup["Hosted Slot Bypass"], 12);
    EXPECT_EQ (rows.size(), 5u + 14 + 9 + 6 + 6 + 12);

    // Returns a copy of the first row with that name; a missing name is recorded as a failure and
    // a default spec is returned so the loop can go on.
    const auto find = [&rows] (const char* name) {
        for (const auto& r : rows)
            if (r.name == name)
                return r;
        ADD_FAILURE() << name;
        return BindingRowSpec {};
    };
    // Strip and slot are zero-based, with -1 where a row belongs to no strip or slot: "Strip 3
    // Slot 4" is strip 2, slot 3.
    const struct { const char* name; int target, strip, slot; } cases[] {
        { "Start", 1, -1, -1 },                    { "Drum Pattern +", 14, -1, -1 },
        { "Arrangement Pre-Chorus", 24, -1, -1 },  { "Arrangement Ending", 30, -1, -1 },
        { "Count-In Beats", 21, -1, -1 },          { "Split Toggle", 15, -1, -1 },
        { "Strip 2 Mod Depth", 31, 1, -1 },        { "Strip 3 Monitor", 32, 2, -1 },
        { "Strip 1 Slot 1", 33, 0, 0 },            { "Strip 3 Slot 4", 33, 2, 3 },
    };
    for (const auto& c : cases)
    {
        const auto r = find (c.name);
        EXPECT_EQ (r.target, c.target) << c.name;
        EXPECT_EQ (r.strip, c.strip) << c.name;
        EXPECT_EQ (r.slot, c.slot) << c.name;
    }
    // With no strips the per-strip rows go, but by this count all five headings stay: 5 + 14 + 9 +
    // 6 = 34.
    EXPECT_EQ (bindingRowSpecs (0).size(), 5u + 14 + 9 + 6);
}

TEST (MidiWindowTexts, BindingMenuShowsTheColours)
{
    // The two colour arguments, -1 and 0, are shown in brackets in the on and off colour items.
    const auto items = itemsOf (makeBindingMenu (-1, 0));
    ASSERT_EQ (items.size(), 4u);
    EXPECT_EQ (items[0].text, "Learn");
    EXPECT_EQ (items[1].text, "On Color... [-1]");
    EXPECT_EQ (items[2].text, "Off Color... [0]");
    EXPECT_EQ (items[3].id, 4);
    EXPECT_EQ (items[3].text, "Clear Mapping");
    // LED classes 0, 1 and 2 keep their own palette class, while 3 and -1 fall back to 0.
    for (const auto& [ledClass, palette] : { std::pair { 0, 0 }, std::pair { 1, 1 }, std::pair { 2, 2 }, std::pair { 3, 0 }, std::pair { -1, 0 } })
        EXPECT_EQ (bindingPaletteClass (ledClass), palette) << ledClass;
}

// ---- layouts ----

TEST (MidiWindowLayout, InputSettingsAtItsInitialSize)
{
    // At 420 by 360 the rows are 24 high and step 30 apart, except for a step of 32 before the
    // piano row and before the curve toggle row.
    const auto l = layoutMidiInputSettings ({ 0, 0, 420, 360 });
    const Rect rows[] { l.deviceLabel, l.channelLabel, l.splitToggle, l.splitLabel, l.upperLabel, l.pianoLabel,
                        l.bassLabel, l.useCurveToggle, l.curveLabel };
    const int tops[] { 8, 38, 68, 98, 128, 160, 190, 222, 252 };
    for (size_t i = 0; i < 9; ++i)
    {
        EXPECT_EQ (rows[i].getY(), tops[i]) << "row " << i + 1;
        EXPECT_EQ (rows[i].getHeight(), 24) << "row " << i + 1;
    }
    // The curve fills what is left below the last row, 360 - 8 - 282 = 70, inside 8-pixel margins
    // (8 + 404 + 8 = 420).
    EXPECT_EQ (l.curve, Rect (8, 282, 404, 70));
    EXPECT_EQ (l.deviceLabel, Rect (8, 8, 404, 24));
    EXPECT_EQ (l.channelButton, Rect (78, 38, 90, 24));
    EXPECT_EQ (l.learnButton, Rect (352, 98, 60, 24));
    EXPECT_EQ (l.splitSlider, Rect (78, 98, 268, 24)); // ends 6 before "Learn"
    EXPECT_EQ (l.upperButton, Rect (78, 128, 70, 24));
    EXPECT_EQ (l.lowerLabel, Rect (156, 128, 70, 24));
    EXPECT_EQ (l.lowerButton, Rect (226, 128, 70, 24));
    EXPECT_EQ (l.pianoSlider, Rect (78, 160, 334, 24));

    // Taller: the curve stops at 140. Squeezed: nothing goes past the area or below zero size.
    EXPECT_EQ (layoutMidiInputSettings ({ 0, 0, 420, 600 }).curve, Rect (8, 282, 404, 140));
    // In a 100 by 60 area each rectangle checked keeps a non-negative size and ends by y 52,
    // inside the 8-pixel bottom margin.
    const auto small = layoutMidiInputSettings ({ 0, 0, 100, 60 });
    for (const auto& r : { small.curve, small.pianoSlider, small.lowerButton, small.splitSlider })
    {
        EXPECT_GE (r.getWidth(), 0);
        EXPECT_GE (r.getHeight(), 0);
        EXPECT_LE (r.getBottom(), 52);
    }
}

TEST (MidiWindowLayout, RoutingRowsAndHeights)
{
    // Each input row splits the 484 width into toggle 24, name 270, pairing 140 and cfg 50, from
    // left to right: 8 + 24 = 32, 32 + 270 = 302, 302 + 140 = 442.
    const auto l = layoutMidiRouting ({ 0, 0, 500, 400 }, 2, 1, 0, true, false);
    EXPECT_EQ (l.inputsHeading, Rect (8, 8, 484, 20));
    ASSERT_EQ (l.inputs.size(), 2u);
    EXPECT_EQ (l.inputs[1].toggle, Rect (8, 52, 24, 24));
    EXPECT_EQ (l.inputs[1].cfg, Rect (442, 52, 50, 24));
    EXPECT_EQ (l.inputs[1].pairing, Rect (302, 52, 140, 24));
    EXPECT_EQ (l.inputs[1].name, Rect (32, 52, 270, 24));
    EXPECT_EQ (l.outputsHeading, Rect (8, 86, 484, 20));
    ASSERT_EQ (l.outputs.size(), 1u);
    EXPECT_EQ (l.outputs[0].toggle, Rect (8, 106, 24, 24));
    EXPECT_EQ (l.outputs[0].name, Rect (32, 106, 460, 24));
    // The height equals the bottom of the last output row: 106 + 24 = 130.
    EXPECT_EQ (midiRoutingContentHeight (2, 1, 0, true, false), 58 + 3 * 24);

    // With the fourth flag false and the fifth true, no input rows are laid out and the modifier
    // heading starts at 18; each modifier row splits 284 into source 76, target 180 and remove 28.
    const auto m = layoutMidiRouting ({ 0, 0, 300, 200 }, 5, 5, 2, false, true);
    EXPECT_TRUE (m.inputs.empty());
    EXPECT_EQ (m.modifiersHeading, Rect (8, 18, 180, 20));
    EXPECT_EQ (m.learnButton, Rect (188, 18, 80, 20));
    ASSERT_EQ (m.modifiers.size(), 2u);
    EXPECT_EQ (m.modifiers[1].remove, Rect (264, 62, 28, 24));
    EXPECT_EQ (m.modifiers[1].target, Rect (84, 62, 180, 24));
    EXPECT_EQ (m.modifiers[1].source, Rect (8, 62, 76, 24));

    // The width is the given width less 16, but at least 200; the height is 46 plus 24 per
    // modifier, so 94 for two.
    EXPECT_EQ (modifiersComponentSize (400, 2), juce::Point<int> (384, 94));
    EXPECT_EQ (modifiersComponentSize (100, 0), juce::Point<int> (200, 46));
    EXPECT_EQ (midiRoutingContentHeight (1, 1, 3, true, true), 8 + 50 + 48 + 30 + 72);
}

TEST (MidiWindowLayout, BindingRowsAndTheTab)
{
    // Row 0 is flagged as a heading and spans the full 384 width; the other rows split into name
    // 220, mapping 116, a gap of 6 and cfg 42, ending at 392.
    const auto rows = layoutMidiBindings ({ 0, 0, 400, 100 }, { true, false, false, false });
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_EQ (rows[0].name, Rect (8, 8, 384, 24));
    EXPECT_EQ (rows[1].cfg, Rect (350, 32, 42, 24));
    EXPECT_EQ (rows[1].name, Rect (8, 32, 220, 24));
    EXPECT_EQ (rows[1].mapping, Rect (228, 32, 116, 24));
    EXPECT_EQ (rows[3].name, Rect (8, 80, 220, 12)) << "the last row gets what is left";
    // At 200 wide the name keeps 184 less cfg and gap, which is 136, and the mapping shrinks to
    // zero width.
    const auto narrow = layoutMidiBindings ({ 0, 0, 200, 40 }, { false });
    EXPECT_EQ (narrow[0].name.getWidth(), 184 - 42 - 6);
    EXPECT_EQ (narrow[0].mapping.getWidth(), 0);

    // The width is the given width less 16 with a floor of 240; the height is 24 plus 24 per row,
    // so 1152 for 47 rows.
    EXPECT_EQ (bindingsComponentSize (504, 47), juce::Point<int> (488, 24 + 24 * 47));
    EXPECT_EQ (bindingsComponentSize (100, 1), juce::Point<int> (240, 48));

    // In the options window's Bindings tab (520 wide, 610 below the tab bar).
    const auto tab = layoutBindingsTab ({ 0, 0, 520, 610 });
    EXPECT_EQ (tab.title, Rect (8, 8, 504, 22));
    EXPECT_EQ (tab.status, Rect (8, 30, 504, 24));
    EXPECT_EQ (tab.fillQuantize, Rect (8, 58, 250, 24));
    EXPECT_EQ (tab.fillAtFive, Rect (262, 58, 250, 24));
    // Trigger i sits in column i % 3 (x 8, 178 or 348, each 164 wide) and row i / 3 (y 88 + 30 per
    // row); the viewport then runs from 184 down to 8 above the bottom (184 + 418 = 602).
    EXPECT_EQ (tab.triggers[0], Rect (8, 88, 164, 24));
    EXPECT_EQ (tab.triggers[4], Rect (178, 118, 164, 24));
    EXPECT_EQ (tab.triggers[8], Rect (348, 148, 164, 24));
    EXPECT_EQ (tab.viewport, Rect (8, 184, 504, 418));
}
