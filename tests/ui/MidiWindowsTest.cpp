// The MIDI windows off screen on the real processor, with MIDI devices held in memory: the input
// settings, the velocity curve editor, the routing and bindings components and the options tabs that
// hold them. Menus are driven through the results they would deliver.
#include "ui/MidiBindingsComponent.h"
#include "ui/MidiInputSettingsWindow.h"
#include "ui/MidiRoutingComponent.h"
#include "ui/MidiVelocityCurveComponent.h"
#include "ui/MidiWindowLayout.h"
#include "ui/EditorEngine.h"
#include "ui/OptionsWindow.h"
#include "midi/MidiDevices.h"
#include "settings/SettingsFile.h"
#include "support/ComponentShots.h"
#include "support/ProcessorHarness.h"
#include "support/ScopedMidiDevices.h"

#include <gtest/gtest.h>

#include <random>

using namespace korvalune;
using korvalune::test::saveShot;
using M = juce::MidiMessage;
using Deliver = std::function<void (int)>;

namespace
{
// Builds a mouse event at pos with the given component as both event and originating component, a
// click count of one and no long press, so tests can call a component's handlers directly without
// desktop hit testing; left button unless mods says otherwise.
juce::MouseEvent mouse (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    // One timestamp serves as both the event time and the press time, so every event looks as if
    // it arrived at the instant of its press.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, juce::MouseInputSource::defaultPressure,
                             0, 0, 0, 0, &c, &c, now, pos, now, 1, false);
}

// A press and release as JUCE delivers them to the component under the mouse.
void click (juce::Component& c)
{
    // Press and release land on the same point, the centre of the local bounds, so the component
    // sees a click in place with no drag between.
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    c.mouseDown (mouse (c, centre));
    c.mouseUp (mouse (c, centre));
}

// The real engine, with the colour picker (a call-out box on screen) recorded instead.
struct PickerEngine : EditorEngine
{
    using EditorEngine::EditorEngine;
    // One record per picker request, with the fields in the override's parameter order, so a test
    // can check exactly what a row or button asked the engine to show.
    struct Call
    {
        juce::Component* anchor;
        int target;
        bool off;
        int paletteClass, current, strip, slot;
    };
    // Appended in call order; tests read back() for the newest request or index 0 when only one is
    // expected.
    std::vector<Call> pickers;
    // Null unless a test sets it; the options test points it at a local device manager before it
    // builds the options content.
    juce::AudioDeviceManager* manager = nullptr;

    // Records the request and shows nothing, so no call-out box appears during the test.
    void showLedColorPicker (juce::Component* anchor, int target, bool off, int paletteClass, int current, int strip, int slot) override
    {
        pickers.push_back ({ anchor, target, off, paletteClass, current, strip, slot });
    }
    juce::AudioDeviceManager* getAudioDeviceManager() override { return manager; }
};

// Members are initialised in declaration order: the in-memory devices exist before the harness
// builds its processor, and the engine is built after the harness because it takes
// harness.processor(). They are destroyed in reverse.
struct MidiWindowsFixture : ::testing::Test
{
    // Two inputs and one output; the ids foo-in, bar-in and foo-out are the keys every test uses
    // with MidiControl.
    test::ScopedMidiDevices midiDevices { { juce::MidiDeviceInfo ("Foo MIDIIN", "foo-in"), juce::MidiDeviceInfo ("Bar Keys", "bar-in") },
                                          { juce::MidiDeviceInfo ("Foo MIDIOUT", "foo-out") } };
    test::ProcessorHarness harness;
    PickerEngine engine { harness.processor() };
    EditorColours colours;
    // Two channels of 512 samples, cleared before each block so no earlier audio carries over.
    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer hostMidi;

    // Prepared once here, so every test can process blocks straight away.
    MidiWindowsFixture() { harness.prepare(); }

    MidiControl& midi() { return harness.processor().midiControl(); }

    // One block, then the message thread's drain.
    void runBlock()
    {
        audio.clear();
        harness.processBlock (audio, hostMidi);
        // Waits, with a limit of 2000, until the processor has no actions left for the message
        // thread, then pumps 20 more messages so follow-on asynchronous work also runs.
        test::pumpUntil ([this] { return harness.processor().getWaitingActionCount() == 0; }, 2000);
        test::pumpMessages (20);
    }

    // One message from a device through a block.
    void play (const juce::String& device, const M& message)
    {
        // The message sits in the in-memory device until the next block reads it, which is why a
        // block runs straight after.
        midiDevices.devices->deliver (device, message);
        runBlock();
    }

    // Returns the MIDI settings as gatherSettings writes them for saving, so tests can check what
    // would be stored rather than what is shown.
    MidiSettingsBlock savedMidi()
    {
        MidiSettingsBlock block;
        midi().gatherSettings (block);
        return block;
    }
};

// ---- the velocity curve editor ----

// Plot (8, 6, 200, 100): knot k at (8 + 200 x, 106 - 100 y).
struct CurveFixture
{
    // Sized by the constructor; its onCurveChanged is replaced by the fixture's counter.
    MidiVelocityCurveComponent curve;
    int reports = 0;

    // The default 216 by 112 leaves an 8-pixel margin left and right and 6 above and below: 216 =
    // 8 + 200 + 8 and 112 = 6 + 100 + 6, giving the 200 by 100 plot named above.
    CurveFixture (int w = 216, int h = 112)
    {
        curve.setSize (w, h);
        // Counts each report and checks on every report that all four knots are finite, so a
        // report carrying NaN fails even if the final points look right.
        curve.onCurveChanged = [this] (const auto& x, const auto& y) {
            ++reports;
            for (size_t i = 0; i < 4; ++i)
                EXPECT_TRUE (std::isfinite (x[i]) && std::isfinite (y[i]));
        };
    }
    // Plot units to pixels with y flipped: at (0.5, 0.25) gives (108, 81), and at (0, 0) is the
    // plot's lower-left corner (8, 106).
    juce::Point<float> at (float x, float y) const { return { 8.0f + 200.0f * x, 106.0f - 100.0f * y }; }
    void down (juce::Point<float> p) { curve.mouseDown (mouse (curve, p)); }
    void drag (juce::Point<float> p) { curve.mouseDrag (mouse (curve, p)); }
    void up (juce::Point<float> p) { curve.mouseUp (mouse (curve, p)); }
};
} // namespace

