/*
 * Computes the main editor's layout from its bounds, without keeping state between calls. The
 * content area is the bounds inset by 20 px and at most 320 px wide. computeEditorLayout cuts that
 * area into bands from the top in screen order, each optionally preceded by a gap. Callers pass
 * the transport buttons' widths, normally from transportButtonWidth, and the number of remote
 * volume rows, so the list of rows can grow.
 */
#include "ui/EditorLayout.h"

#include <cmath>

namespace korvalune
{
namespace
{
// Consumes the gap and then the band, so later bands start below it. Juce limits both removals to
// what remains, so a short area yields empty bands rather than negative ones.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int gap, int height)
{
    area.removeFromTop (gap);
    return area.removeFromTop (height);
}
} // namespace

int transportButtonWidth (int imageWidth, int imageHeight)
{
    // Scales the image to a 64 px height and keeps its aspect, so a 128x64 image gives 128. A
    // missing or zero-sized image falls back to 64 instead of dividing by zero.
    if (imageWidth <= 0 || imageHeight <= 0)
        return 64;
    return (int) std::lround (64.0 * imageWidth / imageHeight);
}

EditorLayout computeEditorLayout (juce::Rectangle<int> localBounds, int stopWidth, int playWidth, int remoteRowCount)
{
    EditorLayout l;
    auto area = localBounds.reduced (20);
    area.setWidth (std::min (area.getWidth(), 320));
    const int centreX = area.getX() + area.getWidth() / 2;

    l.title = takeTop (area, 0, 40);

    const auto counters = takeTop (area, 0, 98);
    // The counters are placed around the centre rather than cut from the band. The bar spans
    // centreX-90..-16, the dot -14..+14 and the beat +16..+90, leaving 2 px gaps. The band is 98
    // tall, so 10 px stay free below the 88 px digits.
    l.barCounter = { centreX - 90, counters.getY(), 74, 88 };
    l.dotCounter = { centreX - 14, counters.getY(), 28, 88 };
    l.beatCounter = { centreX + 16, counters.getY(), 74, 88 };
    l.spareCounter = {};

    l.beatLights = takeTop (area, 0, 24);

    auto transport = takeTop (area, 0, 64);
    // Centres the pair with its 12 px gap. When the buttons are wider than the area, the offset is
    // 0 and the play button gets only what remains of the row.
    transport.removeFromLeft (std::max (0, (area.getWidth() - stopWidth - playWidth - 12) / 2));
    l.stopButton = transport.removeFromLeft (stopWidth);
    transport.removeFromLeft (12);
    l.playButton = transport.removeFromLeft (playWidth);

    l.modeLabel = takeTop (area, 6, 20);

    // Four columns share three 6 px gaps, hence the 18, so at the full 320 px each column is 75 px
    // wide. The minimum of 1 px keeps the division positive in a very narrow window.
    const int column = std::max (1, (area.getWidth() - 18) / 4);
    const auto fourColumns = [column] (juce::Rectangle<int> row, juce::Rectangle<int>* out[4]) {
        for (int i = 0; i < 4; ++i)
        {
            if (i > 0)
                row.removeFromLeft (6);
            *out[i] = row.removeFromLeft (column);
        }
    };
    {
        juce::Rectangle<int>* row1[4] = { &l.optionsButton, &l.mixerButton, &l.masterButton, &l.demoButton };
        fourColumns (takeTop (area, 14, 24), row1);
        juce::Rectangle<int>* row2[4] = { &l.sessionButton, &l.debugButton, &l.cyclicButton, &l.drumsButton };
        fourColumns (takeTop (area, 6, 24), row2);
    }

    {
        auto row = takeTop (area, 6, 24);
        l.clickToggle = row.removeFromLeft (24);
        row.removeFromLeft (6);
        l.clickVolumeLabel = row.removeFromLeft (76);
        l.clickVolumeSlider = row;
    }

    l.remoteDuringRecord = takeTop (area, 6, 24);

    {
        auto row = takeTop (area, 6, 24);
        l.liveToggle = row.removeFromLeft (120);
        row.removeFromLeft (8);
        l.latencyLabel = row.removeFromLeft (60);
        l.latencyCombo = row;
    }

    for (int i = 0; i < 5; ++i)
    {
        auto row = takeTop (area, 6, 24);
        l.sessionLabels[i] = row.removeFromLeft (100);
        l.sessionSliders[i] = row;
    }

    {
        auto row = takeTop (area, 6, 24);
        l.nicknameLabel = row.removeFromLeft (100);
        l.nicknameEditor = row;
    }

    l.remoteVolumesLabel = takeTop (area, 4, 18);

    area.removeFromTop (4);
    // After one 4 px gap under the label, each remote row takes 24 px plus a 2 px gap. The list
    // therefore grows with remoteRowCount and pushes the status lines below it down.
    for (int i = 0; i < remoteRowCount; ++i)
    {
        auto row = area.removeFromTop (24);
        EditorLayout::RemoteRow r;
        r.label = row.removeFromLeft (100);
        r.slider = row;
        l.remoteRows.push_back (r);
        area.removeFromTop (2);
    }

    l.syncedLabel = takeTop (area, 6, 18);
    l.statusLabel = takeTop (area, 4, 30); // two lines: the connection's history follows its state
    l.buildLabel = takeTop (area, 2, 16);
    l.audioLabel = takeTop (area, 2, 20);
    l.stuckNotesLabel = takeTop (area, 2, 20);
    l.loopLabel = takeTop (area, 2, 20);
    l.timingTable = takeTop (area, 6, 120);
    l.overview = takeTop (area, 14, 80);
    return l;
}
} // namespace korvalune
