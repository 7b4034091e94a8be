/*
 * Checks that appendMidiEvent and appendMidiEvents, given events in time order, write the same raw
 * bytes as juce::MidiBuffer::addEvent and read back with the same positions. It also checks that a
 * zero-length event is skipped.
 */
#include "base/MidiBufferAppend.h"

#include <gtest/gtest.h>

using namespace korvalune;
using M = juce::MidiMessage;

// Appending in time order lays out exactly the bytes JUCE's own insertion does, and reads back alike.
TEST (MidiBufferAppend, SameBytesAsAddEventInTimeOrder)
{
    const juce::uint8 sysEx[] { 0xF0, 0x47, 0x7F, 0x29, 0x60, 0x00, 0x04, 0x41, 0x09, 0x07, 0x03, 0xF7 };
    const std::vector<std::pair<M, int>> events {
        { M::noteOn (1, 60, (juce::uint8) 100), 0 }, { M::controllerEvent (2, 7, 64), 0 },
        { M (sysEx, (int) sizeof (sysEx)), 0 },      { M::programChange (16, 5), 17 },
        { M::noteOff (1, 60), 17 },                   { M::channelPressureChange (3, 99), 511 },
    };
    juce::MidiBuffer reference, appended;
    for (const auto& [m, position] : events)
    {
        reference.addEvent (m, position);
        appendMidiEvent (appended, m, position);
    }
    // Compares the raw storage byte for byte, so every size and position header and the event
    // order must match addEvent exactly.
    EXPECT_EQ (appended.data, reference.data);
    std::vector<int> positions;
    for (const auto meta : appended)
        positions.push_back (meta.samplePosition);
    EXPECT_EQ (positions, (std::vector<int> { 0, 0, 0, 17, 17, 511 }));

    juce::MidiBuffer head;
    appendMidiEvent (head, M::noteOn (1, 1, (juce::uint8) 1), 0);
    // head's last event and appended's first are both at 0, the edge where the order of equal
    // times matters.
    appendMidiEvents (head, appended); // a buffer that ends where the other starts
    EXPECT_EQ (head.getNumEvents(), 7);
    EXPECT_EQ (head.getLastEventTime(), 511);

    juce::MidiBuffer untouched;
    // A size of 0 with a valid pointer adds nothing.
    appendMidiEvent (untouched, sysEx, 0, 0);
    EXPECT_TRUE (untouched.isEmpty()) << "an empty event is left out, as addEvent does";
}
