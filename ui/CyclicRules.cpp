/*
 * Pure rules behind the cyclic window, with no state of their own. The shown song comes from a
 * valid preset or else from the engine and session, and the shared player order and its colours
 * are kept complete. Lane and bar counts become the pixel geometry that the scroll target and
 * chunk pieces use. Offsets and play positions are reduced into the cycle by cyclic::positiveMod
 * or positiveFmod. A song's chord and label lists may share ownership of the preset list instead
 * of copying it.
 */
#include "ui/CyclicRules.h"

#include <algorithm>
#include <cmath>

namespace korvalune
{
const std::array<uint32_t, 15> cyclicPalette { 0xFFFF1900u, 0xFFFF8800u, 0xFFFFCC00u, 0xFFFFFA00u, 0xFFD8FF00u,
                                               0xFFB6FF00u, 0xFF00FF2Eu, 0xFF00FFA5u, 0xFF00FFE1u, 0xFF00DDFFu,
                                               0xFF057DFFu, 0xFF9800FFu, 0xFFD400FFu, 0xFFFF00E4u, 0xFFFF008Cu };

// Positions repeat every 15, e.g. 16 gets the colour of 1.
uint32_t paletteColour (int64_t position) noexcept
{
    return cyclicPalette[(size_t) cyclic::positiveMod (position, (int64_t) cyclicPalette.size())];
}

namespace cyclicui
{
namespace
{
// A double's remainder in 0 .. modulus (modulus above 0); non-finite values give 0.
double positiveFmod (double value, double modulus) noexcept
{
    if (! std::isfinite (value))
        return 0.0;
    double r = std::fmod (value, modulus);
    if (r < 0.0)
        r += modulus;
    // A tiny negative remainder plus the modulus can round to the modulus itself, e.g. -1e-17 + 8
    // is 8.0; that case maps to 0.
    return r >= modulus ? 0.0 : r;
}
} // namespace

// Starts from the session values, each clamped to at least 1 except bpm, then lets a valid preset
// override them. Without a preset, barLabels holds layoutBars empty strings.
CyclicSong resolveCyclicSong (const std::shared_ptr<const std::vector<CyclicPresetInfo>>& presets, int presetIndex,
                              int cycleBars, int sectionBars, double sessionTempo, int sessionBeatsPerBar,
                              std::vector<juce::String> engineChords)
{
    CyclicSong song;
    song.bars = std::max (cycleBars, 1);
    song.sections = std::max (sectionBars, 1);
    song.bpm = std::isfinite (sessionTempo) ? juce::roundToInt (sessionTempo) : 0;
    song.beatsPerBar = std::max (sessionBeatsPerBar, 1);
    song.layoutBars = std::max (cycleBars, 1);
    song.slotChords = std::make_shared<const std::vector<juce::String>> (std::move (engineChords));
    song.barLabels = std::make_shared<const std::vector<juce::String>> ((size_t) song.layoutBars);

    if (presets == nullptr || presetIndex < 0 || (size_t) presetIndex >= presets->size())
        return song;
    const auto& p = (*presets)[(size_t) presetIndex];
    song.name = p.name;
    song.bars = std::max (p.totalBars >= 1 ? p.totalBars : p.bars, 1);
    song.sections = std::max (p.partCount >= 1 ? p.partCount : p.sectionBars, 1);
    song.bpm = std::max (p.bpm, 1);
    song.beatsPerBar = std::max (p.beatsPerBar, 1);
    if (p.layoutBars > 0)
        song.layoutBars = p.layoutBars;
    // The aliasing constructor points at the preset's own list while sharing ownership of the
    // whole preset vector, so that vector stays alive as long as the song does.
    if (! p.slotChords.empty())
        song.slotChords = std::shared_ptr<const std::vector<juce::String>> (presets, &p.slotChords);
    if (! p.barLabels.empty())
        song.barLabels = std::shared_ptr<const std::vector<juce::String>> (presets, &p.barLabels);
    return song;
}

juce::String cyclicSummaryText (const CyclicSong& s)
{
    return s.name + " (" + juce::String (s.bars) + " bars, " + juce::String (s.sections) + " sections, "
           + juce::String (s.bpm) + " BPM, " + juce::String (s.beatsPerBar) + "/4)";
}

// Only the fields the menu shows or selects by count, compared position by position; differing
// chords or labels alone return false.
bool presetMenuDiffers (const std::vector<CyclicPresetInfo>& a, const std::vector<CyclicPresetInfo>& b)
{
    if (a.size() != b.size())
        return true;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].bars != b[i].bars || a[i].sectionBars != b[i].sectionBars
            || a[i].bpm != b[i].bpm || a[i].beatsPerBar != b[i].beatsPerBar)
            return true;
    return false;
}

const CyclicParticipant* findParticipant (const std::vector<CyclicParticipant>& participants, uint32_t senderId) noexcept
{
    for (const auto& p : participants)
        if (p.senderId == senderId)
            return &p;
    return nullptr;
}

