// The cyclic windows on a fake engine: the song view painted into an image and sampled, the cyclic
// window's refresh and controls, the player order list's buttons, and the editor opening and closing
// the window. With KORVALUNE_UI_SHOTS set, snapshots are written there.
#include "ui/CyclicSongView.h"
#include "ui/CyclicWindow.h"
#include "ui/MixerWindow.h"
#include "ui/PlayerOrderWindow.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "tests/support/ComponentShots.h"
#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <climits>
#include <optional>

using namespace korvalune;
using namespace korvalune::cyclicui;

namespace
{
// An engine that keeps the cyclic state the window reads and records what it sets.
struct CyclicFakeEngine : EditorEngine
{
    using EditorEngine::EditorEngine;

    std::shared_ptr<const std::vector<CyclicPresetInfo>> infos = std::make_shared<std::vector<CyclicPresetInfo>>();
    juce::String presetId;
    int cycle = 16, section = 4, chunk = 1;
    double tempo = 120.0;
    int bpb = 4;
    std::vector<juce::String> chords;
    std::vector<CyclicParticipant> participants;
    std::vector<uint32_t> order;
    std::vector<int32_t> offsets;
    std::unordered_map<uint32_t, uint32_t> colours;
    std::vector<PartStatus> status;
    DisplayPosition position;

    std::vector<std::pair<juce::String, bool>> selections;
    std::vector<int> chunkSets;
    std::vector<std::vector<uint32_t>> orderSets;
    std::vector<std::pair<int, int32_t>> offsetSets;
    int slotBroadcasts = 0;

    std::shared_ptr<const std::vector<CyclicPresetInfo>> getCyclicPresetInfos() override { return infos; }
    juce::String getCyclicPresetId() override { return presetId; }
    bool selectCyclicPreset (const juce::String& id, bool apply) override
    {
        selections.push_back ({ id, apply });
        presetId = id;
        return true;
    }
    int getCyclicCycleBars() override { return cycle; }
    int getCyclicSectionBars() override { return section; }
    int getCyclicChunkBars() override { return chunk; }
    void setCyclicChunkBars (int bars) override { chunkSets.push_back (chunk = bars); }
    std::vector<juce::String> getCyclicChords() override { return chords; }
    std::vector<CyclicParticipant> getCyclicParticipants() override { return participants; }
    std::vector<uint32_t> getCyclicOrder() override { return order; }
    void setCyclicOrder (const std::vector<uint32_t>& ids) override
    {
        orderSets.push_back (ids);
        order = ids;
        while (offsets.size() < order.size())
            offsets.push_back ((int32_t) (offsets.size() * (size_t) section % (size_t) cycle));
        offsets.resize (order.size());
    }
    std::vector<int32_t> getCyclicOffsets() override { return offsets; }
    void setCyclicOffset (int position, int32_t bars) override
    {
        offsetSets.push_back ({ position, bars });
        if (position >= 0 && (size_t) position < offsets.size())
            offsets[(size_t) position] = bars;
    }
    std::unordered_map<uint32_t, uint32_t> getCyclicSlotSnapshot() override { return colours; }
    void connectToSession (const juce::String&, const juce::String&) override {}
    void reconnectToSession (const juce::String&, const juce::String&) override {}
    void setCyclicSlots (const std::vector<std::pair<uint32_t, uint32_t>>& c) override
    {
        ++slotBroadcasts;
        for (const auto& [id, colour] : c)
            colours[id] = colour;
    }
    std::vector<PartStatus> getPartStatusSnapshot() override { return status; }
    DisplayPosition getDisplayPosition() override { return position; }
    double getTempo() override { return tempo; }
    int getBeatsPerBar() override { return bpb; }
};

CyclicPresetInfo preset (const char* id, const char* name, int bars)
{
    CyclicPresetInfo p;
    p.id = id;
    p.name = name;
    p.bars = bars;
    p.layoutBars = bars;
    p.slotChords.assign ((size_t) bars, "C");
    p.barLabels.assign ((size_t) bars, {});
    return p;
}

// ---- song view pixels ---------------------------------------------------------------------------
// 816 wide: the bar area is 800, 100 per bar in a row of 8.
constexpr int viewWidth = 816;
constexpr uint32_t blue = 0xFF0000FFu, green = 0xFF00FF00u;

struct Painted
{
    juce::Image image;
    juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }
    // The largest value of one channel (0 red, 1 green, 2 blue) in a box.
    int maxChannel (juce::Rectangle<int> box, int channel) const
    {
        int best = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                best = std::max (best, (int) (channel == 0 ? c.getRed() : channel == 1 ? c.getGreen() : c.getBlue()));
            }
        return best;
    }
    // The most one channel stands out above the other two in a box (0 for greys: lines, text, background).
    int maxExcess (juce::Rectangle<int> box, int channel) const
    {
        int best = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                const int v[] = { c.getRed(), c.getGreen(), c.getBlue() };
                best = std::max (best, v[channel] - std::max (v[(channel + 1) % 3], v[(channel + 2) % 3]));
            }
        return best;
    }
};

