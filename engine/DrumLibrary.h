#pragma once
#include "base/JuceIncludes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalune
{
// The read-only drum library: "drum_info2.txt" names every pattern and places it in a style and a
// groove; "drum_file2.txt" holds four columns of 1,000,000 integers (tick, status, note, velocity), 200
// slots per pattern. It is loaded once at start-up and only read afterwards.

struct DrumEvent
{
    int32_t tick = 0;
    int32_t status = 0;
    int32_t note = 0;
    int32_t velocity = 0;

    bool operator== (const DrumEvent&) const = default;
};

struct DrumPattern
{
    juce::String name;
    int32_t dataIndex = 0;
    int32_t division = 96; // ticks per beat; 0 or less plays at 96
};

struct DrumGroove
{
    juce::String name;
    std::vector<DrumPattern> patterns;
};

struct DrumStyle
{
    juce::String name;
    std::vector<DrumGroove> grooves;
};

struct DrumPatternLibrary
{
    static constexpr int columnLength = 1'000'000;
    static constexpr int slotsPerPattern = 200;
    static constexpr int maxInfoIndex = 99'999;          // info lines with a larger (or negative) index are skipped
    static constexpr int64_t maxInfoFileBytes = 16 << 20;

    bool loaded = false;
    std::vector<DrumStyle> styles;
    std::vector<int32_t> ticks, statuses, notes, velocities;

    // The events of one pattern, in slot order. Only channel-message statuses (0x80..0xEF) are kept and
    // the data bytes are clamped to 0..127, so file bytes never reach a plug-in raw. False (events
    // empty, ticksPerBeat 96) when the library is not loaded or an index or the data block is outside.
    bool getPattern (int style, int groove, int pattern, int& ticksPerBeat, std::vector<DrumEvent>& events) const;

    const DrumStyle* findStyle (int s) const noexcept;
    const DrumGroove* findGroove (int s, int g) const noexcept;
};

// "key[index] = value;" with optional quotes around the value. The index is read as an integer (leading
// blanks and a sign allowed, the leading digits count, no digits gives 0, saturated to the int range).
bool parseIndexedAssignment (std::string_view line, std::string_view key, int& index, std::string& value);

// The folders the library is sought from, in order. The application gives the executable's folder, the
// application file's folder and the working folder; outside the application (tests, tools) the list is
// empty unless someone sets it.
std::function<std::vector<juce::File>()>& drumLibraryStartFolders();

// "Rizuvod Evadare" holding both files, in `start` or one of its 6 nearest ancestors; else empty.
juce::File findDrumLibraryFrom (const juce::File& start);
// The first library found from the start folders; else empty.
juce::File findDrumLibraryFolder();

// Empties the library, then reads the folder. On failure the library stays empty and `error` (when given)
// says why; a bad line is named by file and line.
bool loadDrumLibrary (DrumPatternLibrary& library, const juce::File& folder, juce::String* error);

namespace drumtext
{
inline const char* const notLoaded = "Drum library not loaded";
inline const char* const folderMissing = "Drum library folder missing";
inline const char* const filesMissing = "Drum library files missing";
inline const char* const metadataEmpty = "Drum library metadata is empty";
inline const char* const metadataTooLarge = "Drum library metadata is too large";
inline const char* const metadataNotText = "Drum library metadata is not UTF-8 text";
inline const char* const cannotOpenData = "Unable to open drum pattern data";
inline const char* const dataIncomplete = "Drum pattern data is incomplete";
inline const char* const dataInvalid = "Drum pattern data is invalid";
inline const char* const noPatterns = "Drum library contains no patterns";
inline const char* const failed = "Failed to load drum library";
inline const char* const loadedText = "Drum library loaded";
} // namespace drumtext
} // namespace korvalune
