#pragma once
#include "base/JuceIncludes.h"
#include "midi/MidiModifier.h"

#include <optional>
#include <vector>

// Texts, menus and row lists of the MIDI windows (routing, bindings, input settings), kept free of
// components so they can be checked with tables of cases.
namespace korvalune
{
// The split point's note: the value truncated and clamped to 0..127, its name with the octave (middle C
// as octave 3) and the number: "C3 60".
juce::String splitPointToText (double value);

// A channel override: "As is" for 0, else "Ch " + the channel.
juce::String channelOverrideText (int channel);

// One side of a modifier: "Note ch1 #60", "CC ch2 #7", "PC ch16 #0" (any other type reads "PC").
juce::String modifierSideText (int type, int channel, int number);
juce::String modifierSourceText (const MidiModifier& m);
juce::String modifierTargetText (const MidiModifier& m);
// "0:1:60->1:2:7;" per modifier: a changed list gives a changed text.
juce::String modifierSignature (const MidiModifierList& modifiers);
// "I:<id>|<name>;" per input, "#", then "O:<id>|<name>;" per output.
juce::String deviceSignature (const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::Array<juce::MidiDeviceInfo>& outputs);

// The pairing button's text for an input whose stored override is `pairOverride`: "None" for
// "__none__"; a listed output's name, or "Custom" when none has that identifier; with no override
// "Auto: " + the first output whose normalised name contains the input's or is contained in it, else
// "Auto".
juce::String describeOutputPairing (const juce::String& pairOverride, const juce::String& inputName,
                                    const juce::Array<juce::MidiDeviceInfo>& outputs);

// The output menu: "Auto" (1), "None" (2), then every output's name (3, 4, ...). The override a result
// stores (empty for automatic, "__none__", or an output's identifier), or nothing for a dismissed menu
// or an id past the list.
juce::PopupMenu makeOutputMenu (const juce::Array<juce::MidiDeviceInfo>& outputs);
std::optional<juce::String> outputMenuChoice (int result, const juce::Array<juce::MidiDeviceInfo>& outputs);

// The modifier target menu: submenus "Type" (1..3), "Channel" (101..116), "Number" (1000..1127), the
// current target ticked. The modifier a result makes, or nothing for any other result.
juce::PopupMenu makeModifierMenu (const MidiModifier& m);
std::optional<MidiModifier> modifierMenuChoice (const MidiModifier& m, int result);

// The channel override menu: "As is" (1), "Ch 1".."Ch 16" (2..17). The split channel menu: "Ch 1".."Ch 16"
// (1..16).
juce::PopupMenu makeChannelMenu();
juce::PopupMenu makeSplitChannelMenu();

// One row of the bindings list: a heading (name only) or a binding target with its strip and slot
// (-1 where they do not apply).
struct BindingRowSpec
{
    bool heading = false;
    juce::String name;
    int target = 0;
    int strip = -1;
    int slot = -1;
};
// Every row, in order: "Global", "Arrangement", "Transport", "Per Strip" (two rows per strip) and
// "Hosted Slot Bypass" (four rows per strip).
std::vector<BindingRowSpec> bindingRowSpecs (int stripCount);

// The binding row menu: "Learn" (1), "On Color... [on]" (2), "Off Color... [off]" (3), "Clear Mapping" (4).
juce::PopupMenu makeBindingMenu (int onColour, int offColour);
// The colour picker's palette class for a binding's device class: 1 and 2 as they are, anything else 0.
int bindingPaletteClass (int ledClass);
} // namespace korvalune
