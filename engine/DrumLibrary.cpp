/*
 * Loads the drum library from a folder holding a text info file and a large integer data file,
 * then answers pattern look-ups from it. loadDrumLibrary clears the library and parses the info
 * file into per-index name and division tables. It then streams the data file into four columns of
 * exactly columnLength integers and groups every index that has all three names into styles and
 * grooves by name. Any failure clears the library again, so it is either fully loaded or empty.
 * The folder search walks upward from each start folder the provider returns.
 */
#include "engine/DrumLibrary.h"
#include "base/HostServices.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

namespace korvalune
{
namespace
{
const char* const folderName = "Rizuvod Evadare";
const char* const infoFileName = "drum_info2.txt";
const char* const dataFileName = "drum_file2.txt";

bool isBlank (char c) noexcept { return c == ' ' || c == '\t'; }

// Leading blanks, a sign, then the leading digits; no digits gives 0; saturates at the int range.
int saturatingLeadingInt (std::string_view text) noexcept
{
    size_t i = 0;
    while (i < text.size() && isBlank (text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t> (value * 10 + (text[i] - '0'), int64_t (std::numeric_limits<int>::max()) + 1);
    if (negative)
        value = -value;
    return (int) std::clamp<int64_t> (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

std::string_view trimmed (std::string_view s) noexcept
{
    auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (! s.empty() && isSpace (s.front()))
        s.remove_prefix (1);
    while (! s.empty() && isSpace (s.back()))
        s.remove_suffix (1);
    return s;
}

// Per-index tables filled from the info file: an index's entries sit at the same position in every
// table, and maxIndex is the highest index accepted for any key, or -1 when none was.
struct InfoTables
{
    std::vector<std::string> styleNames, grooveNames, patternNames;
    std::vector<int> divisions;
    int maxIndex = -1;

    template <typename T>
    static void put (std::vector<T>& table, int j, T value)
    {
        // Growing to j + 1 leaves default entries in any gap, so unset names are empty and unset
        // divisions are 0, which getPattern plays at 96 ticks per beat.
        if ((int) table.size() <= j)
            table.resize ((size_t) j + 1);
        table[(size_t) j] = std::move (value);
    }
};

// The info file: at most 16 MiB of UTF-8 (a byte-order mark allowed), split into LF, CR LF or CR lines.
bool readInfoFile (const juce::File& file, InfoTables& tables, juce::String& error)
{
    if (file.getSize() > DrumPatternLibrary::maxInfoFileBytes)
    {
        error = drumtext::metadataTooLarge;
        return false;
    }
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        bytes.reset(); // unreadable reads as empty: "metadata is empty"
    // The size is checked again on the bytes actually loaded, because the earlier check used
    // getSize before the read.
    if ((int64_t) bytes.getSize() > DrumPatternLibrary::maxInfoFileBytes)
    {
        error = drumtext::metadataTooLarge;
        return false;
    }
    std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    // A UTF-8 byte-order mark is dropped before validation and parsing, so it never becomes part
    // of the first key.
    if (text.size() >= 3 && (unsigned char) text[0] == 0xEF && (unsigned char) text[1] == 0xBB && (unsigned char) text[2] == 0xBF)
        text.remove_prefix (3);
    if (! text.empty() && ! juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
    {
        error = drumtext::metadataNotText;
        return false;
    }
    // Zero bytes pass the UTF-8 check but are refused here as not text.
    if (text.find ('\0') != std::string_view::npos)
    {
        error = drumtext::metadataNotText;
        return false;
    }

    static const std::string_view keys[] = { "style_name", "groove_name", "pattern_name", "division" };
    size_t pos = 0;
    std::string value;
    while (pos < text.size())
    {
        size_t end = text.find_first_of ("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = trimmed (text.substr (pos, end - pos));
        pos = end;
        if (pos < text.size())
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
        if (line.empty())
            continue;
        // The line is tried against the keys in turn, and the first key that parses claims it; a
        // line that matches no key is ignored.
        for (int k = 0; k < 4; ++k)
        {
            int j = 0;
            if (! parseIndexedAssignment (line, keys[k], j, value))
                continue;
            // Out-of-range indices are skipped: the tables never grow past the data a library can hold.
            if (j >= 0 && j <= DrumPatternLibrary::maxInfoIndex)
            {
                tables.maxIndex = std::max (tables.maxIndex, j);
                switch (k)
                {
                    case 0: InfoTables::put (tables.styleNames, j, value); break;
                    case 1: InfoTables::put (tables.grooveNames, j, value); break;
                    case 2: InfoTables::put (tables.patternNames, j, value); break;
                    // A division keeps only the leading integer of its value, so "120 ticks"
                    // stores 120 and a value with no digits stores 0.
                    default: InfoTables::put (tables.divisions, j, saturatingLeadingInt (value)); break;
                }
            }
            break;
        }
    }
    return true;
}

// The data file, read through a fixed buffer one byte at a time, so memory stays the four columns
// whatever the lines hold. Lines split at LF; empty lines (also a lone CR) are not counted; every counted line must
// begin (after blanks and a sign) with a decimal integer in the int32 range. Reading stops at the
// 4,000,000th counted line.
class DataFileReader
{
public:
    explicit DataFileReader (DrumPatternLibrary& lib) : library (lib) {}

    bool read (const juce::File& file, juce::String& error)
    {
        std::unique_ptr<std::FILE, int (*) (std::FILE*)> handle (std::fopen (file.getFullPathName().toRawUTF8(), "rb"), &std::fclose);
        if (handle == nullptr)
        {
            error = drumtext::cannotOpenData;
            return false;
        }
        // The 1 MiB buffer is refilled until fread returns a short count (end of file or a read
        // error) or the reader has reached its row limit.
        std::vector<char> buffer (1 << 20);
        for (;;)
        {
            const size_t got = std::fread (buffer.data(), 1, buffer.size(), handle.get());
            for (size_t i = 0; i < got && ! done; ++i)
                if (! feed (buffer[i]))
                    return fail (error);
            if (done || got < buffer.size())
                break;
        }
        // A last line without a trailing LF is still parsed and counted.
        if (! done && lineLength > 0 && ! endLine())
            return fail (error);
        return true;
    }

private:
    // Per-line parse state: Blanks before the number, Sign after a + or -, Digits inside the
    // number, and Tail after it, where the rest of the line is ignored.
    enum class Phase { Blanks, Sign, Digits, Tail };

    bool feed (char c) noexcept
    {
        if (c == '\n')
            return endLine();
        // Only a line's first character records whether it is a CR, so endLine can tell a CR-only
        // line from one holding data.
        if (lineLength++ == 0)
            startsWithCr = c == '\r';
        switch (phase)
        {
            case Phase::Blanks:
                if (isBlank (c)) return true;
                if (c == '+' || c == '-') { negative = c == '-'; phase = Phase::Sign; return true; }
                [[fallthrough]];
            case Phase::Sign:
                if (c < '0' || c > '9') { bad = true; phase = Phase::Tail; return true; }
                phase = Phase::Digits;
                [[fallthrough]];
            case Phase::Digits:
                if (c >= '0' && c <= '9')
                {
                    value = value * 10 + (c - '0');
                    // Stopping at INT32_MAX + 1 keeps value from overflowing on long digit runs
                    // and still lets "-2147483648" through; a positive 2147483648 is refused later
                    // by endLine's range check.
                    if (value > int64_t (std::numeric_limits<int32_t>::max()) + 1)
                        bad = true, phase = Phase::Tail;
                    return true;
                }
                phase = Phase::Tail;
                return true;
            case Phase::Tail:
                return true;
        }
        return true;
    }

    bool endLine() noexcept
    {
        ++physicalLine;
        // The CR of a CR LF end is part of the line; a line of only that CR is an empty line.
        const bool wasEmpty = lineLength == 0 || (lineLength == 1 && startsWithCr);
        // A line has a number when it ended inside the digits, or left them for Tail without being
        // marked bad; a line of only blanks or only a sign fails.
        const bool hadDigits = phase == Phase::Digits || (phase == Phase::Tail && ! bad);
        int64_t v = negative ? -value : value;
        const bool inRange = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
        lineLength = 0;
        startsWithCr = false;
        phase = Phase::Blanks;
        negative = false;
        value = 0;
        const bool wasBad = bad;
        bad = false;
        if (wasEmpty)
            return true;
        if (wasBad || ! hadDigits || ! inRange)
        {
            // physicalLine counts empty lines too, so the reported line number matches the file's
            // LF-separated lines.
            badLine = physicalLine;
            return false;
        }
        const int64_t k = counted++;
        const int column = (int) (k / DrumPatternLibrary::columnLength);
        auto& target = column == 0 ? library.ticks : column == 1 ? library.statuses : column == 2 ? library.notes : library.velocities;
        target.push_back ((int32_t) v);
        // After 4,000,000 values the reader sets done and ignores the rest of the file, so no
        // column grows past columnLength.
        if (counted >= 4 * (int64_t) DrumPatternLibrary::columnLength)
            done = true;
        return true;
    }

    bool fail (juce::String& error)
    {
        error = juce::String (drumtext::dataInvalid) + " (" + dataFileName + ", line " + juce::String (badLine) + ")";
        return false;
    }

    DrumPatternLibrary& library;
    Phase phase = Phase::Blanks;
    bool negative = false, bad = false, done = false, startsWithCr = false;
    int64_t value = 0, lineLength = 0, counted = 0, physicalLine = 0, badLine = 0;
};

void clearLibrary (DrumPatternLibrary& library)
{
    library.loaded = false;
    library.styles.clear();
    for (auto* column : { &library.ticks, &library.statuses, &library.notes, &library.velocities })
    {
        column->clear();
        // shrink_to_fit asks each column to give back its storage as well as its contents, so a
        // cleared library does not keep millions of integers reserved.
        column->shrink_to_fit();
    }
}

template <typename T>
T* findByName (std::vector<T>& list, const juce::String& name)
{
    for (auto& entry : list)
        if (entry.name == name)
            return &entry;
    return nullptr;
}
} // namespace

bool parseIndexedAssignment (std::string_view line, std::string_view key, int& index, std::string& value)
{
    // Only the start of the line is compared with the key, and the first '[', ']' and '=' must
    // appear in that order; `style_name[3] = "Rock";` gives index 3 and the value Rock, because
    // the semicolon is removed before the quotes.
    if (line.substr (0, key.size()) != key)
        return false;
    const auto open = line.find ('['), close = line.find (']'), equals = line.find ('=');
    if (open == std::string_view::npos || close == std::string_view::npos || equals == std::string_view::npos
        || ! (open < close && close < equals))
        return false;
    index = saturatingLeadingInt (line.substr (open + 1, close - open - 1));
    auto v = trimmed (line.substr (equals + 1));
    if (! v.empty() && v.back() == ';')
        v = trimmed (v.substr (0, v.size() - 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr (1, v.size() - 2);
    value.assign (v);
    return true;
}

const DrumStyle* DrumPatternLibrary::findStyle (int s) const noexcept
{
    return loaded && s >= 0 && s < (int) styles.size() ? &styles[(size_t) s] : nullptr;
}

const DrumGroove* DrumPatternLibrary::findGroove (int s, int g) const noexcept
{
    const auto* style = findStyle (s);
    return style != nullptr && g >= 0 && g < (int) style->grooves.size() ? &style->grooves[(size_t) g] : nullptr;
}

bool DrumPatternLibrary::getPattern (int style, int groove, int pattern, int& ticksPerBeat, std::vector<DrumEvent>& events) const
{
    events.clear();
    ticksPerBeat = 96;
    const auto* g = findGroove (style, groove);
    if (g == nullptr || pattern < 0 || pattern >= (int) g->patterns.size())
        return false;
    const auto& p = g->patterns[(size_t) pattern];
    ticksPerBeat = p.division >= 1 ? p.division : 96;
    // Each pattern owns slotsPerPattern consecutive slots, so data index 3 reads slots 600 to 799;
    // with 1,000,000-entry columns, only indices 0 to 4,999 fit, and larger ones return false
    // here.
    const int64_t base = (int64_t) p.dataIndex * slotsPerPattern;
    if (base < 0 || base + slotsPerPattern > (int64_t) ticks.size() || base + slotsPerPattern > (int64_t) statuses.size()
        || base + slotsPerPattern > (int64_t) notes.size() || base + slotsPerPattern > (int64_t) velocities.size())
        return false;
    events.reserve (slotsPerPattern);
    for (int64_t slot = base; slot < base + slotsPerPattern; ++slot)
    {
        const int32_t status = statuses[(size_t) slot];
        // Slots whose status is not a channel message are skipped, so a pattern can yield fewer
        // than 200 events.
        if (status < 0x80 || status > 0xEF)
            continue;
        events.push_back ({ ticks[(size_t) slot], status, std::clamp (notes[(size_t) slot], 0, 127),
                            std::clamp (velocities[(size_t) slot], 0, 127) });
    }
    return true;
}

std::function<std::vector<juce::File>()>& drumLibraryStartFolders()
{
    // The provider is a function-local static returned by reference, so callers can replace it;
    // outside the standalone app the default lists no folders.
    static std::function<std::vector<juce::File>()> provider = [] {
        std::vector<juce::File> folders;
        if (! HostServices::isStandaloneApp())
            return folders;
        folders.push_back (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
        const auto app = juce::File::getSpecialLocation (juce::File::currentApplicationFile);
        if (app.exists())
            folders.push_back (app.isDirectory() ? app : app.getParentDirectory());
        folders.push_back (juce::File::getCurrentWorkingDirectory());
        return folders;
    };
    return provider;
}

juce::File findDrumLibraryFrom (const juce::File& start)
{
    auto folder = start;
    // Level 0 is start itself, followed by up to 6 ancestors; the walk stops early at a folder
    // that does not exist or at the root, whose parent is itself.
    for (int level = 0; level < 7; ++level)
    {
        const auto candidate = folder.getChildFile (folderName);
        if (candidate.isDirectory() && candidate.getChildFile (infoFileName).existsAsFile()
            && candidate.getChildFile (dataFileName).existsAsFile())
            return candidate;
        const auto parent = folder.getParentDirectory();
        if (! folder.exists() || parent == folder)
            break;
        folder = parent;
    }
    return {};
}

juce::File findDrumLibraryFolder()
{
    // The provider is copied and checked, so an empty function yields no folder instead of being
    // called.
    const auto provider = drumLibraryStartFolders();
    if (! provider)
        return {};
    for (const auto& start : provider())
        if (auto found = findDrumLibraryFrom (start); found != juce::File())
            return found;
    return {};
}

bool loadDrumLibrary (DrumPatternLibrary& library, const juce::File& folder, juce::String* error)
{
    juce::String message;
    // finish clears the library on failure and writes the message only when the caller passed
    // somewhere to put it; the comma returns below set message first and then call finish.
    const auto finish = [&] (bool ok) {
        if (! ok)
            clearLibrary (library);
        if (! ok && error != nullptr)
            *error = message;
        return ok;
    };
    clearLibrary (library);
    if (! folder.isDirectory())
        return message = drumtext::folderMissing, finish (false);
    const auto infoFile = folder.getChildFile (infoFileName), dataFile = folder.getChildFile (dataFileName);
    if (! infoFile.existsAsFile() || ! dataFile.existsAsFile())
        return message = drumtext::filesMissing, finish (false);

    InfoTables tables;
    if (! readInfoFile (infoFile, tables, message))
        return finish (false);
    if (tables.maxIndex < 0)
        return message = drumtext::metadataEmpty, finish (false);

    // Reserving the full column length up front lets the reader's push_back calls run without
    // reallocating as four million values arrive.
    for (auto* column : { &library.ticks, &library.statuses, &library.notes, &library.velocities })
        column->reserve (DrumPatternLibrary::columnLength);
    DataFileReader reader (library);
    if (! reader.read (dataFile, message))
        return finish (false);
    // The reader never exceeds columnLength per column, so a short column means the file had fewer
    // than 4,000,000 numbered lines.
    for (auto* column : { &library.ticks, &library.statuses, &library.notes, &library.velocities })
        if ((int) column->size() != DrumPatternLibrary::columnLength)
            return message = drumtext::dataIncomplete, finish (false);

    const auto nameAt = [] (const std::vector<std::string>& table, int j) {
        return j < (int) table.size() ? juce::String::fromUTF8 (table[(size_t) j].data(), (int) table[(size_t) j].size()) : juce::String();
    };
    // An index becomes a pattern only when it has a style, groove and pattern name; styles and
    // grooves are created on a name's first sighting and keep that order, and the pattern's data
    // index is j.
    for (int j = 0; j <= tables.maxIndex; ++j)
    {
        const auto patternName = nameAt (tables.patternNames, j), styleName = nameAt (tables.styleNames, j),
                   grooveName = nameAt (tables.grooveNames, j);
        if (patternName.isEmpty() || styleName.isEmpty() || grooveName.isEmpty())
            continue;
        auto* style = findByName (library.styles, styleName);
        if (style == nullptr)
            style = &library.styles.emplace_back (DrumStyle { styleName, {} });
        auto* groove = findByName (style->grooves, grooveName);
        if (groove == nullptr)
            groove = &style->grooves.emplace_back (DrumGroove { grooveName, {} });
        // An index past the end of the divisions table gets 96, while a gap inside the table holds
        // 0, which getPattern also plays at 96.
        const int division = j < (int) tables.divisions.size() ? tables.divisions[(size_t) j] : 96;
        groove->patterns.push_back ({ patternName, j, division });
    }
    // If no index has all three names, no styles are built, and this is reported as a failure
    // rather than as an empty loaded library.
    if (library.styles.empty())
        return message = drumtext::noPatterns, finish (false);
    library.loaded = true;
    return finish (true);
}
} // namespace korvalune
