#pragma once
#include "base/JuceIncludes.h"
#include "midi/MidiBinding.h"

#include <map>

namespace korvalune
{
// The messages a pad controller shows as LED colours. Every message goes to sample position 0. The
// device lists are passed in, taken once per LED tick.

// One binding's LED at `value` (see the list form below).
void appendBindingLedMessage (juce::MidiBuffer& buffer, const MidiBinding& binding, int value,
                              const juce::StringArray* devices, const juce::Array<juce::MidiDeviceInfo>& inputs);
// One list's LEDs at `value` (clamped 0..127). With `devices`, only bindings whose device is in it;
// a binding without a device is then skipped. A note binding with its own colour sends that colour
// (lit) or its off colour (unlit), on channel 7 for a device with RGB pads.
void appendBindingLedMessages (juce::MidiBuffer& buffer, const MidiBindingList& list, int value,
                               const juce::StringArray* devices, const juce::Array<juce::MidiDeviceInfo>& inputs);
// Switches the bindings' LEDs off: note-on 0 and note-off (controller 0), and the same on channel 7
// for a device with RGB pads.
void appendBindingLedOffMessages (juce::MidiBuffer& buffer, const MidiBindingList& list,
                                  const juce::StringArray* devices, const juce::Array<juce::MidiDeviceInfo>& inputs);
// Channels 1, 2, 3 and 7: every note on with 0 and off, then every controller at 0 (1,536 messages).
void appendLedResetMessages (juce::MidiBuffer& buffer);
inline constexpr int ledResetMessageCount = 4 * (128 * 2 + 128);

// Appends an LED frame (all its messages at sample 0) after the messages `dest` holds. When nothing in
// `dest` comes later, the bytes are appended as they are (JUCE's addEvent would walk the buffer for
// every message); the destination grows only when it lacks the room.
void appendLedFrame (juce::MidiBuffer& dest, const juce::MidiBuffer& frame);

// Which inputs' binding LEDs each open output shows: output identifier -> input identifiers. An
// override names the input's output ("__none__": none; an output that is not open pairs nothing);
// otherwise the first open output (in the outputs' order) whose normalised name contains the
// input's normalised name or is contained in it.
std::map<juce::String, juce::StringArray> pairLedInputsWithOutputs (const juce::Array<juce::MidiDeviceInfo>& inputs,
                                                                    const juce::Array<juce::MidiDeviceInfo>& outputs,
                                                                    const juce::StringArray& openOutputs,
                                                                    const std::map<juce::String, juce::String>& overrides);
} // namespace korvalune