Painted paintView (CyclicSongView& view, juce::Rectangle<int> clip = {})
{
    juce::Image image (juce::Image::RGB, view.getWidth(), view.getHeight(), true);
    {
        juce::Graphics g (image);
        if (! clip.isEmpty())
            g.reduceClipRegion (clip);
        view.paintEntireComponent (g, false);
    }
    return { image };
}

CyclicSongView::Song twoLanes (int cycle, int chunk, double pos, std::vector<int32_t> offsets)
{
    CyclicSongView::Song s;
    s.cycleBars = cycle;
    s.layoutBars = cycle;
    s.chunkBars = chunk;
    s.playPositionBars = pos;
    s.participants = { { 1, ".", true }, { 2, ".", false } };
    s.order = { 1, 2 };
    s.colours = { blue, green };
    s.offsets = std::move (offsets);
    return s;
}

// Lane tops for two lanes: rows are 2 x 18 + 78 = 114 high from y 8; lanes start 60 into a row.
int laneTop (int row, int lane) { return 8 + row * 114 + 60 + lane * 18; }
int barLeft (int barInRow) { return 8 + barInRow * 100; }
} // namespace

TEST (CyclicSongView, AChunkPastTheCycleEndIsDrawnInTwoPiecesWithTheirShareOfTheWaveform)
{
    EditorColours colours;
    CyclicSongView view (colours);
    view.setSize (viewWidth, songViewHeight (2, 16));
    // Lane 0 has offset 15 and 2-bar chunks: its chunk 0 starts at bar 15 and wraps to bar 0. The clock
    // stands in chunk 2, so chunk 0 is a recorded one.
    auto song = twoLanes (16, 2, 4.0, { 15, 0 });
    PartStatus st;
    st.senderId = 1;
    st.seenParts = { 0 };
    std::vector<float> overview (48, 0.3f);
    std::fill (overview.begin(), overview.begin() + 24, 1.0f); // a loud first half
    overview[30] = std::numeric_limits<float>::quiet_NaN();    // a peer's broken value draws as 0
    st.overviews = { overview };
    song.partStatus = { st };
    view.setSong (song);
    auto shot = paintView (view);
    test::saveShot (view, "cyclic_song_wrapped_chunk");

    const int centre0 = laneTop (0, 0) + 7, centre1 = laneTop (1, 0) + 7;
    const juce::Rectangle<int> lastBar (barLeft (7) + 8, centre1 - 3, 84, 1);   // bar 15: row 1, column 7
    const juce::Rectangle<int> firstBar (barLeft (0) + 10, centre0 - 3, 84, 1); // bar 0: row 0
    // Both pieces carry the lane's block and a waveform line through the middle.
    EXPECT_GT (shot.maxChannel (lastBar.withY (centre1), 2), 150);
    EXPECT_GT (shot.maxChannel (firstBar.withY (centre0), 2), 150);
    // The first half of the waveform (loud) reaches 3 px off the middle in bar 15, the quiet second half
    // in bar 0 does not.
    EXPECT_GT (shot.maxChannel (lastBar, 2), 150);
    EXPECT_LT (shot.maxChannel (firstBar, 2), 130);
    EXPECT_GT (shot.maxChannel (firstBar, 2), 60); // the block itself
    // Bars 14 and 1 hold nothing of it.
    EXPECT_LT (shot.maxExcess ({ barLeft (6) + 10, centre1 - 5, 80, 10 }, 2), 10);
    EXPECT_LT (shot.maxExcess ({ barLeft (1) + 10, centre0 - 5, 80, 10 }, 2), 10);

    // With the wave off only the blocks remain.
    view.setWave (false);
    shot = paintView (view);
    EXPECT_LT (shot.maxChannel (lastBar.withY (centre1), 2), 130);
    EXPECT_GT (shot.maxChannel (lastBar.withY (centre1), 2), 60);
}

TEST (CyclicSongView, TheChunkRecordedNowIsTheRedBarNotAnOlderPart)
{
    EditorColours colours;
    CyclicSongView view (colours);
    view.setSize (viewWidth, songViewHeight (2, 16));
    // 1-bar chunks, the clock half-way through bar 5: chunk 5 is being recorded; chunks 4 and 5 of an
    // older take are present.
    auto song = twoLanes (16, 1, 5.5, { 0, 8 });
    PartStatus st;
    st.senderId = 1;
    st.seenParts = { 4, 5 };
    song.partStatus = { st };
    view.setSong (song);
    const auto shot = paintView (view);
    const int top = laneTop (0, 0);
    const auto recorded = shot.at (barLeft (4) + 50, top + 2);
    EXPECT_GT (recorded.getBlue(), 60);
    EXPECT_LT (recorded.getRed(), 40);
    const auto growing = shot.at (barLeft (5) + 25, top + 2);
    EXPECT_GT (growing.getRed(), 100);
    EXPECT_LT (growing.getBlue(), 40);
    // The rest of bar 5 is empty: the old part 5 is not drawn.
    const auto rest = shot.at (barLeft (5) + 75, top + 2);
    EXPECT_LT (rest.getBlue(), 40);
    EXPECT_LT (rest.getRed(), 40);
}

