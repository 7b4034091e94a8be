/*
 * Draws the cyclic-mode song as rows of bars, with a bar grid, bar labels and chord names in each
 * row, and under them one lane per order position. Each lane shows that participant's recorded
 * chunks (optionally with waveforms), a growing red bar for the chunk being recorded now, and its
 * play head with its name. setSong clamps and stores a complete Song, marks the chord cells stale
 * when the chords or the layout change, and rebuilds the sender index into song.partStatus. paint
 * gets the chord font height, which rebuilds the cells and refits the font lazily, then paints
 * only the rows the clip touches and the lanes inside them.
 */
#include "ui/CyclicSongView.h"
#include "ui/CyclicRules.h"

#include <algorithm>
#include <cmath>

using namespace korvalune::cyclicui;

namespace
{
constexpr float laneBoxHeight = 14.0f;
constexpr float laneBoxCorner = 3.0f;

// Equal pointers match at once. A null list counts as empty, so null and an empty vector compare
// equal. Otherwise the sizes must match before the strings are compared one by one.
bool sameTexts (const std::shared_ptr<const std::vector<juce::String>>& a, const std::shared_ptr<const std::vector<juce::String>>& b)
{
    if (a == b)
        return true;
    const size_t na = a != nullptr ? a->size() : 0, nb = b != nullptr ? b->size() : 0;
    if (na != nb)
        return false;
    return na == 0 || *a == *b;
}

// Returns a static empty string for a null list or an index past the end, so callers may index
// beyond a short list and just see an empty slot.
const juce::String& textAt (const std::shared_ptr<const std::vector<juce::String>>& list, size_t index)
{
    static const juce::String none;
    return list != nullptr && index < list->size() ? (*list)[index] : none;
}

// Maps a value into [0, modulus). For example, -1 with modulus 16 gives an fmod of -1, plus 16
// gives 15. A result that rounds up to the modulus, or one that is not finite (zero modulus,
// infinite value), becomes 0.
double positiveFmod (double value, double modulus) noexcept
{
    double r = std::fmod (value, modulus);
    if (r < 0.0)
        r += modulus;
    return r >= modulus || ! std::isfinite (r) ? 0.0 : r;
}
} // namespace

CyclicSongView::CyclicSongView (const EditorColours& c) : colours (c)
{
    setOpaque (true);
}

void CyclicSongView::setSong (Song next)
{
    // Cycle, section and chunk lengths are kept at least 1, so the later divisions and modulos
    // never see zero.
    next.cycleBars = std::max (next.cycleBars, 1);
    next.sectionBars = std::max (next.sectionBars, 1);
    next.chunkBars = std::max (next.chunkBars, 1);
    if (next.layoutBars < 1)
        next.layoutBars = next.cycleBars;
    // Compared before the move overwrites song. Bar labels do not invalidate the cells, because
    // the cells hold only chord positions and widths.
    if (! sameTexts (next.slotChords, song.slotChords) || next.layoutBars != song.layoutBars)
        cellsValid = false;
    song = std::move (next);
    // statusBySender holds pointers into song.partStatus, so it must be rebuilt after every
    // replacement of song. With duplicate sender ids the later row wins.
    statusBySender.clear();
    for (const auto& row : song.partStatus)
        statusBySender[row.senderId] = &row;
    repaint();
}

void CyclicSongView::setWave (bool on)
{
    if (wave != on)
    {
        wave = on;
        repaint();
    }
}

void CyclicSongView::setNormalise (bool on)
{
    if (normalise != on)
    {
        normalise = on;
        repaint();
    }
}

void CyclicSongView::resized()
{
    repaint();
}

// Bars stretch to fill the width, so a short last row gets wider bars. If barsPerRow is 8 and the
// layout is 20 bars, row 2 has min(8, 4) = 4 bars, each twice as wide as in the full rows. The max
// with 1 keeps a row past the layout from dividing by zero.
float CyclicSongView::barWidthOfRow (int row) const noexcept
{
    const int layout = std::max (song.layoutBars, 1);
    const int bars = std::min (barsPerRow, layout - row * barsPerRow);
    return (float) (getWidth() - 2 * viewMargin) / (float) std::max (bars, 1);
}

