#pragma once
// Writes drum libraries in the two-file form the application reads ("drum_info2.txt" and
// "drum_file2.txt" in a folder "Rizuvod Evadare"): test fixtures from an in-memory description, with
// switches that damage the files in the ways the loader must survive; the project's own library,
// authored as deterministic rules; and the largest library the format allows.
#include <cstdint>
#include <string>
#include <vector>

namespace korvalune::drumlib
{
struct Event
{
    int32_t tick = 0, status = 0, note = 0, velocity = 0;
};

struct Entry
{
    int index = 0; // the pattern's index in the info file and its data block
    std::string style, groove, pattern;
    bool writeDivision = true;
    int division = 96;
    std::vector<Event> events; // at most 200
};

struct Description
{
    std::vector<Entry> entries;
    std::vector<std::string> extraInfoLines; // written after the entries, as they stand
};

struct Faults
{
    int64_t countedLineDelta = 0;  // lines more (or fewer) than 4,000,000 in the data file
    bool crlf = false;             // CR LF line ends in both files
    int emptyLineEvery = 0;        // an empty line (with the file's line end) after every n-th data line (0: none)
    int64_t badLineAt = -1;        // counted data line k (from 0) replaced by badLineText
    std::string badLineText = "x17";
    bool byteOrderMark = false;    // the info file starts with a UTF-8 byte-order mark
};

constexpr int64_t dataLineCount = 4'000'000;
constexpr int slotsPerPattern = 200;
constexpr const char* folderName = "Rizuvod Evadare";

// Writes `parent`/"Rizuvod Evadare"; returns the folder's path, or an empty text on a write failure.
std::string writeLibrary (const std::string& parent, const Description& description, const Faults& faults = {});

// The project's own library: four styles of GM percussion grooves, each groove g's fill at g + 20 (one
// style has fewer than 21 grooves, so it has no fills); 2 or 3 patterns per groove; 8 beats; divisions
// 96, 480 and none.
Description projectLibrary();

// 5,000 patterns with every slot used.
Description largestLibrary();
} // namespace korvalune::drumlib