// Each case presses on a knot, or near one, drags to one point and releases there, then checks
// which knot was picked and where all four ended.
TEST (MidiVelocityCurve, PickAndDragCases)
{
    using P = MidiVelocityCurveComponent::Points;
    const P thirds { 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f };
    // Points are plot units; only pixelOffsetX is in pixels, so a case can stand a fixed pixel
    // distance away from a knot.
    const struct
    {
        const char* name;
        P startX, startY;
        juce::Point<float> press, dragTo; // plot units (0..1), converted to pixels
        float pixelOffsetX;               // added to the press in pixels
        int picked;                       // -1: nothing picked
        P endX, endY;
    } cases[] {
        { "knot 1 right past knot 2 stops 0.05 before it", thirds, thirds, { 1 / 3.0f, 1 / 3.0f }, { 0.9f, 1 / 3.0f }, 0, 1,
          { 0.0f, 2 / 3.0f - 0.05f, 2 / 3.0f, 1.0f }, thirds },
        { "knot 2 left past knot 1 stops 0.05 after it", thirds, thirds, { 2 / 3.0f, 2 / 3.0f }, { 0.1f, 2 / 3.0f }, 0, 2,
          { 0.0f, 1 / 3.0f, 1 / 3.0f + 0.05f, 1.0f }, thirds },
        { "knot 0 sideways changes only its height", thirds, thirds, { 0.0f, 0.0f }, { 0.5f, 0.5f }, 0, 0,
          thirds, { 0.5f, 1 / 3.0f, 2 / 3.0f, 1.0f } },
        { "knot 3 sideways changes only its height", thirds, thirds, { 1.0f, 1.0f }, { 0.2f, 0.25f }, 0, 3,
          thirds, { 0.0f, 1 / 3.0f, 2 / 3.0f, 0.25f } },
        { "a drag above the plot stops at 1", thirds, thirds, { 1 / 3.0f, 1 / 3.0f }, { 1 / 3.0f, 3.0f }, 0, 1,
          thirds, { 0.0f, 1.0f, 2 / 3.0f, 1.0f } },
        { "11 pixels from every knot picks nothing", thirds, thirds, { 0.0f, 0.0f }, { 0.5f, 0.9f }, 11.0f, -1, thirds, thirds },
        { "equally near knots 1 and 2 picks knot 2", { 0.0f, 0.4f, 0.45f, 1.0f }, { 0.0f, 0.5f, 0.5f, 1.0f }, { 0.425f, 0.5f },
          { 0.9f, 0.7f }, 0, 2, { 0.0f, 0.4f, 0.9f, 1.0f }, { 0.0f, 0.5f, 0.7f, 1.0f } },
    };
    // A fresh fixture per case, so the report count and the points start over each time.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CurveFixture f;
        f.curve.setPoints (c.startX, c.startY);
        // For the 11-pixel case the press is at (19, 106), 11 pixels right of knot 0 at (8, 106);
        // knot 1 at about (74.7, 72.7) is farther still, so the test expects no pick at that
        // distance.
        const auto press = f.at (c.press.x, c.press.y) + juce::Point<float> (c.pixelOffsetX, 0.0f);
        f.down (press);
        // Checked after the press and before any drag, so the pick comes from mouseDown alone.
        EXPECT_EQ (f.curve.getDragIndex(), c.picked);
        f.drag (f.at (c.dragTo.x, c.dragTo.y));
        f.up (f.at (c.dragTo.x, c.dragTo.y));
        EXPECT_EQ (f.curve.getDragIndex(), -1);
        // Tie case: knots at x 0.4 and 0.45 lie at pixels 88 and 98 and the press at 0.425 lies at
        // 93, 5 pixels from each, and knot 2 is the one expected; dragged to 0.9 it stays there
        // because knot 3 at 1.0 is 0.1 away.
        EXPECT_EQ (f.reports, c.picked >= 0 ? 3 : 0) << "one report per mouse event of a drag";
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_NEAR (f.curve.getX()[i], c.endX[i], 1e-5f) << "x" << i;
            EXPECT_NEAR (f.curve.getY()[i], c.endY[i], 1e-5f) << "y" << i;
        }
    }
}

// 216 by 12 leaves a plot of zero height, 216 by 0 a negative one and 16 by 112 zero width; in
// each the press at (8, 6), the drag, the release and movePoint must change nothing and report
// nothing.
TEST (MidiVelocityCurve, AnEmptyPlotIgnoresTheMouse)
{
    for (const auto& [w, h] : { std::pair { 216, 12 }, std::pair { 216, 0 }, std::pair { 16, 112 } })
    {
        CurveFixture f (w, h);
        const auto before = f.curve.getY();
        f.down ({ 8.0f, 6.0f });
        f.drag ({ 50.0f, 0.0f });
        f.up ({ 50.0f, 0.0f });
        f.curve.movePoint (1, { 50.0f, 0.0f });
        EXPECT_EQ (f.reports, 0) << w << "x" << h;
        // Compared against the heights read before any input, so even a silent change to the
        // points would fail.
        EXPECT_EQ (f.curve.getY(), before);
    }
    // Squeezed in the middle of a drag: the rest of the drag reports nothing.
    CurveFixture f;
    // At full size the press picks knot 1 and gives the one report counted below; the shrink that
    // follows leaves the plot 10 pixels high, below the 12-pixel margins.
    f.down (f.at (1 / 3.0f, 1 / 3.0f));
    f.curve.setSize (216, 10);
    f.drag ({ 50.0f, 0.0f });
    EXPECT_EQ (f.reports, 1);
}