// Walks every slot row by row. Each non-empty chord becomes one cell that spans the empty slots
// after it, up to the next chord or the end of the row. rowFirstCell[r] to rowFirstCell[r + 1] is
// the range of cells in row r. Resetting chordFontWidth forces getChordFontHeight to refit the
// font to the new cells.
void CyclicSongView::rebuildChordCells()
{
    cells.clear();
    const int layout = std::max (song.layoutBars, 1);
    const int rows = songRowCount (layout);
    rowFirstCell.assign ((size_t) rows + 1, 0);
    const size_t m = song.slotChords != nullptr ? song.slotChords->size() : 0;
    slots = slotsPerBar (m, layout);
    const juce::Font full ((float) chordFontPx);
    std::unordered_map<juce::String, float> widths; // a song repeats few chord names
    for (int r = 0; r < rows; ++r)
    {
        rowFirstCell[(size_t) r] = cells.size();
        const int bars = std::min (barsPerRow, layout - r * barsPerRow);
        const int positions = bars * slots;
        // Index of the row's first slot in slotChords. With 2 slots per bar and barsPerRow 8, row
        // 1 starts at index 16.
        const size_t base = (size_t) r * barsPerRow * (size_t) slots;
        for (int p = 0; p < positions; ++p)
        {
            // Slots past the list (a cycle longer than the preset's layout) are empty.
            const auto& text = textAt (song.slotChords, base + (size_t) p);
            if (text.isEmpty())
                continue;
            // For slots "C", "", "", "G" in one row, C spans 3 slots and G spans 1. The span stops
            // at the row end, so a chord never reaches into the next row.
            int span = 1;
            while (p + span < positions && textAt (song.slotChords, base + (size_t) (p + span)).isEmpty())
                ++span;
            // Each distinct chord name is measured only once per rebuild.
            auto [it, added] = widths.try_emplace (text, 0.0f);
            if (added)
                it->second = full.getStringWidthFloat (text);
            // p / slots is the bar within the row and p % slots is the slot within that bar.
            cells.push_back ({ r, p / slots, p % slots, span, base + (size_t) p, it->second });
        }
    }
    rowFirstCell[(size_t) rows] = cells.size();
    cellsValid = true;
    chordFontWidth = -1;
}

// The scale is the smallest ratio of room to text width over all cells. The room is the span's
// share of the bar width minus 8 px of padding, and never less than 1. For example, a 200 px bar
// with 2 slots and span 1 gives 92 px, and a 115 px chord gives a scale of 0.8. The result is
// cached until the component width changes.
float CyclicSongView::getChordFontHeight()
{
    if (! cellsValid)
        rebuildChordCells();
    if (chordFontWidth != getWidth())
    {
        float scale = 1.0f;
        for (const auto& cell : cells)
        {
            const float space = std::max (1.0f, (float) cell.span * barWidthOfRow (cell.row) / (float) slots - 8.0f);
            if (cell.textWidth > 0.0f)
                scale = std::min (scale, space / cell.textWidth);
        }
        chordFontPx = chordFontHeight (scale);
        chordFontWidth = getWidth();
    }
    return chordFontPx;
}

void CyclicSongView::paint (juce::Graphics& g)
{
    g.fillAll (colours.background);
    const int w = getWidth() - 2 * viewMargin;
    // Nothing but the background is drawn when the margins leave no width or the view is too
    // short.
    if (w <= 0 || getHeight() <= 16)
        return;

    const juce::Font chordFont (getChordFontHeight());
    const juce::Font labelFont (20.0f);
    const int rows = songRowCount (std::max (song.layoutBars, 1));
    const int rowHeight = songRowHeight (song.order.size());
    // A long song is tens of thousands of pixels high: only the rows inside the clip are drawn.
    const auto clip = g.getClipBounds();
    // Ignoring the margin, a row height of 300 and a clip from y 1000 to 1400 paint rows 3 and 4.
    // Clamping keeps a clip above or below the rows on a real row.
    const int firstRow = std::clamp ((clip.getY() - viewMargin) / rowHeight, 0, rows - 1);
    const int lastRow = std::clamp ((clip.getBottom() - viewMargin) / rowHeight, 0, rows - 1);
    for (int r = firstRow; r <= lastRow; ++r)
        paintRow (g, r, chordFont, labelFont);
    // Lanes are painted after the rows so that chunk boxes and play heads lie on top of the grid
    // and the chords.
    paintLanes (g, firstRow, lastRow, labelFont);
}

