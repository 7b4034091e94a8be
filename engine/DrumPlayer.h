#pragma once
#include "engine/DrumLibrary.h"
#include "base/PublishedSnapshot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace korvalune
{
struct DrumSelection
{
    int style = 0, groove = 0, pattern = 0;
    bool operator== (const DrumSelection&) const = default;
};

// One pattern as the audio thread plays it: its events and their ticks per beat, published together.
struct DrumPatternRecord
{
    std::vector<DrumEvent> events;
    int ticksPerBeat = 96;
};

// A selection looked up on the message thread together with its fill partner (groove + 20), so the
// audio thread can switch to either without looking anything up.
struct PreparedDrumSelection
{
    DrumSelection selection;
    std::shared_ptr<const DrumPatternRecord> pattern; // null when the look-up failed
    bool hasFill = false;                              // groove + 20 exists and has patterns
    DrumSelection fillSelection;
    std::shared_ptr<const DrumPatternRecord> fillPattern; // null when its look-up failed
};

// Plays the selected drum pattern as channel-10 MIDI in time with the beat clock. The pattern is 8 beats
// long and repeats every bar from the loop anchor (or from a pending anchor set by a fill).
//
// Threads: selections are looked up and published on the message thread; the audio thread renders
// and, for fills, switches between the prepared pattern and its fill partner (storing records that
// are already kept, so it neither allocates nor frees). The switch and the anchor are atomics.
class DrumPlayer
{
public:
    static constexpr int patternBeats = 8;
    static constexpr int maxEventBytesPerBlock = DrumPatternLibrary::slotsPerPattern * 12;

    DrumPlayer();

    // Message thread, before audio runs.
    void setLibrary (std::shared_ptr<const DrumPatternLibrary> newLibrary);
    std::shared_ptr<const DrumPatternLibrary> getLibrary() const { return library; }

    // Message thread: looks the pattern and its fill partner up and publishes the pattern. False without
    // a loaded library or when the look-up fails (the previous pattern keeps playing).
    bool selectPattern (int style, int groove, int pattern);
    DrumSelection getSelection() const noexcept;

    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }
    void setEnabled (bool on) noexcept { enabled.store (on, std::memory_order_relaxed); }

    // Any thread: the pattern counts from this sample position until cleared.
    void setPendingAnchor (int64_t samplePosition) noexcept { pendingAnchor.store (samplePosition, std::memory_order_release); }
    void clearPendingAnchor() noexcept { pendingAnchor.store (noAnchor, std::memory_order_release); }
    bool hasPendingAnchor() const noexcept { return pendingAnchor.load (std::memory_order_acquire) != noAnchor; }

    // Audio thread: the last prepared selection, and playing one of its records (null does nothing).
    std::shared_ptr<const PreparedDrumSelection> loadPrepared() const noexcept { return prepared.load(); }
    void playPrepared (const std::shared_ptr<const DrumPatternRecord>& record) noexcept;
    // Audio thread: makes a selection that was prepared before the prepared one again (null does nothing).
    void restorePrepared (const std::shared_ptr<const PreparedDrumSelection>& selection) noexcept;

    // Audio thread: adds the events of [blockStart, blockStart + numSamples) of the pattern to `midi`,
    // on channel 10. Nothing unless enabled, running and samplesPerBeat > 0.
    void renderDrums (juce::MidiBuffer& midi, int numSamples, int64_t blockStart, int64_t anchor, int samplesPerBeat,
                      int beatsPerBar, bool running) const noexcept;

    // Any thread: the published pattern (tests, the benchmark).
    std::shared_ptr<const DrumPatternRecord> loadPattern() const noexcept { return published.load(); }
    // Message thread: publishes a record as it stands (tests and the benchmark).
    void publishForTesting (std::shared_ptr<const DrumPatternRecord> record) { published.publish (std::move (record)); }

private:
    static constexpr int64_t noAnchor = std::numeric_limits<int64_t>::min();

    struct BlockEvent
    {
        int offset = 0;
        uint8_t length = 0;
        std::array<uint8_t, 3> bytes {};
    };
    static void addInTimeOrder (juce::MidiBuffer& midi, BlockEvent* events, int count) noexcept;

    std::shared_ptr<const DrumPatternLibrary> library;
    PublishedSnapshot<DrumPatternRecord> published;
    PublishedSnapshot<PreparedDrumSelection> prepared;
    std::atomic<bool> enabled { false };
    std::atomic<int64_t> pendingAnchor { noAnchor };
    std::atomic<int> style { 0 }, groove { 0 }, pattern { 0 };
};
} // namespace korvalune