TEST (CyclicSongView, APlayHeadWithOffsetFourIsFourBarsAhead)
{
    EditorColours colours;
    CyclicSongView view (colours);
    view.setSize (viewWidth, songViewHeight (2, 16));
    view.setSong (twoLanes (16, 1, 1.0, { 0, 4 }));
    const auto shot = paintView (view);
    const auto head0 = shot.at (barLeft (1), laneTop (0, 0) + 7);
    const auto head1 = shot.at (barLeft (5), laneTop (0, 1) + 7);
    EXPECT_GT (head0.getBlue(), 200);
    EXPECT_GT (head1.getGreen(), 200);
    EXPECT_LT (shot.maxExcess ({ barLeft (5) - 5, laneTop (0, 0) + 2, 10, 10 }, 2), 10); // lane 0 has no head there
    EXPECT_LT (shot.maxExcess ({ barLeft (1) - 5, laneTop (0, 1) + 2, 10, 10 }, 1), 10);

    // Offsets from peers arrive unreduced: INT32_MIN is bar 0 of a 16-bar cycle, so its head is at bar 1.
    view.setSong (twoLanes (16, 1, 1.0, { INT32_MIN, INT32_MAX }));
    const auto wrapped = paintView (view);
    EXPECT_GT (wrapped.at (barLeft (1), laneTop (0, 0) + 7).getBlue(), 200);
    EXPECT_GT (wrapped.at (barLeft (0), laneTop (0, 1) + 7).getGreen(), 200); // 15 + 1 = bar 0
}

TEST (CyclicSongView, SlotTextsPastTheListAreEmptyAndTheLastRowsBarsAreWider)
{
    EditorColours colours;
    CyclicSongView view (colours);
    view.setSize (viewWidth, songViewHeight (1, 20));
    CyclicSongView::Song s;
    s.cycleBars = 16;
    s.layoutBars = 20;
    // 32 texts over 20 bars: 2 slots a bar, so the texts end with bar 15.
    s.slotChords = std::make_shared<const std::vector<juce::String>> (32, "C");
    s.barLabels = std::make_shared<const std::vector<juce::String>> (3, "A"); // shorter than the layout
    view.setSong (s);
    const auto shot = paintView (view);
    const int rowH = 18 + 78;
    const auto chordBox = [&] (int row, int barInRow, int barWidth) {
        return juce::Rectangle<int> (8 + barInRow * barWidth + 6, 8 + row * rowH + 24, barWidth / 2 - 10, 32);
    };
    EXPECT_GT (shot.maxChannel (chordBox (0, 1, 100), 0), 150);  // bar 1 has its chord
    EXPECT_GT (shot.maxChannel (chordBox (1, 7, 100), 0), 150);  // bar 15 too
    EXPECT_LT (shot.maxChannel (chordBox (2, 1, 200), 0), 60);   // bar 17: past the list, nothing
    // Row 2 holds 4 bars 200 wide: a bar line at 208, only a faint dashed middle line at 108.
    const int y = 8 + 2 * rowH + 40;
    EXPECT_GT (shot.maxChannel ({ 207, y, 2, 6 }, 0), 120);
    EXPECT_LT (shot.maxChannel ({ 107, y, 2, 6 }, 0), 100);
    EXPECT_GT (shot.maxChannel ({ 107, 8 + 40, 2, 6 }, 0), 120); // row 0: bars 100 wide
    EXPECT_EQ (view.getChordFontHeight(), 30.0f);

    // A long chord name shrinks the font of the whole view, never below 16 px.
    auto texts = std::vector<juce::String> (32, "C");
    texts[3] = "Cmaj7#11/G";
    s.slotChords = std::make_shared<const std::vector<juce::String>> (texts);
    view.setSong (s);
    const float shrunk = view.getChordFontHeight();
    EXPECT_LT (shrunk, 30.0f);
    EXPECT_GE (shrunk, 16.0f);
    texts[3] = "Cmaj7#11/G with a very long note that cannot fit";
    s.slotChords = std::make_shared<const std::vector<juce::String>> (texts);
    view.setSong (s);
    EXPECT_EQ (view.getChordFontHeight(), 16.0f);
}

