/*
 * Writes a drum library as two text files in one folder: an info file with name lines and an
 * optional division line per pattern, and a data file of one number per line. The data file forms
 * four columns (ticks, statuses, notes, velocities) of dataLineCount / 4 slots each, 200 slots per
 * pattern index. Output buffers each file and latches write failures, so one check at close()
 * covers them all. ruledPattern builds projectLibrary's patterns by rule, largestLibrary fills
 * every slot, and Faults damage the written bytes.
 */
#include "DrumLibraryWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace korvalune::drumlib
{
namespace
{
// Failures latch: a null file drops every write and a short fwrite sets failed, so ok() after the
// last write reports any earlier problem. The FILE is closed through the unique_ptr's fclose when
// the object is destroyed.
class Output
{
public:
    explicit Output (const std::filesystem::path& path) : file (std::fopen (path.string().c_str(), "wb"), &std::fclose) {}
    bool ok() const { return file != nullptr && ! failed; }
    void text (const std::string& s) { append (s.data(), s.size()); }
    void number (int64_t v)
    {
        char digits[24];
        auto r = std::to_chars (digits, digits + sizeof (digits), v);
        append (digits, (size_t) (r.ptr - digits));
    }
    void endLine (bool crlf) { text (crlf ? "\r\n" : "\n"); }
    bool close()
    {
        flush();
        return ok();
    }

private:
    void append (const char* p, size_t n)
    {
        buffer.append (p, n);
        if (buffer.size() > (1u << 20))
            flush();
    }
    void flush()
    {
        if (file != nullptr && ! buffer.empty() && std::fwrite (buffer.data(), 1, buffer.size(), file.get()) != buffer.size())
            failed = true;
        buffer.clear();
    }
    std::unique_ptr<std::FILE, int (*) (std::FILE*)> file;
    std::string buffer;
    bool failed = false;
};

// Adds a note-on (0x99) and a matching note-off (0x89, velocity 0). The off is clamped to
// patternTicks - 1 so it stays inside the pattern, e.g. tick 3780 plus 120 in a 3840-tick pattern
// ends at 3839.
void addHit (std::vector<Event>& events, int tick, int length, int note, int velocity, int patternTicks)
{
    events.push_back ({ tick, 0x99, note, velocity });
    events.push_back ({ std::min (tick + length, patternTicks - 1), 0x89, note, 0 });
}

// One pattern of 8 beats by rule: a kick figure chosen by the groove, backbeats, a hi-hat or ride
// line, and per pattern index an open hat, ghost notes or a crash. A fill replaces the last beats with
// a tom run.
std::vector<Event> ruledPattern (int style, int groove, int variant, bool fill, int ticksPerBeat)
{
    constexpr int kick = 36, snare = 38, sideStick = 37, closedHat = 42, openHat = 46, crash = 49, ride = 51;
    static const int toms[] = { 50, 48, 47, 45, 43, 41 };
    const int beats = 8, eighth = ticksPerBeat / 2, sixteenth = ticksPerBeat / 4, total = beats * ticksPerBeat;
    std::vector<Event> events;
    const bool sixteenths = style == 2;
    const int cymbal = style == 1 ? ride : closedHat;
    // Bits 0 and 4 are always set, so every figure kicks on steps 0 and 4 of each eight; the other
    // bits come from the groove, e.g. groove 1 gives 42 & 0xEE = 0x2A, so 0x3B and kicks on steps
    // 0, 1, 3, 4 and 5.
    const unsigned kickBits = 0x11u | ((unsigned) (groove * 37 + 5) & 0xEEu);

    // Even grooves start the tom run at beat 6, odd ones at beat 4; without a fill runStart is
    // total and all 16 eighth steps play.
    const int runStart = fill ? (groove % 2 == 0 ? 6 : 4) * ticksPerBeat : total;
    for (int step = 0; step < beats * 2; ++step)
    {
        const int tick = step * eighth;
        if (tick >= runStart)
            break;
        if (sixteenths)
            for (int s = 0; s < 2; ++s)
                addHit (events, tick + s * sixteenth, sixteenth / 2 + 1, cymbal, s == 0 ? 90 : 60, total);
        else
            addHit (events, tick, eighth / 2, (variant == 1 && step % 8 == 7) ? openHat : cymbal, step % 2 == 0 ? 96 : 70, total);
        if ((kickBits >> (step % 8)) & 1u)
            addHit (events, tick, eighth / 2, kick, 110, total);
        // Steps 2 and 6 of each eight are the backbeats; variant 2 adds a quiet snare a sixteenth
        // after steps 3 and 7.
        if (step % 4 == 2)
            addHit (events, tick, eighth / 2, style == 3 ? sideStick : snare, 112, total);
        else if (variant == 2 && step % 4 == 3)
            addHit (events, tick + sixteenth, sixteenth / 2 + 1, snare, 36, total);
    }
    if (fill)
    {
        // Toms step every sixteenth to the end. The drum changes every two hits, starting at the
        // groove's place in the six and wrapping, and velocity cycles 100, 108, 116.
        int t = runStart, n = 0;
        while (t < total)
        {
            addHit (events, t, sixteenth / 2 + 1, toms[(n / 2 + groove) % 6], 100 + (n % 3) * 8, total);
            t += sixteenth;
            ++n;
        }
    }
    if (variant == 2 || fill)
        addHit (events, 0, ticksPerBeat, crash, 104, total);
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.tick < b.tick; });
    // Only the earliest 200 events by tick fit a pattern's block in the data file.
    if (events.size() > (size_t) slotsPerPattern)
        events.resize ((size_t) slotsPerPattern);
    return events;
}
} // namespace