// Compares the editor's own curve evaluation with the one the MIDI input applies, over random
// valid curves and every velocity from 0 to 127.
TEST (MidiVelocityCurve, EvaluatesAsTheMidiInputDoes)
{
    // Knots as the editor keeps them: inner knots at least 0.05 apart inside 0.05..0.95, heights 0..1.
    std::mt19937 random (19);
    // The fixed seed 19 makes every run draw the same curves, so a failing round number can be
    // reproduced.
    const auto uniform = [&random] (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (random); };
    MidiVelocityCurveComponent curve;
    for (int round = 0; round < 200; ++round)
    {
        // An upper bound of 0.89 keeps x1 + 0.06 at or below 0.95, so the range for the second
        // knot is never empty, and the gap of at least 0.06 stays above the 0.05 minimum the
        // editor keeps.
        const float x1 = uniform (0.05f, 0.89f);
        const MidiVelocityCurveComponent::Points x { 0.0f, x1, uniform (x1 + 0.06f, 0.95f), 1.0f };
        const MidiVelocityCurveComponent::Points y { uniform (0, 1), uniform (0, 1), uniform (0, 1), uniform (0, 1) };
        curve.setPoints (x, y);
        // Curves that already keep the editor's rules must come back exactly as given, not nudged.
        ASSERT_EQ (curve.getX(), x);
        ASSERT_EQ (curve.getY(), y);
        for (int v = 0; v <= 127; ++v)
            ASSERT_NEAR (curve.evaluate ((float) v / 127.0f), applyVelocityCurve ((float) v / 127.0f, VelocityCurve { x, y }), 1e-6f)
                << "round " << round << " v " << v;
    }
    // NaN and infinity given to setPoints must come out as finite values; only finiteness is
    // checked, not which values replace them.
    curve.setPoints ({ 0.0f, std::nanf (""), 0.5f, 1.0f }, { 0.0f, 0.2f, std::numeric_limits<float>::infinity(), 1.0f });
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE (std::isfinite (curve.getX()[i]) && std::isfinite (curve.getY()[i]));
}

// ---- the input settings ----

TEST_F (MidiWindowsFixture, ChannelOverrideAndSplitChannelMenus)
{
    // Built for foo-in only; bar-in is checked later to show that the settings are per device.
    MidiInputSettingsComponent settings (engine, "foo-in", "Foo MIDIIN", colours.background, colours.text);
    std::vector<std::pair<juce::String, Deliver>> menus;
    // Records each menu's name and its result callback instead of showing it, so the test can
    // deliver any item's result by number.
    settings.onMenuForTesting = [&menus] (const juce::String& name, const juce::PopupMenu&, Deliver d) { menus.emplace_back (name, d); };
    settings.setSize (420, 360);

    EXPECT_EQ (settings.deviceLabel.getText(), "Device: Foo MIDIIN");
    EXPECT_EQ (settings.channelButton.getButtonText(), "As is");
    settings.channelButton.onClick();
    ASSERT_EQ (menus.back().first, "channel");
    // Result 17 stores channel 16, and the button shows it.
    menus.back().second (17);
    EXPECT_EQ (midi().getMidiInputChannelOverride ("foo-in"), 16);
    EXPECT_EQ (settings.channelButton.getButtonText(), "Ch 16");
    // Result 0 is a dismissed menu; the stored channel must stay 16.
    menus.back().second (0); // dismissed
    EXPECT_EQ (midi().getMidiInputChannelOverride ("foo-in"), 16);
    // Result 1 selects "As is".
    menus.back().second (1);
    EXPECT_EQ (settings.channelButton.getButtonText(), "As is");
    EXPECT_EQ (savedMidi().maps.channelOverrides.count ("foo-in"), 0u) << "\"As is\" removes the entry";

    // No stored split channels: the global ones (2 and 3); a lower channel of 5 stores (2, 5).
    EXPECT_EQ (settings.upperButton.getButtonText(), "Ch 2");
    EXPECT_EQ (settings.lowerButton.getButtonText(), "Ch 3");
    settings.lowerButton.onClick();
    ASSERT_EQ (menus.back().first, "lower");
    // In the lower-channel menu the result is the channel itself: 5 gives channel 5, and the upper
    // channel keeps the global 2.
    menus.back().second (5);
    EXPECT_EQ (midi().getSplitOutputChannels ("foo-in"), std::make_pair (2, 5));
    EXPECT_EQ (settings.lowerButton.getButtonText(), "Ch 5");
    // bar-in still has both global channels, so the change stored an entry only for foo-in.
    EXPECT_EQ (midi().getSplitOutputChannels ("bar-in"), std::make_pair (2, 3));

    // Values changed elsewhere (learn, bindings, another window) show at the next refresh.
    midi().setMidiInputChannelOverride ("foo-in", 10);
    midi().setSplitPianoTranspose (7);
    midi().setVelocityCurveEnabled ("foo-in", true);
    settings.refresh();
    EXPECT_EQ (settings.channelButton.getButtonText(), "Ch 10");
    EXPECT_EQ (settings.pianoSlider.getValue(), 7.0);
    EXPECT_TRUE (settings.useCurveToggle.getToggleState());
    // Writes an image of the component for visual checking; it checks nothing.
    saveShot (settings, "midi_input_settings");
}

