// The drum library files: the info-line parser, the folder search, every load status, the damaged
// files the loader must survive and the rules that build the style and groove tree.
#include "support/DrumFixtures.h"
#include "engine/DrumLibrary.h"
#include <gtest/gtest.h>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
// Builds one entry with a note-on and a note-off, statuses 0x99 and 0x89, at ticks 0 and 48 on
// note 30 + index % 90, so index 1 gives note 31. With writeDivision false the entry has no
// division line, which the tree shows as division 0.
drumlib::Entry entry (int index, std::string style, std::string groove, std::string pattern, int division = 96,
                      bool writeDivision = true)
{
    drumlib::Entry e;
    e.index = index;
    e.style = std::move (style);
    e.groove = std::move (groove);
    e.pattern = std::move (pattern);
    e.division = division;
    e.writeDivision = writeDivision;
    e.events = { { 0, 0x99, 30 + index % 90, 100 }, { 48, 0x89, 30 + index % 90, 0 } };
    return e;
}

// Every tree rule in one library.
drumlib::Description rulesLibrary()
{
    // Entry 4 repeats a name, 5 has no pattern name, 6 has no style name, 3 has no division line,
    // 7 has division 0, and 5000 lies past the pattern data.
    drumlib::Description d;
    d.entries = { entry (0, "Alpha", "One", "A"),      entry (1, "Alpha", "One", "B", 480),
                  entry (2, "Beta", "One", "A"),       entry (3, "Alpha", "Two", "A", 0, false),
                  entry (4, "Alpha", "One", "A"),      entry (5, "Alpha", "One", ""),
                  entry (6, "", "One", "Nameless"),    entry (7, "Alpha", "Two", "Zero", 0),
                  entry (5000, "Beta", "Far", "X") };
    // Extra lines with out-of-range indices, an ignored key, a comment and odd spacing. None of
    // them adds a pattern, and style_name[9] gives only a style name, so "Gamma" never appears in
    // the tree.
    d.extraInfoLines = { "style_name[-1]=\"Negative\"", "groove_name[100000]=\"Huge\"",
                         "pattern_name[99999999999]=\"Saturated\"", "tempo[3]=120", "# a comment",
                         "   style_name [9] = \"Gamma\" ;" };
    return d;
}

// Two patterns in one style and groove: the small library that the status and damage tests load.
drumlib::Description oneStyle()
{
    drumlib::Description d;
    d.entries = { entry (0, "Alpha", "One", "A"), entry (1, "Alpha", "One", "B") };
    return d;
}

// Flattens the tree as style/groove/pattern#dataIndex@division in tree order, so comparing two
// results checks names, order, data indices and divisions at once.
std::vector<std::string> treeOf (const DrumPatternLibrary& lib)
{
    std::vector<std::string> lines;
    for (const auto& s : lib.styles)
        for (const auto& g : s.grooves)
            for (const auto& p : g.patterns)
                lines.push_back ((s.name + "/" + g.name + "/" + p.name + "#" + juce::String (p.dataIndex) + "@"
                                  + juce::String (p.division)).toStdString());
    return lines;
}

// Returns "ok" on success or the loader's error text. With no out library it loads into a local
// one and discards it.
juce::String loadStatus (const juce::File& folder, DrumPatternLibrary* out = nullptr)
{
    DrumPatternLibrary local;
    auto& lib = out != nullptr ? *out : local;
    juce::String error;
    return loadDrumLibrary (lib, folder, &error) ? juce::String ("ok") : error;
}
} // namespace

