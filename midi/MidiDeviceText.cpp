/*
 * Sorts device text into pad-controller kinds by case-insensitive substring tests, first on the
 * identifier itself and then on the name of any listed input with that identifier. It also reduces
 * names to a compact form so that names can be compared.
 */
#include "midi/MidiDeviceText.h"

namespace korvalune
{
namespace
{
// 1 for RGB pads, 2 for another "apc" text, 0 otherwise.
int classOfText (const juce::String& text)
{
    if (isApcKey25Mk2Name (text))
        return MidiLedClass::RgbPads;
    return text.toLowerCase().contains ("apc") ? MidiLedClass::OtherApc : MidiLedClass::Other;
}
} // namespace

bool isApcKey25Mk2Name (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    return lower.contains ("apc key 25") && lower.contains ("mk2");
}

juce::String normaliseMidiDeviceName (const juce::String& name)
{
    // Characters are removed before "midiin" is searched for, so "APC Key 25 MIDI_In" becomes
    // "apckey25midiin" and then "apckey25".
    return name.toLowerCase().removeCharacters (" \t\r\n_-").replace ("midiin", "").replace ("midiout", "");
}

bool hasRgbPads (const juce::String& deviceId, const juce::Array<juce::MidiDeviceInfo>& inputs)
{
    if (deviceId.isEmpty())
        return false;
    if (isApcKey25Mk2Name (deviceId))
        return true;
    for (const auto& input : inputs)
        if (input.identifier == deviceId && isApcKey25Mk2Name (input.name))
            return true;
    return false;
}

int classifyLedDevice (const juce::String& deviceId, const juce::Array<juce::MidiDeviceInfo>& inputs)
{
    // The identifier's own text decides whenever it says anything. Otherwise the first input with
    // that identifier whose name is telling decides.
    if (const int own = classOfText (deviceId); own != MidiLedClass::Other)
        return own;
    for (const auto& input : inputs)
        if (input.identifier == deviceId)
            if (const int byName = classOfText (input.name); byName != MidiLedClass::Other)
                return byName;
    return MidiLedClass::Other;
}
} // namespace korvalune
