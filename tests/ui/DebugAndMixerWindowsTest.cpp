// The debug window's panel and the mixer's content, driven without a screen.
#include "ui/MixerWindow.h"
#include "ui/TimingDebugWindow.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "net/NetLog.h"
#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace korvalune;

// One net log line and one chunk event are recorded before the panel is built, so each text tab
// has a known string to look for once it is refreshed.
TEST (DebugWindow, ShowsTheReportsAtOnceAndSetsTheSwitches)
{
    test::ProcessorHarness harness;
    auto& p = harness.processor();
    pushNetLog ("debug window test line");
    // This is a receive event with id 4321, which the chunk tab is expected to print as "#4321".
    p.diagnostics().logChunkEvent (ChunkEventKind::Recv, 4321, 7, 0, 1, 2, 1);

    EditorColours colours;
    TimingDebugPanel panel (p, colours);
    EXPECT_EQ (panel.getWidth(), 640);
    EXPECT_EQ (panel.getHeight(), 700);
    const juce::StringArray tabNames { "Timing", "Net", "Chunks", "Perf" };
    EXPECT_EQ (panel.getTabs().getTabNames(), tabNames);

    // The report texts are filled in only by refresh, so every text check follows this call.
    panel.refresh();
    EXPECT_EQ (panel.getTimingTab().getReport().getText(), p.diagnostics().getTimingReport());
    EXPECT_TRUE (panel.getNetTab().getReport().getText().contains ("debug window test line"));
    EXPECT_TRUE (panel.getChunkTab().getReport().getText().contains ("#4321")) << panel.getChunkTab().getReport().getText();
    // In a fresh harness metering is off, so the perf report's last line is the disabled notice.
    EXPECT_EQ (panel.getPerfTab().getReport().getText().fromLastOccurrenceOf ("\n", false, false), "Perf metering is disabled.");

    // The switches show the engine's flags: the inject one inverted, so all start off.
    auto& timing = panel.getTimingTab();
    for (int i = 0; i < TimingDebugTab::switchCount; ++i)
        EXPECT_FALSE (timing.getSwitch (i).getToggleState()) << timing.getSwitch (i).getButtonText();
    auto& inject = timing.getSwitch (7);
    EXPECT_EQ (inject.getButtonText(), "Disable MIDI modifier inject (debug)");
    // With a synchronous notification the click reaches the engine at once; because the switch is
    // inverted, turning it on turns the engine's modifier inject off.
    inject.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FALSE (p.midiControl().isModifierInjectEnabled());
    auto& freeze = timing.getSwitch (0);
    freeze.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (p.debugSwitches().getDebugFreezeChunkReplace());
    // The engine's flag is changed behind the panel's back; after refresh the freeze toggle goes
    // off, which shows the toggles read their state from the engine rather than keeping their own
    // clicks.
    p.debugSwitches().setDebugFreezeChunkReplace (false);
    panel.refresh();
    EXPECT_FALSE (freeze.getToggleState()) << "the toggles follow the engine";
    // Inject still shows on because the engine's inject flag stayed off through the refresh.
    EXPECT_TRUE (inject.getToggleState());

    auto& perf = panel.getPerfTab();
    // The enable toggle writes straight to the perf meters, but the report text changes only on
    // the next refresh.
    perf.getEnableToggle().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (p.diagnostics().perfMeters().isEnabled());
    panel.refresh();
    EXPECT_TRUE (perf.getReport().getText().startsWith ("perfEnabled: 1"));
    perf.getEnableToggle().setToggleState (false, juce::sendNotificationSync);
    panel.refresh();
    EXPECT_TRUE (perf.getReport().getText().endsWith ("Perf metering is disabled."));
}

// showText returns true when it replaces the text and false when the text is identical, in which
// case the caret the reader moved is kept.
TEST (DebugWindow, AnUnchangedReportIsNotReplacedSoItsScrollPositionStays)
{
    EditorColours colours;
    DebugReportView view (colours);
    view.setSize (300, 100);
    juce::StringArray lines;
    for (int i = 0; i < 200; ++i)
        lines.add ("line " + juce::String (i));
    EXPECT_TRUE (view.showText (lines.joinIntoString ("\n")));
    // Where the reader is (a replaced text would put it back at an end).
    view.setCaretPosition (500);
    // The same joined string again is not applied, so the caret stays at 500.
    EXPECT_FALSE (view.showText (lines.joinIntoString ("\n")));
    EXPECT_EQ (view.getCaretPosition(), 500);
    lines.add ("line 200");
    // One extra line makes the text differ, so the view is replaced again.
    EXPECT_TRUE (view.showText (lines.joinIntoString ("\n")));
}

