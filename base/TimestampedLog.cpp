/*
 * Prefixes text with a formatted timestamp and appends it to a file in the application-data
 * folder, opening and flushing a stream per call.
 */
#include "base/TimestampedLog.h"

namespace korvalune
{
juce::File getLogFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::String formatTimestampedLine (juce::Time when, const juce::String& text)
{
    // includeDate, includeTime, includeSeconds, use24HourClock=false
    return when.toString (true, true, true, false) + text + "\r\n";
}

void appendTimestampedLog (const juce::String& fileName, const juce::String& text)
{
    const auto file = getLogFolder().getChildFile (fileName);
    // JUCE's FileOutputStream starts writing at the end of an existing file, so each call appends
    // rather than overwriting.
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return;
    out.writeText (formatTimestampedLine (juce::Time::getCurrentTime(), text), false, false, nullptr);
    out.flush();
}
} // namespace korvalune
