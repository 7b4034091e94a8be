// The arrangement trigger of the options window's "Bindings" tab against a real processor.
#include "ui/EditorEngine.h"
#include "ui/OptionsTexts.h"
#include "ui/OptionsWindow.h"
#include "engine/ArrangementState.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ComponentShots.h"

#include <gtest/gtest.h>

using namespace korvalune;

TEST (BindingsTab, StatusText)
{
    // An empty current name shows as a dash, the beat is printed as given, and the pending part is
    // appended after three spaces only when its name is non-empty.
    EXPECT_EQ (arrangementStatusText ("Intro", 1, 1, ""), "Current: Intro  [bar 1, beat 1]");
    EXPECT_EQ (arrangementStatusText ("", 3, 7, ""), "Current: -  [bar 3, beat 7]");
    EXPECT_EQ (arrangementStatusText ("Verse", 2, 4, "Chorus"), "Current: Verse  [bar 2, beat 4]   Pending: Chorus");
}

TEST (BindingsTab, ButtonsQueueTheirSectionsAndTheTogglesFollowTheProcessor)
{
    test::ProcessorHarness harness ({ "--no-leds" });
    auto& p = harness.processor();
    harness.prepare (48000.0, 512);
    // The start request is followed by one 512-sample block so that the assert sees the processor
    // running; the status check below expects the clock still at bar 1, beat 1.
    p.takeCycle().requestStart();
    harness.runSilence (512, 512);
    ASSERT_TRUE (p.isRunning());

    EditorColours colours;
    EditorEngine engine (p);
    StandaloneBindingsTab tab (engine, colours);
    tab.setSize (520, 600);
    tab.updateArrangementStatus();
    EXPECT_EQ (tab.statusLabel.getText(), "Current: Intro  [bar 1, beat 1]");

    // Section names in the order of the trigger buttons; each click only queues its section, so
    // the current one stays Intro throughout.
    const char* names[] = { "Intro", "Verse", "Pre-Chorus", "Chorus", "Bridge", "Fill", "Main", "Outro", "Ending" };
    for (int i = 0; i < StandaloneBindingsTab::triggerCount; ++i)
    {
        SCOPED_TRACE (names[i]);
        tab.triggerButtons[(size_t) i]->onClick();
        EXPECT_EQ (p.drums().getArrangementState().queuedName, names[i]) << "queued for the next bar line";
        tab.updateArrangementStatus();
        EXPECT_EQ (tab.statusLabel.getText(), juce::String ("Current: Intro  [bar 1, beat 1]   Pending: ") + names[i]);
    }

    // The flags are set on the processor directly, and updateArrangementStatus must bring both
    // toggles into line with them.
    p.drums().setArrangementFillQuantized (false);
    p.drums().setArrangementFillTriggerAtBeatFive (true);
    tab.updateArrangementStatus();
    EXPECT_FALSE (tab.fillQuantizeToggle.getToggleState());
    EXPECT_TRUE (tab.fillAtFiveToggle.getToggleState());
    const int saves = p.settingsStore().getSettingsSaveCount();
    // The state is set without notification and onClick is called by hand, as a click would do;
    // exactly one settings save must follow.
    tab.fillQuantizeToggle.setToggleState (true, juce::dontSendNotification);
    tab.fillQuantizeToggle.onClick();
    EXPECT_TRUE (p.drums().getArrangementFillQuantized());
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);

    // Title, status, toggles and three rows of three buttons above the list's viewport.
    EXPECT_EQ (tab.titleLabel.getBounds(), juce::Rectangle<int> (8, 8, 504, 22));
    // With a width of 520 and 8 px margins the content is 504 wide: two 250 px toggles with a 4 px
    // gap, so the second starts at 8 + 250 + 4 = 262.
    EXPECT_EQ (tab.fillQuantizeToggle.getBounds(), juce::Rectangle<int> (8, 58, 250, 24));
    EXPECT_EQ (tab.fillAtFiveToggle.getBounds(), juce::Rectangle<int> (262, 58, 250, 24));
    EXPECT_EQ (tab.triggerButtons[0]->getBounds(), juce::Rectangle<int> (8, 88, 164, 24));
    // Buttons are 164 wide with 6 px gaps (3 × 164 + 2 × 6 = 504) and rows 30 apart, so button 8
    // (column 2, row 2) sits at x 8 + 2 × 170 = 348, y 88 + 2 × 30 = 148.
    EXPECT_EQ (tab.triggerButtons[8]->getBounds(), juce::Rectangle<int> (348, 148, 164, 24));
    // The viewport starts 12 px below the last row (148 + 24 + 12 = 184) and fills down to the 8
    // px bottom margin: 600 − 8 − 184 = 408.
    EXPECT_EQ (tab.getViewport().getBounds(), juce::Rectangle<int> (8, 184, 504, 408));
    test::saveShot (tab, "options_bindings");
}
