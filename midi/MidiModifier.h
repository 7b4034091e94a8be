#pragma once
#include "base/JuceIncludes.h"

#include <vector>

namespace korvalune
{
// Adds a converted copy of each matching message: a note can also give a controller, a controller a
// note, a program change a note, and so on.
struct MidiModifier
{
    int32_t sourceType = 0;    // 0 note (on or off), 1 controller, 2 program change
    int32_t sourceChannel = 1; // 1..16
    int32_t sourceNumber = 0;  // note, controller or program number
    int32_t targetType = 0;    // 0 note, 1 controller, 2 program change
    int32_t targetChannel = 1;
    int32_t targetNumber = 0;

    bool operator== (const MidiModifier&) const = default;
};
using MidiModifierList = std::vector<MidiModifier>;

// The converted message. Fields are clamped to 1..16 and 0..127 here, so a modifier from anywhere
// builds a valid message; no allocation.
juce::MidiMessage applyMidiModifier (const juce::MidiMessage& message, const MidiModifier& modifier) noexcept;

// Whether the modifier's source fits the message (type, channel, first data byte).
bool modifierMatches (const juce::MidiMessage& message, const MidiModifier& modifier) noexcept;

// The buffer rebuilt with every matching modifier's copy directly after its message, at the same
// position; copies are not matched again. Allocates as needed (see rebuildMidiBuffer for the
// real-time form).
void injectMidiModifiers (juce::MidiBuffer& buffer, const MidiModifierList& modifiers, juce::MidiBuffer& scratch);

// out (cleared first) gets every message of in, without aftertouch and channel pressure when asked,
// each followed by the copies of the matching modifiers (none when modifiers is null). Nothing is
// added beyond byteCap bytes, so with out reserved to byteCap it never allocates; a copy is added
// only while it leaves room for the rest of in, so when in fits only copies are left out. Returns
// the messages left out.
int rebuildMidiBuffer (const juce::MidiBuffer& in, juce::MidiBuffer& out, const MidiModifierList* modifiers,
                       bool dropAftertouch, int byteCap) noexcept;

// The modifier a learn makes of a message (source and target both the message), or false when the
// message is neither a note, a controller nor a program change.
bool modifierFromMessage (const juce::MidiMessage& message, MidiModifier& out) noexcept;
} // namespace korvalune