TEST (DebugWindow, TheEditorRefreshesItOnlyWhileVisible)
{
    test::ProcessorHarness harness;
    auto& p = harness.processor();
    EditorColours colours;
    TimingDebugPanel panel (p, colours);
    panel.refresh();
    const auto before = panel.getChunkTab().getReport().getText();
    // This is the chunk tab's text for an empty event log.
    EXPECT_EQ (before, "No chunk lifecycle events yet.");
    p.diagnostics().logChunkEvent (ChunkEventKind::Send, 99, 1, 0, 0, 1, 0);
    // What the editor's timer does for a window that is not visible: nothing.
    EXPECT_EQ (panel.getChunkTab().getReport().getText(), before);
    panel.refresh();
    EXPECT_NE (panel.getChunkTab().getReport().getText(), before);
}

TEST (Mixer, ChannelMaskTexts)
{
    // Bit n stands for channel n+1. 0xFFFB lacks bit 2, so channel 3 is missing, and 0x8001 has
    // bits 0 and 15, giving "1,16".
    const std::pair<juce::uint16, const char*> cases[] = {
        { 0, "None" }, { 0xFFFF, "All" }, { 0xFFFB, "1,2,4,5,6,7,8,9,10,11,12,13,14,15,16" }, { 0x0004, "3" }, { 0x8001, "1,16" },
    };
    for (const auto& [mask, text] : cases)
        EXPECT_EQ (channelMaskToText (mask), text) << mask;

    // Choices 1 to 16 toggle that channel's bit: choice 3 clears bit 2 of 0xFFFF to give 0xFFFB,
    // and choosing it again sets the bit back. Choice 1000 selects every channel, 1001 selects
    // none, and 0 returns the mask unchanged.
    EXPECT_EQ (applyChannelMenuChoice (0xFFFF, 3), 0xFFFB);
    EXPECT_EQ (applyChannelMenuChoice (0xFFFB, 3), 0xFFFF);
    EXPECT_EQ (applyChannelMenuChoice (0x0010, 1000), 0xFFFF);
    EXPECT_EQ (applyChannelMenuChoice (0x0010, 1001), 0);
    EXPECT_EQ (applyChannelMenuChoice (0x0010, 0), 0x0010) << "a dismissed menu changes nothing";
}

struct MixerFixture : ::testing::Test
{
    test::ProcessorHarness harness;
    // This member is declared after harness, so it is initialised from an already built harness.
    RaduzOruvAdiduzProcessor& p = harness.processor();
    EditorColours colours;
};

TEST_F (MixerFixture, StripModesAndTheChannelMenu)
{
    MixerContent content (p, colours);
    struct Case { int mode; bool live, loop; };
    // Mode 1 is live-while-playing, 2 is send-loop and 3 is neither; ending on mode 1 checks that
    // switching back clears the loop flag.
    for (const auto& c : { Case { 1, true, false }, Case { 2, false, true }, Case { 3, false, false }, Case { 1, true, false } })
    {
        content.setStripMode (0, c.mode);
        EXPECT_EQ (p.mixerStripBank().isStripLiveWhilePlaying (0), c.live) << c.mode;
        EXPECT_EQ (p.mixerStripBank().isStripSendLoop (0), c.loop) << c.mode;
    }

    auto& row = content.getRow (0);
    content.setStripMode (0, 2);
    content.refresh();
    EXPECT_EQ (row.loopMode.getSelectedId(), 2);
    // Picking item 1 with a synchronous notification writes the mode to the strip bank at once;
    // the mode button then carries the same label but stays hidden.
    row.loopMode.setSelectedId (1, juce::sendNotificationSync); // "Live (low latency)"
    EXPECT_TRUE (p.mixerStripBank().isStripLiveWhilePlaying (0));
    EXPECT_FALSE (p.mixerStripBank().isStripSendLoop (0));
    EXPECT_EQ (row.loopMode.getSelectedId(), 1);
    EXPECT_EQ (row.modeButton.getButtonText(), "Live (low latency)");
    EXPECT_FALSE (row.modeButton.isVisible());

    p.mixerStripBank().setStripMidiChannelMask (0, 0xFFFF);
    content.refresh();
    EXPECT_EQ (row.midiChannel.getButtonText(), "All");
    // chooseChannel applies the menu rule to strip 0 and updates the button text without needing a
    // refresh.
    content.chooseChannel (0, 3);
    EXPECT_EQ (p.mixerStripBank().getStripMidiChannelMask (0), 0xFFFB);
    EXPECT_EQ (row.midiChannel.getButtonText(), "1,2,4,5,6,7,8,9,10,11,12,13,14,15,16");

    row.trackVol.setValue (1.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripMonitorLevel (0), 1.5f);
    row.release.setValue (700, juce::sendNotificationSync);
    EXPECT_EQ (p.mixerStripBank().getStripModReleaseMs (0), 700);
    // Input combo ids run one above the stored value, so id 2 stores 1.
    row.input.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (p.mixerStripBank().getStripInputSelect (0), 1);
}