// The key must match exactly, case included, and be followed by a bracketed index and '='. The
// index is read as a leading signed integer: an empty index gives 0, trailing characters are
// ignored, and values beyond int32 saturate. The value loses one enclosing pair of quotes, a
// trailing ';' and spaces, and escapes stay as written.
TEST (DrumLibrary, ParseIndexedAssignment)
{
    struct Case { const char* line; const char* key; bool match; int index; const char* value; };
    const Case cases[] = {
        { "style_name[3]=\"Rock\";", "style_name", true, 3, "Rock" },
        { "style_name[3]=Rock", "style_name", true, 3, "Rock" },
        { "style_name[3] = \"Rock\"", "style_name", true, 3, "Rock" },
        { "style_name [ 12 ] = \"Rock Two\" ; ", "style_name", true, 12, "Rock Two" },
        { "style_name[-4]=x", "style_name", true, -4, "x" },
        { "style_name[+7abc]=x", "style_name", true, 7, "x" },
        { "style_name[]=x", "style_name", true, 0, "x" },
        { "style_name[99999999999]=x", "style_name", true, 2147483647, "x" },
        { "style_name[-99999999999]=x", "style_name", true, -2147483647 - 1, "x" },
        { "style_name[1]=\"a \\\"b\\\"\"", "style_name", true, 1, "a \\\"b\\\"" }, // nothing unescaped
        { "style_name[1]=\"", "style_name", true, 1, "\"" },
        { "style_name[1]=;", "style_name", true, 1, "" },
        { "Style_name[1]=x", "style_name", false, 0, "" },
        { "groove_name[1]=x", "style_name", false, 0, "" },
        { "style_name=x[1]", "style_name", false, 0, "" },
        { "style_name]1[=x", "style_name", false, 0, "" },
        { "style_name[1]", "style_name", false, 0, "" },
        { "division[2]=480;", "division", true, 2, "480" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        int index = 0;
        std::string value;
        // ASSERT ends the case on a wrong match result before the index and value are read.
        ASSERT_EQ (parseIndexedAssignment (c.line, c.key, index, value), c.match);
        if (c.match)
        {
            EXPECT_EQ (index, c.index);
            EXPECT_EQ (value, c.value);
        }
    }
}

TEST (DrumLibrary, SearchPassesOverIncompleteFoldersAndStopsAfterSixAncestors)
{
    // The temporary file only supplies a unique path; creating deep makes the whole d0..d7 chain
    // of folders below it.
    juce::TemporaryFile tmp ("drum_search");
    const auto root = tmp.getFile();
    auto deep = root;
    for (int i = 0; i < 8; ++i)
        deep = deep.getChildFile ("d" + juce::String (i));
    ASSERT_TRUE (deep.createDirectory());

    // A folder counts as a library only with both files, so complete false writes just the info
    // file and makes a decoy.
    auto makeLibrary = [] (const juce::File& parent, bool complete) {
        const auto folder = parent.getChildFile ("Rizuvod Evadare");
        folder.createDirectory();
        folder.getChildFile ("drum_info2.txt").replaceWithText ("style_name[0]=x");
        if (complete)
            folder.getChildFile ("drum_file2.txt").replaceWithText ("0");
        return folder;
    };
    // d0/d1 is 7 levels above d0/.../d7; d0/.../d1 6 levels.
    const auto sixUp = deep.getParentDirectory().getParentDirectory().getParentDirectory().getParentDirectory()
                           .getParentDirectory().getParentDirectory();
    const auto sevenUp = sixUp.getParentDirectory();
    // The decoy sits in the start folder itself, so the search must skip a folder with the right
    // name but no data file.
    makeLibrary (deep, false); // decoy without the data file
    makeLibrary (sevenUp, true);
    // So far only the library seven levels up exists, one beyond the start folder and its six
    // ancestors, so the search finds nothing.
    EXPECT_EQ (findDrumLibraryFrom (deep), juce::File()) << "seven levels up is too far";
    // Starting from d0/d1, the same library is one level up and within reach.
    EXPECT_EQ (findDrumLibraryFrom (sevenUp.getChildFile ("d1")), sevenUp.getChildFile ("Rizuvod Evadare"));

    const auto found = makeLibrary (sixUp, true);
    // With a library six levels up as well, the search from deep stops there.
    EXPECT_EQ (findDrumLibraryFrom (deep), found);
    // A start folder that does not exist yields an empty File.
    EXPECT_EQ (findDrumLibraryFrom (root.getChildFile ("missing")), juce::File());

    {
        // findDrumLibraryFolder searches from each configured folder in turn. The first has no
        // library, so the second finds the one above deep.
        ScopedDrumLibraryFolders folders ({ root.getChildFile ("elsewhere"), deep });
        EXPECT_EQ (findDrumLibraryFolder(), found);
    }
    // With no folders configured, nothing is found.
    ScopedDrumLibraryFolders none ({});
    EXPECT_EQ (findDrumLibraryFolder(), juce::File());
    root.deleteRecursively();
}

TEST (DrumLibrary, EachFailureHasItsStatusAndLeavesTheLibraryEmpty)
{
    juce::TemporaryFile tmp ("drum_status");
    const auto root = tmp.getFile();
    // A null info or data argument leaves that file unwritten.
    auto folderWith = [&] (const char* name, const char* info, const char* data) {
        const auto f = root.getChildFile (name).getChildFile ("Rizuvod Evadare");
        f.createDirectory();
        if (info != nullptr)
            f.getChildFile ("drum_info2.txt").replaceWithText (info);
        if (data != nullptr)
            f.getChildFile ("drum_file2.txt").replaceWithText (data);
        return f;
    };
    const auto d = oneStyle();
    drumlib::Description nameless;
    nameless.entries = { entry (0, "", "One", "A") };

    struct Case { juce::File folder; juce::String status; };
    const Case cases[] = {
        { root.getChildFile ("nowhere"), "Drum library folder missing" },
        { folderWith ("noData", "style_name[0]=x", nullptr), "Drum library files missing" },
        { folderWith ("noInfo", nullptr, "0"), "Drum library files missing" },
        { folderWith ("emptyInfo", "tempo[0]=1\n\n", "0"), "Drum library metadata is empty" },
        { folderWith ("shortData", "style_name[0]=x", "1\n2\n3\n"), "Drum pattern data is incomplete" },
        { drumFixture ("short", d, { .countedLineDelta = -1 }), "Drum pattern data is incomplete" },
        { drumFixture ("badLine", d, { .badLineAt = 1'234'566 }), "Drum pattern data is invalid (drum_file2.txt, line 1234567)" },
        { folderWith ("bigNumber", "style_name[0]=x", "12\n2147483648\n"), "Drum pattern data is invalid (drum_file2.txt, line 2)" },
        { folderWith ("blankLine", "style_name[0]=x", "12\n  \n"), "Drum pattern data is invalid (drum_file2.txt, line 2)" },
        { drumFixture ("nameless", nameless), "Drum library contains no patterns" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder.getFullPathName().toStdString());
        DrumPatternLibrary lib;
        EXPECT_EQ (loadStatus (c.folder, &lib), c.status);
        // Whatever the failure, the library stays unloaded and empty and getPattern refuses, so a
        // failed load leaves nothing half filled.
        EXPECT_FALSE (lib.loaded);
        EXPECT_TRUE (lib.styles.empty());
        EXPECT_TRUE (lib.ticks.empty() && lib.velocities.empty());
        int tpb = 0;
        std::vector<DrumEvent> events;
        EXPECT_FALSE (lib.getPattern (0, 0, 0, tpb, events));
    }

    // The info file: too large, or not UTF-8.
    const auto big = folderWith ("bigInfo", nullptr, "0");
    {
        juce::FileOutputStream out (big.getChildFile ("drum_info2.txt"));
        // Seventeen writes of a zeroed 1 MiB block make a 17 MiB info file.
        juce::MemoryBlock block (1 << 20, true);
        for (int i = 0; i < 17; ++i)
            out.write (block.getData(), block.getSize());
    }
    EXPECT_EQ (loadStatus (big), "Drum library metadata is too large");
    const auto latin = folderWith ("latin1", nullptr, "0");
    // The info line holds a byte that is not valid UTF-8, so the load stops at the encoding check.
    latin.getChildFile ("drum_info2.txt").replaceWithData ("style_name[0]=\"Caf\xE9\"\n", 20);
    EXPECT_EQ (loadStatus (latin), "Drum library metadata is not UTF-8 text");

    // Without an error text the load still fails cleanly.
    DrumPatternLibrary lib;
    // A null error pointer is accepted; only the return value reports the failure.
    EXPECT_FALSE (loadDrumLibrary (lib, root.getChildFile ("nowhere"), nullptr));
    root.deleteRecursively();
}

TEST (DrumLibrary, DamagedButReadableFilesGiveTheSameLibrary)
{
    const auto d = oneStyle();
    DrumPatternLibrary plain;
    // The undamaged load is the reference that every damaged copy must equal.
    ASSERT_EQ (loadStatus (drumFixture ("plain", d), &plain), "ok");
    ASSERT_TRUE (plain.loaded);
    // The pattern columns are a million rows long even though the library has only two entries.
    EXPECT_EQ (plain.ticks.size(), 1'000'000u);

    struct Case { const char* name; drumlib::Faults faults; };
    const Case cases[] = {
        { "long", { .countedLineDelta = 1 } },                                  // the extra line is ignored
        { "crlf", { .crlf = true, .byteOrderMark = true } },
        { "emptyLines", { .emptyLineEvery = 3 } },                              // empty lines do not shift columns
        { "crlfEmptyLines", { .crlf = true, .emptyLineEvery = 3 } },            // an empty CR LF line is empty too
        { "badAfterEnd", { .countedLineDelta = 1, .badLineAt = 4'000'000 } },   // reading stops at the 4,000,000th
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumPatternLibrary lib;
        ASSERT_EQ (loadStatus (drumFixture (c.name, d, c.faults), &lib), "ok");
        // Each damaged file must give the same tree and the same four columns as the plain one.
        EXPECT_EQ (treeOf (lib), treeOf (plain));
        EXPECT_TRUE (lib.ticks == plain.ticks && lib.statuses == plain.statuses && lib.notes == plain.notes
                     && lib.velocities == plain.velocities);
    }
}

TEST (DrumLibrary, TreeRules)
{
    DrumPatternLibrary lib;
    ASSERT_EQ (loadStatus (drumFixture ("rules", rulesLibrary()), &lib), "ok");
    // Styles are ordered by their first entry and grooves by their first entry within the style.
    // Patterns follow entry index within their groove, so the duplicate A#4 comes after B#1.
    const std::vector<std::string> expected = {
        "Alpha/One/A#0@96", "Alpha/One/B#1@480", "Alpha/One/A#4@96", // a duplicate name stays a pattern of its own
        "Alpha/Two/A#3@0",                                           // no division line: the grown table's 0
        "Alpha/Two/Zero#7@0",                                        // division 0 plays at 96
        "Beta/One/A#2@96",                                           // the same groove name in another style
        "Beta/Far/X#5000@96",                                        // beyond the data: in the tree, not playable
    };
    EXPECT_EQ (treeOf (lib), expected);

    int tpb = 0;
    std::vector<DrumEvent> events;
    for (int p = 0; p < 2; ++p)
    {
        // Style 0, groove 1 is Alpha/Two. Both its patterns, the one with no division line and the
        // one with division 0, play at 96 ticks per beat.
        ASSERT_TRUE (lib.getPattern (0, 1, p, tpb, events));
        EXPECT_EQ (tpb, 96) << "division 0 plays at 96";
    }
    // Alpha/One pattern 1 is B#1 at 480. Its events come from entry 1, so the note is 30 + 1 = 31.
    ASSERT_TRUE (lib.getPattern (0, 0, 1, tpb, events));
    EXPECT_EQ (tpb, 480);
    EXPECT_EQ (events, (std::vector<DrumEvent> { { 0, 0x99, 31, 100 }, { 48, 0x89, 31, 0 } }));
    // Style 1, groove 1 is Beta/Far, whose data index 5000 lies past the data, so getPattern fails
    // and leaves events empty.
    EXPECT_FALSE (lib.getPattern (1, 1, 0, tpb, events));
    EXPECT_TRUE (events.empty());
    // A negative index or one past the last style, groove or pattern fails. Alpha/One has three
    // patterns, so 3 is past its end.
    const int outside[][3] = { { -1, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 0, 0, 3 }, { 0, -1, 0 } };
    for (const auto& o : outside)
        EXPECT_FALSE (lib.getPattern (o[0], o[1], o[2], tpb, events)) << o[0] << o[1] << o[2];
}

TEST (DrumLibrary, LookUpKeepsChannelMessagesAndClampsDataBytes)
{
    DrumPatternLibrary lib;
    // A library built by hand: one pattern with data index 1 and four 400-row columns of zeros.
    lib.loaded = true;
    lib.styles = { { "S", { { "G", { { "P", 1, 96 } } } } } };
    for (auto* column : { &lib.ticks, &lib.statuses, &lib.notes, &lib.velocities })
        column->assign (400, 0);
    // Rows 200..206 are the ones data index 1 reads, as the result shows. The zero rows around
    // them produce no events.
    const int32_t rows[][4] = { { 0, 0x99, 36, 100 }, { 1, 0x7F, 36, 1 }, { 2, 0xF0, 1, 1 }, { 3, 0xEF, 300, -5 },
                                { 4, -3, 1, 1 }, { 5, 0x80, -1, 128 }, { 6, 0x1000, 1, 1 } };
    for (int i = 0; i < 7; ++i)
    {
        lib.ticks[(size_t) (200 + i)] = rows[i][0];
        lib.statuses[(size_t) (200 + i)] = rows[i][1];
        lib.notes[(size_t) (200 + i)] = rows[i][2];
        lib.velocities[(size_t) (200 + i)] = rows[i][3];
    }
    int tpb = 0;
    std::vector<DrumEvent> events;
    ASSERT_TRUE (lib.getPattern (0, 0, 0, tpb, events));
    // Only statuses 0x80..0xEF survive; 0x7F, 0xF0, -3 and 0x1000 are dropped. Note and velocity
    // are clamped to 0..127, so 300 and 128 become 127 and -5 and -1 become 0, while the tick is
    // kept as stored.
    EXPECT_EQ (events, (std::vector<DrumEvent> { { 0, 0x99, 36, 100 }, { 3, 0xEF, 127, 0 }, { 5, 0x80, 0, 127 } }));
}
