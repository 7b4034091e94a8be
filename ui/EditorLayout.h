#pragma once
#include "base/JuceIncludes.h"

#include <vector>

namespace korvalune
{
// Where every part of the main editor goes. Bands are cut from the top of the content area; each
// band and gap takes at most what remains, so the last ones shrink to nothing.
struct EditorLayout
{
    juce::Rectangle<int> title;
    juce::Rectangle<int> barCounter, dotCounter, beatCounter, spareCounter;
    juce::Rectangle<int> beatLights;
    juce::Rectangle<int> stopButton, playButton;
    juce::Rectangle<int> modeLabel;
    juce::Rectangle<int> optionsButton, mixerButton, masterButton, demoButton;
    juce::Rectangle<int> sessionButton, debugButton, cyclicButton, drumsButton;
    juce::Rectangle<int> clickToggle, clickVolumeLabel, clickVolumeSlider;
    juce::Rectangle<int> remoteDuringRecord;
    juce::Rectangle<int> liveToggle, latencyLabel, latencyCombo;
    // Beats/Bar, Record Bars, Play Loops, BPM, Count-in Beats.
    juce::Rectangle<int> sessionLabels[5], sessionSliders[5];
    juce::Rectangle<int> nicknameLabel, nicknameEditor;
    juce::Rectangle<int> remoteVolumesLabel;
    struct RemoteRow { juce::Rectangle<int> label, slider; };
    std::vector<RemoteRow> remoteRows;
    juce::Rectangle<int> syncedLabel, statusLabel, buildLabel, audioLabel, stuckNotesLabel, loopLabel;
    juce::Rectangle<int> timingTable;
    juce::Rectangle<int> overview;
};

// The stop and play buttons' width for an image of the given size (64 when there is no image).
int transportButtonWidth (int imageWidth, int imageHeight);

EditorLayout computeEditorLayout (juce::Rectangle<int> localBounds, int stopWidth, int playWidth, int remoteRowCount);
} // namespace korvalune
