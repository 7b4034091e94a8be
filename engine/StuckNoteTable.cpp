/*
 * Finds notes held too long. The audio thread keeps a held flag and a note-on time for each of 16
 * channels times 128 notes. The timer lists the held notes whose time is at least 5000 ms old. It
 * builds the text under a mutex so any thread can read it.
 */
#include "engine/StuckNoteTable.h"

namespace korvalune
{
StuckNoteTable::StuckNoteTable()
    : msClock ([] { return static_cast<int64_t> (juce::Time::getMillisecondCounterHiRes()); })
{
}

void StuckNoteTable::noteBlock (const juce::MidiBuffer& midi) noexcept
{
    constexpr auto r = std::memory_order_relaxed;
    int64_t now = -1;
    bool any = false;
    for (const auto meta : midi)
    {
        const auto* data = meta.data;
        if (meta.numBytes < 3)
            continue;
        const int status = data[0] & 0xF0;
        if (status != 0x80 && status != 0x90)
            continue;
        // Channel 2 (low nibble), note 60 gives 2 * 128 + 60 = 316.
        const size_t index = (size_t) (data[0] & 0x0F) * notes + (size_t) (data[1] & 0x7F);
        // A note-on with velocity 0 counts as a note-off.
        if (status == 0x90 && data[2] > 0)
        {
            if (now < 0)
                now = msClock();
            noteOnMs[index].store (now, r);
            // The time is written before the release store, so report's acquire load of a held
            // flag sees that note's time.
            held[index].store (true, std::memory_order_release);
        }
        else
        {
            held[index].store (false, std::memory_order_release);
        }
        any = true;
    }
    if (any)
        newMidi.store (true, std::memory_order_release);
}

void StuckNoteTable::report()
{
    const int64_t now = msClock();
    // The first call always builds. Later calls wait 200 ms unless new MIDI came. A note-on at
    // 1000 ms is stuck from a report at 6000 ms on.
    if (reportedOnce && now - lastReportMs < minReportIntervalMs && ! newMidi.load())
        return;
    reportedOnce = true;
    lastReportMs = now;
    newMidi.store (false);

    juce::StringArray entries;
    for (int ch = 0; ch < channels; ++ch)
        for (int note = 0; note < notes; ++note)
        {
            const size_t index = (size_t) ch * notes + (size_t) note;
            if (held[index].load (std::memory_order_acquire)
                && now - noteOnMs[index].load (std::memory_order_relaxed) >= stuckAfterMs)
                entries.add ("Ch " + juce::String (ch + 1) + " " + noteName (note));
        }
    const auto newText = "Stuck notes: " + (entries.isEmpty() ? juce::String ("none") : entries.joinIntoString (", "));
    // The text is built outside the lock, so the lock covers only the assignment.
    std::lock_guard<std::mutex> lock (textMutex);
    text = newText;
}

juce::String StuckNoteTable::getText() const
{
    std::lock_guard<std::mutex> lock (textMutex);
    return text;
}

juce::String StuckNoteTable::noteName (int note)
{
    return juce::MidiMessage::getMidiNoteName (note, true, true, 3);
}
} // namespace korvalune
