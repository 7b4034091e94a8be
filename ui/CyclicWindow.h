#pragma once
#include "base/JuceIncludes.h"
#include "ui/CyclicRules.h"
#include "ui/CyclicSongView.h"
#include "ui/DesktopWindowShowing.h"
#include "ui/EditorColours.h"
#include "ui/EditorEngine.h"
#include "ui/PlayerOrderWindow.h"

#include <memory>
#include <vector>

// The cyclic window's content: preset and chunk size, the player order, the wave switches, a summary of
// the song and the scrolling song view. It keeps the room's participant order complete and gives every
// participant a colour from its creation on, shown or not, so this view takes part in the session state,
// not only shows it: its 12 Hz tick refreshes it while shown; while hidden the timer stops and its owner's
// tick runs refreshWhileHidden(), which also keeps current what the player order window reads.
class CyclicContent : public juce::Component, public juce::Timer
{
public:
    CyclicContent (korvalune::EditorEngine& engine, const EditorColours& colours);
    ~CyclicContent() override;

    // Message thread: the preset menu, summary, order upkeep and offsets, then the song view.
    void refresh();
    // Play position, colour completion, the song view's data and size, the own play head followed.
    void updateSongView();
    // What a hidden window does: the order kept complete and everybody in it coloured, and the copies the
    // player order window reads (participants, order, offsets, play position) current; no view laid out.
    void refreshWhileHidden();
    // The window shown (ticking; its opener refreshes it first) or hidden (the timer stopped).
    void windowShown (bool shown);
    void openPlayerOrderWindow();

    void timerCallback() override
    {
        if (isShowing())
            refresh();
        else
            refreshWhileHidden();
    }
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::ComboBox& getPresetBox() noexcept { return presetBox; }
    juce::ComboBox& getChunkBox() noexcept { return chunkBox; }
    juce::Label& getSummaryLabel() noexcept { return summaryLabel; }
    juce::TextButton& getPlayerOrderButton() noexcept { return playerOrderButton; }
    juce::ToggleButton& getWaveToggle() noexcept { return waveToggle; }
    juce::ToggleButton& getNormToggle() noexcept { return normToggle; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    CyclicSongView& getSongView() noexcept { return songView; }
    OrderFloatingWindow* getOrderWindow() noexcept { return orderWindow.get(); }
    const std::vector<uint32_t>& getOrder() const noexcept { return order; }
    const std::vector<int32_t>& getOffsets() const noexcept { return offsets; }
    double getPlayPositionBars() const noexcept { return playPositionBars; }

private:
    void presetChosen();
    // Participants, the order kept complete (set when it changed), offsets.
    void takeOrderAndOffsets();
    void takePlayPosition();

    korvalune::EditorEngine& engine;
    EditorColours colours;
    double playPositionBars = 0.0;

    juce::Label titleLabel { {}, "Cyclic Mode" }, presetLabel { {}, "Preset" }, summaryLabel, chunkLabel { {}, "Chunk size" };
    juce::ComboBox presetBox, chunkBox;
    juce::TextButton playerOrderButton { "Player Order..." };
    juce::ToggleButton waveToggle { "Wave" }, normToggle { "Norm" };
    juce::Viewport viewport;
    CyclicSongView songView;
    std::unique_ptr<OrderFloatingWindow> orderWindow;

    // Copies of the engine's data.
    std::shared_ptr<const std::vector<CyclicPresetInfo>> presetInfos;
    std::vector<juce::String> presetIds;
    std::vector<CyclicParticipant> participants;
    std::vector<uint32_t> order;
    std::vector<int32_t> offsets;
    int layoutBars = 16;
    std::shared_ptr<const std::vector<juce::String>> slotChords, barLabels;
    bool positionActive = false;

    // Scroll smoothing.
    double smoothScroll = 0.0;
    bool smoothValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CyclicContent)
};

// "Cyclic Mode": the content sized to the primary display.
class CyclicWindow : public juce::DialogWindow
{
public:
    CyclicWindow (korvalune::EditorEngine& engine, const EditorColours& colours);
    ~CyclicWindow() override;

    CyclicContent& getContent() noexcept { return content; }
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override;

private:
    CyclicContent content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CyclicWindow)
};
