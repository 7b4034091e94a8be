/*
 * Turns preset JSON into CyclicPreset values, lays a preset out into a grid of bars and chord
 * slots, and finds the preset file at start-up. Bytes pass size and UTF-8 checks before the text
 * parser runs. The text parser reads each entry with readPreset and readPart, clamping every
 * number and dropping entries without an id and a name. buildPresetSongLayout derives bar texts
 * from the structure and chords, picks a slot count, and hands each bar to spreadChordsInBar.
 * searchCyclicPresets tries candidate files in order and falls back to the embedded resource.
 */
#include "engine/CyclicPresets.h"
#include "base/OutsideJson.h"
#include "engine/EmbeddedResources.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace
{
// A JSON value read as an integer: numbers are truncated, texts give their leading digits, other kinds
// give 0. Missing values, nulls and non-finite numbers give nothing, so the default stays.
std::optional<int64_t> readInteger (const juce::var& v)
{
    if (v.isVoid() || v.isUndefined())
        return std::nullopt;
    if (v.isInt() || v.isInt64() || v.isBool())
        return static_cast<int64_t> (static_cast<juce::int64> (v));
    if (v.isDouble())
    {
        const double d = static_cast<double> (v);
        if (! std::isfinite (d))
            return std::nullopt;
        // Clamping before the cast keeps huge doubles such as 1e300 inside int64_t, because
        // converting an out-of-range double to an integer is undefined.
        constexpr double lim = 9.0e18;
        return static_cast<int64_t> (std::clamp (std::trunc (d), -lim, lim));
    }
    if (v.isString())
    {
        // A sign is taken once, and digits are read up to the first non-digit: " -12ab" gives -12
        // and "abc" gives 0. The value saturates at 2^40, so a long digit run cannot overflow.
        auto s = v.toString().trimStart();
        auto p = s.getCharPointer();
        bool negative = false;
        if (*p == '-' || *p == '+')
            negative = (p.getAndAdvance() == '-');
        int64_t value = 0;
        while (*p >= '0' && *p <= '9')
        {
            value = std::min<int64_t> (value * 10 + (int64_t) (p.getAndAdvance() - '0'), (int64_t) 1 << 40);
        }
        return negative ? -value : value;
    }
    // Arrays and objects count as 0, which clampedInteger then raises to the field's lower bound.
    return 0;
}

int32_t clampedInteger (const juce::var& v, int32_t lo, int32_t hi, int32_t fallback)
{
    if (auto n = readInteger (v))
        return (int32_t) std::clamp<int64_t> (*n, lo, hi);
    return fallback;
}

bool isMissing (const juce::var& v) { return v.isVoid() || v.isUndefined(); }

juce::String readText (const juce::var& v)
{
    // Arrays and objects give an empty text rather than their serialised form.
    if (isMissing (v) || v.isArray() || v.isObject())
        return {};
    return v.toString();
}

CyclicPresetPart readPart (const juce::var& obj, bool& keep)
{
    CyclicPresetPart part;
    part.part = readText (obj["part"]).trim();
    // keep tells the caller whether the part has a name; a nameless part is returned unread and
    // dropped.
    keep = part.part.isNotEmpty();
    if (! keep)
        return part;

    part.bars = clampedInteger (obj["bars"], 0, 256, part.bars);
    part.repeats = clampedInteger (obj["repeats"], 1, 32, part.repeats);
    part.hook = readText (obj["hook"]).trim();

    const auto& line = obj["line"];
    if (! isMissing (line))
    {
        auto barTexts = parseBarLine (readText (line));
        if (! barTexts.empty())
        {
            // A line with three bars and no usable bar count sets bars to 3, capped at 256.
            if (part.bars < 1)
                part.bars = (int32_t) std::min<size_t> (barTexts.size(), 256);
            part.barChords = std::move (barTexts);
        }
    }

    // The chords array is only a fallback, used when the line gave no bar texts; blank entries are
    // dropped.
    if (part.barChords.empty())
        if (const auto* chords = obj["chords"].getArray())
            for (const auto& c : *chords)
                if (auto t = readText (c).trim(); t.isNotEmpty())
                    part.barChords.push_back (t);
    return part;
}

bool readPreset (const juce::var& obj, CyclicPreset& preset)
{
    preset.id = readText (obj["id"]).trim();
    preset.name = readText (obj["name"]).trim();
    // The caller counts entries lacking either text as skipped.
    if (preset.id.isEmpty() || preset.name.isEmpty())
        return false;

    preset.artist = readText (obj["artist"]).trim();
    preset.key = readText (obj["key"]).trim();
    preset.bpm = clampedInteger (obj["bpm"], 30, 300, preset.bpm);
    preset.beatsPerBar = clampedInteger (obj["beatsPerBar"], 1, 16, preset.beatsPerBar);
    preset.bars = clampedInteger (obj["bars"], 1, 512, preset.bars);
    // This is read after bars so that bars caps it: bars 8 with sectionBars 12 gives 8, and zero
    // or a negative value gives 1.
    if (auto n = readInteger (obj["sectionBars"]))
        preset.sectionBars = *n > 0 ? (int32_t) std::min<int64_t> (*n, preset.bars) : 1;
    preset.totalBars = clampedInteger (obj["totalBars"], 0, 4096, preset.totalBars);

    // Unlike hooks, empty chord entries are kept, so every array position stays an index that the
    // layout uses.
    if (const auto* chords = obj["chords"].getArray())
        for (const auto& c : *chords)
            preset.chords.push_back (readText (c));

    if (const auto* hooks = obj["hooks"].getArray())
        for (const auto& h : *hooks)
            if (auto t = readText (h).trim(); t.isNotEmpty())
                preset.hooks.push_back (t);

    if (const auto* parts = obj["structure"].getArray())
    {
        for (const auto& p : *parts)
        {
            // Non-object structure entries are ignored silently, unlike non-object presets, which
            // are counted as skipped.
            if (! p.isObject())
                continue;
            bool keep = false;
            auto part = readPart (p, keep);
            if (keep)
                preset.structure.push_back (std::move (part));
        }
    }

    // totalBars is derived only when not given: verse 8 bars x2 plus chorus 4 bars x1 gives 20.
    // Parts without a bar count add nothing.
    if (preset.totalBars == 0)
    {
        int64_t sum = 0;
        for (const auto& part : preset.structure)
            if (part.bars >= 1)
                sum += (int64_t) part.bars * std::max (part.repeats, 1);
        preset.totalBars = (int32_t) std::clamp<int64_t> (sum, 0, 4096);
    }
    return true;
}


juce::String stripLeadingMarkAndSpace (const juce::String& text)
{
    auto p = text.getCharPointer();
    // Any number of leading byte-order marks are skipped before leading white space is trimmed.
    while (*p == 0xfeff)
        ++p;
    // Copied by bytes up to the end: the one-pointer form sizes its copy from the decoded characters.
    return juce::String (p, text.getCharPointer().findTerminatingNull()).trimStart();
}
} // namespace

