#pragma once
#include "base/JuceIncludes.h"

#include <cstdint>
#include <cstring>

namespace korvalune
{
// What juce::MidiBuffer stores before each event's bytes: its position and its size.
inline constexpr int midiEventHeaderBytes = (int) (sizeof (int32_t) + sizeof (uint16_t));

// juce::MidiBuffer::addEvent looks for the place of the new event from the start of the buffer, so
// filling a block's buffer one event at a time costs the square of its length (a full hand-over of
// 1,800 notes took longer than four blocks). Buffers filled in time order are appended to instead:
// the same bytes (position, size, data) at the end. The caller adds events in order of position and
// keeps within the room it reserved, so nothing grows here on the audio thread.
inline void appendMidiEvent (juce::MidiBuffer& buffer, const juce::uint8* bytes, int numBytes, int samplePosition) noexcept
{
    if (numBytes <= 0 || numBytes > 0xFFFF)
        return;
    const int start = buffer.data.size();
    buffer.data.insertMultiple (start, 0, numBytes + midiEventHeaderBytes);
    auto* dest = buffer.data.getRawDataPointer() + start;
    const auto position = (int32_t) samplePosition;
    const auto size = (uint16_t) numBytes;
    std::memcpy (dest, &position, sizeof (position));
    std::memcpy (dest + sizeof (position), &size, sizeof (size));
    std::memcpy (dest + sizeof (position) + sizeof (size), bytes, (size_t) numBytes);
}

inline void appendMidiEvent (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int samplePosition) noexcept
{
    appendMidiEvent (buffer, message.getRawData(), message.getRawDataSize(), samplePosition);
}

// Every event of `source` at the end of `dest`, positions kept (`dest` ends no later than `source` starts).
inline void appendMidiEvents (juce::MidiBuffer& dest, const juce::MidiBuffer& source) noexcept
{
    dest.data.addArray (source.data);
}
} // namespace korvalune
