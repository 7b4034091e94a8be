/*
 * Keeps the process-wide network log as a mutex-guarded ring of the newest maxLines lines; push
 * overwrites the oldest once full, getText joins them oldest first, and the free functions reach
 * the one instance getNetLog makes on first use.
 */
#include "net/NetLog.h"

namespace korvalune
{

void NetLog::push (const juce::String& line)
{
    std::lock_guard<std::mutex> lock (mutex);

    if (count < maxLines)
    {
        lines[(first + count) % maxLines] = line;
        ++count;
    }
    else
    {
        lines[first] = line;   // replaces the oldest
        // The second oldest becomes the oldest; with maxLines 200, first 199 wraps to 0.
        first = (first + 1) % maxLines;
    }
}

juce::String NetLog::getText() const
{
    std::lock_guard<std::mutex> lock (mutex);

    size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i)
        bytes += lines[(first + i) % maxLines].getNumBytesAsUTF8() + 1;

    juce::String text;
    // Sized once for every line plus its separator, so the appends below need not grow it.
    text.preallocateBytes (bytes + 1);

    for (std::size_t i = 0; i < count; ++i)
    {
        // Empty lines at the very beginning leave no trace.
        if (text.isNotEmpty())
            text << "\n";
        text << lines[(first + i) % maxLines];
    }

    return text;
}

std::size_t NetLog::size() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return count;
}

NetLog& getNetLog()
{
    static NetLog log;
    return log;
}

void pushNetLog (const juce::String& line)
{
    getNetLog().push (line);
}

void logNetworkEvent (const juce::String& line)
{
    juce::Logger::writeToLog (line);
    pushNetLog (line);
}

juce::String getNetLogText()
{
    return getNetLog().getText();
}

} // namespace korvalune