CyclicPresetParseResult parseCyclicPresets (const juce::String& text)
{
    CyclicPresetParseResult result;
    const auto body = stripLeadingMarkAndSpace (text);
    const auto parsed = korvalune::readOutsideJson (body, maxCyclicPresetNesting);
    if (! parsed.wasRead())
    {
        result.error = "not JSON: " + parsed.error;
        return result;
    }
    const auto& root = parsed.value;
    // The top level must be an object with a "presets" array; a bare array is refused.
    const auto* list = root.isObject() ? root["presets"].getArray() : nullptr;
    if (list == nullptr)
    {
        result.error = "no \"presets\" array";
        return result;
    }
    // Each entry is either kept or counted in skippedEntries. error is set only when none is kept,
    // so ok() and an empty error agree.
    for (const auto& entry : *list)
    {
        CyclicPreset preset;
        if (entry.isObject() && readPreset (entry, preset))
            result.presets.push_back (std::move (preset));
        else
            ++result.skippedEntries;
    }
    if (result.presets.empty())
        result.error = "no preset with an id and a name";
    return result;
}

CyclicPresetParseResult parseCyclicPresets (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
    {
        CyclicPresetParseResult result;
        result.error = "empty";
        return result;
    }
    // The size check runs before decoding, which also keeps the int cast below in range.
    if (size > (size_t) maxCyclicPresetFileBytes)
    {
        CyclicPresetParseResult result;
        result.error = "larger than " + juce::String (maxCyclicPresetFileBytes) + " bytes";
        return result;
    }
    if (! korvalune::isWellFormedUtf8 (static_cast<const unsigned char*> (data), size))
    {
        CyclicPresetParseResult result;
        result.error = "not UTF-8 text";
        return result;
    }
    return parseCyclicPresets (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size));
}

