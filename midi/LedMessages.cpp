/*
 * Builds the MIDI messages that set pad-controller LEDs, all at sample 0: one binding or a list at
 * a value, switch-offs and a full reset. It also appends a built frame to another buffer. Each
 * binding must pass the device filter, and its channel and number are clamped before a message is
 * made. pairLedInputsWithOutputs decides which open output shows which inputs' bindings.
 */
#include "midi/LedMessages.h"
#include "midi/MidiDeviceText.h"

namespace korvalune
{
namespace
{
constexpr int rgbChannel = 7;

// A null list lets every binding through; with a list, a binding that names no device is skipped.
bool passes (const MidiBinding& b, const juce::StringArray* devices)
{
    return devices == nullptr || (b.deviceId.isNotEmpty() && devices->contains (b.deviceId));
}

// Out-of-range fields are pulled in, not rejected: channel 0 goes out on 1, channel 20 on 16, and
// number 200 as 127.
int channelOf (const MidiBinding& b) { return juce::jlimit (1, 16, (int) b.channel); }
int numberOf (const MidiBinding& b) { return juce::jlimit (0, 127, (int) b.number); }

void addNote (juce::MidiBuffer& buffer, int channel, int note, int value)
{
    buffer.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) value), 0);
    // An unlit LED gets a note-on with velocity 0 followed by a note-off, so two messages go out
    // for the same note.
    if (value == 0)
        buffer.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0), 0);
}
} // namespace

void appendBindingLedMessages (juce::MidiBuffer& buffer, const MidiBindingList& list, int value,
                               const juce::StringArray* devices, const juce::Array<juce::MidiDeviceInfo>& inputs)
{
    for (const auto& b : list)
        appendBindingLedMessage (buffer, b, value, devices, inputs);
}

void appendBindingLedMessage (juce::MidiBuffer& buffer, const MidiBinding& b, int value,
                              const juce::StringArray* devices, const juce::Array<juce::MidiDeviceInfo>& inputs)
{
    value = juce::jlimit (0, 127, value);
    if (! passes (b, devices))
        return;
    if (b.isNote())
    {
        int sent = value, channel = channelOf (b);
        if (b.ledColor >= 0)
        {
            // With ledColor 45 and ledColorOff 0, value 127 sends 45 and value 0 sends 0, which
            // also adds the note-off.
            sent = value > 0 ? juce::jlimit (0, 127, (int) b.ledColor) : juce::jlimit (0, 127, (int) b.ledColorOff);
            // The channel changes only for bindings with their own colour; a plain note binding
            // keeps its own channel on any device.
            if (hasRgbPads (b.deviceId, inputs))
                channel = rgbChannel;
        }
        addNote (buffer, channel, numberOf (b), sent);
    }
    else if (b.isController())
    {
        buffer.addEvent (juce::MidiMessage::controllerEvent (channelOf (b), numberOf (b), value), 0);
    }
}

void appendLedFrame (juce::MidiBuffer& dest, const juce::MidiBuffer& frame)
{
    if (frame.isEmpty())
        return;
    // Frame events all sit at sample 0, so the raw bytes are copied only when dest is empty or its
    // last event is at time 0. Any later event in dest forces the merging addEvents path.
    if (dest.isEmpty() || dest.getLastEventTime() <= frame.getFirstEventTime())
        dest.data.addArray (frame.data); // one layout for both, and the times stay in order
    else
        dest.addEvents (frame, 0, -1, 0);
}

void appendBindingLedOffMessages (juce::MidiBuffer& buffer, const MidiBindingList& list,
                                  const juce::StringArray* devices, const juce::Array<juce::MidiDeviceInfo>& inputs)
{
    for (const auto& b : list)
    {
        if (! passes (b, devices))
            continue;
        // Looked up once per binding and used for notes and controllers alike.
        const bool rgb = hasRgbPads (b.deviceId, inputs);
        if (b.isNote())
        {
            addNote (buffer, channelOf (b), numberOf (b), 0);
            // Both channels are switched off because a lit message may have used either one,
            // depending on whether the binding had its own colour.
            if (rgb)
                addNote (buffer, rgbChannel, numberOf (b), 0);
        }
        else if (b.isController())
        {
            buffer.addEvent (juce::MidiMessage::controllerEvent (channelOf (b), numberOf (b), 0), 0);
            if (rgb)
                buffer.addEvent (juce::MidiMessage::controllerEvent (rgbChannel, numberOf (b), 0), 0);
        }
    }
}

void appendLedResetMessages (juce::MidiBuffer& buffer)
{
    // 4 x (128 x 2 + 128) = 1,536 messages, the count ledResetMessageCount states.
    for (int channel : { 1, 2, 3, rgbChannel })
    {
        for (int note = 0; note < 128; ++note)
            addNote (buffer, channel, note, 0);
        for (int controller = 0; controller < 128; ++controller)
            buffer.addEvent (juce::MidiMessage::controllerEvent (channel, controller, 0), 0);
    }
}

std::map<juce::String, juce::StringArray> pairLedInputsWithOutputs (const juce::Array<juce::MidiDeviceInfo>& inputs,
                                                                    const juce::Array<juce::MidiDeviceInfo>& outputs,
                                                                    const juce::StringArray& openOutputs,
                                                                    const std::map<juce::String, juce::String>& overrides)
{
    std::map<juce::String, juce::StringArray> paired;
    for (const auto& input : inputs)
    {
        juce::String output;
        // An override skips name matching entirely, even when it names "__none__" or a closed
        // output; in those cases the input stays unpaired.
        if (const auto it = overrides.find (input.identifier); it != overrides.end())
        {
            if (it->second != "__none__" && openOutputs.contains (it->second))
                output = it->second;
        }
        else
        {
            const auto n = normaliseMidiDeviceName (input.name);
            for (const auto& candidate : outputs)
            {
                if (! openOutputs.contains (candidate.identifier))
                    continue;
                const auto name = normaliseMidiDeviceName (candidate.name);
                if (name.contains (n) || n.contains (name))
                {
                    output = candidate.identifier;
                    break;
                }
            }
        }
        // Inputs left without an output are absent from the map, and several inputs can share one
        // output key.
        if (output.isNotEmpty())
            paired[output].add (input.identifier);
    }
    return paired;
}
} // namespace korvalune
