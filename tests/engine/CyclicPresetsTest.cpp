/*
 * Tests preset parsing and song layout. parseCyclicPresets reads JSON text or raw bytes into
 * CyclicPreset entries, clamping numbers and skipping entries without a usable id or name.
 * buildPresetSongLayout turns a preset's parts, or else its chord list, into one label per bar and
 * a flat grid of chord slots. Two helpers build string vectors for comparison and slice one bar
 * out of that grid. The tests move from whole-text failures (bad JSON, deep nesting, malformed
 * UTF-8) through field clamping, bar-line splitting and part lengths to layouts. They finish by
 * checking the embedded preset resource.
 */
#include "engine/CyclicPresets.h"
#include "engine/EmbeddedResources.h"
#include <gtest/gtest.h>
#include <set>

namespace
{
// Builds juce::String vectors from literals so whole lists can be compared with EXPECT_EQ.
std::vector<juce::String> strings (std::initializer_list<const char*> list)
{
    std::vector<juce::String> out;
    for (auto* s : list)
        out.emplace_back (s);
    return out;
}

CyclicPresetParseResult parse (const juce::String& json) { return parseCyclicPresets (json); }

// Slot texts of one bar of a layout.
std::vector<juce::String> barSlots (const PresetSongLayout& layout, int bar)
{
    // The grid is bar-major with layout.slots entries per bar, so with 2 slots, bar 3 starts at
    // index 6.
    auto first = layout.slotChords.begin() + (ptrdiff_t) bar * layout.slots;
    return { first, first + layout.slots };
}
} // namespace

TEST (CyclicPresetParsing, ByteOrderMarkNonObjectsAndMissingIdsAreHandled)
{
    // Eight entries: four are not objects, one has an empty id and one a name of only spaces. That
    // leaves "a" and "c".
    const char* body = R"(  {"version": 1, "presets": [
        3, "text", null, [1, 2],
        {"id": "  a  ", "name": " First ", "artist": " Someone ", "key": " Am "},
        {"id": "", "name": "No id"},
        {"id": "b", "name": "   "},
        {"id": "c", "name": "Third"}
    ]})";
    // UTF-8 byte-order mark in front, as an editor may save it.
    juce::MemoryBlock bytes;
    bytes.append ("\xEF\xBB\xBF", 3);
    bytes.append (body, strlen (body));
    const auto result = parseCyclicPresets (bytes.getData(), bytes.getSize());

    ASSERT_EQ (result.presets.size(), 2u) << result.error;
    // Six skipped entries: the four non-objects, the empty id and the blank name.
    EXPECT_EQ (result.skippedEntries, 6);
    // Ids and text fields come back trimmed.
    EXPECT_EQ (result.presets[0].id, "a");
    EXPECT_EQ (result.presets[0].name, "First");
    EXPECT_EQ (result.presets[0].artist, "Someone");
    EXPECT_EQ (result.presets[0].key, "Am");
    EXPECT_EQ (result.presets[1].id, "c");
    // Defaults of a preset that gives nothing else.
    EXPECT_EQ (result.presets[1].bpm, 120);
    EXPECT_EQ (result.presets[1].beatsPerBar, 4);
    EXPECT_EQ (result.presets[1].bars, 16);
    EXPECT_EQ (result.presets[1].sectionBars, 4);
    // Zero means no total length was given or computed.
    EXPECT_EQ (result.presets[1].totalBars, 0);
}