TEST (CyclicSongView, OnlyRowsMeetingTheClipArePainted)
{
    EditorColours colours;
    CyclicSongView view (colours);
    const int bars = 4096;
    view.setSize (viewWidth, songViewHeight (1, bars));
    CyclicSongView::Song s;
    s.cycleBars = 512;
    s.layoutBars = bars;
    s.slotChords = std::make_shared<const std::vector<juce::String>> ((size_t) bars, "G");
    view.setSong (s);
    const int rowH = 18 + 78;
    // Rows 299 to 301 of a view 49,000 pixels high, with the clip on row 300 only.
    juce::Image image (juce::Image::RGB, viewWidth, 3 * rowH, true);
    {
        juce::Graphics g (image);
        g.setOrigin ({ 0, -(8 + 299 * rowH) });
        g.reduceClipRegion ({ 0, 8 + 300 * rowH, viewWidth, rowH });
        view.paintEntireComponent (g, false);
    }
    const Painted shot { image };
    EXPECT_GT (shot.maxChannel ({ 8 + 6, rowH + 24, 40, 32 }, 0), 150); // row 300's chord
    EXPECT_EQ (shot.maxChannel ({ 0, 0, viewWidth, rowH }, 0), 0);      // row 299: untouched
    EXPECT_EQ (shot.maxChannel ({ 0, 2 * rowH, viewWidth, rowH }, 0), 0); // row 301: untouched
}

// ---- the cyclic window's content on a fake engine -----------------------------------------------
namespace
{
struct ContentFixture
{
    test::ProcessorHarness harness;
    CyclicFakeEngine engine { harness.processor() };
    EditorColours colours;
    std::unique_ptr<CyclicContent> content;

    ContentFixture()
    {
        auto infos = std::make_shared<std::vector<CyclicPresetInfo>>();
        infos->push_back (preset ("a", "Alpha", 16));
        infos->push_back (preset ("b", "Beta", 32));
        engine.infos = infos;
        engine.presetId = "a";
        engine.participants = { { 7, "Me", true }, { 3, "Ana", false } };
    }
    void make()
    {
        content = std::make_unique<CyclicContent> (engine, colours);
        content->stopTimer(); // ticks are driven by the test
        content->setSize (1000, 600);
    }
};
} // namespace

TEST (CyclicWindow, PresetMenuIsRefilledOnlyWhenTheListChangesAndFollowsTheEngineQuietly)
{
    ContentFixture f;
    f.make();
    auto& box = f.content->getPresetBox();
    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_EQ (f.content->getSummaryLabel().getText(), "Alpha (16 bars, 4 sections, 120 BPM, 4/4)");

    // The same list as a new object: not refilled.
    box.changeItemText (1, "marker");
    f.engine.infos = std::make_shared<std::vector<CyclicPresetInfo>> (*f.engine.infos);
    f.content->refresh();
    EXPECT_EQ (box.getItemText (0), "marker");
    // A renamed preset: refilled.
    auto changed = std::make_shared<std::vector<CyclicPresetInfo>> (*f.engine.infos);
    (*changed)[0].name = "Alpha 2";
    f.engine.infos = changed;
    f.content->refresh();
    EXPECT_EQ (box.getItemText (0), "Alpha 2");

    // A preset selected elsewhere is shown without a change being sent back.
    f.engine.presetId = "b";
    f.content->refresh();
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_TRUE (f.engine.selections.empty());
    // An unknown preset: "Custom" from the engine and the session, the menu keeps its selection.
    f.engine.presetId = "gone";
    f.engine.cycle = 24;
    f.engine.section = 3;
    f.engine.tempo = 99.6;
    f.engine.bpb = 3;
    f.content->refresh();
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (f.content->getSummaryLabel().getText(), "Custom (24 bars, 3 sections, 100 BPM, 3/4)");

    // The player's choices reach the engine.
    box.setSelectedId (1, juce::sendNotificationSync);
    ASSERT_EQ (f.engine.selections.size(), 1u);
    EXPECT_EQ (f.engine.selections[0], std::make_pair (juce::String ("a"), true));
}

TEST (CyclicWindow, ChunkMenuFollowsTheRequestedSizeAndSetsIt)
{
    ContentFixture f;
    f.make();
    auto& box = f.content->getChunkBox();
    EXPECT_EQ (box.getSelectedId(), 1);
    f.engine.chunk = 4;
    f.content->refresh();
    EXPECT_EQ (box.getSelectedId(), 4);
    EXPECT_TRUE (f.engine.chunkSets.empty());
    box.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (f.engine.chunkSets, std::vector<int> { 2 });
}

