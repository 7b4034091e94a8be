/*
 * Tests the LED colour picker from its data to the editor. It covers the palette each class offers
 * and the swatch colour each value gets. It covers the grid a picker builds for a given width, and
 * how arrow keys and clicks move the selection and report picks through the callback. It checks
 * what the picker paints. Last, it checks how the editor's learn menu opens the picker in a
 * call-out box beside the stop button, where a pick is written into the binding and saved to the
 * settings file.
 */
#include "ui/LedColorPicker.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "settings/SettingsFile.h"
#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace LedColorPicker;

namespace
{
// Positions are in c's own coordinates, with c as both the event and the originating component, no
// modifiers and one click, so mouseUp can be called directly on a picker that is never on screen.
juce::MouseEvent clickAt (juce::Component& c, int x, int y)
{
    const juce::Point<float> pos ((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, &c, &c, now, pos, now, 1, false);
}

juce::KeyPress key (int code) { return juce::KeyPress (code); }
} // namespace

TEST (LedColorPicker, PalettesAndSwatchColours)
{
    EXPECT_EQ (paletteFor (2), (std::vector<int> { 0, 1, 3, 5 }));
    EXPECT_EQ (paletteFor (0).size(), 128u);
    EXPECT_EQ (paletteFor (1).back(), 127);

    struct Case { int cls, value; juce::Colour expected; };
    // Values past a class's named colours, such as class 2 at 64 or class 0 at 127, are expected
    // as hue value / 127 at saturation 0.9 and full brightness.
    const Case cases[] = {
        { 1, 5, juce::Colour (255, 0, 0) },    // FF0000: saturation and brightness already full
        { 1, 0, juce::Colours::black },
        { 1, 3, juce::Colour (255, 255, 255) },
        { 1, 200, juce::Colour::fromHSV (juce::Colour (0x4B1502).getHue(), 1.0f, std::sqrt (0x4B / 255.0f), 1.0f) }, // clamped to 127
        { 2, 0, juce::Colours::black },
        { 2, 1, juce::Colour (0, 255, 0) },
        { 2, 3, juce::Colour (255, 32, 32) },
        { 2, 5, juce::Colour (255, 176, 0) },
        { 2, 64, juce::Colour::fromHSV (64.0f / 127.0f, 0.9f, 1.0f, 1.0f) },
        { 0, 0, juce::Colours::black },
        { 0, 127, juce::Colour::fromHSV (1.0f, 0.9f, 1.0f, 1.0f) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (swatchColour (c.cls, c.value).toString(), c.expected.toString()) << c.cls << "/" << c.value;

    // A dim pad colour is shown brighter: 590000 (value 6) at the square root of its brightness.
    const auto dim = swatchColour (1, 6);
    EXPECT_NEAR (dim.getBrightness(), std::sqrt (0x59 / 255.0f), 0.01f);
}

TEST (LedColorPicker, SizesKeysAndClicks)
{
    std::vector<int> picks;
    auto onPick = [&picks] (int v) { picks.push_back (v); };

    struct SizeCase { int cls, width, columns, rows, w, h; };
    // Cells are 36 pixels with a 16-pixel margin on each side. Class 0 at width 336 fits 8 columns
    // ((336 - 32) / 36 = 8.4), giving 128 / 8 = 16 rows, 8 * 36 + 32 = 320 wide and 16 * 36 + 32 =
    // 608 high. Width 40 still gets one column, 68 wide. A width of 0 lets the class decide: 4 by
    // 1 for class 2, 16 by 8 for class 1.
    for (const auto& c : { SizeCase { 2, 0, 4, 1, 176, 68 }, SizeCase { 0, 336, 8, 16, 320, 608 },
                           SizeCase { 1, 0, 16, 8, 608, 320 }, SizeCase { 0, 40, 1, 128, 68, 128 * 36 + 32 } })
    {
        PickerComponent p (c.cls, onPick, -1, c.width);
        EXPECT_EQ (p.getColumns(), c.columns) << c.cls << "/" << c.width;
        EXPECT_EQ (p.getRows(), c.rows);
        EXPECT_EQ (p.getWidth(), c.w);
        EXPECT_EQ (p.getHeight(), c.h);
        EXPECT_EQ (p.getSelectedIndex(), 0); // -1 is not offered: the first cell
    }

    // Value 5 is index 3 in class 2's palette { 0, 1, 3, 5 }, the last cell, so the right arrow
    // has nowhere to go.
    PickerComponent apc (2, onPick, 5, 0);
    EXPECT_EQ (apc.getSelectedIndex(), 3);
    EXPECT_TRUE (apc.keyPressed (key (juce::KeyPress::rightKey))); // already the last: consumed, no pick
    EXPECT_TRUE (picks.empty());
    // A key that is not an arrow is left unconsumed.
    EXPECT_FALSE (apc.keyPressed (key ('a')));

    struct Step { int keyCode; int x, y; int expectedIndex; bool picked; };
    PickerComponent full (0, onPick, 0, 336); // 8 columns
    // Down moves one row of 8 (1 to 9). A click at 16 + 36 * 2 + 5, 16 + 36 * 3 + 5 lands in
    // column 2, row 3, which is index 3 * 8 + 2 = 26. Column 7, row 15 is 15 * 8 + 7 = 127, the
    // last cell.
    const Step steps[] = {
        { juce::KeyPress::rightKey, 0, 0, 1, true },
        { juce::KeyPress::downKey, 0, 0, 9, true },
        { juce::KeyPress::upKey, 0, 0, 1, true },
        { juce::KeyPress::upKey, 0, 0, 0, true },    // below 0: the first
        { juce::KeyPress::leftKey, 0, 0, 0, false },
        { 0, 10, 20, 0, false },                     // 10 pixels from the left: column 0 (already selected: picked again)
        { 0, 16 + 36 * 2 + 5, 16 + 36 * 3 + 5, 26, true },
        { 0, 16 + 36 * 8, 20, 26, false },           // beyond the last column: nothing
        { 0, 20, 16 + 36 * 16, 26, false },          // beyond the last row: nothing
        { 0, 16 + 36 * 7 + 1, 16 + 36 * 15 + 1, 127, true },
        { juce::KeyPress::downKey, 0, 0, 127, false },
    };
    for (const auto& s : steps)
    {
        picks.clear();
        // A key code of 0 marks a click step. Steps not marked picked leave the picks unchecked.
        if (s.keyCode != 0)
            full.keyPressed (key (s.keyCode));
        else
            full.mouseUp (clickAt (full, s.x, s.y));
        EXPECT_EQ (full.getSelectedIndex(), s.expectedIndex) << s.keyCode << " " << s.x << "," << s.y;
        if (s.picked)
            EXPECT_EQ (picks, std::vector<int> { full.getPalette()[(size_t) s.expectedIndex] });
    }
    // A click on the selected cell picks it again; a key that does not move picks nothing.
    picks.clear();
    full.mouseUp (clickAt (full, 16 + 36 * 7 + 1, 16 + 36 * 15 + 1));
    EXPECT_EQ (picks, std::vector<int> { 127 });

    // Down from the last row lands on the last cell of a palette that does not fill it.
    PickerComponent partial (0, onPick, 120, 16 + 36 * 5 + 16); // 5 columns: the last row holds 3 cells
    ASSERT_EQ (partial.getColumns(), 5);
    partial.keyPressed (key (juce::KeyPress::downKey));
    EXPECT_EQ (partial.getSelectedIndex(), 125);
    partial.keyPressed (key (juce::KeyPress::downKey));
    EXPECT_EQ (partial.getSelectedIndex(), 127);
}

TEST (LedColorPicker, PaintsSwatchesAndTheSelection)
{
    // No pick handler is needed just to paint.
    PickerComponent p (2, nullptr, 3, 0); // 0, 1, 3, 5 with 3 selected
    juce::Image image (juce::Image::ARGB, p.getWidth(), p.getHeight(), true);
    {
        juce::Graphics g (image);
        p.paintEntireComponent (g, false);
    }
    // Swatch corners (the numbers sit in the middle): green, red, amber.
    EXPECT_EQ (image.getPixelAt (21 + 36 + 2, 21 + 2).toString(), juce::Colour (0, 255, 0).toString());
    EXPECT_EQ (image.getPixelAt (21 + 36 * 3 + 2, 21 + 22).toString(), juce::Colour (255, 176, 0).toString());
    // The selected cell (column 2): the white outline on its left edge, nothing like it on column 1.
    const auto ring = image.getPixelAt (18 + 36 * 2, 18 + 15);
    EXPECT_GT (ring.getBrightness(), 0.9f);
    EXPECT_LT (ring.getSaturation(), 0.1f);
    EXPECT_LT (image.getPixelAt (18 + 36, 18 + 15).getBrightness(), 0.2f);
}

TEST (LedColorPicker, EditorMenuOpensItBesideTheControlAndAPickSaves)
{
    korvalune::test::ProcessorHarness harness;
    auto& processor = harness.processor();
    korvalune::MidiBinding stop;
    stop.type = 1;
    stop.channel = 1;
    stop.number = 82;
    stop.deviceId = "pads";
    processor.midiControl().addMidiBinding (stop, korvalune::MidiBindingTarget::Stop);

    RaduzOruvAdiduzEditor editor (processor);
    editor.stopTimer();
    // Opens the picker for the stop binding added above, as choosing it from the learn menu would.
    editor.handleLearnMenuResult (RaduzOruvAdiduzEditor::learnStop, 3);

    // The box is a child of the editor's top-level component, not of the control it points at.
    juce::CallOutBox* box = nullptr;
    for (auto* child : editor.getTopLevelComponent()->getChildren())
        if (auto* b = dynamic_cast<juce::CallOutBox*> (child))
            box = b;
    ASSERT_NE (box, nullptr);
    PickerComponent* picker = nullptr;
    for (auto* child : box->getChildren())
        if (auto* p = dynamic_cast<PickerComponent*> (child))
            picker = p;
    ASSERT_NE (picker, nullptr);
    EXPECT_EQ (picker->getColumns(), 8); // the editor is 360 wide
    EXPECT_EQ (picker->getRows(), 16);
    // The box points at the stop button.
    const auto stopArea = editor.getLocalArea (&editor.controls().stopButton, editor.controls().stopButton.getLocalBounds());
    // The 30-pixel margin allows for the box standing beside the button rather than over it.
    EXPECT_TRUE (box->getBounds().expanded (30).intersects (stopArea));

    const int saves = processor.settingsStore().getSettingsSaveCount();
    // Two right arrows from index 0 reach value 2. Each move is a pick and saves once, hence saves
    // + 2.
    picker->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    picker->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_EQ (processor.midiControl().getBindingLedColors (korvalune::MidiBindingTarget::Stop, -1, -1).first, 2);
    EXPECT_EQ (processor.settingsStore().getSettingsSaveCount(), saves + 2);
    juce::var root;
    ASSERT_TRUE (korvalune::parseSettingsJson (processor.settingsStore().getSettingsPath().loadFileAsString(), root));
    EXPECT_EQ ((int) root["midiStopBindings"][0]["ledColor"], 2);

    box->dismiss();
    // The dismissal is not waited for by dismiss itself, so events are pumped for up to 2 s until
    // no call-out box is left among the editor's children.
    korvalune::test::pumpUntil ([&editor] {
        for (auto* child : editor.getChildren())
            if (dynamic_cast<juce::CallOutBox*> (child) != nullptr)
                return false;
        return true;
    }, 2000);
}
