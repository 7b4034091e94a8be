#pragma once
#include "engine/ArrangementState.h"
#include "engine/DrumPlayer.h"
#include "engine/TakeCycle.h"

#include <atomic>
#include <functional>
#include <memory>

namespace korvalune
{
// What the settings file keeps of the drums.
struct DrumSettings
{
    bool enabled = false; // "drumEnabled"
    int style = 0;        // "drumStyle", 0 or more
    int groove = 0;       // "drumGroove"
    int pattern = 0;      // "drumPattern"
};

// The drums as the player uses them: the library and its status, the drum switch and the selected
// style, groove and pattern, the drum player, the song sections and the fills.
//
// Threads: the accessors, the selection and every look-up run on the message thread. The audio thread
// renders, steps the sections at bar and beat crossings and runs the fills; the fill state is its own.
// A fill requested from the message thread while the looper runs switches the section there and is
// handed to the audio thread through a single-slot mailbox, which starts it at its next block.
class DrumControl
{
public:
    struct Host
    {
        std::function<void()> saveSettings;            // writes the settings file now
        std::function<void()> requestLedRefresh;
        std::function<void (int)> setBeatsPerBar;      // the session's metre setter (broadcasts on change)
    };
    explicit DrumControl (Host host);

    // ---- library (message thread, at start-up) ----
    // Finds and loads the library; returns the status text.
    juce::String initDrumLibrary();
    bool isDrumLibraryLoaded() const noexcept { return libraryLoaded; }
    juce::String getDrumLibraryStatus() const { return libraryStatus; }
    std::shared_ptr<const DrumPatternLibrary> getDrumLibrary() const { return library; }

    // ---- selection (message thread) ----
    bool isDrumEnabled() const noexcept { return drumEnabled.load(); }
    void setDrumEnabled (bool on);
    // The indices shown: while a fill plays, the fill's selection.
    int getDrumStyleIndex() const noexcept { return drumStyle.load(); }
    int getDrumGrooveIndex() const noexcept { return drumGroove.load(); }
    int getDrumPatternIndex() const noexcept { return drumPattern.load(); }
    // The player's own choice: while a fill plays, the selection it returns to (any thread).
    DrumSelection getChosenSelection() const noexcept;
    void setDrumStyleIndex (int index);
    void setDrumGrooveIndex (int index);
    void setDrumPatternIndex (int index);
    void stepDrumStyle (int delta);
    void stepDrumGroove (int delta);
    void stepDrumPattern (int delta);
    juce::StringArray getDrumStyleNames() const;
    juce::StringArray getDrumGrooveNames (int style) const;
    juce::StringArray getDrumPatternNames (int style, int groove) const;
    // Clamps the selection to the library, publishes it, sets 8 beats per bar and saves. Without a
    // library it only saves.
    void applyDrumSelection();

    // ---- settings (message thread; nothing saved) ----
    void applySettings (const DrumSettings& drums);
    // The file keeps the player's choice, never a fill's groove (which has no fill of its own).
    void gatherSettings (DrumSettings& drums) const;
    void applyArrangementSettings (const ArrangementSettings& arrangement); // the fill switches
    void applyArrangementSections (const std::vector<ArrangementSection>& sections); // list, position reset
    void gatherArrangementSettings (ArrangementSettings& arrangement) const;

    // ---- sections and fills ----
    ArrangementState& arrangementState() noexcept { return arrangement; }
    ArrangementSnapshot getArrangementState() const { return arrangement.getSnapshot(); }
    // Message thread. `running`: the looper is in Count-In, Record or Playback; `beatsPerBar`: the metre
    // in force.
    bool queueArrangementSection (int type, bool quantized, bool running, int beatsPerBar);
    bool getArrangementFillQuantized() const noexcept { return fillQuantized.load(); }
    void setArrangementFillQuantized (bool on);
    bool getArrangementFillTriggerAtBeatFive() const noexcept { return fillAtBeatFive.load(); }
    void setArrangementFillTriggerAtBeatFive (bool on);

    // ---- audio thread ----
    struct Clock
    {
        int64_t globalSamplePos = 0, anchor = 0, takeAnchorSample = 0;
        int samplesPerBeat = 0, beatsPerBar = 0;
        bool running = false; // Record or Playback
        bool stopped = false; // Idle: the transport stands
    };
    // The drum clock at the take cycle's clock position.
    static Clock clockAt (const TakeCycle::ClockPosition& position) noexcept;
    // At the start of a block: starts a fill the message thread asked for. While the transport stands
    // it starts none, ends a fill still playing, as its bar line would have, and drops one waiting for
    // beat five.
    void serviceFillRequest (const Clock& clock) noexcept;
    void renderDrums (juce::MidiBuffer& midi, int numSamples, const Clock& clock) const noexcept;
    void noteBarStarted (int64_t globalSamplePos, int beatsPerBar) noexcept;
    void noteBeatStarted (int beatInBar, int beatsPerBar, int64_t globalSamplePos) noexcept;
    bool startArrangementFill (int returnSection, bool startNow, int64_t offset, int64_t globalSamplePos,
                               int samplesPerBeat) noexcept;
    void advanceFillAtBar (int64_t globalSamplePos, int beatsPerBar) noexcept;
    void advanceFillAtBeat (int beatInBar, int beatsPerBar, int64_t globalSamplePos) noexcept;

    // Fill state as the audio thread left it (tests).
    bool isFillActive() const noexcept { return fillActive.load(); }
    bool isFillPending() const noexcept { return fillPending.load(); }
    DrumPlayer& drumPlayer() noexcept { return player; }
    // Installs a library as the load would have (tests and the benchmark).
    void setLibraryForTesting (std::shared_ptr<DrumPatternLibrary> lib);

private:
    struct Clamped { bool ok = false; DrumSelection selection; };
    Clamped clampSelection() const;
    void playFillSelection (int64_t anchor) noexcept;
    void endFill (int currentSection) noexcept;
    void leaveFill (int currentSection) noexcept;
    void storeIndices (DrumSelection s) noexcept;

    Host host;
    std::shared_ptr<DrumPatternLibrary> library;
    bool libraryLoaded = false;
    juce::String libraryStatus { drumtext::notLoaded };
    DrumPlayer player;
    ArrangementState arrangement;

    std::atomic<bool> drumEnabled { false };
    std::atomic<int> drumStyle { 0 }, drumGroove { 0 }, drumPattern { 0 };
    std::atomic<bool> fillQuantized { true }, fillAtBeatFive { false };

    // The fill request's return section (-1: none), written by the message thread.
    std::atomic<int> fillRequest { -1 };

    // Fill state: audio thread only (the flags are atomics so tests can read them).
    std::atomic<bool> fillActive { false }, fillPending { false };
    bool fillTried = false;
    int fillBarsLeft = 0, lastNonFillSection = 0, fillReturnSection = -1;
    std::shared_ptr<const PreparedDrumSelection> fillSource; // the selection saved at the fill's start
    // Odd while a fill plays, bumped at its start and its end, so other threads can tell a consistent
    // read of the indices or of the fill's return selection (written before the count turns odd).
    std::atomic<uint32_t> fillChanges { 0 };
    std::atomic<int> returnStyle { 0 }, returnGroove { 0 }, returnPattern { 0 };
};
} // namespace korvalune
