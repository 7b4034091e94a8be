// The rack view off screen: its texts, which controls a slot enables, and the bypass right click.
#include "ui/PluginRackComponent.h"
#include "ui/LedColorPicker.h"
#include "tests/support/InProcessPlugins.h"
#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace korvalune;

namespace
{
struct RackViewFixture : ::testing::Test
{
    test::ProcessorHarness harness;
    RaduzOruvAdiduzProcessor& p = harness.processor();
    RackViewFixture() { harness.prepare(); }

    // A mouse-up carries the button that was released, as a mouse-down carries the pressed one.
    static juce::CallOutBox* findBox (juce::Component* parent)
    {
        for (auto* child : parent->getChildren())
            if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
                return box;
        return nullptr;
    }
    static LedColorPicker::PickerComponent* pickerIn (juce::CallOutBox& box)
    {
        for (auto* child : box.getChildren())
            if (auto* picker = dynamic_cast<LedColorPicker::PickerComponent*> (child))
                return picker;
        return nullptr;
    }
    static void dismissAndWait (juce::CallOutBox* box, juce::Component* parent)
    {
        box->dismiss();
        EXPECT_TRUE (test::pumpUntil ([parent] { return findBox (parent) == nullptr; }, 2000)) << "the box goes";
    }

    static juce::MouseEvent rightAt (juce::Component& c)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto mods = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
        return juce::MouseEvent (source, { 5.0f, 5.0f }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time (1),
                                 { 5.0f, 5.0f }, juce::Time (1), 1, false);
    }
};
} // namespace

TEST (RackViewTitles, RackAndWindowTitles)
{
    EXPECT_EQ (PluginRackComponent::rackTitle (0), "Plugin Rack (pre-loop)");
    EXPECT_EQ (PluginRackComponent::rackTitle (2), "Strip 3 Rack (pre-loop)");
    EXPECT_EQ (PluginRackComponent::rackTitle (-1), "Master Rack");
    EXPECT_EQ (PluginRackComponent::windowTitle (0), "Plugins");
    EXPECT_EQ (PluginRackComponent::windowTitle (2), "Plugins - Strip 3");
}

TEST_F (RackViewFixture, SlotLabelsAndEnablementFollowTheRackAndClearEmptiesTheSlot)
{
    PluginRackComponent view (p, 1, juce::Colours::white, juce::Colours::black);
    view.setSize (360, PluginRackComponent::preferredHeight);
    EXPECT_EQ (view.getRackToggle().getButtonText(), "Strip 2 Rack (pre-loop)");
    EXPECT_TRUE (p.racks().isRackStateLoaded (1)) << "the rack is restored before it is shown";

    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (1, 1, test::makeInProcess ("Gain")));
    p.racks().setRackEnabled (1, true);
    view.refresh();
    EXPECT_TRUE (view.getRackToggle().getToggleState());
    EXPECT_EQ (view.getSlotRow (0).label.getText(), "Slot 1: (empty)");
    EXPECT_EQ (view.getSlotRow (1).label.getText(), "Slot 2: TestGain");
    for (int slot = 0; slot < 4; ++slot)
    {
        auto& r = view.getSlotRow (slot);
        const bool loaded = slot == 1;
        EXPECT_TRUE (r.load.isEnabled());
        EXPECT_EQ (r.clear.isEnabled(), loaded) << slot;
        EXPECT_EQ (r.open.isEnabled(), loaded) << slot;
        EXPECT_EQ (r.bypass.isEnabled(), loaded) << slot;
    }

    view.getSlotRow (1).clear.onClick();
    EXPECT_EQ (view.getSlotRow (1).label.getText(), "Slot 2: (empty)");
    EXPECT_FALSE (view.getSlotRow (1).clear.isEnabled());
    EXPECT_FALSE (view.getSlotRow (1).open.isEnabled());
    EXPECT_FALSE (view.getSlotRow (1).bypass.isEnabled());
    auto saved = juce::XmlDocument::parse (PluginRacks::rackStateFile (1));
    ASSERT_NE (saved, nullptr) << "Clear saves the rack";
    EXPECT_EQ (saved->getChildElement (1)->getChildByName ("PLUGIN"), nullptr);
    EXPECT_EQ (saved->getIntAttribute ("enabled"), 1);

    view.getRackToggle().setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (p.racks().isRackEnabled (1));
}