std::string writeLibrary (const std::string& parent, const Description& d, const Faults& faults)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = fs::path (parent) / folderName;
    fs::create_directories (folder, ec);
    if (ec)
        return {};

    Output info (folder / "drum_info2.txt");
    if (faults.byteOrderMark)
        info.text ("\xEF\xBB\xBF");
    for (const auto& e : d.entries)
    {
        const auto idx = std::to_string (e.index);
        info.text ("style_name[" + idx + "]=\"" + e.style + "\";");
        info.endLine (faults.crlf);
        info.text ("groove_name[" + idx + "]=\"" + e.groove + "\";");
        info.endLine (faults.crlf);
        info.text ("pattern_name[" + idx + "]=\"" + e.pattern + "\";");
        info.endLine (faults.crlf);
        if (e.writeDivision)
        {
            info.text ("division[" + idx + "]=" + std::to_string (e.division) + ";");
            info.endLine (faults.crlf);
        }
    }
    for (const auto& line : d.extraInfoLines)
    {
        info.text (line);
        info.endLine (faults.crlf);
    }
    if (! info.close())
        return {};

    // The four columns in slot order: ticks, statuses, notes, velocities.
    constexpr int64_t column = dataLineCount / 4;
    std::vector<Event> slots ((size_t) column);
    for (const auto& e : d.entries)
        for (size_t i = 0; i < e.events.size() && i < (size_t) slotsPerPattern; ++i)
        {
            // Slot = index * 200 + event number, e.g. index 3, event 5 is slot 605. Indices
            // outside 0 .. 4,999 are dropped, and a later entry with the same index overwrites an
            // earlier one slot by slot.
            const int64_t slot = (int64_t) e.index * slotsPerPattern + (int64_t) i;
            if (slot >= 0 && slot < column)
                slots[(size_t) slot] = e.events[i];
        }
    Output data (folder / "drum_file2.txt");
    const int64_t lines = dataLineCount + faults.countedLineDelta;
    for (int64_t k = 0; k < lines; ++k)
    {
        if (k == faults.badLineAt)
        {
            data.text (faults.badLineText);
        }
        else
        {
            // c picks the column and i the slot, e.g. k = 2,000,605 is the note of slot 605.
            const int64_t c = k / column, i = k % column;
            const auto& ev = slots[(size_t) i];
            data.number (k >= dataLineCount ? 0 : c == 0 ? ev.tick : c == 1 ? ev.status : c == 2 ? ev.note : ev.velocity);
        }
        data.endLine (faults.crlf);
        if (faults.emptyLineEvery > 0 && (k + 1) % faults.emptyLineEvery == 0)
            data.endLine (faults.crlf);
    }
    if (! data.close())
        return {};
    return folder.string();
}

// Four styles give 335 patterns indexed 0 .. 334. Each of the first three has grooves 1 .. 20 and
// their fills (100 patterns); the last has 14 grooves and no fills (35). An even base makes two
// patterns, an odd one three.
Description projectLibrary()
{
    static const char* const styles[] = { "Straight Eights", "Ride Swing", "Sixteenth Funk", "Side Stick Ballad" };
    static const int grooveCounts[] = { 40, 40, 40, 14 }; // the last style has no fills
    static const int divisions[] = { 96, 480, 0 };
    Description d;
    int index = 0;
    for (int s = 0; s < 4; ++s)
        for (int g = 0; g < grooveCounts[s]; ++g)
        {
            const bool fill = grooveCounts[s] > 20 && g >= 20;
            const int base = fill ? g - 20 : g;
            const int patterns = 2 + (base % 2);
            for (int p = 0; p < patterns; ++p)
            {
                Entry e;
                e.index = index++;
                e.style = styles[s];
                e.groove = (fill ? "Fill " : "Groove ") + std::to_string (base + 1);
                e.pattern = (p == 0 ? "Basic" : p == 1 ? "Open" : "Busy");
                // Divisions cycle with s + g + p, e.g. style 0, groove 1, pattern 1 gets none, so
                // no division line is written and the pattern is built at 96 ticks per beat.
                const int division = divisions[(s + g + p) % 3];
                e.writeDivision = division != 0;
                e.division = division;
                e.events = ruledPattern (s, base, p, fill, division > 0 ? division : 96);
                d.entries.push_back (std::move (e));
            }
        }
    return d;
}

// 5,000 patterns of 200 events fill all 1,000,000 slots of a column. Ticks run 0, 19, 38 .. 3820
// within 8 beats of 480, statuses alternate on and off, notes span 35 .. 81 and velocities 1 ..
// 127.
Description largestLibrary()
{
    Description d;
    for (int j = 0; j < 5000; ++j)
    {
        Entry e;
        e.index = j;
        e.style = "Style " + std::to_string (j / 1000 + 1);
        e.groove = "Groove " + std::to_string ((j / 20) % 50 + 1);
        e.pattern = "Pattern " + std::to_string (j % 20 + 1);
        e.division = 480;
        for (int i = 0; i < slotsPerPattern; ++i)
            e.events.push_back ({ 3840 * i / slotsPerPattern, i % 2 == 0 ? 0x99 : 0x89, 35 + i % 47, 1 + i % 127 });
        d.entries.push_back (std::move (e));
    }
    return d;
}
} // namespace korvalune::drumlib