void CyclicSongView::paintRow (juce::Graphics& g, int r, const juce::Font& chordFont, const juce::Font& labelFont)
{
    const int layout = std::max (song.layoutBars, 1);
    const int bars = std::min (barsPerRow, layout - r * barsPerRow);
    const float bw = barWidthOfRow (r);
    const float x0 = (float) viewMargin;
    const int top = songRowTop (r, song.order.size());
    const int lanes = (int) std::max<size_t> (song.order.size(), 1);
    // The box covers every lane plus 66 px above them for the 22 px label strip and the 36 px
    // chord strip.
    const float boxHeight = (float) (lanes * laneHeight + 66);

    g.setColour (colours.text.withAlpha (0.55f));
    // bars + 1 solid lines, including the closing one. Each x is rounded to a whole pixel so the
    // lines stay sharp.
    for (int i = 0; i <= bars; ++i)
    {
        const float x = x0 + (float) juce::roundToInt ((float) i * bw);
        g.drawLine (x, (float) top, x, (float) top + boxHeight, 2.0f);
    }
    g.setColour (colours.text.withAlpha (0.2f));
    const float dashes[] = { 6.0f, 4.0f };
    // One dashed line per bar marks its middle.
    for (int i = 0; i < bars; ++i)
    {
        const float x = x0 + ((float) i + 0.5f) * bw;
        g.drawDashedLine ({ x, (float) top, x, (float) top + boxHeight }, dashes, 2, 1.0f);
    }
    g.setColour (colours.text.withAlpha (0.4f));
    g.drawRect (juce::Rectangle<float> (x0, (float) top, (float) (getWidth() - 2 * viewMargin), boxHeight), 1.0f);

    g.setColour (colours.text.withAlpha (0.9f));
    g.setFont (labelFont);
    for (int i = 0; i < bars; ++i)
    {
        // Labels are indexed by absolute bar number, so a missing or empty label just leaves its
        // bar blank.
        const auto& label = textAt (song.barLabels, (size_t) (r * barsPerRow + i));
        if (label.isNotEmpty())
            g.drawText (label, juce::roundToInt (x0 + (float) juce::roundToInt ((float) i * bw) + 2.0f), top,
                        juce::roundToInt (bw - 4.0f), 22, juce::Justification::centredLeft, false);
    }

    g.setColour (colours.text);
    g.setFont (chordFont);
    for (size_t c = rowFirstCell[(size_t) r]; c < rowFirstCell[(size_t) r + 1]; ++c)
    {
        const auto& cell = cells[c];
        // The x position is the bar start plus the slot offset plus 4 px of padding. The width
        // uses the same span minus 8 px that getChordFontHeight fitted the font to.
        const int x = juce::roundToInt (x0 + (float) cell.slot * bw / (float) slots + (float) cell.barInRow * bw + 4.0f);
        const int width = std::max (1, juce::roundToInt ((float) cell.span * bw / (float) slots - 8.0f));
        g.drawText (textAt (song.slotChords, cell.index), x, top + 22, width, 36, juce::Justification::centredLeft, false);
    }
}

