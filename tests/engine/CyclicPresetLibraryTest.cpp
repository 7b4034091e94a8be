/*
 * Tests CyclicPresetLibrary, which holds a list of presets and applies the current one's tempo,
 * metre, cycle length, section length and chords to a CyclicEngine. Also tests PeerGainTable.
 * Every library test starts from a fixture that loads the built-in preset into a fresh engine. The
 * checks cover which preset stays current when a new list is installed, when selection reports a
 * change, how the cycle length follows totalBars under a 512-bar limit, how participant offsets
 * wrap into a shorter cycle, and that text yielding no preset leaves library and engine untouched.
 */
#include "engine/CyclicPresetLibrary.h"
#include "engine/PeerGainTable.h"
#include <gtest/gtest.h>

namespace
{
// The name is the id in upper case, so names never equal ids. Chords default to an empty list.
CyclicPreset makePreset (const char* id, int bpm, int beatsPerBar, int bars, int sectionBars, int totalBars,
                         std::vector<juce::String> chords = {})
{
    CyclicPreset p;
    p.id = id;
    p.name = juce::String (id).toUpperCase();
    p.bpm = bpm;
    p.beatsPerBar = beatsPerBar;
    p.bars = bars;
    p.sectionBars = sectionBars;
    p.totalBars = totalBars;
    p.chords = std::move (chords);
    return p;
}

struct LibraryFixture : testing::Test
{
    CyclicEngine engine;
    CyclicPresetLibrary library;

    // Each test therefore begins with exactly one preset, the built-in one, current in the engine.
    void SetUp() override { library.loadBuiltInPreset (engine); }
};
} // namespace

TEST_F (LibraryFixture, BuiltInPresetIsCurrentAtStart)
{
    ASSERT_EQ (library.size(), 1u);
    const auto& builtIn = getBuiltInCyclicPreset();
    EXPECT_EQ (engine.getPresetId(), builtIn.id);
    EXPECT_EQ (engine.getBpm(), 120);
    EXPECT_EQ (engine.getBeatsPerBar(), 4);
    EXPECT_EQ (engine.getCycleBars(), 16);
    EXPECT_EQ (engine.getSectionBars(), 4);
    EXPECT_EQ (engine.getChords().size(), 32u);
    EXPECT_TRUE (builtIn.structure.empty());
}

TEST_F (LibraryFixture, InstallKeepsTheCurrentPresetWhenListedElseTakesTheFirst)
{
    // The built-in preset is not in the new list, so the first entry, "a", becomes current and all
    // its numbers reach the engine.
    ASSERT_TRUE (library.installPresets (engine, { makePreset ("a", 90, 3, 8, 2, 0, { "C" }), makePreset ("b", 100, 4, 16, 4, 24) }));
    EXPECT_EQ (engine.getPresetId(), "a");
    EXPECT_EQ (engine.getBpm(), 90);
    EXPECT_EQ (engine.getBeatsPerBar(), 3);
    EXPECT_EQ (engine.getCycleBars(), 8);
    EXPECT_EQ (engine.getSectionBars(), 2);

    ASSERT_TRUE (library.selectPreset (engine, "b"));
    EXPECT_EQ (engine.getCycleBars(), 24); // the total length wins over the bars

    // A new list that also holds "b" keeps it current.
    ASSERT_TRUE (library.installPresets (engine, { makePreset ("x", 60, 4, 4, 4, 0), makePreset ("b", 100, 4, 16, 4, 24) }));
    EXPECT_EQ (engine.getPresetId(), "b");
    // An empty list is refused and the two-entry list installed just before stays.
    EXPECT_FALSE (library.installPresets (engine, {}));
    EXPECT_EQ (library.size(), 2u);
}

