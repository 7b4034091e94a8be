#pragma once
// The rules behind the cyclic window, its song view and the player order window, as pure functions:
// the song and its summary line, the upkeep of the shared order and colours, the view's geometry, the
// own play head's scroll target, offset steps and the player order rows.
#include "engine/CyclicEngine.h"
#include "engine/CyclicPresets.h"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvalune
{
// The colours given to participants by their position in the order (position mod 15), ARGB.
extern const std::array<uint32_t, 15> cyclicPalette;
// The palette's colour for an order position (any position, negative ones included).
uint32_t paletteColour (int64_t position) noexcept;

namespace cyclicui
{
// Geometry of the song view, in pixels.
constexpr int barsPerRow = 8;
constexpr int laneHeight = 18;
constexpr int rowOverhead = 78;   // labels 22, chords 36, 8 below the lanes and 12 between rows
constexpr int lanesTop = 60;      // from the row's top
constexpr int viewMargin = 8;
constexpr int chordFontPx = 30;
constexpr int minChordFontPx = 16;

// The song the window shows: the current preset's, or "Custom" from the engine's and the session's values.
struct CyclicSong
{
    juce::String name { "Custom" };
    int bars = 1, sections = 1, bpm = 120, beatsPerBar = 4, layoutBars = 1;
    std::shared_ptr<const std::vector<juce::String>> slotChords;
    std::shared_ptr<const std::vector<juce::String>> barLabels;
};

// `presets` may be null; `presetIndex` is the current preset's index in it or -1. The preset's lists are
// shared with `presets`, not copied.
CyclicSong resolveCyclicSong (const std::shared_ptr<const std::vector<CyclicPresetInfo>>& presets, int presetIndex,
                              int cycleBars, int sectionBars, double sessionTempo, int sessionBeatsPerBar,
                              std::vector<juce::String> engineChords);
// name (bars bars, sections sections, bpm BPM, beatsPerBar/4)
juce::String cyclicSummaryText (const CyclicSong& song);

// Whether two preset lists differ in what the preset menu shows or selects by.
bool presetMenuDiffers (const std::vector<CyclicPresetInfo>& a, const std::vector<CyclicPresetInfo>& b);

// The shared order kept complete: the old order's ids that are still participants, in its order, then
// the participants not yet in it. `set` says whether it must be set (and broadcast): it differs from the
// old order, or the old order was empty; an empty order is never set.
struct OrderUpkeep
{
    std::vector<uint32_t> order;
    bool set = false;
};
OrderUpkeep upkeepCyclicOrder (const std::vector<uint32_t>& oldOrder, const std::vector<CyclicParticipant>& participants);

// Colours per order position: the map's colour when not 0, else the palette's for the position. The
// positions without a colour get the palette's, to be set all at once.
struct ColourCompletion
{
    std::vector<std::pair<uint32_t, uint32_t>> assign; // sender id, colour
    std::vector<uint32_t> colours;                     // one per order position
};
ColourCompletion completeCyclicColours (const std::vector<uint32_t>& order,
                                        const std::unordered_map<uint32_t, uint32_t>& colourMap);

// Size of the song view inside a viewport of this width, for `orderCount` lanes and `bars` bars.
int songViewWidth (int viewportWidth) noexcept;
int songRowHeight (size_t orderCount) noexcept;
int songViewHeight (size_t orderCount, int bars) noexcept;
int songRowCount (int bars) noexcept;
// The top of row r and of lane i within it.
int songRowTop (int row, size_t orderCount) noexcept;

// Play position in bars from the display position: (bar - 1) + (beats into the bar + fraction) / beats per bar.
double playPositionInBars (bool active, int bar, int beat, double beatFraction, int beatsPerBar) noexcept;

// Where the viewport scrolls to follow the own play head: the middle of the own lane in the row of the
// own bar, clamped to 0 .. viewHeight - visibleHeight; nothing when following does not apply.
std::optional<int> followScrollTarget (double playPositionBars, int cycleBars, const std::vector<uint32_t>& order,
                                       const std::vector<CyclicParticipant>& participants,
                                       const std::vector<int32_t>& offsets, int visibleHeight, int viewHeight);
// One step of the smoothed scroll position towards the target.
inline double smoothScrollStep (double current, double target) noexcept { return current + (target - current) * 0.2; }

// "- Bar" and "+ Bar": the offset one bar earlier or later, in 0 .. max(cycleBars, 1) - 1.
int32_t offsetMinusBar (int64_t offset, int cycleBars) noexcept;
int32_t offsetPlusBar (int64_t offset, int cycleBars) noexcept;

// The 1-based bar of its cycle at which a participant with this offset stands.
int64_t participantBar (int64_t offset, double playPositionBars, int cycleBars) noexcept;
// A row of the player order list: the name ("#" and the id when not a participant), " (you)" for self,
// then "  [bar n]".
juce::String orderRowText (const std::vector<CyclicParticipant>& participants, uint32_t senderId, int64_t offset,
                           double playPositionBars, int cycleBars);
const CyclicParticipant* findParticipant (const std::vector<CyclicParticipant>& participants, uint32_t senderId) noexcept;

// "Up" (delta -1) and "Down" (delta +1) on row `row`: swaps it with its neighbour and gives the row to
// select, or -1 when nothing moves (no selection, the first row up, the last row down).
int moveOrderRow (std::vector<uint32_t>& order, int row, int delta);
// The same for a player: swaps `senderId` with its neighbour wherever it stands in `order` and gives its
// new row, or -1 when nothing moves (not in the order, the first up, the last down).
int moveOrderEntry (std::vector<uint32_t>& order, uint32_t senderId, int delta);

// Slots per bar for m slot texts over L layout bars.
int slotsPerBar (size_t slotTextCount, int layoutBars) noexcept;

// One drawn piece of a recorded chunk: from bar `bar` (its row is bar / 8, its column bar mod 8), `bars`
// bars wide, showing the share from .. to of the chunk's waveform.
struct ChunkPiece
{
    int64_t bar = 0;
    int64_t bars = 0;
    double from = 0.0, to = 1.0;
};
// Chunk j of a lane with offset V, chunk size K and cycle C: one piece, or two when it runs past the
// cycle's end (the rest wraps to bar 0).
std::vector<ChunkPiece> chunkPieces (int64_t offset, int chunkBars, int64_t chunkIndex, int cycleBars);

// The chord font's height for the smallest space / text width ratio of any chord.
float chordFontHeight (float scale) noexcept;

// The cyclic window's content size for the primary display's usable area (none: 1200 x 720).
juce::Rectangle<int> cyclicWindowSize (std::optional<juce::Rectangle<int>> usableArea) noexcept;
} // namespace cyclicui
} // namespace korvalune