void CyclicSongView::paintLanes (juce::Graphics& g, int firstRow, int lastRow, const juce::Font& labelFont)
{
    // The lane position is wPos = (v + t + f) mod c, where t is the whole play bar within the
    // cycle and f is its fraction. With c 16, k 4, a position of 17.5 and an offset v of 4, wPos
    // is 5.5, so a = 5, b = 4 and e = 8. The recording index, from the unshifted position 1.5, is
    // chunk 0.
    const int64_t c = std::max (song.cycleBars, 1);
    const int64_t k = std::max (song.chunkBars, 1);
    const double pos = std::isfinite (song.playPositionBars) ? song.playPositionBars : 0.0;
    const double whole = std::floor (pos);
    const double t = positiveFmod (whole, (double) c);
    const double f = pos - whole;
    const float x0 = (float) viewMargin;
    const size_t lanes = song.order.size();
    // Skips anything whose bar lies outside the rows paint chose from the clip.
    const auto inRows = [&] (int64_t bar) {
        const int64_t row = bar / barsPerRow;
        return row >= firstRow && row <= lastRow;
    };
    const auto barX = [&] (int64_t bar, double barsInto) {
        const int row = (int) (bar / barsPerRow);
        return x0 + (float) (((double) (bar % barsPerRow) + barsInto) * barWidthOfRow (row));
    };
    const auto laneTop = [&] (int64_t bar, size_t lane) {
        return (float) (songRowTop ((int) (bar / barsPerRow), lanes) + lanesTop + (int) lane * laneHeight);
    };
    // Rounds up, so a 10-bar cycle with 4-bar chunks has 3 chunks. The last one is cut to 2 bars,
    // as e is limited to c.
    const int64_t chunkCount = (c + k - 1) / k;
    std::vector<char> seen;

    for (size_t i = 0; i < lanes; ++i)
    {
        const uint32_t sender = song.order[i];
        const auto* participant = korvalune::cyclicui::findParticipant (song.participants, sender);
        if (participant == nullptr)
            continue;
        // Uses the per-position colour when one was supplied. Otherwise the own participant is
        // light green and the others take a palette colour by order position.
        const auto u = juce::Colour (i < song.colours.size() ? song.colours[i]
                                                             : (participant->isSelf ? 0xFF90EE90u : korvalune::paletteColour ((int64_t) i)));
        // Offsets arrive from peers unreduced; reduce before adding anything.
        const int64_t v = i < song.offsets.size() ? korvalune::cyclic::positiveMod (song.offsets[i], c)
                                                  : korvalune::cyclic::positiveMod ((int64_t) i * song.sectionBars, c);
        const double wPos = positiveFmod ((double) v + t + f, (double) c);
        const int64_t a = (int64_t) std::floor (wPos);
        const int64_t b = k * (int64_t) std::floor (wPos / (double) k);
        const int64_t e = std::min (c, b + k);
        const int64_t recording = (int64_t) std::floor (positiveFmod (f + t, (double) c) / (double) k);
        const bool aInChunk = a >= b && a <= e;

        // Recorded chunks.
        seen.assign ((size_t) chunkCount, 0);
        const PartStatus* status = nullptr;
        if (auto it = statusBySender.find (sender); it != statusBySender.end())
        {
            status = it->second;
            for (const auto j : status->seenParts)
                if (j >= 0 && j < chunkCount)
                    seen[(size_t) j] = 1;
        }
        for (int64_t j = 0; j < chunkCount; ++j)
        {
            // The chunk under the play head is left to the red bar below, so it is not drawn
            // twice.
            if (! seen[(size_t) j] || (aInChunk && j == recording))
                continue;
            const std::vector<float>* overview = nullptr;
            if (status != nullptr && (size_t) j < status->overviews.size() && ! status->overviews[(size_t) j].empty())
                overview = &status->overviews[(size_t) j];
            // Each piece is boxed separately in its own row. Its from and to values select the
            // share of the overview that drawWaveform draws across it.
            for (const auto& piece : korvalune::cyclicui::chunkPieces (v, (int) k, j, (int) c))
            {
                if (! inRows (piece.bar))
                    continue;
                const float left = barX (piece.bar, 0.0);
                const float right = barX (piece.bar, (double) piece.bars);
                const float top = laneTop (piece.bar, i);
                g.setColour (u.withAlpha (0.35f));
                g.fillRoundedRectangle (left, top, right - left, laneBoxHeight, laneBoxCorner);
                if (wave && overview != nullptr)
                    drawWaveform (g, *overview, u, left, top, right - left, laneBoxHeight, piece.from, piece.to, normalise);
            }
        }

        // The chunk recorded now: a growing red bar.
        if (aInChunk && inRows (b))
        {
            // The bars elapsed in the current chunk, held to 0 to k. In the example above it is
            // 5.5 - 4 = 1.5 bars.
            const double grown = std::min (std::max (wPos - (double) b, 0.0), (double) k);
            if (grown > 0.0)
            {
                const float left = barX (b, 0.0);
                g.setColour (juce::Colour (0xFFFF0000u).withAlpha (0.55f));
                g.fillRoundedRectangle (left, laneTop (b, i), barX (b, grown) - left, laneBoxHeight, laneBoxCorner);
            }
        }

        // Play head and name.
        if (inRows (a))
        {
            // A 20 px disc centred on the lane box's middle (half of its 14 px height) at the
            // fractional play position.
            const float cx = barX (a, wPos - (double) a);
            const float top = laneTop (a, i);
            g.setColour (u);
            g.fillEllipse (cx - 10.0f, top + 7.0f - 10.0f, 20.0f, 20.0f);
            g.setColour (colours.text);
            g.setFont (labelFont);
            // A participant without a name is shown as "#" followed by its sender id. The text may
            // run over two bars of its row.
            const auto name = participant->name.isNotEmpty() ? participant->name : "#" + juce::String (sender);
            g.drawText (name, juce::roundToInt (cx + 14.0f), juce::roundToInt (top - 5.0f),
                        juce::roundToInt (2.0f * barWidthOfRow ((int) (a / barsPerRow))), 24, juce::Justification::centredLeft, false);
        }
    }
}

