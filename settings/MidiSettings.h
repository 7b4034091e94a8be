#pragma once
#include "midi/MidiSettingsRecord.h"

namespace korvalune
{
// A binding list as a JSON array and back. Reading applies the load limits and drops type-0 bindings;
// a value that is not an array gives an empty list.
juce::var midiBindingsToJson (const MidiBindingList& list);
MidiBindingList midiBindingsFromJson (const juce::var& value);
juce::var midiModifiersToJson (const MidiModifierList& list);
MidiModifierList midiModifiersFromJson (const juce::var& value);
} // namespace korvalune
