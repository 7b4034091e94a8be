/*
 * CyclicContent is the cyclic-mode panel, with a preset menu, a chunk-length menu, a player-order
 * button, wave and normalise toggles, a summary and a vertically scrolled song view. refresh reads
 * presets and the song's chords and labels from the engine, then takeOrderAndOffsets and
 * updateSongView build a new Song from engine state for each update and hand it to the view. The
 * view is resized as needed, and the view position eases toward the own play head. Some updates
 * write back to the engine: a corrected order, and colours for order members that have none.
 * CyclicWindow hosts the content without owning it and starts or stops its 12 Hz timer as the
 * window is shown or hidden.
 */
#include "ui/CyclicWindow.h"

#include <algorithm>
#include <cmath>

using namespace korvalune;
using namespace korvalune::cyclicui;

CyclicContent::CyclicContent (EditorEngine& e, const EditorColours& c) : engine (e), colours (c), songView (c)
{
    setOpaque (true);
    // Every label takes the editor's text colour.
    for (auto* label : { &titleLabel, &presetLabel, &summaryLabel, &chunkLabel })
    {
        label->setColour (juce::Label::textColourId, colours.text);
        addAndMakeVisible (*label);
    }
    titleLabel.setFont (juce::Font (18.0f, juce::Font::bold));
    addAndMakeVisible (presetBox);
    presetBox.onChange = [this] { presetChosen(); };
    // The item ids equal the bar counts, so the selected id goes straight to the engine.
    chunkBox.addItem ("1 bar", 1);
    chunkBox.addItem ("2 bars", 2);
    chunkBox.addItem ("4 bars", 4);
    chunkBox.onChange = [this] {
        // Id 0 means nothing is selected and is ignored.
        if (const int id = chunkBox.getSelectedId(); id > 0)
            engine.setCyclicChunkBars (id);
    };
    addAndMakeVisible (chunkBox);
    playerOrderButton.onClick = [this] { openPlayerOrderWindow(); };
    addAndMakeVisible (playerOrderButton);
    // Starts on, matching the song view's default of showing waveforms.
    waveToggle.setToggleState (true, juce::dontSendNotification);
    for (auto* toggle : { &waveToggle, &normToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, colours.text);
        // Both toggles just rebuild the view, which reads their states.
        toggle->onClick = [this] { updateSongView(); };
        addAndMakeVisible (*toggle);
    }
    viewport.setScrollBarsShown (true, false);
    // The song view is a member, so the viewport must not delete it.
    viewport.setViewedComponent (&songView, false);
    addAndMakeVisible (viewport);

    // Fills the view once before the timer starts, so the first paint has data.
    refresh();
    startTimerHz (12);
}

CyclicContent::~CyclicContent()
{
    // The timer stops first so no update runs during teardown. The order window goes next because
    // its content points at this object's participants, order, offsets and play position. The
    // viewport is detached from songView last.
    stopTimer();
    orderWindow.reset();
    viewport.setViewedComponent (nullptr, false);
}

void CyclicContent::presetChosen()
{
    // Menu ids are index + 1, since id 0 means no selection.
    const int index = presetBox.getSelectedId() - 1;
    if (index < 0 || (size_t) index >= presetIds.size())
        return;
    engine.selectCyclicPreset (presetIds[(size_t) index], true);
    refresh();
}