TEST_F (MidiWindowsFixture, SplitToggleSwitchesOnLeftReleaseAndRightPressOpensItsMenu)
{
    MidiInputSettingsComponent settings (engine, "foo-in", "Foo MIDIIN", colours.background, colours.text);
    std::vector<std::pair<juce::String, juce::PopupMenu>> menus;
    std::vector<Deliver> delivers;
    settings.onMenuForTesting = [&] (const juce::String& name, const juce::PopupMenu& menu, Deliver d) {
        menus.emplace_back (name, menu);
        delivers.push_back (d);
    };
    settings.setSize (420, 360);
    auto& toggle = settings.splitToggle;

    // Released away from the button: still switches.
    toggle.mouseDown (mouse (toggle, { 10.0f, 10.0f }));
    // Released at (-80, 200), outside the toggle; unlike an ordinary button, the toggle still
    // switches on this release.
    toggle.mouseUp (mouse (toggle, { -80.0f, 200.0f }));
    EXPECT_TRUE (midi().isSplitEnabledForDevice ("foo-in"));
    EXPECT_TRUE (toggle.getToggleState());
    // A second click switches the split back off, leaving it off before the right-press part.
    click (toggle);
    EXPECT_FALSE (midi().isSplitEnabledForDevice ("foo-in"));
    runBlock(); // the two switches' releases are delivered before anything is learned

    // Right press: the menu, the split as it was.
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    // One binding for each device on the split toggle, so the test can see that the menu lists
    // only foo-in's and that clearing reaches both.
    MidiBinding a, b;
    a.type = b.type = 1;
    a.number = 10;
    b.number = 11;
    a.deviceId = "foo-in";
    b.deviceId = "bar-in";
    midi().setLearnTargetDeviceId ("foo-in");
    midi().addMidiBinding (a, MidiBindingTarget::SplitToggle);
    midi().setLearnTargetDeviceId ("bar-in");
    midi().addMidiBinding (b, MidiBindingTarget::SplitToggle);
    // A right press and release must open the menu without switching the split; it stays off.
    toggle.mouseDown (mouse (toggle, { 10.0f, 10.0f }, right));
    toggle.mouseUp (mouse (toggle, { 10.0f, 10.0f }, right));
    EXPECT_FALSE (midi().isSplitEnabledForDevice ("foo-in"));
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0].first, "split");
    juce::StringArray items;
    // Separators are skipped and disabled items marked, so the list below also checks which items
    // can be chosen.
    for (juce::PopupMenu::MenuItemIterator it (menus[0].second); it.next();)
        if (! it.getItem().isSeparator)
            items.add (it.getItem().text + (it.getItem().isEnabled ? "" : " (disabled)"));
    // Only #10 appears; bar-in's #11 belongs to another device.
    EXPECT_EQ (items, juce::StringArray ({ "MIDI Learn", "Clear MIDI Mapping", "Set LED Color...", "Mapped: Note ch1 #10 (disabled)" }));

    // Item 3 asks for the LED colour: the picker is anchored on the toggle, for the split-toggle
    // target, for the on colour, with no current colour (-1).
    delivers[0] (3);
    ASSERT_EQ (engine.pickers.size(), 1u);
    EXPECT_EQ (engine.pickers[0].anchor, &toggle);
    EXPECT_EQ (engine.pickers[0].target, MidiBindingTarget::SplitToggle);
    EXPECT_FALSE (engine.pickers[0].off);
    EXPECT_EQ (engine.pickers[0].current, -1);

    // "MIDI Learn" learns for this device; "Clear MIDI Mapping" clears every device's split toggles.
    delivers[0] (1);
    EXPECT_EQ (midi().getLearnTarget(), MidiBindingTarget::SplitToggle);
    // With learning armed for foo-in, this note becomes a second split-toggle binding next to #10.
    play ("foo-in", M::noteOn (1, 12, (juce::uint8) 100));
    EXPECT_EQ (midi().describeSplitToggleBindings ("foo-in"), "Note ch1 #10, Note ch1 #12");
    // Item 2 clears; bar-in's binding goes too, not just foo-in's.
    delivers[0] (2);
    EXPECT_EQ (midi().describeSplitToggleBindings ("foo-in"), "None");
    EXPECT_EQ (midi().describeSplitToggleBindings ("bar-in"), "None");
}

TEST_F (MidiWindowsFixture, ARefreshNeverMovesAHeldSliderAndAppliesALearnedSplitPointAfterwards)
{
    MidiInputSettingsComponent settings (engine, "foo-in", "Foo MIDIIN", colours.background, colours.text);
    settings.setSize (420, 360);
    auto& slider = settings.splitSlider;
    // The split point starts at 60, shown as note name and number.
    EXPECT_EQ (slider.getValue(), 60.0);
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "C3 60");

    // A press near the left end of the slider moves it at once to a value below 60 and stores that
    // split point, before any release.
    slider.mouseDown (mouse (slider, { 20.0f, 12.0f }));
    const int held = (int) slider.getValue();
    EXPECT_LT (held, 60);
    EXPECT_EQ (midi().getSplitPoint(), held);

    // A split point learned while the slider is held.
    settings.learnButton.onClick();
    play ("foo-in", M::noteOn (1, 72, (juce::uint8) 90));
    EXPECT_EQ (midi().getSplitPoint(), 72);
    // While the slider is held a refresh must not move it, even though MidiControl now holds 72.
    settings.refresh();
    EXPECT_EQ ((int) slider.getValue(), held);
    slider.mouseUp (mouse (slider, { 20.0f, 12.0f }));
    // After the release the refresh moves the slider to the learned 72.
    settings.refresh();
    EXPECT_EQ (slider.getValue(), 72.0);
    EXPECT_EQ (midi().getSplitPoint(), 72) << "the refresh sets the slider without a notification";
}

