/*
 * Runs a real editor on the processor's MIDI fixture. A learn started from the menu's answer takes
 * the next note played, and the right-click menu's last item then names the binding. The following
 * ticks save the settings once, and a clear answer removes the binding.
 */
#include "support/ProcessorMidiFixture.h"
#include "ui/RaduzOruvAdiduzEditor.h"

using namespace korvalune;
using korvalune::test::ProcessorMidiFixture;
using M = juce::MidiMessage;

// The editor puts windows on the screen, so this lives with the interface tests (each on its own display).
TEST_F (ProcessorMidiFixture, EditorLearnClearAndDescribe)
{
    auto& p = harness.processor();
    RaduzOruvAdiduzEditor editor (p);
    editor.stopTimer();
    juce::String lastItem;
    // Takes the place of the menu on screen and keeps the text of its last item, the line naming
    // the mapping.
    editor.onLearnMenuForTesting = [&lastItem] (int, const juce::PopupMenu& menu) {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            lastItem = it.getItem().text;
    };
    auto rightClick = [&editor] (juce::Component& c) {
        const auto pos = c.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), pos,
                                  juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                  juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, &c, &c, now, pos, now, 1, false);
        c.mouseDown (e);
        editor.mouseDown (e);
        c.mouseUp (e);
        editor.mouseUp (e);
    };
    auto& play = editor.controls().playButton;

    editor.timerCallback(); // the first tick's own work (connecting) is done before counting saves
    // Answer 1 starts learning for the target, and answer 2 clears its bindings.
    editor.handleLearnMenuResult (RaduzOruvAdiduzEditor::learnStart, 1);
    this->play (M::noteOn (1, 36, (juce::uint8) 90));
    rightClick (play);
    EXPECT_EQ (lastItem, "Mapped: Note ch1 #36");

    // Two ticks after learning must bring exactly one save.
    const int saves = p.settingsStore().getSettingsSaveCount();
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);

    editor.handleLearnMenuResult (RaduzOruvAdiduzEditor::learnStart, 2);
    rightClick (play);
    EXPECT_EQ (lastItem, "Mapped: None");
}