// E.g. old order 5, 9, 5, 7 with participants 7, 3, 5: 9 is gone and the second 5 dropped, giving
// 5, 7. Then 3 is appended, and set is true.
OrderUpkeep upkeepCyclicOrder (const std::vector<uint32_t>& oldOrder, const std::vector<CyclicParticipant>& participants)
{
    OrderUpkeep result;
    const bool wasEmpty = oldOrder.empty();
    const auto contains = [] (const std::vector<uint32_t>& ids, uint32_t id) {
        return std::find (ids.begin(), ids.end(), id) != ids.end();
    };
    for (const auto id : oldOrder)
        if (findParticipant (participants, id) != nullptr && ! contains (result.order, id))
            result.order.push_back (id);
    for (const auto& p : participants)
        if (p.senderId != 0 && ! contains (result.order, p.senderId))
            result.order.push_back (p.senderId);
    // With nobody to list, setting an empty order would broadcast it on every refresh.
    result.set = ! result.order.empty() && (wasEmpty || result.order != oldOrder);
    return result;
}

// A colour of 0 in the map counts as none. E.g. order 5, 7 with only 5 coloured: 7 gets palette
// position 1 and an assign pair.
ColourCompletion completeCyclicColours (const std::vector<uint32_t>& order, const std::unordered_map<uint32_t, uint32_t>& colourMap)
{
    ColourCompletion result;
    result.colours.reserve (order.size());
    for (size_t i = 0; i < order.size(); ++i)
    {
        const auto it = colourMap.find (order[i]);
        if (it != colourMap.end() && it->second != 0)
        {
            result.colours.push_back (it->second);
            continue;
        }
        const auto colour = paletteColour ((int64_t) i);
        result.assign.emplace_back (order[i], colour);
        result.colours.push_back (colour);
    }
    return result;
}

int songViewWidth (int viewportWidth) noexcept
{
    const int w = viewportWidth - 16;
    return w > 200 ? w : 200;
}

// Lanes count between 1 and 100,000, so an empty order still draws one lane and the product stays
// in int; e.g. 3 lanes give 3 * 18 + 78 = 132.
int songRowHeight (size_t orderCount) noexcept
{
    return (int) std::max<size_t> (std::min<size_t> (orderCount, 100000), 1) * laneHeight + rowOverhead;
}

int songRowCount (int bars) noexcept
{
    return std::max ((bars + barsPerRow - 1) / barsPerRow, 1);
}

int songViewHeight (size_t orderCount, int bars) noexcept
{
    return songRowHeight (orderCount) * songRowCount (bars) + 4;
}

int songRowTop (int row, size_t orderCount) noexcept
{
    return viewMargin + row * songRowHeight (orderCount);
}

double playPositionInBars (bool active, int bar, int beat, double beatFraction, int beatsPerBar) noexcept
{
    if (! active)
        return 0.0;
    // Beats are 1-based and beat 1 or less counts none; e.g. bar 3, beat 2, fraction 0.5 in 4/4
    // gives 2 + 1.5 / 4 = 2.375.
    const double beatsIn = (beat < 2 ? 0.0 : (double) (beat - 1)) + (std::isfinite (beatFraction) ? beatFraction : 0.0);
    return (double) (bar - 1) + beatsIn / (double) (beatsPerBar < 1 ? 4 : beatsPerBar);
}

std::optional<int> followScrollTarget (double pos, int cycleBars, const std::vector<uint32_t>& order,
                                       const std::vector<CyclicParticipant>& participants,
                                       const std::vector<int32_t>& offsets, int visibleHeight, int viewHeight)
{
    if (cycleBars <= 0 || visibleHeight <= 0 || visibleHeight >= viewHeight || ! std::isfinite (pos))
        return std::nullopt;
    // The own lane is the first order position whose participant is self; without one, lane 0 and
    // offset 0 are used.
    int own = -1;
    for (size_t i = 0; i < order.size() && own < 0; ++i)
        if (const auto* p = findParticipant (participants, order[i]); p != nullptr && p->isSelf)
            own = (int) i;
    const int64_t offset = own >= 0 && (size_t) own < offsets.size() ? offsets[(size_t) own] : 0;
    const double whole = std::floor (pos);
    const double c = (double) cycleBars;
    // The offset is reduced first: a peer's unreduced offset would lose the fraction in a double.
    const double ownBar = positiveFmod (positiveFmod (whole, c) + (double) cyclic::positiveMod (offset, cycleBars)
                                            + (pos - whole), c);
    const int64_t row = (int64_t) std::floor (ownBar) / barsPerRow;
    // E.g. row 1 of 132 px rows, own lane 2 and 200 px visible: 132 + 8 + 60 + 36 + 7 - 100 = 143,
    // kept in int64 until clamped.
    const int64_t target = row * songRowHeight (order.size()) + viewMargin + lanesTop + (int64_t) std::max (own, 0) * laneHeight
                           + 7 - visibleHeight / 2;
    return (int) std::clamp<int64_t> (target, 0, viewHeight - visibleHeight);
}

