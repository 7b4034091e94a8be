#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace korvalune
{
// Notes held for a long time in the block's instrument MIDI: the audio thread marks note-ons and
// clears them on note-off, the timer turns long-held ones into the "Stuck notes: " text.
class StuckNoteTable
{
public:
    static constexpr int64_t stuckAfterMs = 5000;
    static constexpr int64_t minReportIntervalMs = 200;

    using Clock = std::function<int64_t()>; // milliseconds, monotonic

    StuckNoteTable();
    void setClockForTesting (Clock clock) { msClock = std::move (clock); }

    // Audio thread: every note-on and note-off of the block. The clock is read only for a block
    // with a note-on.
    void noteBlock (const juce::MidiBuffer& midi) noexcept;

    // Timer: rebuilds the text at most every 200 ms unless new MIDI came.
    void report();

    // Any thread.
    juce::String getText() const;

    // Note names with middle C in octave 3: 60 is "C3".
    static juce::String noteName (int note);

private:
    static constexpr int channels = 16, notes = 128;
    std::array<std::atomic<bool>, channels * notes> held {};
    std::array<std::atomic<int64_t>, channels * notes> noteOnMs {};
    std::atomic<bool> newMidi { false };
    int64_t lastReportMs = 0; // timer only
    bool reportedOnce = false;

    mutable std::mutex textMutex;
    juce::String text { "Stuck notes: none" };
    Clock msClock;
};
} // namespace korvalune