TEST_F (MidiWindowsFixture, CurveDragsStoreTheCurveAndTheRefreshWaitsForTheRelease)
{
    MidiInputSettingsComponent settings (engine, "foo-in", "Foo MIDIIN", colours.background, colours.text);
    settings.setSize (420, 360);
    auto& curve = settings.curveEditor;
    // 8 pixels in from the left, right and bottom of the 420 by 360 component: 404 = 420 - 16 and
    // the bottom at 352 = 360 - 8.
    EXPECT_EQ (curve.getBounds(), juce::Rectangle<int> (8, 282, 404, 70));
    // Read before the drag, so the expected count is relative to whatever loading or setup already
    // saved.
    const int saves = harness.processor().settingsStore().getSettingsSaveCount();
    const auto knot1 = curve.getKnotPosition (1);
    // Press and drag on knot 1 itself; the press and the one drag step each store the curve, hence
    // two saves.
    curve.mouseDown (mouse (curve, knot1));
    curve.mouseDrag (mouse (curve, knot1.translated (0.0f, -30.0f)));
    EXPECT_EQ (harness.processor().settingsStore().getSettingsSaveCount(), saves + 2) << "every drag step saves";
    const auto dragged = midi().lookupVelocityCurve ("foo-in");
    EXPECT_GT (dragged.y[1], 0.8f);

    // While the knot is held another curve arriving is not shown; after the release it is.
    midi().setVelocityCurve ("foo-in", VelocityCurve {}.x, VelocityCurve {}.y);
    settings.refresh();
    // The held knot keeps the dragged curve on screen despite the refresh.
    EXPECT_EQ (curve.getY(), dragged.y);
    curve.mouseUp (mouse (curve, knot1.translated (0.0f, -30.0f)));
    // Set again after the release because the release itself reports the dragged curve, and that
    // report is stored over the first default.
    midi().setVelocityCurve ("foo-in", VelocityCurve {}.x, VelocityCurve {}.y);
    settings.refresh();
    EXPECT_EQ (curve.getY(), VelocityCurve {}.y);
}

// ---- routing ----

TEST_F (MidiWindowsFixture, DeviceRowsFollowTheDeviceListsAndSetTheEngine)
{
    // With these flags the component lists device rows; the modifier tests pass false and true and
    // get the learn button and modifier rows instead.
    MidiRoutingComponent routing (engine, colours.text, colours.background, true, false);
    routing.setSize (500, 300);
    ASSERT_EQ (routing.inputRows.size(), 2u);
    ASSERT_EQ (routing.outputRows.size(), 1u);
    EXPECT_EQ (routing.inputRows[0]->name.getText(), "Foo MIDIIN");
    // foo-in is paired automatically with Foo MIDIOUT, and bar-in finds no automatic partner, so
    // its button shows just "Auto".
    EXPECT_EQ (routing.inputRows[0]->pairing.getButtonText(), "Auto: Foo MIDIOUT");
    EXPECT_EQ (routing.inputRows[1]->pairing.getButtonText(), "Auto");
    EXPECT_TRUE (routing.inputRows[0]->enable.getToggleState());
    EXPECT_FALSE (routing.outputRows[0]->select.getToggleState());
    // 58 plus one 24-pixel row for each of the two inputs and the one output.
    EXPECT_EQ (routing.getContentHeight(), 58 + 3 * 24);
    saveShot (routing, "midi_routing_devices");

    // A synchronous notification runs the toggle's callback before the next line, so the engine
    // and the dirty flag can be checked at once.
    routing.outputRows[0]->select.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (midi().isMidiOutputSelected ("foo-out"));
    EXPECT_TRUE (harness.processor().settingsStore().isSettingsDirty());
    routing.inputRows[1]->enable.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (midiDevices.devices->isInputEnabled ("bar-in"));

    // The same devices keep their rows (refreshed in place); an unplugged one rebuilds them.
    auto* first = routing.inputRows[0].get();
    midiDevices.devices->setInputEnabled ("bar-in", true);
    routing.rebuild();
    EXPECT_EQ (routing.inputRows[0].get(), first);
    EXPECT_TRUE (routing.inputRows[1]->enable.getToggleState());
    juce::Array<juce::MidiDeviceInfo> onlyFoo;
    onlyFoo.add (juce::MidiDeviceInfo ("Foo MIDIIN", "foo-in"));
    // foo-in stays but bar-in is gone, so the list no longer matches and every row is rebuilt,
    // even foo-in's.
    midiDevices.devices->setInputs (onlyFoo);
    routing.rebuild();
    ASSERT_EQ (routing.inputRows.size(), 1u);
    EXPECT_NE (routing.inputRows[0].get(), first);
    EXPECT_EQ (routing.getNumChildComponents(), 2 + 4 + 2) << "the old rows' controls are gone";
}

TEST_F (MidiWindowsFixture, PairingMenuResults)
{
    MidiRoutingComponent routing (engine, colours.text, colours.background, true, false);
    std::vector<Deliver> menus;
    // Every menu this component opens must be the output menu; the callback only records its
    // result.
    routing.onMenuForTesting = [&menus] (const juce::String& name, const juce::PopupMenu&, Deliver d) {
        EXPECT_EQ (name, "output");
        menus.push_back (d);
    };
    routing.setSize (500, 300);
    auto& pairing = routing.inputRows[0]->pairing;
    // Results in order: 2 is None, 0 is dismissed, 1 is automatic (stored as an empty id), 3 is
    // the only output and 4 is past the one-output list and ignored, leaving foo-out.
    const struct { int result; const char* stored; const char* shown; } cases[] {
        { 2, "__none__", "None" },      { 0, "__none__", "None" },   // dismissed: nothing
        { 1, "", "Auto: Foo MIDIOUT" }, { 3, "foo-out", "Foo MIDIOUT" },
        { 4, "foo-out", "Foo MIDIOUT" },                              // past the list: nothing
    };
    for (const auto& c : cases)
    {
        // The menu is opened again each time and the newest callback used, so each result goes to
        // a freshly built menu.
        pairing.onClick();
        menus.back() (c.result);
        EXPECT_EQ (midi().getOutputPairOverride ("foo-in"), c.stored) << c.result;
        EXPECT_EQ (pairing.getButtonText(), c.shown) << c.result;
    }
    // The saved settings hold foo-out, the last result that changed anything.
    EXPECT_EQ (savedMidi().outputPairOverrides.at ("foo-in"), "foo-out");

    // A hot-plug rebuild while the menu is open, then the component gone: the late results land on
    // the device (or nowhere), never on a deleted row.
    pairing.onClick();
    juce::Array<juce::MidiDeviceInfo> none;
    midiDevices.devices->setInputs (none);
    routing.rebuild();
    EXPECT_TRUE (routing.inputRows.empty());
    // The row is gone, but the late result is still tied to foo-in's id and stores "__none__" on
    // the device.
    menus.back() (2);
    EXPECT_EQ (midi().getOutputPairOverride ("foo-in"), "__none__");
    // A second component sharing the recording callback; it is deleted before its menu's result
    // arrives.
    auto other = std::make_unique<MidiRoutingComponent> (engine, colours.text, colours.background, true, false);
    other->onMenuForTesting = routing.onMenuForTesting;
    midiDevices.devices->setInputs ({ juce::MidiDeviceInfo ("Foo MIDIIN", "foo-in") });
    other->rebuild();
    other->inputRows[0]->pairing.onClick();
    other.reset();
    // Result 1 would select automatic pairing; the override staying "__none__" shows the result of
    // a deleted component's menu lands nowhere.
    menus.back() (1);
    EXPECT_EQ (midi().getOutputPairOverride ("foo-in"), "__none__");
}

