// The cyclic window's rules as tables: order upkeep, colours, summary, sizes, scroll target, offset
// steps, order moves and the player order rows.
#include "ui/CyclicRules.h"

#include <gtest/gtest.h>
#include <climits>

using namespace korvalune;
using namespace korvalune::cyclicui;

namespace
{
// Participants named "P<id>"; only the one whose id equals self is marked as the own one, so the
// default 0 marks none here.
std::vector<CyclicParticipant> people (std::initializer_list<uint32_t> ids, uint32_t self = 0)
{
    std::vector<CyclicParticipant> rows;
    for (auto id : ids)
        rows.push_back ({ id, "P" + juce::String (id), id == self });
    return rows;
}
} // namespace

TEST (CyclicRules, OrderUpkeep)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> old;
        std::vector<CyclicParticipant> participants;
        std::vector<uint32_t> expected;
        bool set;
    };
    // The old order keeps its sequence minus leavers, joiners follow in participant order, and set
    // says whether a new order must be sent; an empty participant list never yields an order to
    // send.
    const Case cases[] = {
        { "unchanged", { 9, 3 }, people ({ 3, 9 }), { 9, 3 }, false },
        { "leaver dropped", { 9, 5, 3 }, people ({ 3, 9 }), { 9, 3 }, true },
        { "joiner appended", { 9, 3 }, people ({ 3, 7, 9 }), { 9, 3, 7 }, true },
        { "empty old: participant order", {}, people ({ 3, 7, 9 }, 7), { 3, 7, 9 }, true },
        { "both empty: nothing", {}, {}, {}, false },
        { "nobody left: no empty order", { 4 }, {}, {}, false },
        { "repeats in old kept once", { 3, 3, 9 }, people ({ 3, 9 }), { 3, 9 }, true },
    };
    for (const auto& c : cases)
    {
        const auto r = upkeepCyclicOrder (c.old, c.participants);
        EXPECT_EQ (r.order, c.expected) << c.what;
        EXPECT_EQ (r.set, c.set) << c.what;
    }
}

TEST (CyclicRules, ColourCompletionAssignsOnceAndFollowsTheSender)
{
    // A stored colour of 0 counts as no colour, so 3 and 7 get one while 9 keeps its own.
    std::unordered_map<uint32_t, uint32_t> map { { 9, 0xFF123456u }, { 3, 0 } };
    auto first = completeCyclicColours ({ 9, 3, 7 }, map);
    ASSERT_EQ (first.assign.size(), 2u); // 3 has 0 = none, 7 none; 9 keeps its own
    // The palette entry follows the id's position in the order: 3 at position 1 gets entry 1, 7 at
    // position 2 gets entry 2.
    EXPECT_EQ (first.assign[0], std::make_pair (3u, cyclicPalette[1]));
    EXPECT_EQ (first.assign[1], std::make_pair (7u, cyclicPalette[2]));
    EXPECT_EQ (first.colours, (std::vector<uint32_t> { 0xFF123456u, cyclicPalette[1], cyclicPalette[2] }));

    // The assignments are written back as if broadcast, so the next calls find every id coloured.
    for (const auto& [id, colour] : first.assign)
        map[id] = colour;
    EXPECT_TRUE (completeCyclicColours ({ 9, 3, 7 }, map).assign.empty()); // once
    const auto reordered = completeCyclicColours ({ 7, 9, 3 }, map);       // a colour survives reordering
    EXPECT_TRUE (reordered.assign.empty());
    EXPECT_EQ (reordered.colours, (std::vector<uint32_t> { cyclicPalette[2], 0xFF123456u, cyclicPalette[1] }));
    // Indices wrap over the 15 entries: 16 gives entry 1, −1 gives entry 14.
    EXPECT_EQ (paletteColour (16), cyclicPalette[1]);
    EXPECT_EQ (paletteColour (-1), cyclicPalette[14]);
}

