#pragma once
#include "base/JuceIncludes.h"

// Value and text conversions of the options window.
namespace korvalune
{
// Gain in dB, -60 for silence and anything below.
double decibelsOfGain (double gain);
// The input gain a dB setting gives, limited to 0..4.
float inputGainFromDecibels (double decibels);
// "3.5 dB": one decimal place and the unit.
juce::String decibelText (double decibels);
// Reads typed text up to the first " dB" ("3.5 dB" and "3.5" both give 3.5).
double decibelsFromText (const juce::String& text);
// The arrangement status line: "Current: X  [bar b, beat n]" and, with a section queued,
// "   Pending: Y"; "-" without a current section.
juce::String arrangementStatusText (const juce::String& currentName, int bar, int beat, const juce::String& queuedName);
} // namespace korvalune
