#pragma once
#include "midi/KeyboardSplit.h"
#include "midi/MidiBinding.h"
#include "midi/MidiModifier.h"

#include <map>
#include <set>
#include <utility>

namespace korvalune
{
// The per-device maps of MIDI input routing, keyed by input device identifier.
struct MidiDeviceMaps
{
    std::map<juce::String, int> channelOverrides;                   // 1..16
    std::set<juce::String> splitDevices;
    std::map<juce::String, std::pair<int, int>> splitOutputChannels; // (piano, bass), 1..16 each
    std::map<juce::String, VelocityCurve> curves;
    std::map<juce::String, bool> curveEnabled;

    bool operator== (const MidiDeviceMaps&) const = default;
};

// The MIDI keys of "client_identity.json" as values: binding lists, modifiers, LED output selection,
// per-device maps, and the legacy start and stop keys that older files hold (read, never written).
struct MidiSettingsBlock
{
    juce::String lastDevice;                        // "midiLastDevice"
    MidiBindingLists lists;
    MidiModifierList modifiers;                     // "midiModifiers"
    juce::StringArray outputDevices;                // "midiOutputDevices"
    bool outputDevicesPresent = false;
    std::map<juce::String, juce::String> outputPairOverrides; // "midiOutputPairOverrides": input -> output
    bool outputPairOverridesPresent = false;
    MidiDeviceMaps maps;

    juce::String legacyStartType, legacyStopType;
    int legacyStartChannel = 0, legacyStartNumber = 0, legacyStopChannel = 0, legacyStopNumber = 0;
};

// Name mappings of the file: "note" 1, "cc" 2 (lower-cased, not trimmed; anything else 0);
// modifiers "note" 0, "cc" 1, "program" or "pc" 2 (anything else 0).
int parseMidiBindingType (const juce::String& text);
juce::String midiBindingTypeName (int type);
int parseMidiModifierType (const juce::String& text);
juce::String midiModifierTypeName (int type);

// What the load does after reading (also after a failed read): an empty last LED device becomes
// "host"; an LED output list the file gave but left empty gets the last device; the single start and
// stop bindings of older files become list entries when those lists are empty.
void finishMidiLoad (MidiSettingsBlock& midi);
} // namespace korvalune
