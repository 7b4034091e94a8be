/*
 * Converts between linear gain, decibels and their display text for the options window, and builds
 * the arrangement status line.
 */
#include "ui/OptionsTexts.h"

#include <cmath>

namespace korvalune
{
double decibelsOfGain (double gain)
{
    // The negated test sends zero, negative and NaN gains to the -60 floor.
    if (! (gain > 0.0))
        return -60.0;
    // Example: gain 0.5 gives about -6.0 dB; gain 0.0001 gives -80, which is held at -60.
    return std::max (-60.0, 20.0 * std::log10 (gain));
}

float inputGainFromDecibels (double decibels)
{
    // Example: 12 dB gives about 3.98; 24 dB gives about 15.8, held at 4.
    return (float) juce::jlimit (0.0, 4.0, std::pow (10.0, decibels / 20.0));
}

juce::String decibelText (double decibels) { return juce::String (decibels, 1) + " dB"; }

double decibelsFromText (const juce::String& text)
{
    // Text that does not parse as a number reads as 0.
    return text.upToFirstOccurrenceOf (" dB", false, false).trim().getDoubleValue();
}

juce::String arrangementStatusText (const juce::String& currentName, int bar, int beat, const juce::String& queuedName)
{
    auto s = "Current: " + (currentName.isEmpty() ? juce::String ("-") : currentName) + "  [bar " + juce::String (bar)
             + ", beat " + juce::String (beat) + "]";
    if (queuedName.isNotEmpty())
        s << "   Pending: " << queuedName;
    return s;
}
} // namespace korvalune
