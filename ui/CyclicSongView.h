#pragma once
#include "engine/CyclicEngine.h"
#include "engine/CyclicPartStatus.h"
#include "base/JuceIncludes.h"
#include "ui/EditorColours.h"

#include <memory>
#include <unordered_map>
#include <vector>

// The song of cyclic mode as rows of 8 bars: part labels and chords above, and under them one lane per
// position of the participant order with the chunks that participant has recorded (with waveforms), the
// chunk it records now and its play head, each lane shifted by its bar offset. Keeps no engine state: the
// cyclic window hands it a full set of data on every refresh.
class CyclicSongView : public juce::Component
{
public:
    struct Song
    {
        int cycleBars = 16;
        int layoutBars = 16;
        int sectionBars = 4;
        int chunkBars = 1;
        // Shared with the preset list: an unchanged song costs no copy and no new chord measuring.
        std::shared_ptr<const std::vector<juce::String>> slotChords;
        std::shared_ptr<const std::vector<juce::String>> barLabels;
        std::vector<CyclicParticipant> participants;
        std::vector<uint32_t> colours; // per order position
        std::vector<uint32_t> order;
        std::vector<int32_t> offsets;  // per order position, as received (not reduced)
        std::vector<PartStatus> partStatus;
        double playPositionBars = 0.0;
    };

    explicit CyclicSongView (const EditorColours& colours);

    void setSong (Song song);
    void setWave (bool on);
    void setNormalise (bool on);
    bool isWaveOn() const noexcept { return wave; }
    bool isNormaliseOn() const noexcept { return normalise; }
    const Song& getSong() const noexcept { return song; }
    // The chord font's height in pixels (30 unless a chord needs less room).
    float getChordFontHeight();

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Draws the share from .. to (0 .. 1) of a part's peak overview across a box.
    static void drawWaveform (juce::Graphics& g, const std::vector<float>& overview, juce::Colour colour, float x, float y,
                              float width, float height, double from, double to, bool normalise);

private:
    // A slot with a chord and the empty slots after it in its row.
    struct ChordCell
    {
        int row = 0;
        int barInRow = 0;
        int slot = 0;
        int span = 1;
        size_t index = 0;    // into slotChords
        float textWidth = 0; // at the full chord font
    };

    void rebuildChordCells();
    float barWidthOfRow (int row) const noexcept;
    void paintRow (juce::Graphics& g, int row, const juce::Font& chordFont, const juce::Font& labelFont);
    void paintLanes (juce::Graphics& g, int firstRow, int lastRow, const juce::Font& labelFont);

    EditorColours colours;
    Song song;
    bool wave = true, normalise = false;
    std::unordered_map<uint32_t, const PartStatus*> statusBySender;

    // Chord measuring, redone only when the chords or the layout change; the font only when the width changes.
    std::vector<ChordCell> cells;
    std::vector<size_t> rowFirstCell; // rows + 1 entries
    int slots = 1;
    bool cellsValid = false;
    float chordFontPx = 30.0f;
    int chordFontWidth = -1; // the width the font was computed for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CyclicSongView)
};