void CyclicContent::refresh()
{
    // 1. Preset menu, refilled only when the list changed in what it shows.
    auto infos = engine.getCyclicPresetInfos();
    // Pointer comparison first. The menu is refilled only when presetMenuDiffers reports a change,
    // or on first use when nothing was stored yet. A null list compares as empty.
    if (infos != presetInfos)
    {
        static const std::vector<CyclicPresetInfo> none;
        const bool differs = presetInfos == nullptr || presetMenuDiffers (infos != nullptr ? *infos : none, *presetInfos);
        presetInfos = std::move (infos);
        if (differs)
        {
            presetBox.clear (juce::dontSendNotification);
            presetIds.clear();
            if (presetInfos != nullptr)
                for (size_t i = 0; i < presetInfos->size(); ++i)
                {
                    presetBox.addItem ((*presetInfos)[i].name, (int) i + 1);
                    presetIds.push_back ((*presetInfos)[i].id);
                }
        }
    }
    const auto currentId = engine.getCyclicPresetId();
    int presetIndex = -1;
    // Finds the first preset whose id is current. It stays -1 when the current song is no listed
    // preset, and the menu selection is then left as it is.
    for (size_t i = 0; i < presetIds.size() && presetIndex < 0; ++i)
        if (presetIds[i] == currentId)
            presetIndex = (int) i;
    // An open popup is not overridden. No notification is sent, so presetChosen does not run
    // again.
    if (presetIndex >= 0 && presetBox.getSelectedId() != presetIndex + 1 && ! presetBox.isPopupActive())
        presetBox.setSelectedId (presetIndex + 1, juce::dontSendNotification);

    // 2. Summary and the song's lists (the engine's chords only for a song that is no preset).
    const int cycle = engine.getCyclicCycleBars();
    const auto song = resolveCyclicSong (presetInfos, presetIndex, cycle, engine.getCyclicSectionBars(), engine.getTempo(),
                                         engine.getBeatsPerBar(),
                                         presetIndex >= 0 ? std::vector<juce::String>() : engine.getCyclicChords());
    const auto summary = cyclicSummaryText (song);
    // Sets the text only on a change, which avoids a relabel on every tick.
    if (summaryLabel.getText() != summary)
        summaryLabel.setText (summary, juce::dontSendNotification);
    layoutBars = song.layoutBars;
    slotChords = song.slotChords;
    barLabels = song.barLabels;

    takeOrderAndOffsets();
    updateSongView();
}

void CyclicContent::takeOrderAndOffsets()
{
    participants = engine.getCyclicParticipants();
    // upkeepCyclicOrder fits the order to the current participants. Its result is written back to
    // the engine only when it reports set.
    auto upkeep = upkeepCyclicOrder (engine.getCyclicOrder(), participants);
    if (upkeep.set)
        engine.setCyclicOrder (upkeep.order);
    order = std::move (upkeep.order);
    offsets = engine.getCyclicOffsets();
}

void CyclicContent::takePlayPosition()
{
    const auto position = engine.getDisplayPosition();
    positionActive = position.active;
    // Converts the engine's bar, beat and fraction into a position in bars, given whether playback
    // is active.
    playPositionBars = playPositionInBars (position.active, position.bar, position.beat, position.fraction, position.beatsPerBar);
}

// Keeps the order, play position and colour assignments current without building or sizing the
// song view.
void CyclicContent::refreshWhileHidden()
{
    takeOrderAndOffsets();
    takePlayPosition();
    const auto completion = completeCyclicColours (order, engine.getCyclicSlotSnapshot());
    if (! completion.assign.empty())
        engine.setCyclicSlots (completion.assign);
}

void CyclicContent::windowShown (bool shown)
{
    if (! shown)
    {
        stopTimer();
        return;
    }
    // Showing restarts the 12 Hz polling that hiding stopped.
    startTimerHz (12);
}

void CyclicContent::updateSongView()
{
    const int cycle = engine.getCyclicCycleBars();
    takePlayPosition();

    // Colours for everybody in the order, set in one change (and one broadcast).
    auto completion = completeCyclicColours (order, engine.getCyclicSlotSnapshot());
    if (! completion.assign.empty())
        engine.setCyclicSlots (completion.assign);

    // The layout is at least one cycle long, so a cycle longer than the preset's layout still gets
    // rows, with empty chord slots.
    const int bars = std::max (layoutBars, cycle);
    CyclicSongView::Song s;
    s.cycleBars = cycle;
    s.layoutBars = bars;
    s.sectionBars = engine.getCyclicSectionBars();
    s.chunkBars = engine.getCyclicChunkBars();
    s.slotChords = slotChords;
    s.barLabels = barLabels;
    s.participants = participants;
    s.colours = std::move (completion.colours);
    s.order = order;
    s.offsets = offsets;
    s.partStatus = engine.getPartStatusSnapshot();
    s.playPositionBars = playPositionBars;
    songView.setWave (waveToggle.getToggleState());
    songView.setNormalise (normToggle.getToggleState());
    songView.setSong (std::move (s));

    const int width = songViewWidth (viewport.getWidth());
    const int height = songViewHeight (order.size(), bars);
    // Resizes only on a change, so an unchanged tick does not relayout the view.
    if (songView.getWidth() != width || songView.getHeight() != height)
        songView.setSize (width, height);

    // Follow the own play head, smoothly.
    if (positionActive)
    {
        const int visible = viewport.getViewHeight();
        const int total = songView.getHeight();
        // smoothScroll is a double kept across ticks, so fractional steps add up. It starts from
        // the viewport's real position after a resize clears smoothValid. The result is clamped to
        // the scroll range.
        if (const auto target = followScrollTarget (playPositionBars, cycle, order, participants, offsets, visible, total))
        {
            if (! smoothValid)
            {
                smoothScroll = viewport.getViewPositionY();
                smoothValid = true;
            }
            smoothScroll = smoothScrollStep (smoothScroll, *target);
            const int y = std::clamp ((int) std::lround (smoothScroll), 0, std::max (total - visible, 0));
            if (y != viewport.getViewPositionY())
                viewport.setViewPosition (viewport.getViewPositionX(), y);
        }
    }

    // Shows the engine's chunk length, unless the menu's popup is open.
    if (const int requested = engine.getCyclicChunkBars(); chunkBox.getSelectedId() != requested && ! chunkBox.isPopupActive())
        chunkBox.setSelectedId (requested, juce::dontSendNotification);
}

