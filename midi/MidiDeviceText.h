#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// The kind of pad controller a device is: the colour picker offers values by kind.
namespace MidiLedClass
{
enum Value : int { Other = 0, RgbPads = 1, OtherApc = 2 };
}

// Device names and identifiers as the LED feedback and the binding colours read them. The input list
// is passed in (in the system's order), so these stay free of any device.
bool isApcKey25Mk2Name (const juce::String& text);
// Lower case without blanks, "_" and "-", then without every "midiin" and every "midiout".
juce::String normaliseMidiDeviceName (const juce::String& name);
bool hasRgbPads (const juce::String& deviceId, const juce::Array<juce::MidiDeviceInfo>& inputs);
int classifyLedDevice (const juce::String& deviceId, const juce::Array<juce::MidiDeviceInfo>& inputs);
} // namespace korvalune