TEST (CyclicPresetParsing, UnusableTextsYieldNothing)
{
    // Each text is not JSON, has no presets array, has an empty one, or holds only entries lacking
    // a name or an id.
    const char* cases[] = {
        "", "not json", "[]", R"({"presets": {}})", R"({"other": []})", R"({"presets": []})",
        R"({"presets": [{"id": "x"}, {"name": "y"}]})",
    };
    for (auto* text : cases)
    {
        SCOPED_TRACE (text);
        const auto result = parse (text);
        EXPECT_FALSE (result.ok());
        EXPECT_TRUE (result.error.isNotEmpty());
    }
    // A null pointer with zero size fails rather than parsing as empty text.
    EXPECT_FALSE (parseCyclicPresets (nullptr, 0).ok());

    // Deep nesting is refused before parsing (the parser would recurse once per level); brackets inside
    // texts do not count.
    EXPECT_FALSE (parse (juce::String::repeatedString ("[", 200000)).ok());
    // The brackets sit inside strings, one after an escaped quote, so the nesting count must
    // follow string and escape rules for this to pass.
    const auto bracketsInText = parse (R"({"presets": [{"id": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "name": "x\"{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{"}]})");
    EXPECT_TRUE (bracketsInText.ok()) << bracketsInText.error;

    // Texts in single quotes are not JSON.
    EXPECT_FALSE (parse (R"({"presets": ['"', )" + juce::String::repeatedString ("[", 200000)).ok());
    EXPECT_FALSE (parse (R"({"presets": [{"id": 'a"[[[[[', "name": "x"}]})").ok());
}

TEST (CyclicPresetParsing, MalformedUtf8IsRefusedWithoutOverrunningACopy)
{
    // A cut sequence, overlong forms (decoding to fewer bytes than they take), a stray continuation
    // byte, a lead byte beyond U+10FFFF, and a lead byte cut off by the end of the data.
    auto repeated = [] (const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    // A valid two-byte sequence in the name parses and matches the same bytes read by juce.
    const std::string good = R"({"presets": [{"id": "a", "name": "Caf)" "\xc3\xa9" R"("}]})";
    const std::string bad[] = {
        R"({"presets": [{"id": "a", "name": "K)" "\xc0" R"(v", "artist": "a tail that a short copy would not hold"}]})",
        R"({"presets": [{"id": "a", "name": ")" + std::string (64, '\xc1') + R"("}]})",
        R"({"presets": [{"id": "a", "name": ")" + repeated ("\xc1\x81\xe0\x81\x81\xf0\x80\x81\x81", 8) + R"("}]})",
        R"({"presets": [{"id": "a", "name": "x)" "\x80" R"("}]})",
        R"({"presets": [{"id": "a", "name": "x)" "\xf5\x80\x80\x80" R"("}]})",
        R"({"presets": [{"id": "a", "name": "x"}]})" "\xf0",
    };
    const auto fromGood = parseCyclicPresets (good.data(), good.size());
    ASSERT_TRUE (fromGood.ok()) << fromGood.error;
    EXPECT_EQ (fromGood.presets[0].name, juce::String::fromUTF8 ("Caf\xc3\xa9"));
    // Each bad input is refused with exactly this message, before any JSON parsing.
    for (const auto& bytes : bad)
    {
        SCOPED_TRACE (bytes);
        const auto result = parseCyclicPresets (bytes.data(), bytes.size());
        EXPECT_FALSE (result.ok());
        EXPECT_EQ (result.error, "not UTF-8 text");
        // Text that already holds such bytes is read without writing past a copy.
        (void) parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
    }
}

// The ranges shown: bpm 30 to 300, beatsPerBar 1 to 16, bars 1 to 512, sectionBars 1 to bars and
// totalBars 0 to 4096. Text reads its leading number, so "140 fast" gives 140 and "3/4" gives 3.
// Fractions drop, so 8.9 gives 8. A null leaves the default and true reads as 1.
TEST (CyclicPresetParsing, NumbersAreClampedAndConverted)
{
    struct Case { const char* fields; int bpm, beatsPerBar, bars, sectionBars, totalBars; };
    const Case cases[] = {
        { R"("bpm": 500, "beatsPerBar": 0, "bars": 0)", 300, 1, 1, 4, 0 },   // an absent section length keeps its default
        { R"("bpm": 10, "beatsPerBar": 20, "bars": 1000)", 30, 16, 512, 4, 0 },
        { R"("bpm": 1e999, "beatsPerBar": -1e999)", 120, 4, 16, 4, 0 },      // non-finite numbers leave defaults
        { R"("bpm": "140 fast", "beatsPerBar": "3/4", "bars": 8.9)", 140, 3, 8, 4, 0 },
        { R"("bpm": "fast")", 30, 4, 16, 4, 0 },                            // a text without digits reads 0
        { R"("sectionBars": 20, "bars": 8)", 120, 4, 8, 8, 0 },              // limited by bars whatever the order
        { R"("sectionBars": 0)", 120, 4, 16, 1, 0 },
        { R"("sectionBars": -3, "bars": 2)", 120, 4, 2, 1, 0 },
        { R"("totalBars": 99999)", 120, 4, 16, 4, 4096 },
        { R"("totalBars": -5)", 120, 4, 16, 4, 0 },
        { R"("bpm": null, "bars": true)", 120, 4, 1, 4, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fields);
        // Each case's fields are spliced into an entry that already has an id and name.
        const auto result = parse (juce::String (R"({"presets": [{"id": "p", "name": "P", )") + c.fields + "}]}");
        ASSERT_EQ (result.presets.size(), 1u) << result.error;
        const auto& p = result.presets[0];
        EXPECT_EQ (p.bpm, c.bpm);
        EXPECT_EQ (p.beatsPerBar, c.beatsPerBar);
        EXPECT_EQ (p.bars, c.bars);
        EXPECT_EQ (p.sectionBars, c.sectionBars);
        EXPECT_EQ (p.totalBars, c.totalBars);
    }
}

TEST (CyclicPresetParsing, ChordsHooksAndParts)
{
    const auto result = parse (R"({"presets": [{"id": "p", "name": "P",
        "chords": [" C ", "", "G", 7],
        "hooks": [" loud ", "", "  ", "end soft"],
        "structure": [
            {"part": " Intro ", "line": "| C | G Am | F _ |"},
            {"part": "Verse", "bars": 2, "line": "|C|D|E|F|G|A|", "hook": " up ", "repeats": 99},
            {"part": "Six", "line": "A | B | C | D | E | F"},
            {"part": "Listed", "chords": [" Dm ", "", "G7"], "repeats": 0},
            {"part": "Both", "line": " | | ", "chords": ["E"]},
            {"part": "  ", "line": "| C |"},
            "not a part",
            {"part": "Huge", "bars": 1000}
        ]}]})");
    ASSERT_EQ (result.presets.size(), 1u) << result.error;
    const auto& p = result.presets[0];
    // Top-level chords keep their spaces and empty entries, and a number becomes its text.
    EXPECT_EQ (p.chords, strings ({ " C ", "", "G", "7" }));
    // Hooks are trimmed, and empty or blank ones are dropped.
    EXPECT_EQ (p.hooks, strings ({ "loud", "end soft" }));
    // Of eight parts, the one with a blank name and the non-object are dropped.
    ASSERT_EQ (p.structure.size(), 6u);

    EXPECT_EQ (p.structure[0].part, "Intro");
    // Without a bars field, the length is the number of non-empty cells in the line.
    EXPECT_EQ (p.structure[0].bars, 3);
    EXPECT_EQ (p.structure[0].barChords, strings ({ "C", "G Am", "F _" }));

    EXPECT_EQ (p.structure[1].bars, 2); // a given length stays
    // Repeats of 99 are clamped to 32, and a given length of 2 stays even though the line has six
    // bars.
    EXPECT_EQ (p.structure[1].repeats, 32);
    EXPECT_EQ (p.structure[1].hook, "up");
    EXPECT_EQ (p.structure[1].barChords.size(), 6u);

    // A line without outer pipes still splits into six bars.
    EXPECT_EQ (p.structure[2].bars, 6);
    EXPECT_EQ (p.structure[2].barChords, strings ({ "A", "B", "C", "D", "E", "F" }));

    EXPECT_EQ (p.structure[3].barChords, strings ({ "Dm", "G7" }));
    // Listed chords are trimmed and empty ones dropped, the length stays 0 without a bars field,
    // and repeats of 0 become 1.
    EXPECT_EQ (p.structure[3].bars, 0);
    EXPECT_EQ (p.structure[3].repeats, 1);

    // A line without bars falls back to the chord list.
    EXPECT_EQ (p.structure[4].barChords, strings ({ "E" }));
    EXPECT_EQ (p.structure[5].part, "Huge");
    // A length of 1000 is clamped to 256.
    EXPECT_EQ (p.structure[5].bars, 256);

    // Computed length: 3 + 2 x 32 + 6 + 256 (parts without a length do not count).
    EXPECT_EQ (p.totalBars, 3 + 64 + 6 + 256);
}

// Two parts of 256 bars repeated 32 times compute to 16384, which is clamped to 4096. The cycle
// built from that is then limited to 512.
TEST (CyclicPresetParsing, ComputedLengthIsClampedLikeAStoredOne)
{
    const auto result = parse (R"({"presets": [{"id": "p", "name": "P", "structure": [
        {"part": "A", "bars": 256, "repeats": 32}, {"part": "B", "bars": 256, "repeats": 32}]}]})");
    ASSERT_EQ (result.presets.size(), 1u);
    EXPECT_EQ (result.presets[0].totalBars, 4096);
    EXPECT_EQ (cyclicPresetCycleBars (result.presets[0]), 512);
}

TEST (CyclicPresetParsing, BarLines)
{
    struct Case { const char* line; std::vector<juce::String> bars; };
    // Pipes split cells, cells are trimmed, and empty cells, including those from doubled or outer
    // pipes, are dropped.
    const Case cases[] = {
        { "| C | G Am | F _ |", strings ({ "C", "G Am", "F _" }) },
        { "C|G", strings ({ "C", "G" }) },
        { "  ||C||  ", strings ({ "C" }) },
        { "|", {} },
        { "", {} },
        { "| | |", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        EXPECT_EQ (parseBarLine (c.line), c.bars);
    }
    // Splits on runs of spaces and tabs, keeping "_" as a token.
    EXPECT_EQ (splitWhitespace ("  C\t_  G7 \t"), strings ({ "C", "_", "G7" }));
}

TEST (CyclicSongLayout, RepeatsLabelsAndHooks)
{
    const auto result = parse (R"({"presets": [{"id": "p", "name": "P", "hooks": ["first", "second"],
        "structure": [
            {"part": "Verse", "bars": 8, "repeats": 2, "line": "| C | G |"},
            {"part": "Chorus", "bars": 4, "hook": "all in", "line": "| F | C | G | C |"}
        ]}]})");
    ASSERT_TRUE (result.ok());
    const auto& p = result.presets[0];
    // 8 bars times 2 repeats plus 4 gives 20.
    EXPECT_EQ (p.totalBars, 20);

    const auto layout = buildPresetSongLayout (p);
    ASSERT_EQ (layout.layoutBars, 20);
    ASSERT_EQ (layout.barLabels.size(), 20u);
    // A pass's first bar gets the part name with its pass number when it repeats. The preset hooks
    // join only the song's first label, and a part hook is shown in braces.
    EXPECT_EQ (layout.barLabels[0], "Verse x1 | first | second");
    EXPECT_EQ (layout.barLabels[8], "Verse x2");
    EXPECT_EQ (layout.barLabels[16], "Chorus {all in}");
    // Only the first bar of each pass is labelled.
    for (int i : { 1, 7, 9, 15, 17, 19 })
        EXPECT_TRUE (layout.barLabels[(size_t) i].isEmpty()) << i;

    // One chord per bar text gives one slot per bar.
    EXPECT_EQ (layout.slots, 1);
    // The verse's two bar texts repeat through its eight bars.
    EXPECT_EQ (layout.slotChords[0], "C");
    EXPECT_EQ (layout.slotChords[7], "G");
    // Bar 10 is the third bar of the verse's second pass, so it takes the first text again.
    EXPECT_EQ (layout.slotChords[10], "C");
    EXPECT_EQ (layout.slotChords[16], "F");
    EXPECT_EQ (layout.slotChords[19], "C");
}