TEST_F (MidiWindowsFixture, ModifierLearnReadsLearningUntilAModifierArrives)
{
    MidiRoutingComponent routing (engine, colours.text, colours.background, false, true);
    routing.setSize (400, 200);
    EXPECT_EQ (routing.learnButton.getButtonText(), "Learn");
    EXPECT_TRUE (routing.inputRows.empty());
    // The first click starts modifier learning, and a rebuild keeps "Learning..." while it is
    // still under way.
    routing.learnButton.onClick();
    EXPECT_EQ (routing.learnButton.getButtonText(), "Learning...");
    routing.rebuild();
    EXPECT_EQ (routing.learnButton.getButtonText(), "Learning...");

    play ("bar-in", M::controllerEvent (3, 20, 64));
    // The new modifier is added on the message thread, so the test waits for it before rebuilding.
    ASSERT_TRUE (test::pumpUntil ([this] { return midi().getMidiModifiers().size() == 1; }, 2000));
    routing.rebuild();
    EXPECT_EQ (routing.learnButton.getButtonText(), "Learn");
    ASSERT_EQ (routing.modifierRows.size(), 1u);
    EXPECT_EQ (routing.modifierRows[0]->source.getText(), "CC ch3 #20");
    EXPECT_EQ (routing.modifierRows[0]->target.getButtonText(), "CC ch3 #20");
    // 8 + 30 plus one 24-pixel row for the single learned modifier.
    EXPECT_EQ (routing.getContentHeight(), 8 + 30 + 24);
}

TEST_F (MidiWindowsFixture, ModifierRowsRetargetAndRemoveWithoutTouchingDeletedRows)
{
    // Three modifiers whose targets start out equal to their sources, so any change to a target
    // shows against the source.
    midi().addMidiModifier ({ 0, 1, 60, 0, 1, 60 });
    midi().addMidiModifier ({ 1, 2, 7, 1, 2, 7 });
    midi().addMidiModifier ({ 2, 3, 5, 2, 3, 5 });
    MidiRoutingComponent routing (engine, colours.text, colours.background, false, true);
    std::vector<std::pair<juce::PopupMenu, Deliver>> menus;
    routing.onMenuForTesting = [&menus] (const juce::String&, const juce::PopupMenu& m, Deliver d) { menus.emplace_back (m, d); };
    routing.setSize (400, 200);
    ASSERT_EQ (routing.modifierRows.size(), 3u);
    saveShot (routing, "midi_routing_modifiers");

    // Retarget the second: channel 5, then type Note, number 36.
    routing.modifierRows[1]->target.onClick();
    // Result 105 sets channel 5 and keeps the type and number, giving "CC ch5 #7".
    menus.back().second (105);
    ASSERT_EQ (routing.modifierRows[1]->target.getButtonText(), "CC ch5 #7");
    routing.modifierRows[1]->target.onClick();
    // Result 1 sets the target type, which the later check shows as Note.
    menus.back().second (1);
    routing.modifierRows[1]->target.onClick();
    // Result 1036 sets target number 36; the source fields stay 2 and 7 throughout.
    menus.back().second (1036);
    EXPECT_EQ (midi().getMidiModifiers()[1], (MidiModifier { 1, 2, 7, 0, 5, 36 }));
    EXPECT_EQ (routing.modifierRows[1]->source.getText(), "CC ch2 #7");
    EXPECT_EQ (routing.modifierRows[1]->target.getButtonText(), "Note ch5 #36");

    // A menu open on the last row while "X" removes it: the row goes at the next message, the late
    // result finds no modifier at its index and does nothing.
    routing.modifierRows[2]->target.onClick();
    const auto staleLast = menus.back().second;
    auto& remove = routing.modifierRows[2]->remove;
    // The modifier is removed from MidiControl at once; the rows are rebuilt only later on the
    // message thread, hence the wait.
    click (remove);
    EXPECT_EQ (midi().getMidiModifiers().size(), 2u);
    ASSERT_TRUE (test::pumpUntil ([&routing] { return routing.modifierRows.size() == 2; }, 2000));
    // Result 101 aimed at index 2, which no longer exists; the retargeted modifier at index 1 must
    // be unchanged.
    staleLast (101);
    EXPECT_EQ (midi().getMidiModifiers()[1], (MidiModifier { 1, 2, 7, 0, 5, 36 }));

    // A menu built for the first row, then the first modifier removed elsewhere: the row at that index
    // is another modifier now, so the result does nothing.
    routing.modifierRows[0]->target.onClick();
    const auto staleFirst = menus.back().second;
    midi().removeMidiModifier (0);
    routing.rebuild();
    // After the removal index 0 holds what was the second modifier; the stale result 3 must leave
    // its Note target as it was.
    staleFirst (3);
    ASSERT_EQ (midi().getMidiModifiers().size(), 1u);
    EXPECT_EQ (midi().getMidiModifiers()[0].targetType, 0);
    EXPECT_EQ (routing.getContentHeight(), 8 + 30 + 24);

    // An index past the list opens no menu.
    const auto opened = menus.size();
    // Indices beyond both ends open nothing, so no menu is recorded.
    routing.showModifierMenu (5);
    routing.showModifierMenu (-1);
    EXPECT_EQ (menus.size(), opened);
}