TEST_F (MixerFixture, AddAndRemoveTracksAndTheColumns)
{
    MixerContent content (p, colours);
    // The test strips down to one track; at one track remove is disabled, add is enabled and rows
    // past the count are hidden.
    while (p.mixerStripBank().count() > 1)
        p.removeMixerStrip();
    content.refresh();
    EXPECT_TRUE (content.getAddButton().isEnabled());
    EXPECT_FALSE (content.getRemoveButton().isEnabled());
    EXPECT_FALSE (content.getRow (1).name.isVisible());

    // Calling onClick directly adds one strip per call, so two calls go from 1 to 3 strips.
    content.getAddButton().onClick();
    content.getAddButton().onClick();
    ASSERT_EQ (p.mixerStripBank().count(), 3);
    EXPECT_TRUE (content.getRow (2).name.isVisible());
    EXPECT_FALSE (content.getRow (3).name.isVisible());
    content.setSize (680, 640);
    content.resized();
    // At 680 by 640 each track volume slider is 212 wide and the columns are 222 apart, leaving a
    // 10 pixel gap.
    EXPECT_EQ (content.getRow (0).trackVol.getWidth(), 212);
    EXPECT_EQ (content.getRow (1).trackVol.getX() - content.getRow (0).trackVol.getX(), 222);

    while (p.mixerStripBank().count() < 8)
        p.addMixerStrip();
    content.refresh();
    // At 8 strips add is disabled, and the last row, index 7, is shown.
    EXPECT_FALSE (content.getAddButton().isEnabled());
    EXPECT_TRUE (content.getRemoveButton().isEnabled());
    EXPECT_TRUE (content.getRow (7).phase.isVisible());
}

TEST_F (MixerFixture, ARightPressAndDragOnTrackVolNeverChangesTheLevel)
{
    MixerContent content (p, colours);
    content.setSize (680, 640);
    content.resized();
    p.mixerStripBank().setStripMonitorLevel (0, 0.8f);
    content.refresh();
    auto& slider = content.getRow (0).trackVol;
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    const auto at = [&] (float x, juce::uint32 time) {
        return juce::MouseEvent (source, { x, 10.0f }, rightButton, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider,
                                 juce::Time (time), { 5.0f, 10.0f }, juce::Time (time), 1, false);
    };
    slider.mouseDown (at (5.0f, 1));
    // The same right press is given to the content as well, since no real component dispatch runs
    // here.
    content.mouseDown (at (5.0f, 1));
    slider.mouseDrag (at (150.0f, 2));
    // Neither the drag nor this set value reaches the strip bank, and refresh puts the slider back
    // to the stored 0.8.
    slider.setValue (1.9, juce::sendNotificationSync); // a value change that sneaks in while held
    content.refresh();
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripMonitorLevel (0), 0.8f);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.8);
}

TEST_F (MixerFixture, TheOpenRackCallbackGetsTheStripIndex)
{
    MixerContent content (p, colours);
    p.addMixerStrip();
    content.refresh();
    int opened = -1;
    content.onOpenPluginRack = [&opened] (int strip) { opened = strip; };
    // Row 1's plugins button reports its own strip index, 1, to onOpenPluginRack.
    content.getRow (1).plugins.onClick();
    EXPECT_EQ (opened, 1);
}