// Thirty-two chords over 16 bars give two slots per bar. The blank entry at index 5 is bar 2's
// second slot.
TEST (CyclicSongLayout, ChordListWithTwoEntriesPerBar)
{
    CyclicPreset p;
    p.bars = 16;
    for (int i = 0; i < 32; ++i)
        p.chords.push_back (i == 5 ? juce::String (" ") : "c" + juce::String (i));
    const auto layout = buildPresetSongLayout (p);
    ASSERT_EQ (layout.layoutBars, 16);
    ASSERT_EQ (layout.slots, 2);
    for (int i = 0; i < 16; ++i)
    {
        const auto slots = barSlots (layout, i);
        EXPECT_EQ (slots[0], "c" + juce::String (2 * i)) << i;
        // An empty entry is a held slot, shown empty.
        EXPECT_EQ (slots[1], i == 2 ? juce::String() : "c" + juce::String (2 * i + 1)) << i;
    }
}

TEST (CyclicSongLayout, SlotsOfOneBar)
{
    struct Case { const char* bar; int beatsPerBar; std::vector<juce::String> slots; };
    // The slot count follows the bar's tokens, capped at beatsPerBar, with "_" as an empty held
    // slot. Tokens beyond the cap overwrite the last slot.
    const Case cases[] = {
        { "C _ G _", 4, strings ({ "C", "", "G", "" }) },
        { "C D E F G", 4, strings ({ "C", "D", "E", "G" }) },   // the fifth overwrites the last slot
        { "C G", 4, strings ({ "C", "G" }) },
        { "C G", 1, strings ({ "G" }) },                        // one slot: the second chord overwrites it
        { "Am", 3, strings ({ "Am" }) },
        { "C _ _ G _ _", 3, strings ({ "C", "", "", "G", "", "" }) },
        { "F _", 4, strings ({ "F", "" }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bar);
        CyclicPreset p;
        p.beatsPerBar = c.beatsPerBar;
        p.bars = 1;
        p.structure.push_back ({ "A", 1, 1, {}, { c.bar } });
        const auto layout = buildPresetSongLayout (p);
        ASSERT_EQ (layout.layoutBars, 1);
        EXPECT_EQ (barSlots (layout, 0), c.slots);
    }
}

// A total of 6 bars cuts part B after two bars, and the third part starts past the end. The preset
// chords are not used because the parts fill every bar.
TEST (CyclicSongLayout, PartsRunningPastTheEndAreCut)
{
    CyclicPreset p;
    p.bars = 4;
    p.totalBars = 6;
    p.chords = strings ({ "X", "Y" });
    p.structure.push_back ({ "A", 4, 1, {}, { "C" } });
    p.structure.push_back ({ "B", 4, 1, {}, { "D" } });
    p.structure.push_back ({ "Never", 2, 1, {}, { "E" } });
    const auto layout = buildPresetSongLayout (p);
    ASSERT_EQ (layout.layoutBars, 6);
    EXPECT_EQ (layout.barLabels[0], "A");
    EXPECT_EQ (layout.barLabels[4], "B");
    std::vector<juce::String> chords (layout.slotChords.begin(), layout.slotChords.end());
    EXPECT_EQ (chords, strings ({ "C", "C", "C", "C", "D", "D" }));
    for (const auto& label : layout.barLabels)
        EXPECT_FALSE (label.contains ("Never"));
}

// The part's two bars and the three bars past it all take the preset chords by bar index,
// alternating C and G.
TEST (CyclicSongLayout, UnfilledBarsTakeThePresetChords)
{
    CyclicPreset p;
    p.bars = 5;
    p.chords = strings ({ "C", "G" });
    p.structure.push_back ({ "Intro", 2, 1, {}, {} }); // no bar chords: the preset's chords by bar
    const auto layout = buildPresetSongLayout (p);
    std::vector<juce::String> chords (layout.slotChords.begin(), layout.slotChords.end());
    EXPECT_EQ (chords, strings ({ "C", "G", "C", "G", "C" }));

    // Zero bars still yields a one-bar layout with one slot.
    CyclicPreset empty;
    empty.bars = 0;
    const auto one = buildPresetSongLayout (empty);
    EXPECT_EQ (one.layoutBars, 1);
    EXPECT_EQ (one.slots, 1);
}

TEST (CyclicPresetResource, ShippedPresetsParse)
{
    int size = 0;
    const char* data = lookupEmbeddedResource ("cyclic_presets_barlines_json", size);
    ASSERT_NE (data, nullptr);
    const auto result = parseCyclicPresets (data, (size_t) size);
    ASSERT_TRUE (result.ok()) << result.error;
    // At least five presets, with no entry skipped.
    EXPECT_GE (result.presets.size(), 5u);
    EXPECT_EQ (result.skippedEntries, 0);

    bool waltz = false, fourFour = false, holds = false, repeats = false, chordPart = false, stated = false;
    std::set<juce::String> ids;
    for (const auto& p : result.presets)
    {
        SCOPED_TRACE (p.id);
        EXPECT_TRUE (ids.insert (p.id).second) << "ids are unique";
        waltz |= p.beatsPerBar == 3;
        fourFour |= p.beatsPerBar == 4;
        for (const auto& part : p.structure)
        {
            repeats |= part.repeats > 1;
            for (const auto& bar : part.barChords)
                holds |= bar.contains ("_");
        }
        const auto info = makeCyclicPresetInfo (p);
        // The layout spans totalBars when set, else bars.
        EXPECT_EQ (info.layoutBars, p.totalBars > 0 ? p.totalBars : p.bars);
        EXPECT_EQ ((int) info.barLabels.size(), info.layoutBars);
        EXPECT_GE (info.slotsPerBar(), 1);
        EXPECT_TRUE (info.slotChords[0].isNotEmpty()) << "the first bar has a chord";
    }
    // The file also covers parts given as chord lists and a stated total length.
    const auto root = juce::JSON::parse (juce::String::fromUTF8 (data, size));
    for (const auto& preset : *root["presets"].getArray())
    {
        stated |= preset.hasProperty ("totalBars");
        if (const auto* parts = preset["structure"].getArray())
            for (const auto& part : *parts)
                chordPart |= part.hasProperty ("chords") && ! part.hasProperty ("line");
    }
    // Only the file as a whole needs to cover each feature, not every preset.
    EXPECT_TRUE (waltz && fourFour && holds && repeats && chordPart && stated);
}