TEST_F (MidiWindowsFixture, CfgReplacesTheSettingsWindowAndItsPendingMenu)
{
    MidiRoutingComponent routing (engine, colours.text, colours.background, true, false);
    // Keeps the settings windows off the desktop while the test runs.
    routing.settingsWindowsOnDesktop = false;
    routing.setSize (500, 300);
    // The cfg button of the first row opens that row's device's settings, sized 420 by 360 as in
    // the standalone tests.
    routing.inputRows[0]->cfg.onClick();
    auto* first = routing.getSettingsWindow();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "MIDI Input Settings");
    EXPECT_EQ (first->getSettings().getDeviceId(), "foo-in");
    EXPECT_EQ (first->getSettings().getWidth(), 420);
    EXPECT_EQ (first->getSettings().getHeight(), 360);
    EXPECT_TRUE (first->isVisible());

    Deliver pending;
    first->getSettings().onMenuForTesting = [&pending] (const juce::String&, const juce::PopupMenu&, Deliver d) { pending = d; };
    // Opens the split-learn menu in the first window and keeps its result callback to deliver
    // after the window is gone.
    first->getSettings().showSplitLearnMenu();
    // A SafePointer turns null when the component is deleted, so it shows whether the first
    // window's contents were destroyed.
    juce::Component::SafePointer<MidiInputSettingsComponent> firstSettings (&first->getSettings());

    routing.inputRows[1]->cfg.onClick();
    EXPECT_EQ (firstSettings.getComponent(), nullptr) << "the previous window is deleted";
    EXPECT_EQ (routing.getSettingsWindow()->getSettings().getDeviceId(), "bar-in");
    // Result 1 would arm learning; the learn target staying 0 shows that the deleted window's menu
    // result was dropped.
    pending (1);
    EXPECT_EQ (midi().getLearnTarget(), 0) << "a menu of a deleted window does nothing";

    // Closing hides the window; the routing component still holds it, since getSettingsWindow
    // remains non-null.
    routing.getSettingsWindow()->closeButtonPressed();
    EXPECT_FALSE (routing.getSettingsWindow()->isVisible());
}

// ---- bindings ----