// The from..to share of the overview picks the indices floor(m * from) to ceil(m * to). With 101
// points, 0.25 to 0.5 gives indices 25 to 50. Each index draws one vertical line, spread evenly
// inside a 2 px inset and mirrored around the centre. Half-lengths reach at most 45% of the inner
// height. Values are clamped to 0 to 1, and with normalise they are divided by the range's largest
// magnitude.
void CyclicSongView::drawWaveform (juce::Graphics& g, const std::vector<float>& overview, juce::Colour colour, float x,
                                   float y, float width, float height, double from, double to, bool normalise)
{
    if (overview.empty() || width <= 4.0f || height <= 4.0f)
        return;
    from = std::clamp (std::isfinite (from) ? from : 0.0, 0.0, 1.0);
    to = std::clamp (std::isfinite (to) ? to : 0.0, 0.0, 1.0);
    // An empty or reversed range draws nothing.
    if (! (to > from + 0.00001))
        return;
    const int m = (int) overview.size() - 1;
    const int first = std::clamp ((int) std::floor ((double) m * from), 0, m);
    int last = std::clamp ((int) std::ceil ((double) m * to), 0, m);
    // Widens to two points when possible. A one-point overview keeps first equal to last and draws
    // its single line at the left inset.
    if (last <= first)
        last = std::min (first + 1, m);
    // Non-finite values (a peer's overview) draw as 0.
    const auto value = [&] (int i) {
        const float v = overview[(size_t) i];
        return std::isfinite (v) ? v : 0.0f;
    };
    float peak = 1.0f;
    if (normalise)
    {
        float largest = 0.0f;
        for (int i = first; i <= last; ++i)
            largest = std::max (largest, std::abs (value (i)));
        // A silent range keeps a peak of 1, which avoids dividing by zero.
        peak = largest <= 0.000001f ? 1.0f : largest;
    }
    g.setColour (colour.withAlpha (0.95f));
    const float centre = y + 2.0f + (height - 4.0f) / 2.0f;
    for (int i = first; i <= last; ++i)
    {
        const float px = first == last ? x + 2.0f : x + 2.0f + (float) (i - first) / (float) (last - first) * (width - 4.0f);
        const float half = std::clamp (value (i), 0.0f, 1.0f) / peak * (height - 4.0f) * 0.45f;
        g.drawLine (px, centre - half, px, centre + half, 1.0f);
    }
}
