/*
 * Checks computeEditorLayout's rectangles against worked numbers at the editor's 360 by 780 size.
 * It also checks how remote rows push the bands below them down until what is left shrinks to
 * nothing. A missing image and window sizes other than the editor's are covered too.
 * transportButtonWidth supplies the button widths the layout is given.
 */
#include "ui/EditorLayout.h"

#include <gtest/gtest.h>

using korvalune::computeEditorLayout;
using R = juce::Rectangle<int>;

TEST (EditorLayout, WorkedExampleAt360By780)
{
    // A 330 by 374 image shown 64 px high is 330 * 64 / 374 = 56.47 px wide, which the test
    // expects as 56.
    const int buttonWidth = korvalune::transportButtonWidth (330, 374);
    EXPECT_EQ (buttonWidth, 56);
    // The last argument is the number of remote rows, none here.
    const auto l = computeEditorLayout ({ 0, 0, 360, 780 }, buttonWidth, buttonWidth, 0);

    struct Case { const char* name; R actual, expected; };
    // Stop and play are centred in the 320 px content at x 20: 20 + (320 - 2 * 56 - 12) / 2 = 118,
    // and play starts 56 + 12 later at 186. The four top buttons are 75 wide and 6 apart. The loop
    // label gets the last 2 px, ending at 760 = 780 - 20.
    const Case cases[] = {
        { "bar", l.barCounter, { 90, 60, 74, 88 } },
        { "dot", l.dotCounter, { 166, 60, 28, 88 } },
        { "beat", l.beatCounter, { 196, 60, 74, 88 } },
        { "spare", l.spareCounter, { 0, 0, 0, 0 } },
        { "stop", l.stopButton, { 118, 182, 56, 64 } },
        { "play", l.playButton, { 186, 182, 56, 64 } },
        { "mode", l.modeLabel, { 20, 252, 320, 20 } },
        { "options", l.optionsButton, { 20, 286, 75, 24 } },
        { "mixer", l.mixerButton, { 101, 286, 75, 24 } },
        { "master", l.masterButton, { 182, 286, 75, 24 } },
        { "demo", l.demoButton, { 263, 286, 75, 24 } },
        { "session", l.sessionButton, { 20, 316, 75, 24 } },
        { "drums", l.drumsButton, { 263, 316, 75, 24 } },
        { "click", l.clickToggle, { 20, 346, 24, 24 } },
        { "clickVolLabel", l.clickVolumeLabel, { 50, 346, 76, 24 } },
        { "clickVol", l.clickVolumeSlider, { 126, 346, 214, 24 } },
        { "rdr", l.remoteDuringRecord, { 20, 376, 320, 24 } },
        { "live", l.liveToggle, { 20, 406, 120, 24 } },
        { "latencyLabel", l.latencyLabel, { 148, 406, 60, 24 } },
        { "latency", l.latencyCombo, { 208, 406, 132, 24 } },
        { "bpbLabel", l.sessionLabels[0], { 20, 436, 100, 24 } },
        { "bpb", l.sessionSliders[0], { 120, 436, 220, 24 } },
        { "recordBars", l.sessionSliders[1], { 120, 466, 220, 24 } },
        { "playLoops", l.sessionSliders[2], { 120, 496, 220, 24 } },
        { "bpm", l.sessionSliders[3], { 120, 526, 220, 24 } },
        { "countIn", l.sessionSliders[4], { 120, 556, 220, 24 } },
        { "nickLabel", l.nicknameLabel, { 20, 586, 100, 24 } },
        { "nick", l.nicknameEditor, { 120, 586, 220, 24 } },
        { "remoteVolumes", l.remoteVolumesLabel, { 20, 614, 320, 18 } },
        { "synced", l.syncedLabel, { 20, 642, 320, 18 } },
        { "status", l.statusLabel, { 20, 664, 320, 30 } },
        { "build", l.buildLabel, { 20, 696, 320, 16 } },
        { "audio", l.audioLabel, { 20, 714, 320, 20 } },
        { "stuck", l.stuckNotesLabel, { 20, 736, 320, 20 } },
        { "loop", l.loopLabel, { 20, 758, 320, 2 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name << " is " << c.actual.toString();
    // At this size nothing is left for the timing table or the overview.
    EXPECT_EQ (l.timingTable.getHeight(), 0);
    EXPECT_EQ (l.overview.getHeight(), 0);
}

TEST (EditorLayout, RemoteRowsPushTheLowerBandsDown)
{
    const auto one = computeEditorLayout ({ 0, 0, 360, 780 }, 56, 56, 1);
    ASSERT_EQ (one.remoteRows.size(), 1u);
    // One row takes y 636, which moves the synced label from 642 down to 668.
    EXPECT_EQ (one.remoteRows[0].label, R (20, 636, 100, 24));
    EXPECT_EQ (one.remoteRows[0].slider, R (120, 636, 220, 24));
    EXPECT_EQ (one.syncedLabel.getY(), 668);
    EXPECT_EQ (one.stuckNotesLabel, R (20, 760, 320, 0)); // what is left shrinks
    EXPECT_EQ (one.loopLabel.getHeight(), 0);

    // Many rows: everything below runs out of room but nothing goes negative.
    const auto many = computeEditorLayout ({ 0, 0, 360, 780 }, 56, 56, 8);
    EXPECT_EQ (many.remoteRows.size(), 8u);
    EXPECT_EQ (many.statusLabel.getHeight(), 0);
    EXPECT_GE (many.statusLabel.getY(), 0);
}

TEST (EditorLayout, MissingImagesAndNarrowWindows)
{
    // With no image size the buttons fall back to 64 wide. Stop then starts at 20 + (320 - 2 * 64
    // - 12) / 2 = 110, and play at 110 + 64 + 12 = 186.
    EXPECT_EQ (korvalune::transportButtonWidth (0, 0), 64);
    const auto l = computeEditorLayout ({ 0, 0, 360, 780 }, 64, 64, 0);
    EXPECT_EQ (l.stopButton, R (110, 182, 64, 64));
    EXPECT_EQ (l.playButton, R (186, 182, 64, 64));

    // A wider window keeps the content 320 wide at the left.
    const auto wide = computeEditorLayout ({ 0, 0, 800, 780 }, 56, 56, 0);
    EXPECT_EQ (wide.modeLabel, R (20, 252, 320, 20));

    // A 30 by 30 window leaves the controls no width or height.
    const auto tiny = computeEditorLayout ({ 0, 0, 30, 30 }, 56, 56, 0);
    EXPECT_EQ (tiny.optionsButton.getWidth(), 0);
    EXPECT_EQ (tiny.modeLabel.getHeight(), 0);
}