TEST (CyclicWindow, RefreshKeepsTheOrderAndColoursCompleteWhileHidden)
{
    ContentFixture f;
    f.make();
    EXPECT_FALSE (f.content->isVisible() && f.content->isShowing());
    // The first refresh set the participants' order and gave both a colour in one broadcast.
    ASSERT_EQ (f.engine.orderSets.size(), 1u);
    EXPECT_EQ (f.engine.order, (std::vector<uint32_t> { 7, 3 }));
    EXPECT_EQ (f.engine.slotBroadcasts, 1);
    EXPECT_EQ (f.engine.colours[7], cyclicPalette[0]);
    EXPECT_EQ (f.engine.colours[3], cyclicPalette[1]);

    f.content->timerCallback(); // nothing changed: nothing set
    EXPECT_EQ (f.engine.orderSets.size(), 1u);
    EXPECT_EQ (f.engine.slotBroadcasts, 1);

    // A joiner is appended and coloured, a leaver dropped, by the hidden window's timer.
    f.engine.participants.push_back ({ 9, "Bo", false });
    f.content->timerCallback();
    EXPECT_EQ (f.engine.order, (std::vector<uint32_t> { 7, 3, 9 }));
    EXPECT_EQ (f.engine.colours[9], cyclicPalette[2]);
    EXPECT_EQ (f.engine.slotBroadcasts, 2);
    f.engine.participants.erase (f.engine.participants.begin() + 1);
    f.content->timerCallback();
    EXPECT_EQ (f.engine.order, (std::vector<uint32_t> { 7, 9 }));
    EXPECT_EQ (f.engine.colours[9], cyclicPalette[2]); // kept after the order changed
    EXPECT_EQ (f.engine.slotBroadcasts, 2);

    // Nobody at all (no sender id yet): no empty order set over and over.
    f.engine.participants.clear();
    f.engine.order.clear();
    const auto sets = f.engine.orderSets.size();
    f.content->timerCallback();
    f.content->timerCallback();
    EXPECT_EQ (f.engine.orderSets.size(), sets);
}

TEST (CyclicWindow, SongViewSizeAndFollowingTheOwnPlayHead)
{
    ContentFixture f;
    f.engine.infos = std::make_shared<std::vector<CyclicPresetInfo>> (std::vector<CyclicPresetInfo> { preset ("a", "Alpha", 64) });
    f.engine.cycle = 64;
    f.make();
    auto& view = f.content->getSongView();
    const auto& viewport = f.content->getViewport();
    EXPECT_EQ (view.getWidth(), viewport.getWidth() - 16);
    EXPECT_EQ (view.getHeight(), songViewHeight (2, 64));
    EXPECT_EQ (viewport.getViewPositionY(), 0);

    // Playing in bar 40 (own offset 0, lane 0): the view moves a fifth of the way per refresh.
    f.engine.position = { 1, 41, true, 0.0, 4 };
    f.content->refresh();
    const auto target = followScrollTarget (40.0, 64, f.content->getOrder(), f.engine.participants, f.content->getOffsets(),
                                            viewport.getViewHeight(), view.getHeight());
    ASSERT_TRUE (target.has_value());
    EXPECT_NEAR (viewport.getViewPositionY(), *target * 0.2, 1.0);
    for (int i = 0; i < 60; ++i)
        f.content->refresh();
    EXPECT_NEAR (viewport.getViewPositionY(), *target, 1.0);
    EXPECT_DOUBLE_EQ (f.content->getPlayPositionBars(), 40.0);
    test::saveShot (*f.content, "cyclic_content");
}

// The player order list as the window shows it, without a window on the desktop: over the copy of the
// room it shows (participants, order and offsets as of its last tick), counting the changes it reports.
struct ShownOrderList
{
    ShownOrderList (ContentFixture& f, std::vector<CyclicParticipant> shownParticipants, std::vector<uint32_t> shownOrder,
                    std::vector<int32_t> shownOffsets)
        : participants (std::move (shownParticipants)), order (std::move (shownOrder)), offsets (std::move (shownOffsets)),
          list (f.engine, f.colours, { &participants, &order, &offsets, &pos }, [this] { ++changes; })
    {
        list.stopTimer();
        list.setSize (420, 320);
    }

    std::vector<CyclicParticipant> participants;
    std::vector<uint32_t> order;
    std::vector<int32_t> offsets;
    double pos = 0.0;
    int changes = 0;
    OrderPopupContent list;
};

