#pragma once
#include "base/JuceIncludes.h"

#include <cstdint>
#include <functional>
#include <vector>

// One part of a preset song's form.
struct CyclicPresetPart
{
    juce::String part;                 // the part's name; never empty in a read preset
    int32_t bars = 0;                  // 0 .. 256; 0 = not given
    int32_t repeats = 1;               // 1 .. 32
    juce::String hook;                 // a note on the part
    std::vector<juce::String> barChords; // one text per bar of the part

    bool operator== (const CyclicPresetPart&) const = default;
};

// One preset song of the cyclic mode.
struct CyclicPreset
{
    juce::String id;
    juce::String name;
    juce::String artist;
    juce::String key;
    int32_t bpm = 120;         // 30 .. 300
    int32_t beatsPerBar = 4;   // 1 .. 16
    int32_t bars = 16;         // 1 .. 512
    int32_t sectionBars = 4;   // 1 .. bars when read from a file
    int32_t totalBars = 0;     // 0 .. 4096; 0 = not given
    std::vector<juce::String> chords;
    std::vector<CyclicPresetPart> structure;
    std::vector<juce::String> hooks;

    bool operator== (const CyclicPreset&) const = default;
};

// A preset as the user interface sees it, with its song laid out into bars.
struct CyclicPresetInfo
{
    juce::String id, name, artist, key;
    int32_t bpm = 120;
    int32_t beatsPerBar = 4;
    int32_t bars = 16;
    int32_t sectionBars = 4;
    int32_t partCount = 0;
    int32_t totalBars = 0;
    int32_t layoutBars = 0;
    std::vector<juce::String> slotChords; // layoutBars x slots, row by row
    std::vector<juce::String> barLabels;  // layoutBars entries

    int slotsPerBar() const noexcept
    {
        return layoutBars > 0 ? (int) slotChords.size() / layoutBars : 0;
    }
};

// The song grid of one preset.
struct PresetSongLayout
{
    int32_t layoutBars = 1;
    int32_t slots = 1;
    std::vector<juce::String> slotChords; // layoutBars x slots
    std::vector<juce::String> barLabels;  // layoutBars
};

// Largest preset file that is read; the shipped one is a few hundred kilobytes.
constexpr int64_t maxCyclicPresetFileBytes = 16 * 1024 * 1024;
// Deepest nesting of arrays and objects accepted (the format itself needs four levels).
constexpr int maxCyclicPresetNesting = 32;

// What a preset text yielded.
struct CyclicPresetParseResult
{
    std::vector<CyclicPreset> presets; // kept presets, in file order
    int skippedEntries = 0;            // array elements that were not objects or had no id or name
    juce::String error;                // why nothing could be read (not JSON, no "presets" array), else empty

    bool ok() const noexcept { return ! presets.empty(); }
};

// Parses a preset file's text (UTF-8 JSON; a leading byte-order mark and white space are ignored).
// Values are clamped into their ranges; non-finite numbers leave the default.
CyclicPresetParseResult parseCyclicPresets (const juce::String& text);
// The same from raw bytes (file contents or a built-in resource), decoded as UTF-8; bytes that are
// not well-formed UTF-8 are refused.
CyclicPresetParseResult parseCyclicPresets (const void* data, size_t size);

// A bar line: "| C | G Am | F _ |" gives the bar texts "C", "G Am", "F _".
std::vector<juce::String> parseBarLine (const juce::String& text);

// Blank- or tab-separated, non-empty tokens.
std::vector<juce::String> splitWhitespace (const juce::String& text);

// Lays a preset's song out into bars with labels and chord slots.
PresetSongLayout buildPresetSongLayout (const CyclicPreset& preset);

// Writes the chords of bar `bar` into its slots of `layout.slotChords` (layout.slots per bar).
void spreadChordsInBar (PresetSongLayout& layout, int bar, const juce::String& text);

CyclicPresetInfo makeCyclicPresetInfo (const CyclicPreset& preset);

// The preset the engine holds before any file is read.
const CyclicPreset& getBuiltInCyclicPreset();

// Bars of one cycle for a preset: totalBars when given, else bars, clamped to 1 .. 512.
int32_t cyclicPresetCycleBars (const CyclicPreset& preset) noexcept;

namespace korvalune
{
// Where the preset file is sought; tests replace these.
struct CyclicPresetFolders
{
    static std::function<juce::File()>& workingFolder();    // defaults to the current working folder
    static std::function<juce::File()>& executableFolder(); // defaults to the running executable's folder
};

// "Resources"/"cyclic_presets_barlines.json" below the working folder, then below the executable's folder
// and up to 7 of its ancestors; the walk stops at the first folder that does not exist.
juce::Array<juce::File> cyclicPresetFileCandidates (const juce::File& workingFolder, const juce::File& executableFolder);

// The outcome of the start-up search.
struct CyclicPresetSearchResult
{
    bool loaded = false;             // a file or the built-in resource yielded presets
    std::vector<CyclicPreset> presets;
    juce::String source;             // the file's path, or "built-in"
    juce::StringArray rejected;      // one line per candidate that existed but yielded nothing
    int skippedEntries = 0;          // entries dropped from the source that was used
};

// Reads the first candidate that yields presets, else the built-in resource.
CyclicPresetSearchResult searchCyclicPresets (const juce::Array<juce::File>& candidates);
} // namespace korvalune