std::vector<juce::String> parseBarLine (const juce::String& text)
{
    // Only one pipe is stripped at each end, and empty pieces between pipes are dropped, so "| C
    // || G |" gives "C", "G".
    auto s = text.trim();
    if (s.startsWithChar ('|'))
        s = s.substring (1);
    if (s.endsWithChar ('|'))
        s = s.dropLastCharacters (1);
    std::vector<juce::String> bars;
    juce::StringArray pieces;
    pieces.addTokens (s, "|", "");
    for (const auto& piece : pieces)
        if (auto t = piece.trim(); t.isNotEmpty())
            bars.push_back (t);
    return bars;
}

std::vector<juce::String> splitWhitespace (const juce::String& text)
{
    juce::StringArray pieces;
    // Tokens that are empty after trimming are dropped, so a run of separators yields no entries.
    pieces.addTokens (text, " \t", "");
    std::vector<juce::String> tokens;
    for (const auto& piece : pieces)
        if (auto t = piece.trim(); t.isNotEmpty())
            tokens.push_back (t);
    return tokens;
}

void spreadChordsInBar (PresetSongLayout& layout, int bar, const juce::String& text)
{
    // Zero or negative slots count as one. An out-of-range bar, a blank text, or a slotChords too
    // short for the row leaves the layout unchanged.
    const int slots = std::max (1, (int) layout.slots);
    if (bar < 0 || bar >= layout.layoutBars || text.trim().isEmpty())
        return;
    const size_t base = (size_t) bar * (size_t) slots;
    if (layout.slotChords.size() < base + (size_t) slots)
        return;

    // The blank-text check above guarantees at least one token, so n is never zero inside slotFor.
    const auto tokens = splitWhitespace (text);
    const int n = (int) tokens.size();
    // slotFor spreads tokens evenly. With 4 slots and 3 tokens, tokens 0, 1, 2 go to slots 0, 1,
    // 2; with 2 slots they go to 0, 0, 1.
    auto slotFor = [&] (int t) { return std::clamp ((int) ((int64_t) slots * t / n), 0, slots - 1); };

    const bool hasHold = std::any_of (tokens.begin(), tokens.end(), [] (const juce::String& t) { return t == "_"; });
    // With a hold marker, each token keeps its position and a "_" only occupies a slot without
    // writing it. With 4 slots, "F _ G _" puts F in slot 0 and G in slot 2.
    if (hasHold)
    {
        for (int t = 0; t < n; ++t)
        {
            if (tokens[(size_t) t].isEmpty() || tokens[(size_t) t] == "_")
                continue;
            const int c = (n == slots) ? std::min (t, slots - 1) : slotFor (t);
            layout.slotChords[base + (size_t) c] = tokens[(size_t) t];
        }
        return;
    }

    if (n == 1)
    {
        layout.slotChords[base] = tokens[0];
        return;
    }
    // Without holds, a token that collides moves right to the next empty slot; past the end, it
    // overwrites the last slot. With 2 slots, "C G Am" therefore leaves C and Am.
    for (int t = 0; t < n; ++t)
    {
        int c = slotFor (t);
        while (layout.slotChords[base + (size_t) c].isNotEmpty())
        {
            if (++c >= slots)
            {
                c = slots - 1;
                break;
            }
        }
        layout.slotChords[base + (size_t) c] = tokens[(size_t) t];
    }
}