TEST (CyclicWindow, PlayerOrderButtonsChangeTheOrderAndOffsets)
{
    ContentFixture f;
    f.engine.participants.push_back ({ 9, "Bo", false });
    f.make();
    ASSERT_EQ (f.engine.order, (std::vector<uint32_t> { 7, 3, 9 }));
    ASSERT_EQ (f.engine.offsets, (std::vector<int32_t> { 0, 4, 8 }));
    ShownOrderList shown (f, f.engine.participants, f.engine.order, f.engine.offsets);
    auto& list = shown.list;
    auto& order = shown.order;
    auto& offsets = shown.offsets;
    const int& changes = shown.changes;
    EXPECT_EQ (list.getNumRows(), 3);

    // No selection: nothing happens.
    for (auto* b : { &list.getUpButton(), &list.getDownButton(), &list.getMinusBarButton(), &list.getPlusBarButton() })
        b->onClick();
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (f.engine.orderSets.size(), 1u);

    list.getList().selectRow (0);
    list.getUpButton().onClick(); // first row up: nothing
    EXPECT_EQ (changes, 0);
    list.getDownButton().onClick();
    EXPECT_EQ (order, (std::vector<uint32_t> { 3, 7, 9 }));
    EXPECT_EQ (f.engine.orderSets.back(), order);
    EXPECT_EQ (list.getList().getSelectedRow(), 1);
    EXPECT_EQ (offsets, (std::vector<int32_t> { 0, 4, 8 })); // offsets stay with positions
    list.getList().selectRow (2);
    list.getDownButton().onClick(); // last row down: nothing
    EXPECT_EQ (order, (std::vector<uint32_t> { 3, 7, 9 }));

    list.getList().selectRow (0);
    list.getMinusBarButton().onClick();
    EXPECT_EQ (offsets[0], 15);
    EXPECT_EQ (f.engine.offsetSets.back(), std::make_pair (0, (int32_t) 15));
    list.getPlusBarButton().onClick();
    EXPECT_EQ (offsets[0], 0);
    f.engine.offsets[0] = INT32_MIN; // as a peer may send it
    list.getPlusBarButton().onClick();
    EXPECT_EQ (offsets[0], 1);
    EXPECT_EQ (changes, 4);

    // The 4 Hz tick keeps the selected player, not the row: Me selected, then another client moves Bo up
    // and the cyclic window's refresh shows the room's new order. The highlight and the buttons follow
    // Me, before the tick and after it; once Me has left, nothing is selected and the buttons do nothing.
    ASSERT_EQ (order, (std::vector<uint32_t> { 3, 7, 9 }));
    list.getList().selectRow (1);
    f.engine.order = order = { 3, 9, 7 };
    f.engine.offsets = offsets = { 1, 4, 8 };
    list.getPlusBarButton().onClick(); // before the tick
    EXPECT_EQ (f.engine.offsetSets.back(), std::make_pair (2, (int32_t) 9)) << "Me's position stepped";
    EXPECT_EQ (list.getList().getSelectedRow(), 2);
    f.engine.order = order = { 9, 3, 7 };
    list.timerCallback();
    EXPECT_EQ (list.getList().getSelectedRow(), 2);
    f.engine.order = order = { 3, 7, 9 };
    list.timerCallback();
    EXPECT_EQ (list.getList().getSelectedRow(), 1);
    list.getMinusBarButton().onClick();
    EXPECT_EQ (f.engine.offsetSets.back(), std::make_pair (1, (int32_t) 3)) << "Me's position stepped";
    EXPECT_EQ (list.getList().getSelectedRow(), 1);
    f.engine.order = order = { 3, 9 };
    f.engine.offsets = offsets = { 1, 3 };
    list.timerCallback();
    EXPECT_EQ (list.getList().getSelectedRow(), -1) << "Me left";
    const auto sets = f.engine.offsetSets.size();
    list.getPlusBarButton().onClick();
    list.getUpButton().onClick();
    EXPECT_EQ (f.engine.offsetSets.size(), sets);
    f.engine.order = order = { 3, 9, 7 }; // Me back: not chosen again by itself
    list.timerCallback();
    EXPECT_EQ (list.getList().getSelectedRow(), -1);

    // Rows: the colour circle of each row in its sender's colour.
    f.engine.colours[3] = blue;
    juce::Image row (juce::Image::RGB, 400, 24, true);
    {
        juce::Graphics g (row);
        list.paintListBoxItem (0, g, 400, 24, false);
    }
    EXPECT_EQ (row.getPixelAt (11, 12).getBlue(), 255);
    EXPECT_EQ (row.getPixelAt (11, 12).getRed(), 0);
    test::saveShot (list, "cyclic_player_order");
}

// "Up" and "Down" move the selected player within the room's order as it is now: the list shown may be
// up to one tick old, and sending it would undo a join, a leave or another player's move for everyone.
TEST (CyclicWindow, PlayerOrderMovesStartFromTheRoomsOrder)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> shown, room;
        int row, delta;
        std::vector<uint32_t> sent; // empty: nothing is sent
        int selected;
    };
    const Case cases[] = {
        { "Bo joined, Me down", { 7, 3 }, { 7, 3, 9 }, 0, 1, { 3, 7, 9 }, 1 },
        { "Bo joined, Ana (last shown) down", { 7, 3 }, { 7, 3, 9 }, 1, 1, { 7, 9, 3 }, 2 },
        { "Ana left, Bo up", { 7, 3, 9 }, { 7, 9 }, 2, -1, { 9, 7 }, 0 },
        { "Ana left, Ana up", { 7, 3, 9 }, { 7, 9 }, 1, -1, {}, 1 },
        { "Ana moved first, Bo up", { 7, 3, 9 }, { 3, 7, 9 }, 2, -1, { 3, 9, 7 }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ContentFixture f;
        f.engine.participants.push_back ({ 9, "Bo", false });
        f.engine.order = c.room;
        f.engine.offsets = std::vector<int32_t> ({ 0, 4, 8 });
        f.engine.offsets.resize (c.room.size());
        std::vector<int32_t> shownOffsets = { 0, 4, 8 };
        shownOffsets.resize (c.shown.size());
        ShownOrderList shown (f, f.engine.participants, c.shown, shownOffsets);
        auto& list = shown.list;
        const auto& order = shown.order;
        const auto& offsets = shown.offsets;
        const int& changes = shown.changes;
        list.getList().selectRow (c.row);
        (c.delta < 0 ? list.getUpButton() : list.getDownButton()).onClick();

        if (c.sent.empty())
        {
            EXPECT_TRUE (f.engine.orderSets.empty());
            EXPECT_EQ (changes, 0);
            EXPECT_EQ (f.engine.order, c.room);
            continue;
        }
        EXPECT_EQ (f.engine.orderSets, std::vector<std::vector<uint32_t>> { c.sent }) << "one order sent";
        EXPECT_EQ (order, c.sent) << "the list shows what was sent";
        EXPECT_EQ (offsets, f.engine.offsets);
        EXPECT_EQ (list.getList().getSelectedRow(), c.selected) << "the moved player stays selected";
        EXPECT_EQ (changes, 1);
    }
}