TEST_F (MidiWindowsFixture, BindingRowsLearnColourAndClearTheirOwnList)
{
    auto& p = harness.processor();
    // At least three mixer strips, so the per-strip rows such as "Strip 3 Slot 4" exist.
    while (p.mixerStripBank().count() < 3)
        p.addMixerStrip();
    MidiBindingsComponent bindings (engine, colours.text, colours.background);
    std::vector<std::pair<juce::PopupMenu, Deliver>> menus;
    bindings.onMenuForTesting = [&menus] (int, const juce::PopupMenu& m, Deliver d) { menus.emplace_back (m, d); };
    ASSERT_EQ (bindings.getNumRows(), 5 + 14 + 9 + 6 + 6 + 12);
    // Tall enough for a 24-pixel header plus one 24-pixel line per row, the same height the
    // options test expects.
    bindings.setSize (488, 24 + 24 * bindings.getNumRows());

    // Finds a row by its visible name; a missing name records a failure and falls back to row 0,
    // so the test continues.
    const auto rowNamed = [&bindings] (const char* name) {
        for (int i = 0; i < bindings.getNumRows(); ++i)
            if (bindings.getRow (i).name.getText() == name)
                return i;
        ADD_FAILURE() << name;
        return 0;
    };
    // Lists every non-heading row whose mapping is not "None" as name=mapping, so one check covers
    // the whole table.
    const auto mappings = [&bindings] {
        juce::StringArray texts;
        for (int i = 0; i < bindings.getNumRows(); ++i)
            if (! bindings.getRow (i).heading && bindings.getRow (i).mapping.getText() != "None")
                texts.add (bindings.getRow (i).name.getText() + "=" + bindings.getRow (i).mapping.getText());
        return texts;
    };
    EXPECT_TRUE (mappings().isEmpty());

    // Rows from different groups, each with its own note, so a binding landing on the wrong row
    // would show.
    const struct { const char* row; int note; } cases[] {
        { "Stop", 40 }, { "Strip 2 Monitor", 41 }, { "Strip 3 Slot 4", 42 }, { "Arrangement Fill", 43 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        const int row = rowNamed (c.row);
        bindings.getRow (row).cfg.onClick();
        // Item 1 arms learning for the row's target; the note played next becomes its binding.
        menus.back().second (1);
        play ("foo-in", M::noteOn (1, c.note, (juce::uint8) 100));
        // The mapping labels are updated only here, not by the note itself.
        bindings.refreshMappingLabels();
        EXPECT_EQ (mappings(), juce::StringArray (juce::String (c.row) + "=Note ch1 #" + juce::String (c.note)));

        // Colours: the menu shows them; the picker gets the row's target, strip, slot and class.
        bindings.getRow (row).cfg.onClick();
        juce::StringArray items;
        for (juce::PopupMenu::MenuItemIterator it (menus.back().first); it.next();)
            items.add (it.getItem().text);
        const auto [on, off] = midi().getBindingLedColors (bindings.getRow (row).target, bindings.getRow (row).strip,
                                                           bindings.getRow (row).slot);
        EXPECT_TRUE (items.contains ("On Color... [" + juce::String (on) + "]")) << items.joinIntoString ("|");
        // Item 3 asks for the off colour: the picker gets the row's name label as anchor and the
        // row's current off colour.
        menus.back().second (3);
        ASSERT_FALSE (engine.pickers.empty());
        const auto call = engine.pickers.back();
        EXPECT_EQ (call.anchor, &bindings.getRow (row).name);
        EXPECT_EQ (call.target, bindings.getRow (row).target);
        EXPECT_TRUE (call.off);
        EXPECT_EQ (call.current, off);
        EXPECT_EQ (call.strip, bindings.getRow (row).strip);
        EXPECT_EQ (call.slot, bindings.getRow (row).slot);
        // Class 0 here, for a binding from foo-in.
        EXPECT_EQ (call.paletteClass, 0);

        bindings.getRow (row).cfg.onClick();
        // Item 4 clears the row's binding, so each case starts with an empty table.
        menus.back().second (4);
        EXPECT_TRUE (mappings().isEmpty()) << mappings().joinIntoString ("|");
    }

    // A target without an LED colour shows -1; a binding from an "apc" device gets that palette.
    bindings.getRow (rowNamed ("Start")).cfg.onClick();
    bool sawMinusOne = false;
    for (juce::PopupMenu::MenuItemIterator it (menus.back().first); it.next();)
        sawMinusOne |= it.getItem().text == "On Color... [-1]";
    EXPECT_TRUE (sawMinusOne);
    MidiBinding apc;
    apc.type = 1;
    apc.number = 5;
    apc.deviceId = "apc mini 1";
    // Added after the Start menu was built, yet the result below picks palette class 2, so the
    // class is looked up when the result is delivered.
    midi().addMidiBinding (apc, MidiBindingTarget::Start);
    // Item 2 asks for the on colour, so off is false.
    menus.back().second (2);
    EXPECT_EQ (engine.pickers.back().paletteClass, 2);
    EXPECT_FALSE (engine.pickers.back().off);
    saveShot (bindings, "midi_bindings");
}

// ---- the options tabs ----

TEST_F (MidiWindowsFixture, OptionsTabsHoldTheMidiComponentsAndRefreshTheTabShown)
{
    juce::AudioDeviceManager deviceManager;
    // The engine hands this manager to the options content.
    engine.manager = &deviceManager;
    midi().addMidiModifier ({ 0, 1, 60, 1, 1, 7 });
    midi().addMidiModifier ({ 1, 2, 7, 0, 2, 62 });
    StandaloneOptionsContent content (engine, colours);
    content.setSize (520, 640);
    auto& tabs = content.getTabs();
    EXPECT_EQ (tabs.getTabNames(), juce::StringArray ({ "Devices", "Sync", "Modifiers", "Bindings" }));
    // Selects a tab by name and refreshes, since a refresh updates only the tab shown.
    const auto show = [&tabs, &content] (const char* name) {
        tabs.setCurrentTabIndex (tabs.getTabNames().indexOf (name));
        content.refresh();
    };

    show ("Devices");
    test::pumpMessages (50); // the audio selector lays itself out again after the device manager's news
    content.refresh();
    auto& devices = *content.getDevicesTab();
    // 8 below the selector's lowest control plus its margin of 8 (the selector then sizes itself a little
    // taller: the routing rows lie above its empty end, so they take the clicks).
    int lowest = 0;
    // The lowest bottom among the selector's visible controls, measured after the pump so the
    // final layout is used.
    for (auto* child : devices.getSelector().getChildren())
        if (child->isVisible())
            lowest = std::max (lowest, child->getBottom());
    EXPECT_EQ (devices.getRouting().getY(), devices.getSelector().getY() + lowest + 16);
    EXPECT_GT (devices.getIndexOfChildComponent (&devices.getRouting()), devices.getIndexOfChildComponent (&devices.getSelector()));
    EXPECT_EQ (devices.getRouting().getBottom(), devices.getHeight() - 8);
    EXPECT_EQ (devices.getRouting().inputRows.size(), 2u);
    saveShot (content, "options_devices");

    show ("Modifiers");
    auto& modifiers = *content.getModifiersTab();
    // 8 + 30 plus two 24-pixel rows for the two modifiers added above: 94.
    EXPECT_EQ (modifiers.getRouting().getHeight(), 94);
    // The routing fills the viewport less 16, but never narrower than 200.
    EXPECT_EQ (modifiers.getRouting().getWidth(), std::max (200, modifiers.getViewport().getWidth() - 16));
    saveShot (content, "options_modifiers");

    show ("Bindings");
    auto& bindingsTab = *content.getBindingsTab();
    auto& bindings = bindingsTab.getBindings();
    // The viewport sits exactly where the shared layout function puts it for the tab's bounds.
    EXPECT_EQ (bindingsTab.getViewport().getBounds(), layoutBindingsTab (bindingsTab.getLocalBounds()).viewport);
    // As on Modifiers, the viewport width less 16, here with a minimum of 240.
    EXPECT_EQ (bindings.getWidth(), std::max (240, bindingsTab.getViewport().getWidth() - 16));
    EXPECT_EQ (bindings.getHeight(), 24 + 24 * bindings.getNumRows());
    saveShot (content, "options_bindings");

    // Only the tab shown is refreshed: a new binding shows on Bindings, an unplugged input on Devices.
    MidiBinding b;
    // Type 2 and number 9 on channel 1, shown later as "CC ch1 #9".
    b.type = 2;
    b.number = 9;
    midi().addMidiBinding (b, MidiBindingTarget::Bpm);
    juce::Array<juce::MidiDeviceInfo> onlyFoo;
    onlyFoo.add (juce::MidiDeviceInfo ("Foo MIDIIN", "foo-in"));
    // bar-in unplugged while Bindings is shown; the Devices rows keep both inputs until Devices is
    // shown and refreshed.
    midiDevices.devices->setInputs (onlyFoo);
    content.refresh();
    juce::String bpm;
    for (int i = 0; i < bindings.getNumRows(); ++i)
        if (bindings.getRow (i).name.getText() == "BPM")
            bpm = bindings.getRow (i).mapping.getText();
    EXPECT_EQ (bpm, "CC ch1 #9");
    EXPECT_EQ (devices.getRouting().inputRows.size(), 2u) << "Devices is not shown";
    show ("Devices");
    // Showing Devices refreshes it, and only the remaining foo-in row is left.
    EXPECT_EQ (devices.getRouting().inputRows.size(), 1u);
}