int32_t offsetMinusBar (int64_t offset, int cycleBars) noexcept
{
    // E.g. offset 0 in an 8-bar cycle steps back to 7.
    return (int32_t) cyclic::positiveMod (offset - 1, std::max (cycleBars, 1));
}

int32_t offsetPlusBar (int64_t offset, int cycleBars) noexcept
{
    return (int32_t) cyclic::positiveMod (offset + 1, std::max (cycleBars, 1));
}

int64_t participantBar (int64_t offset, double pos, int cycleBars) noexcept
{
    const int64_t c = std::max (cycleBars, 1);
    const double p = std::isfinite (pos) ? pos : 0.0;
    // E.g. offset 3, position 6.5, cycle 8: 9.5 reduces to 1.5, which floors to 1, so bar 2; a
    // non-finite position counts as 0.
    return (int64_t) std::floor (positiveFmod ((double) cyclic::positiveMod (offset, c) + p, (double) c)) + 1;
}

juce::String orderRowText (const std::vector<CyclicParticipant>& participants, uint32_t senderId, int64_t offset,
                           double pos, int cycleBars)
{
    const auto* p = findParticipant (participants, senderId);
    juce::String text = p != nullptr ? p->name : "#" + juce::String (senderId);
    if (p != nullptr && p->isSelf)
        text << " (you)";
    text << "  [bar " << juce::String (participantBar (offset, pos, cycleBars)) << "]";
    return text;
}

int moveOrderRow (std::vector<uint32_t>& order, int row, int delta)
{
    const int target = row + delta;
    if (row < 0 || (size_t) row >= order.size() || target < 0 || (size_t) target >= order.size())
        return -1;
    std::swap (order[(size_t) row], order[(size_t) target]);
    return target;
}

int moveOrderEntry (std::vector<uint32_t>& order, uint32_t senderId, int delta)
{
    const auto it = std::find (order.begin(), order.end(), senderId);
    return it == order.end() ? -1 : moveOrderRow (order, (int) (it - order.begin()), delta);
}

int slotsPerBar (size_t m, int layoutBars) noexcept
{
    const size_t l = (size_t) std::max (layoutBars, 1);
    // E.g. 16 slots over 8 bars give 2, and 12 over 8 also give 2; 8 over 8, 4 over 8 and 0 slots
    // give 1.
    if (m % l == 0 && m / l > 1)
        return (int) std::min<size_t> (m / l, 1u << 20);
    if (m % l != 0 && l < m)
        return 2;
    return 1;
}

std::vector<ChunkPiece> chunkPieces (int64_t offset, int chunkBars, int64_t j, int cycleBars)
{
    const int64_t c = std::max (cycleBars, 1);
    const int64_t k = std::max (chunkBars, 1);
    // h is the chunk's first bar in the cycle, and the chunk wraps when h + K passes C. E.g. C 8,
    // K 4, offset 6, j 0: h 6, split 0.5, so bar 6 for 2 bars (0 .. 0.5) and bar 0 for 2 bars (0.5
    // .. 1).
    const int64_t h = cyclic::positiveMod (offset + k * j, c);
    const int64_t col = h % barsPerRow;
    if (c < h + k)
    {
        const double split = (double) (c - h) / (double) k;
        return { { h, std::min<int64_t> (barsPerRow - col, c - h), 0.0, split },
                 { 0, std::min<int64_t> (k + h - c, barsPerRow), split, 1.0 } };
    }
    // A piece is cut at its row's end, e.g. C 16, K 4, h 6 draws 2 bars showing 0 .. 0.5.
    const int64_t drawn = std::min<int64_t> (barsPerRow - col, k);
    return { { h, drawn, 0.0, (double) drawn / (double) k } };
}

float chordFontHeight (float scale) noexcept
{
    // The negated test also sends NaN to the full 30 px; e.g. scale 0.7 gives 21, and 0.3 gives 9,
    // raised to 16.
    if (! (scale < 1.0f))
        return (float) chordFontPx;
    return std::clamp ((float) chordFontPx * scale, (float) minChordFontPx, (float) chordFontPx);
}

juce::Rectangle<int> cyclicWindowSize (std::optional<juce::Rectangle<int>> usable) noexcept
{
    if (! usable.has_value())
        return { 0, 0, 1200, 720 };
    // Leaves 80 px and 120 px free, kept within 720 .. 1200 by 520 .. 720 even on a smaller
    // display; e.g. 1000 x 700 gives 920 x 580.
    const int w = std::max (std::min (1200, usable->getWidth() - 80), 720);
    const int h = std::max (std::min (720, usable->getHeight() - 120), 520);
    return { 0, 0, w, h };
}
} // namespace cyclicui
} // namespace korvalune
