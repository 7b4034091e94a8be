#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// Folder for the system's log files (JUCE's user application-data folder).
juce::File getLogFolder();

// Appends one line: local date and time with seconds in 12-hour form, the text (which begins with a
// blank), CR LF. The file is opened, appended to and closed for every line; failures are ignored.
void appendTimestampedLog (const juce::String& fileName, const juce::String& text);

// The line exactly as it is written, for tests.
juce::String formatTimestampedLine (juce::Time when, const juce::String& text);
} // namespace korvalune