PresetSongLayout buildPresetSongLayout (const CyclicPreset& preset)
{
    PresetSongLayout layout;
    const auto& chords = preset.chords;
    const int n = (int) chords.size();

    // Bars come from totalBars, else bars, else the chord count, and are at least 1; the built-in
    // preset gets 16.
    int layoutBars = preset.totalBars > 0 ? preset.totalBars : (preset.bars > 0 ? preset.bars : n);
    layoutBars = std::max (1, layoutBars);
    layout.layoutBars = layoutBars;
    layout.barLabels.assign ((size_t) layoutBars, {});
    std::vector<juce::String> barTexts ((size_t) layoutBars);

    int chordsPerBar = 1;
    // Several chords go into one bar only when the chords divide evenly over fewer bars: 32 chords
    // over 16 bars gives 2.
    if (n > 0 && layoutBars < n && n % layoutBars == 0)
        chordsPerBar = n / layoutBars;

    int cursor = 0;
    for (const auto& part : preset.structure)
    {
        const int repeats = std::max (part.repeats, 1);
        // Each repetition labels the first bar of its span, as in "Verse x2 {riff}"; the x suffix
        // appears only when repeats is above 1.
        for (int r = 1; r <= repeats && cursor < layoutBars; ++r)
        {
            auto label = part.part;
            if (part.repeats > 1)
                label << " x" << r;
            if (part.hook.isNotEmpty())
                label << " {" << part.hook << "}";
            layout.barLabels[(size_t) cursor] = label;

            const int span = std::max ((int) part.bars, 1);
            const auto& partBars = part.barChords;
            for (int j = 0; j < span && cursor + j < layoutBars; ++j)
            {
                auto& text = barTexts[(size_t) (cursor + j)];
                // A part's own bar texts are cycled within the part. Otherwise one global chord
                // per bar is taken, indexed by absolute bar.
                if (! partBars.empty())
                    text = partBars[(size_t) j % partBars.size()];
                else if (n > 0)
                    text = chords[(size_t) ((cursor + j) % n)];
                else
                    text = {};
            }
            cursor += span;
        }
        if (cursor >= layoutBars)
            break;
    }

    // Bars that the structure left empty are filled from the chord list.
    if (n > 0)
    {
        if (layoutBars >= n || n % layoutBars != 0)
        {
            for (int i = 0; i < layoutBars; ++i)
                if (barTexts[(size_t) i].isEmpty())
                    barTexts[(size_t) i] = chords[(size_t) (i % n)];
        }
        else
        {
            // In a grouped fill with 32 chords over 16 bars, bar 3 gets chords 6 and 7 joined by a
            // blank. An empty chord becomes "_" so it still keeps its slot.
            const int k = n / layoutBars;
            for (int i = 0; i < layoutBars; ++i)
            {
                if (barTexts[(size_t) i].isNotEmpty())
                    continue;
                juce::StringArray entries;
                for (int e = 0; e < k; ++e)
                {
                    auto t = chords[(size_t) (k * i + e)].trim();
                    entries.add (t.isEmpty() ? juce::String ("_") : t);
                }
                barTexts[(size_t) i] = entries.joinIntoString (" ");
            }
        }
    }

    // The slot count is the widest bar. Hold bars count all their tokens, other multi-chord bars
    // count at most beatsPerBar, and the result is capped at 32.
    int slots = std::max (chordsPerBar, 1);
    for (const auto& text : barTexts)
    {
        if (text.trim().isEmpty())
            continue;
        const auto tokens = splitWhitespace (text);
        const int count = (int) tokens.size();
        const bool hasHold = std::any_of (tokens.begin(), tokens.end(), [] (const juce::String& t) { return t == "_"; });
        if (hasHold)
            slots = std::max (slots, count);
        else if (count >= 2)
            slots = std::max (slots, std::max (1, std::min (count, (int) preset.beatsPerBar)));
    }
    slots = std::clamp (slots, 1, 32);
    layout.slots = slots;

    // slotChords is sized before spreading, so spreadChordsInBar's size check passes for every
    // bar.
    layout.slotChords.assign ((size_t) layoutBars * (size_t) slots, {});
    for (int i = 0; i < layoutBars; ++i)
        spreadChordsInBar (layout, i, barTexts[(size_t) i]);

    // Preset hooks are appended to the first bar's label, separated by " | "; barLabels always has
    // at least one entry.
    for (const auto& hook : preset.hooks)
    {
        if (hook.isEmpty())
            continue;
        auto& first = layout.barLabels[0];
        if (first.isNotEmpty())
            first << " | ";
        first << hook;
    }
    return layout;
}

CyclicPresetInfo makeCyclicPresetInfo (const CyclicPreset& preset)
{
    CyclicPresetInfo info;
    info.id = preset.id;
    info.name = preset.name;
    info.artist = preset.artist;
    info.key = preset.key;
    info.bpm = preset.bpm;
    info.beatsPerBar = preset.beatsPerBar;
    info.bars = preset.bars;
    info.sectionBars = preset.sectionBars;
    // partCount is the number of kept structure parts, not the number of layout bars.
    info.partCount = (int32_t) preset.structure.size();
    info.totalBars = preset.totalBars;
    auto layout = buildPresetSongLayout (preset);
    info.layoutBars = layout.layoutBars;
    // The slot count is not copied; slotsPerBar recovers it as the slotChords size divided by
    // layoutBars.
    info.slotChords = std::move (layout.slotChords);
    info.barLabels = std::move (layout.barLabels);
    return info;
}