void CyclicContent::openPlayerOrderWindow()
{
    // A second press brings back the existing window instead of making a new one.
    if (orderWindow != nullptr)
    {
        orderWindow->setVisible (true);
        orderWindow->toFront (true);
        return;
    }
    // The popup content gets pointers to this object's members and calls updateSongView after its
    // changes. That is why the destructor resets orderWindow before those members go.
    auto content = std::make_unique<OrderPopupContent> (engine, colours,
                                                        OrderPopupContent::Shared { &participants, &order, &offsets, &playPositionBars },
                                                        [this] { updateSongView(); });
    content->setSize (420, 320);
    orderWindow = std::make_unique<OrderFloatingWindow> (colours, std::move (content));
    orderWindow->setSize (460, 380);
    orderWindow->setAlwaysOnTop (true);
    orderWindow->centreAroundComponent (&playerOrderButton, 460, 380);
    orderWindow->setVisible (true);
}

void CyclicContent::paint (juce::Graphics& g)
{
    g.fillAll (colours.background);
}

// The header row has fixed widths from the left. The summary takes the rest of the row and is
// hidden when no width is left. smoothValid is cleared so the next follow step starts from the
// real view position.
void CyclicContent::resized()
{
    auto area = getLocalBounds().reduced (12);
    titleLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (6);
    auto row = area.removeFromTop (24);
    presetLabel.setBounds (row.removeFromLeft (50));
    presetBox.setBounds (row.removeFromLeft (210));
    row.removeFromLeft (8);
    chunkLabel.setBounds (row.removeFromLeft (80));
    chunkBox.setBounds (row.removeFromLeft (100));
    row.removeFromLeft (8);
    playerOrderButton.setBounds (row.removeFromLeft (130));
    row.removeFromLeft (6);
    waveToggle.setBounds (row.removeFromLeft (70));
    row.removeFromLeft (4);
    normToggle.setBounds (row.removeFromLeft (70));
    row.removeFromLeft (8);
    summaryLabel.setBounds (row);
    summaryLabel.setVisible (row.getWidth() > 0);
    area.removeFromTop (8);
    viewport.setBounds (area);
    smoothValid = false;
    updateSongView();
}

namespace
{
// The usable area of the primary display, or none when no display is reported. cyclicWindowSize
// then picks the content size.
juce::Rectangle<int> contentSizeForScreen()
{
    std::optional<juce::Rectangle<int>> usable;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        usable = display->userArea;
    return cyclicWindowSize (usable);
}
} // namespace

CyclicWindow::CyclicWindow (EditorEngine& engine, const EditorColours& colours)
    : juce::DialogWindow ("Cyclic Mode", colours.background, true, false), content (engine, colours)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    const auto size = contentSizeForScreen();
    // Never above its own size on a small screen.
    leaveResizingToFrame (*this, { juce::jmin (600, size.getWidth()), juce::jmin (400, size.getHeight()) });
    content.setSize (size.getWidth(), size.getHeight());
    // The content is a member, so the window must not own it. The destructor clears it before the
    // member is destroyed.
    setContentNonOwned (&content, true);
    centreWithSize (getWidth(), getHeight());
}

void CyclicWindow::setVisible (bool show)
{
    // Repeated calls with the same state do nothing. Otherwise the content is told first, so its
    // timer starts or stops along with the window.
    if (show == isVisible())
        return;
    content.windowShown (show);
    showDesktopWindow (*this, show);
}

CyclicWindow::~CyclicWindow()
{
    clearContentComponent();
}