TEST (CyclicRules, SummaryOfACustomSongAndOfAPreset)
{
    // The tempo of 97.6 is rounded to 98 in the summary, and the 0 passed for the metre appears as
    // 1/4.
    auto song = resolveCyclicSong (nullptr, -1, 24, 3, 97.6, 0, { "C", "G" });
    EXPECT_EQ (cyclicSummaryText (song), "Custom (24 bars, 3 sections, 98 BPM, 1/4)");
    EXPECT_EQ (song.layoutBars, 24);
    EXPECT_EQ (*song.slotChords, (std::vector<juce::String> { "C", "G" }));
    EXPECT_EQ (song.barLabels->size(), 24u);

    // Only index 1 is filled; its bars, tempo and metre replace the values passed to
    // resolveCyclicSong.
    auto infos = std::make_shared<std::vector<CyclicPresetInfo>> (2);
    auto& p = (*infos)[1];
    p.id = "b";
    p.name = "Blue";
    p.bars = 16;
    p.totalBars = 20;
    p.partCount = 2;
    p.bpm = 90;
    p.beatsPerBar = 3;
    p.layoutBars = 20;
    p.slotChords = { "Am" };
    p.barLabels = { "Verse" };
    song = resolveCyclicSong (infos, 1, 24, 3, 120.0, 4, {});
    EXPECT_EQ (cyclicSummaryText (song), "Blue (20 bars, 2 sections, 90 BPM, 3/4)");
    EXPECT_EQ (song.layoutBars, 20);
    EXPECT_EQ (song.slotChords.get(), &p.slotChords); // shared with the list, not copied
    EXPECT_EQ (song.barLabels.get(), &p.barLabels);

    // With totalBars and partCount at 0 the summary falls back to bars (16) and, with sectionBars
    // set to 4, shows 4 sections.
    p.totalBars = 0;
    p.partCount = 0;
    p.sectionBars = 4;
    EXPECT_EQ (cyclicSummaryText (resolveCyclicSong (infos, 1, 24, 3, 120.0, 4, {})), "Blue (16 bars, 4 sections, 90 BPM, 3/4)");
    // An index outside the list is a custom song.
    EXPECT_TRUE (cyclicSummaryText (resolveCyclicSong (infos, 5, 8, 2, 120.0, 4, {})).startsWith ("Custom (8 bars"));
}

TEST (CyclicRules, ViewSizes)
{
    // Width is the given width minus 16, never below 200: 217 gives 201, while 216, 215 and −5
    // give 200.
    EXPECT_EQ (songViewWidth (215), 200);
    EXPECT_EQ (songViewWidth (216), 200);
    EXPECT_EQ (songViewWidth (217), 201);
    EXPECT_EQ (songViewWidth (-5), 200);
    // Height is rows × (max(lanes, 1) × 18 + 78) + 4, with 8 bars a row and at least one row: 2
    // lanes over 20 bars are 3 rows of 114, 346 in all.
    struct Case { size_t lanes; int bars; int height; };
    for (const auto& c : { Case { 0, 16, (18 + 78) * 2 + 4 }, Case { 1, 16, (18 + 78) * 2 + 4 }, Case { 3, 16, (54 + 78) * 2 + 4 },
                           Case { 2, 20, (36 + 78) * 3 + 4 }, Case { 2, 0, (36 + 78) + 4 }, Case { 8, 4096, (144 + 78) * 512 + 4 } })
        EXPECT_EQ (songViewHeight (c.lanes, c.bars), c.height) << c.lanes << " lanes, " << c.bars << " bars";
    EXPECT_EQ (songRowCount (20), 3);
    EXPECT_EQ (cyclicWindowSize (std::nullopt), juce::Rectangle<int> (0, 0, 1200, 720));
    EXPECT_EQ (cyclicWindowSize (juce::Rectangle<int> (0, 0, 1920, 1200)), juce::Rectangle<int> (0, 0, 1200, 720));
    // Below the 1200 × 720 cap the window is the area minus 80 by 120 (1024 × 700 gives 944 ×
    // 580), and never smaller than 720 × 520.
    EXPECT_EQ (cyclicWindowSize (juce::Rectangle<int> (0, 0, 1024, 700)), juce::Rectangle<int> (0, 0, 944, 580));
    EXPECT_EQ (cyclicWindowSize (juce::Rectangle<int> (0, 0, 640, 480)), juce::Rectangle<int> (0, 0, 720, 520));
}