// "- Bar" and "+ Bar" step the offset of the selected player's position in the room's order as it is
// now: with a shown list a tick old, the shown row's position may be another player's, and the step is
// sent to the whole room. The list then shows the room as sent, a newly joined player by name.
TEST (CyclicWindow, PlayerOrderBarStepsFindTheSelectedPlayerInTheRoomsOrder)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> shown, room;
        std::vector<int32_t> roomOffsets;
        int row;
        bool later;
        std::optional<std::pair<int, int32_t>> sent; // position, offset; none: nothing is sent
    };
    const Case cases[] = {
        { "Ana moved first, Me +", { 7, 3, 9 }, { 3, 7, 9 }, { 0, 4, 8 }, 0, true, std::pair (1, 5) },
        { "Ana moved first, Me -", { 7, 3, 9 }, { 3, 7, 9 }, { 0, 4, 8 }, 0, false, std::pair (1, 3) },
        { "Bo joined ahead, Ana +", { 7, 3 }, { 9, 7, 3 }, { 0, 4, 8 }, 1, true, std::pair (2, 9) },
        { "Bo stepped since, Bo +", { 7, 3, 9 }, { 7, 3, 9 }, { 0, 4, 12 }, 2, true, std::pair (2, 13) },
        { "Ana left, Ana +", { 7, 3, 9 }, { 7, 9 }, { 0, 4 }, 1, true, std::nullopt },
        { "offsets not yet there, Bo -", { 7, 3, 9 }, { 7, 3, 9 }, { 0, 4 }, 2, false, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ContentFixture f;
        const auto shownParticipants = f.engine.participants; // Me and Ana, as last shown
        f.engine.participants.push_back ({ 9, "Bo", false });
        f.engine.order = c.room;
        f.engine.offsets = c.roomOffsets;
        std::vector<int32_t> shownOffsets = { 0, 4, 8 };
        shownOffsets.resize (c.shown.size());
        ShownOrderList shown (f, shownParticipants, c.shown, shownOffsets);
        auto& list = shown.list;
        const auto& order = shown.order;
        const auto& offsets = shown.offsets;
        const int& changes = shown.changes;
        list.getList().selectRow (c.row);
        const uint32_t player = c.shown[(size_t) c.row];
        (c.later ? list.getPlusBarButton() : list.getMinusBarButton()).onClick();

        if (! c.sent)
        {
            EXPECT_TRUE (f.engine.offsetSets.empty());
            EXPECT_EQ (f.engine.offsets, c.roomOffsets);
            EXPECT_EQ (changes, 0);
            continue;
        }
        EXPECT_EQ (f.engine.offsetSets, (std::vector<std::pair<int, int32_t>> { *c.sent })) << "one step sent";
        EXPECT_EQ (order, c.room) << "the list shows the room's order";
        EXPECT_EQ (offsets, f.engine.offsets) << "and its offsets";
        const int selected = list.getList().getSelectedRow();
        ASSERT_GE (selected, 0);
        EXPECT_EQ (order[(size_t) selected], player) << "the stepped player stays selected";
        EXPECT_EQ (changes, 1);
        for (int row = 0; row < (int) order.size(); ++row)
            EXPECT_FALSE (list.rowText (row).startsWith ("#")) << "row " << row << ": " << list.rowText (row);
    }
}