const CyclicPreset& getBuiltInCyclicPreset()
{
    // Built once on first use; every caller gets the same object.
    static const CyclicPreset preset = [] {
        CyclicPreset p;
        p.id = "builtin_open_loop";
        p.name = "Open Loop";
        p.bpm = 120;
        p.beatsPerBar = 4;
        p.bars = 16;
        p.sectionBars = 4;
        p.totalBars = 0;
        // Two chords per bar, a four-bar phrase played four times.
        const char* phrase[] = { "C", "Am", "F", "G", "C", "Em", "F", "G" };
        for (int i = 0; i < 32; ++i)
            p.chords.emplace_back (phrase[i % 8]);
        return p;
    }();
    return preset;
}

int32_t cyclicPresetCycleBars (const CyclicPreset& preset) noexcept
{
    // totalBars 0 with bars 16 gives 16; totalBars 1000 gives 512.
    const int32_t cycle = preset.totalBars > 0 ? preset.totalBars : preset.bars;
    return std::clamp<int32_t> (cycle, 1, 512);
}

namespace korvalune
{
std::function<juce::File()>& CyclicPresetFolders::workingFolder()
{
    // The function lives in a static and is returned by reference, so assigning to it redirects
    // later searches. The default asks for the folder at call time.
    static std::function<juce::File()> f = [] { return juce::File::getCurrentWorkingDirectory(); };
    return f;
}

std::function<juce::File()>& CyclicPresetFolders::executableFolder()
{
    static std::function<juce::File()> f = [] {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    };
    return f;
}

juce::Array<juce::File> cyclicPresetFileCandidates (const juce::File& workingFolder, const juce::File& executableFolder)
{
    static const char* const fileName = "cyclic_presets_barlines.json";
    juce::Array<juce::File> candidates;
    // A default-constructed File means no folder; the working folder's candidate comes first.
    if (workingFolder != juce::File())
        candidates.add (workingFolder.getChildFile ("Resources").getChildFile (fileName));

    auto folder = executableFolder;
    for (int i = 0; i < 8 && folder != juce::File(); ++i)
    {
        if (! folder.isDirectory())
            break;
        candidates.add (folder.getChildFile ("Resources").getChildFile (fileName));
        const auto parent = folder.getParentDirectory();
        // Reaching the root, where the parent equals the folder, also ends the walk.
        if (parent == folder)
            break;
        folder = parent;
    }
    return candidates;
}

CyclicPresetSearchResult searchCyclicPresets (const juce::Array<juce::File>& candidates)
{
    CyclicPresetSearchResult result;
    for (const auto& file : candidates)
    {
        if (! file.existsAsFile())
            continue;
        CyclicPresetParseResult parsed;
        // Oversized files are refused by their reported size before any bytes are loaded.
        if (file.getSize() > maxCyclicPresetFileBytes)
        {
            parsed.error = "larger than " + juce::String (maxCyclicPresetFileBytes) + " bytes";
        }
        else
        {
            juce::MemoryBlock bytes;
            if (file.loadFileAsData (bytes))
                parsed = parseCyclicPresets (bytes.getData(), bytes.getSize());
            else
                parsed.error = "unreadable";
        }
        // The first candidate yielding at least one preset wins; rejected lines from earlier
        // candidates stay in the result.
        if (parsed.ok())
        {
            result.loaded = true;
            result.presets = std::move (parsed.presets);
            result.source = file.getFullPathName();
            result.skippedEntries = parsed.skippedEntries;
            return result;
        }
        result.rejected.add (file.getFullPathName() + ": " + parsed.error);
    }

    int size = 0;
    const char* data = lookupEmbeddedResource ("cyclic_presets_barlines_json", size);
    // A missing resource passes size 0, which the byte parser reports as "empty" in the rejected
    // list.
    auto parsed = parseCyclicPresets (data, data != nullptr && size > 0 ? (size_t) size : 0);
    if (parsed.ok())
    {
        result.loaded = true;
        result.presets = std::move (parsed.presets);
        result.source = "built-in";
        result.skippedEntries = parsed.skippedEntries;
    }
    else
    {
        result.rejected.add ("built-in: " + parsed.error);
    }
    return result;
}
} // namespace korvalune