TEST_F (LibraryFixture, SelectingReportsWhetherAnythingChanged)
{
    // "a" and "a2" differ only in id and chords, while "long" asks for 4000 total bars.
    ASSERT_TRUE (library.installPresets (engine, { makePreset ("a", 90, 3, 8, 2, 0), makePreset ("a2", 90, 3, 8, 2, 0, { "D" }),
                                                   makePreset ("long", 120, 4, 16, 4, 4000) }));
    struct Step { const char* id; bool changed; int cycle; };
    const Step steps[] = {
        { "a", false, 8 },      // already current
        { "nope", false, 8 },   // unknown id
        { "a2", true, 8 },      // only id and chords differ
        { "a2", false, 8 },
        { "long", true, 512 },  // cycle clamped to 512
        { "A", false, 512 },    // ids match exactly
    };
    // The steps run in order, and each expectation depends on the preset the previous step left
    // current.
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.id);
        EXPECT_EQ (library.selectPreset (engine, s.id), s.changed);
        EXPECT_EQ (engine.getCycleBars(), s.cycle);
    }
}

TEST_F (LibraryFixture, ACycleChangeBringsOffsetsIntoTheCycle)
{
    // With the built-in 16-bar cycle, the three participants sit 4 bars apart.
    engine.setOrder ({ 11, 22, 33 });
    EXPECT_EQ (engine.getOffsets(), (std::vector<int32_t> { 0, 4, 8 }));
    // A 6-bar cycle wraps the third offset: 8 mod 6 gives 2, while 0 and 4 already fit.
    ASSERT_TRUE (library.installPresets (engine, { makePreset ("short", 120, 4, 6, 4, 0) }));
    EXPECT_EQ (engine.getOffsets(), (std::vector<int32_t> { 0, 4, 2 }));
    EXPECT_EQ (engine.getOffsetForParticipant (33), 2);
}

TEST_F (LibraryFixture, ReadingTextThatKeepsNothingChangesNothing)
{
    const auto before = library.getPresets();
    // An entry with an empty id is dropped and leaves nothing to install, so this returns false,
    // and so does text that is not JSON.
    EXPECT_FALSE (readCyclicPresets (engine, library, "{\"presets\": [{\"id\": \"\", \"name\": \"x\"}]}"));
    EXPECT_FALSE (readCyclicPresets (engine, library, "garbage"));
    EXPECT_EQ (library.getPresets(), before);
    EXPECT_EQ (engine.getPresetId(), getBuiltInCyclicPreset().id);

    // A leading byte-order mark and whitespace are accepted. The single preset becomes current
    // with its 4 bars as the cycle.
    EXPECT_TRUE (readCyclicPresets (engine, library, juce::String::fromUTF8 ("\xEF\xBB\xBF {\"presets\": [{\"id\": \"z\", \"name\": \"Z\", \"bars\": 4}]}")));
    EXPECT_EQ (engine.getPresetId(), "z");
    EXPECT_EQ (engine.getCycleBars(), 4);
}

// Unset peers read 1. Stored values are clamped into 0 to 2, as 5 and -1 show, and a NaN leaves
// the earlier value.
TEST (PeerGainTableTest, DefaultsClampsAndTheBlockCopy)
{
    korvalune::PeerGainTable gains;
    EXPECT_EQ (gains.get (7), 1.0f);
    gains.set (7, 5.0f);
    gains.set (3, 0.5f);
    gains.set (9, -1.0f);
    gains.set (3, std::nanf ("")); // ignored
    EXPECT_EQ (gains.get (7), 2.0f);
    EXPECT_EQ (gains.get (3), 0.5f);
    EXPECT_EQ (gains.get (9), 0.0f);

    // The block copy answers 1 for peer 4, which was never set.
    const auto block = gains.loadForBlock();
    ASSERT_NE (block, nullptr);
    EXPECT_EQ (block->gainFor (7), 2.0f);
    EXPECT_EQ (block->gainFor (3), 0.5f);
    EXPECT_EQ (block->gainFor (9), 0.0f);
    EXPECT_EQ (block->gainFor (4), 1.0f);

    // A block keeps the copy it took while the table changes.
    gains.set (7, 1.5f);
    EXPECT_EQ (block->gainFor (7), 2.0f);
    // A fresh load reflects the change that the earlier copy does not.
    EXPECT_EQ (gains.loadForBlock()->gainFor (7), 1.5f);
}