TEST (CyclicWindow, TheEditorOpensItAndBackHidesItFirst)
{
    test::ProcessorHarness harness;
    auto engine = std::make_unique<CyclicFakeEngine> (harness.processor());
    engine->participants = { { 7, "Me", true } };
    auto* fake = engine.get();
    auto editor = std::make_unique<RaduzOruvAdiduzEditor> (harness.processor(), std::move (engine));
    editor->stopTimer();
    EXPECT_EQ (editor->getCyclicWindow(), nullptr);
    editor->openMixerWindow();
    editor->openCyclicWindow();
    auto* window = editor->getCyclicWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getName(), "Cyclic Mode");
    EXPECT_EQ (fake->order, std::vector<uint32_t> { 7 });

    // Closing hides: the window stays without its native window and its timer; the editor's tick keeps
    // the order complete and coloured, and showing it again brings the view up to date first.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (window->isOnDesktop());
    EXPECT_FALSE (window->getContent().isTimerRunning());
    const int hiddenHeight = window->getContent().getSongView().getHeight();
    fake->participants.push_back ({ 9, "Bo", false });
    editor->timerCallback();
    EXPECT_EQ (fake->order, (std::vector<uint32_t> { 7, 9 }));
    EXPECT_EQ (fake->colours[9], cyclicPalette[1]);
    EXPECT_EQ (window->getContent().getSongView().getHeight(), hiddenHeight); // not laid out while hidden
    editor->openCyclicWindow();
    EXPECT_EQ (editor->getCyclicWindow(), window);
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->getContent().isTimerRunning());
    EXPECT_GT (window->getContent().getSongView().getHeight(), hiddenHeight);

    // "Back" hides the cyclic window before the mixer.
    EXPECT_TRUE (editor->closeTopWindow());
    EXPECT_FALSE (window->isVisible());
    EXPECT_TRUE (editor->getMixerWindow()->isVisible());

    // "Player Order..." opens the order window once and shows it again.
    window->getContent().openPlayerOrderWindow();
    auto* order = window->getContent().getOrderWindow();
    ASSERT_NE (order, nullptr);
    EXPECT_EQ (order->getName(), "Player Order");
    EXPECT_TRUE (order->isAlwaysOnTop());
    EXPECT_TRUE (order->getContent().isTimerRunning());
    order->closeButtonPressed();
    EXPECT_FALSE (order->isVisible());
    EXPECT_FALSE (order->isOnDesktop());
    EXPECT_FALSE (order->getContent().isTimerRunning());
    window->getContent().openPlayerOrderWindow();
    EXPECT_EQ (window->getContent().getOrderWindow(), order);
    EXPECT_TRUE (order->isVisible());
    EXPECT_TRUE (order->isOnDesktop() && order->isAlwaysOnTop());
    EXPECT_TRUE (order->getContent().isTimerRunning());
    editor.reset();
}

// "Back" hides the cyclic window and leaves the player order window open: the editor's tick keeps what
// that window shows current while the room changes, and a step starts from the room's offset at the time.
TEST (CyclicWindow, TheOrderWindowShowsTheRoomWhileTheCyclicWindowIsHidden)
{
    test::ProcessorHarness harness;
    auto engine = std::make_unique<CyclicFakeEngine> (harness.processor());
    engine->participants = { { 7, "Me", true }, { 3, "Ana", false } };
    auto* fake = engine.get();
    auto editor = std::make_unique<RaduzOruvAdiduzEditor> (harness.processor(), std::move (engine));
    editor->stopTimer();
    editor->openCyclicWindow();
    auto& cyclic = editor->getCyclicWindow()->getContent();
    cyclic.openPlayerOrderWindow();
    auto& rows = cyclic.getOrderWindow()->getContent();
    rows.stopTimer(); // its repaints are driven by the test
    ASSERT_TRUE (editor->closeTopWindow());
    ASSERT_FALSE (editor->getCyclicWindow()->isVisible());
    ASSERT_TRUE (cyclic.getOrderWindow()->isVisible());
    ASSERT_EQ (fake->offsets, (std::vector<int32_t> { 0, 4 }));
    EXPECT_EQ (rows.rowText (1), "Ana  [bar 5]");

    // Another player moves Ana's position, Bo joins, the transport plays in bar 6.
    fake->offsets[1] = 9;
    fake->participants.push_back ({ 9, "Bo", false });
    fake->position = { 1, 6, true, 0.0, 4 };
    editor->timerCallback();
    rows.timerCallback();
    ASSERT_EQ (fake->order, (std::vector<uint32_t> { 7, 3, 9 }));
    ASSERT_EQ (rows.getNumRows(), 3);
    EXPECT_EQ (rows.rowText (0), "Me (you)  [bar 6]");
    EXPECT_EQ (rows.rowText (1), "Ana  [bar 15]");
    EXPECT_EQ (rows.rowText (2), "Bo  [bar 14]");

    // "+ Bar" on the newcomer.
    rows.getList().selectRow (2);
    rows.getPlusBarButton().onClick();
    ASSERT_FALSE (fake->offsetSets.empty());
    EXPECT_EQ (fake->offsetSets.back(), std::make_pair (2, (int32_t) 9));

    // Ana leaves, and before the next tick another player sets position 1 again: the step starts there.
    fake->participants.erase (fake->participants.begin() + 1);
    editor->timerCallback();
    EXPECT_EQ (fake->order, (std::vector<uint32_t> { 7, 9 }));
    EXPECT_EQ (rows.rowText (1), "Bo  [bar 15]");
    fake->offsets[1] = 3;
    rows.getList().selectRow (1);
    rows.getMinusBarButton().onClick();
    EXPECT_EQ (fake->offsetSets.back(), std::make_pair (1, (int32_t) 2));
    EXPECT_EQ (rows.rowText (1), "Bo  [bar 8]");
    EXPECT_EQ (fake->offsets, (std::vector<int32_t> { 0, 2 }));
    editor.reset();
}