TEST (CyclicRules, FollowTarget)
{
    const auto who = people ({ 3, 7 }, 7);
    const std::vector<uint32_t> order { 3, 7 };
    // Row height for two lanes; the expected targets add the 8 px top margin, 60 px to the first
    // lane, 18 px per lane and 7 to the lane's middle, then subtract half the viewport.
    const int rowH = 2 * 18 + 78;
    // Own bar 10 + offset 8 = 18: row 2; own lane 1.
    EXPECT_EQ (followScrollTarget (10.5, 32, order, who, { 0, 8 }, 200, 5000), 2 * rowH + 8 + 60 + 18 + 7 - 100);
    // Clamped to the top and to the bottom.
    EXPECT_EQ (followScrollTarget (0.0, 32, order, who, { 0, 0 }, 400, 5000), 0);
    // Content 300 high in a 200 px viewport can scroll at most 100.
    EXPECT_EQ (followScrollTarget (31.0, 32, order, who, { 0, 0 }, 200, 300), 100);
    // No own row: lane 0, offset 0.
    EXPECT_EQ (followScrollTarget (9.0, 32, order, people ({ 3, 7 }), { 5, 8 }, 200, 5000), rowH + 8 + 60 + 7 - 100);
    // An offset from a peer, unreduced, lands in the cycle.
    EXPECT_EQ (followScrollTarget (0.0, 16, order, who, { 0, INT32_MIN }, 10, 5000), 0 * rowH + 8 + 60 + 18 + 7 - 5);
    // Nothing to follow.
    EXPECT_FALSE (followScrollTarget (3.0, 0, order, who, {}, 200, 5000).has_value());
    // A zero-height viewport or one that already shows the whole content gives no target.
    EXPECT_FALSE (followScrollTarget (3.0, 16, order, who, {}, 0, 5000).has_value());
    EXPECT_FALSE (followScrollTarget (3.0, 16, order, who, {}, 5000, 5000).has_value());
    // Each step moves a fifth of the way: 100 + (200 − 100) × 0.2 = 120.
    EXPECT_DOUBLE_EQ (smoothScrollStep (100.0, 200.0), 120.0);
}

TEST (CyclicRules, OffsetSteps)
{
    // The offset is reduced into the cycle before stepping with wrap-around: −5 of 16 is 11,
    // giving 10 and 12; 20 is 4, giving 3 and 5; cycles of 0 or 1 always give 0.
    struct Case { int64_t offset; int cycle; int32_t minus, plus; };
    const Case cases[] = {
        { 0, 16, 15, 1 }, { 15, 16, 14, 0 }, { 5, 16, 4, 6 }, { 0, 1, 0, 0 }, { 7, 1, 0, 0 }, { 3, 0, 0, 0 },
        { -5, 16, 10, 12 }, { 20, 16, 3, 5 },
        { INT32_MIN, 16, (int32_t) ((int64_t (INT32_MIN) - 1) % 16 + 16) % 16, (int32_t) ((int64_t (INT32_MIN) + 1) % 16 + 16) % 16 },
        { INT32_MAX, 16, (int32_t) ((int64_t (INT32_MAX) - 1) % 16), (int32_t) ((int64_t (INT32_MAX) + 1) % 16) },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (offsetMinusBar (c.offset, c.cycle), c.minus) << c.offset << " of " << c.cycle;
        EXPECT_EQ (offsetPlusBar (c.offset, c.cycle), c.plus) << c.offset << " of " << c.cycle;
        EXPECT_GE (offsetMinusBar (c.offset, c.cycle), 0);
        EXPECT_LT (offsetPlusBar (c.offset, c.cycle), std::max (c.cycle, 1));
    }
}

TEST (CyclicRules, UpAndDown)
{
    struct Case { int row, delta; int selected; std::vector<uint32_t> after; };
    // Moving row 1 up swaps the first two and selects row 0; rows outside the list or moves past
    // either end change nothing and return −1.
    const Case cases[] = {
        { 1, -1, 0, { 7, 3, 9 } }, { 0, -1, -1, { 3, 7, 9 } }, { 2, 1, -1, { 3, 7, 9 } },
        { 0, 1, 1, { 7, 3, 9 } },  { -1, -1, -1, { 3, 7, 9 } }, { -1, 1, -1, { 3, 7, 9 } }, { 5, -1, -1, { 3, 7, 9 } },
    };
    for (const auto& c : cases)
    {
        std::vector<uint32_t> order { 3, 7, 9 };
        EXPECT_EQ (moveOrderRow (order, c.row, c.delta), c.selected) << c.row << " by " << c.delta;
        EXPECT_EQ (order, c.after) << c.row << " by " << c.delta;
    }
}

