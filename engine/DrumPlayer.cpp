#include "engine/DrumPlayer.h"
#include "base/MidiBufferAppend.h"

#include <algorithm>
#include <array>

namespace korvalune
{
namespace
{
std::shared_ptr<const DrumPatternRecord> lookUp (const DrumPatternLibrary& library, DrumSelection s)
{
    auto record = std::make_shared<DrumPatternRecord>();
    if (! library.getPattern (s.style, s.groove, s.pattern, record->ticksPerBeat, record->events))
        return nullptr;
    return record;
}

int channelMessageLength (int status) noexcept
{
    return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
}
} // namespace

DrumPlayer::DrumPlayer() = default;

void DrumPlayer::setLibrary (std::shared_ptr<const DrumPatternLibrary> newLibrary)
{
    library = std::move (newLibrary);
}

DrumSelection DrumPlayer::getSelection() const noexcept
{
    return { style.load (std::memory_order_relaxed), groove.load (std::memory_order_relaxed), pattern.load (std::memory_order_relaxed) };
}

bool DrumPlayer::selectPattern (int s, int g, int p)
{
    style.store (s, std::memory_order_relaxed);
    groove.store (g, std::memory_order_relaxed);
    pattern.store (p, std::memory_order_relaxed);
    if (library == nullptr || ! library->loaded)
        return false;
    auto record = lookUp (*library, { s, g, p });
    if (record == nullptr)
        return false;

    auto next = std::make_shared<PreparedDrumSelection>();
    next->selection = { s, g, p };
    next->pattern = record;
    if (const auto* partner = library->findGroove (s, g + 20); partner != nullptr && ! partner->patterns.empty())
    {
        next->hasFill = true;
        next->fillSelection = { s, g + 20, std::clamp (p, 0, (int) partner->patterns.size() - 1) };
        next->fillPattern = lookUp (*library, next->fillSelection);
        if (next->fillPattern != nullptr)
            published.keepForLater (next->fillPattern);
    }
    published.publish (record);
    prepared.publish (std::move (next));
    return true;
}

void DrumPlayer::playPrepared (const std::shared_ptr<const DrumPatternRecord>& record) noexcept
{
    // Every record of a prepared selection was published or kept on the message thread, so the slot's
    // previous value is still referenced by the keep list and nothing is freed here.
    if (record != nullptr)
        published.storeKept (record);
}

void DrumPlayer::restorePrepared (const std::shared_ptr<const PreparedDrumSelection>& selection) noexcept
{
    // It was published on the message thread and is still held by the caller, so the keep list has it.
    if (selection != nullptr)
        prepared.storeKept (selection);
}

void DrumPlayer::renderDrums (juce::MidiBuffer& midi, int n, int64_t blockStart, int64_t anchor, int samplesPerBeat,
                              int beatsPerBar, bool running) const noexcept
{
    if (! isEnabled() || ! running || samplesPerBeat <= 0 || n <= 0)
        return;
    const auto record = published.load();
    if (record == nullptr || record->events.empty() || record->ticksPerBeat <= 0)
        return;
    const int beats = beatsPerBar < 1 ? patternBeats : beatsPerBar;
    const int64_t barLength = (int64_t) samplesPerBeat * beats;
    if (barLength <= 0)
        return;
    if (const int64_t pending = pendingAnchor.load (std::memory_order_acquire); pending != noAnchor)
        anchor = pending;
    int64_t h = (blockStart - anchor) % barLength;
    if (h < 0)
        h += barLength;
    const int64_t end = h + n;

    // The block's events are gathered (a pattern's worth at a time) and put into the buffer in time
    // order, events of one time in pattern order.
    std::array<BlockEvent, DrumPatternLibrary::slotsPerPattern> block;
    int count = 0;
    for (const auto& e : record->events)
    {
        if (e.status < 0x80 || e.status > 0xEF)
            continue;
        const int64_t t = (int64_t) samplesPerBeat * e.tick / record->ticksPerBeat;
        if (t < 0 || t >= barLength)
            continue;
        int64_t offset;
        if (t >= h && t < end)
            offset = t - h;
        else if (end > barLength && t < end - barLength)
            offset = t - h + barLength;
        else
            continue;
        auto& b = block[(size_t) count++];
        b.offset = (int) offset;
        b.length = (uint8_t) channelMessageLength (e.status);
        b.bytes = { (uint8_t) ((e.status & 0xF0) | 0x09), (uint8_t) std::clamp (e.note, 0, 127),
                    (uint8_t) std::clamp (e.velocity, 0, 127) };
        if (count == (int) block.size())
        {
            addInTimeOrder (midi, block.data(), count);
            count = 0;
        }
    }
    addInTimeOrder (midi, block.data(), count);
}

void DrumPlayer::addInTimeOrder (juce::MidiBuffer& midi, BlockEvent* events, int count) noexcept
{
    if (count <= 0)
        return;
    // Insertion sort: stable, in place, and linear for a pattern already in time order.
    for (int i = 1; i < count; ++i)
    {
        const auto e = events[i];
        int j = i;
        for (; j > 0 && events[j - 1].offset > e.offset; --j)
            events[j] = events[j - 1];
        events[j] = e;
    }
    // Events at or after the buffer's last one go on its end (the capacity was reserved before audio ran).
    const bool append = midi.getNumEvents() == 0 || midi.getLastEventTime() <= events[0].offset;
    for (int i = 0; i < count; ++i)
    {
        const auto& e = events[i];
        if (append)
            appendMidiEvent (midi, e.bytes.data(), e.length, e.offset);
        else
            midi.addEvent (e.bytes.data(), e.length, e.offset);
    }
}
} // namespace korvalune