TEST_F (RackViewFixture, ARightClickNeverTogglesTheBypassAndALeftClickStillDoes)
{
    // The master rack's view: a right release opens no menu there, so the whole click runs off screen
    // (a strip's view runs the same steps and then shows the learn menu).
    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (-1, 0, test::makeInProcess ("Gain")));
    PluginRackComponent view (p, -1, juce::Colours::white, juce::Colours::black);
    auto& bypass = view.getSlotRow (0).bypass;

    // Right press, the button's click (as a right release over it gives), right release.
    view.mouseDown (rightAt (bypass));
    bypass.setToggleState (true, juce::dontSendNotification);
    bypass.onClick();
    view.mouseUp (rightAt (bypass));
    EXPECT_FALSE (p.racks().isRackSlotBypassed (-1, 0));
    EXPECT_FALSE (bypass.getToggleState());

    // A right press released away from the button clicks nothing; the next left click counts.
    view.mouseDown (rightAt (bypass));
    view.mouseUp (rightAt (bypass));
    bypass.setToggleState (true, juce::dontSendNotification);
    bypass.onClick();
    EXPECT_TRUE (p.racks().isRackSlotBypassed (-1, 0));

    // A strip's view: the right press alone already keeps the click from toggling.
    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (0, 0, test::makeInProcess ("Gain")));
    PluginRackComponent strip (p, 0, juce::Colours::white, juce::Colours::black);
    strip.mouseDown (rightAt (strip.getSlotRow (0).bypass));
    strip.getSlotRow (0).bypass.setToggleState (true, juce::dontSendNotification);
    strip.getSlotRow (0).bypass.onClick();
    EXPECT_FALSE (p.racks().isRackSlotBypassed (0, 0));
    EXPECT_FALSE (strip.getSlotRow (0).bypass.getToggleState());
}

TEST_F (RackViewFixture, TheKnownListIsWrittenWhenItChangesAndReadByTheNextView)
{
    {
        PluginRackComponent view (p, 0, juce::Colours::white, juce::Colours::black);
        view.getKnownList().addType (test::describeInProcess ("Gain"));
        test::pumpUntil ([] { return rackstate::folder().getChildFile ("known_plugins.xml").existsAsFile(); }, 2000);
    }
    PluginRackComponent next (p, 2, juce::Colours::white, juce::Colours::black);
    ASSERT_EQ (next.getKnownList().getNumTypes(), 1);
    EXPECT_EQ (next.getKnownList().getTypes()[0].name, "TestGain");
}

// "Set LED Color..." of a slot's bypass menu: the picker stands beside that slot's "Bypass", starts at
// the bypass pad's "on" colour and stores each pick for that strip and slot only.
TEST_F (RackViewFixture, SetLedColorPicksTheColourOfTheSlotsBypassPad)
{
    auto bindSlot = [this] (int slot, int note, int colour) {
        MidiBinding pad;
        pad.type = 1;
        pad.channel = 1;
        pad.number = note;
        pad.deviceId = "pads";
        pad.ledColor = colour;
        pad.ledColorOff = 0;
        p.midiControl().startSlotMidiLearn (0, 1, slot); // where a per-slot binding lands
        p.midiControl().addMidiBinding (pad, MidiBindingTarget::HostedSlotBypass);
    };
    bindSlot (2, 40, 5);
    bindSlot (3, 41, 9);
    ASSERT_EQ (p.midiControl().getBindingLedColors (MidiBindingTarget::HostedSlotBypass, 1, 2).first, 5);

    // A window as tall as the main one: the box opens inside it.
    juce::Component window;
    window.setSize (360, 780);
    PluginRackComponent view (p, 1, juce::Colours::white, juce::Colours::black);
    window.addAndMakeVisible (view);
    view.setBounds (0, 0, 360, PluginRackComponent::preferredHeight);
    view.handleSlotMidiMenu (2, 3);
    auto* box = findBox (&window);
    ASSERT_NE (box, nullptr);
    auto* picker = pickerIn (*box);
    ASSERT_NE (picker, nullptr);
    EXPECT_EQ (picker->getPalette().size(), 128u);
    EXPECT_EQ (picker->getSelectedIndex(), 5) << "the pad's current colour is preselected";
    auto& bypass = view.getSlotRow (2).bypass;
    EXPECT_TRUE (box->getBounds().expanded (30).intersects (window.getLocalArea (&bypass, bypass.getLocalBounds())));

    const int saves = p.settingsStore().getSettingsSaveCount();
    picker->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_EQ (p.midiControl().getBindingLedColors (MidiBindingTarget::HostedSlotBypass, 1, 2).first, 6);
    EXPECT_EQ (p.midiControl().getBindingLedColors (MidiBindingTarget::HostedSlotBypass, 1, 3).first, 9);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
    const int pickerHeight = picker->getHeight();
    dismissAndWait (box, &window);

    // The rack window itself is too low for the box: it goes on the desktop beside "Bypass" instead.
    EXPECT_EQ (LedColorPicker::boxParentFor (&bypass, pickerHeight), &window);
    window.setSize (360, PluginRackComponent::preferredHeight + 12);
    EXPECT_EQ (LedColorPicker::boxParentFor (&bypass, pickerHeight), nullptr);
    EXPECT_EQ (LedColorPicker::boxParentFor (nullptr, 68), nullptr);
}
