/*
 * Matches channel messages against modifiers and builds converted copies of them.
 * rebuildMidiBuffer walks a buffer once and copies each event into out. After each note,
 * controller or program change it appends the applyMidiModifier result of every modifier whose
 * source modifierMatches. injectMidiModifiers sizes a scratch buffer for that pass and swaps it
 * in. modifierFromMessage makes the learn form of a message.
 */
#include "midi/MidiModifier.h"
#include "base/MidiBufferAppend.h"

namespace korvalune
{
namespace
{
int byte7 (int value) noexcept { return juce::jlimit (0, 127, value); }
int channel16 (int value) noexcept { return juce::jlimit (1, 16, value); }

int firstDataByte (const juce::MidiMessage& m) noexcept
{
    // -1 when the message has no data byte, which no number in 0..127 equals.
    return m.getRawDataSize() > 1 ? (int) m.getRawData()[1] : -1;
}

// Note-on velocity or controller value as a 0..127 byte; raw sources can give more.
int secondDataByte (const juce::MidiMessage& m) noexcept
{
    return m.getRawDataSize() > 2 ? byte7 (m.getRawData()[2]) : 0;
}
} // namespace

bool modifierMatches (const juce::MidiMessage& m, const MidiModifier& mod) noexcept
{
    bool typeFits = false;
    switch (mod.sourceType)
    {
        // Note-offs match too, so a note modifier converts both the press and the release.
        case 0: typeFits = m.isNoteOnOrOff(); break;
        case 1: typeFits = m.isController(); break;
        case 2: typeFits = m.isProgramChange(); break;
        default: break;
    }
    return typeFits && m.getChannel() == mod.sourceChannel && firstDataByte (m) == mod.sourceNumber;
}

juce::MidiMessage applyMidiModifier (const juce::MidiMessage& m, const MidiModifier& mod) noexcept
{
    const int channel = channel16 (mod.targetChannel);
    const int number = byte7 (mod.targetNumber);
    const bool noteOn = m.isNoteOn(); // velocity above 0
    // Note-offs and program changes carry value 0 here, so with a note target they give a
    // note-off.
    const int value = (noteOn || m.isController()) ? secondDataByte (m) : 0;
    switch (mod.targetType)
    {
        case 0:
            // A controller at 0 also gives a note-off; a note-on at velocity 100 gives a note-on
            // at 100 on the target channel and number.
            if ((noteOn || m.isController()) && value > 0)
                return juce::MidiMessage::noteOn (channel, number, (juce::uint8) value);
            return juce::MidiMessage::noteOff (channel, number, (juce::uint8) 0);
        case 1:
            // The source value passes through: a note-on at velocity 90 gives controller value 90,
            // a note-off gives 0.
            return juce::MidiMessage::controllerEvent (channel, number, value);
        case 2:
            return juce::MidiMessage::programChange (channel, number);
        default:
            return m;
    }
}

void injectMidiModifiers (juce::MidiBuffer& buffer, const MidiModifierList& modifiers, juce::MidiBuffer& scratch)
{
    if (modifiers.empty() || buffer.isEmpty())
        return;
    // Room for the buffer's stored bytes once per modifier plus once, with 64 spare: a 20-byte
    // buffer and one modifier give 104.
    const auto room = (size_t) buffer.data.size() * (modifiers.size() + 1) + 64;
    scratch.ensureSize (room);
    rebuildMidiBuffer (buffer, scratch, &modifiers, false, (int) room);
    buffer.swapWith (scratch);
    scratch.clear();
}

int rebuildMidiBuffer (const juce::MidiBuffer& in, juce::MidiBuffer& out, const MidiModifierList* modifiers,
                       bool dropAftertouch, int room) noexcept
{
    out.clear();
    int leftOut = 0;
    int unread = in.data.size(); // bytes of `in` from the current message on
    // A copy also leaves room for every message of `in` still to come.
    auto fits = [&] (int bytes, int keep) {
        // keep is what must stay free after this event: 0 for originals, which go in whenever they
        // fit themselves, and unread for copies, so copies give way to originals still to come.
        if (out.data.size() + bytes + midiEventHeaderBytes + keep <= room)
            return true;
        ++leftOut;
        return false;
    };
    for (const auto meta : in)
    {
        // unread now counts only the events after this one, the space a copy must leave for them.
        unread -= meta.numBytes + midiEventHeaderBytes;
        // Only channel messages are looked at as messages; longer ones (SysEx) are copied as bytes,
        // which keeps their copy off the heap.
        if (meta.numBytes > 3)
        {
            if (fits (meta.numBytes, 0))
                appendMidiEvent (out, meta.data, meta.numBytes, meta.samplePosition);
            continue;
        }
        const juce::MidiMessage message (meta.data, meta.numBytes);
        if (dropAftertouch && (message.isAftertouch() || message.isChannelPressure()))
            continue;
        if (fits (meta.numBytes, 0))
            appendMidiEvent (out, meta.data, meta.numBytes, meta.samplePosition);
        if (modifiers == nullptr || ! (message.isNoteOnOrOff() || message.isController() || message.isProgramChange()))
            continue;
        for (const auto& mod : *modifiers)
            if (modifierMatches (message, mod))
                if (const auto copy = applyMidiModifier (message, mod); fits (copy.getRawDataSize(), unread))
                    appendMidiEvent (out, copy, meta.samplePosition);
    }
    // Counts every event that did not fit, originals and copies alike.
    return leftOut;
}

bool modifierFromMessage (const juce::MidiMessage& m, MidiModifier& out) noexcept
{
    int type = -1;
    if (m.isNoteOnOrOff())
        type = 0;
    else if (m.isController())
        type = 1;
    else if (m.isProgramChange())
        type = 2;
    if (type < 0)
        return false;
    out.sourceType = out.targetType = type;
    out.sourceChannel = out.targetChannel = m.getChannel();
    out.sourceNumber = out.targetNumber = byte7 (firstDataByte (m));
    return true;
}
} // namespace korvalune