TEST (CyclicRules, PlayerOrderRows)
{
    const auto who = people ({ 3, 7 }, 7);
    struct Case { uint32_t sender; int64_t offset; double pos; int cycle; const char* text; };
    // The bar is floor(pos) + offset, reduced into the cycle, plus 1: 2 + 4 is bar 7, 1 + 15 wraps
    // to bar 1, an unknown sender shows as "#id", and a cycle of 0 shows bar 1.
    const Case cases[] = {
        { 3, 0, 0.0, 16, "P3  [bar 1]" },
        { 7, 4, 2.5, 16, "P7 (you)  [bar 7]" },
        { 7, 15, 1.0, 16, "P7 (you)  [bar 1]" },
        { 9, -1, 0.0, 16, "#9  [bar 16]" },
        { 3, INT32_MIN, 0.0, 16, "P3  [bar 1]" },
        { 3, INT32_MAX, 0.0, 16, "P3  [bar 16]" },
        { 3, 5, 3.0, 0, "P3  [bar 1]" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (orderRowText (who, c.sender, c.offset, c.pos, c.cycle), c.text);
}

TEST (CyclicRules, SlotsPerBarChunkPiecesAndChordFont)
{
    EXPECT_EQ (slotsPerBar (32, 16), 2);
    EXPECT_EQ (slotsPerBar (16, 16), 1);
    // Slots per bar round up with a floor of 1: 32 texts over 20 bars is 1.6, so 2; 10 over 20 is
    // 0.5, so 1.
    EXPECT_EQ (slotsPerBar (32, 20), 2); // no multiple: 2 slots, the list ends before the layout does
    EXPECT_EQ (slotsPerBar (10, 20), 1);
    EXPECT_EQ (slotsPerBar (0, 0), 1);

    // A 2-bar chunk at bar 15 of 16: the last bar, then bar 0, each with half the waveform.
    auto pieces = chunkPieces (15, 2, 0, 16);
    ASSERT_EQ (pieces.size(), 2u);
    EXPECT_EQ (pieces[0].bar, 15);
    EXPECT_EQ (pieces[0].bars, 1);
    EXPECT_DOUBLE_EQ (pieces[0].to, 0.5);
    EXPECT_EQ (pieces[1].bar, 0);
    EXPECT_EQ (pieces[1].bars, 1);
    EXPECT_DOUBLE_EQ (pieces[1].from, 0.5);
    EXPECT_DOUBLE_EQ (pieces[1].to, 1.0);
    // Inside the cycle: one piece, cut at its row's end.
    pieces = chunkPieces (6, 4, 0, 16);
    ASSERT_EQ (pieces.size(), 1u);
    EXPECT_EQ (pieces[0].bar, 6);
    EXPECT_EQ (pieces[0].bars, 2);
    EXPECT_DOUBLE_EQ (pieces[0].to, 0.5);
    // A peer's unreduced offset.
    pieces = chunkPieces (INT32_MIN, 1, 3, 16);
    ASSERT_EQ (pieces.size(), 1u);
    // The third argument is added to the unreduced offset in 64 bits before reduction into the
    // 16-bar cycle.
    EXPECT_EQ (pieces[0].bar, ((int64_t (INT32_MIN) + 3) % 16 + 16) % 16);

    // Font height is 30 × scale, capped at 30 and never below 16: 0.8 gives 24, and 0.5 gives 15,
    // so 16.
    EXPECT_EQ (chordFontHeight (1.0f), 30.0f);
    EXPECT_EQ (chordFontHeight (2.0f), 30.0f);
    EXPECT_EQ (chordFontHeight (0.8f), 24.0f);
    EXPECT_EQ (chordFontHeight (0.5f), 16.0f); // 15 is below the floor
    EXPECT_EQ (chordFontHeight (0.0f), 16.0f);

    // While playing this is (bar − 1) + (beat − 1 + fraction) / beatsPerBar: 2 + 1.5 / 4 = 2.375;
    // a metre of 0 counts as 4 beats (0.5 / 4 = 0.125), and when stopped the position is 0.
    EXPECT_DOUBLE_EQ (playPositionInBars (true, 3, 2, 0.5, 4), 2.375);
    EXPECT_DOUBLE_EQ (playPositionInBars (true, 1, 1, 0.5, 0), 0.125);
    EXPECT_DOUBLE_EQ (playPositionInBars (false, 3, 2, 0.5, 4), 0.0);
}
