// The lines JUCE's logger receives while it lives, from any thread.
#pragma once
#include "base/JuceIncludes.h"

#include <mutex>

namespace korvalune::test
{
struct CapturedLog : juce::Logger
{
    CapturedLog() { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& line) override
    {
        std::lock_guard<std::mutex> g (lock);
        lines.add (line);
    }
    // The first line holding `part`, or an empty text.
    juce::String find (const juce::String& part) const
    {
        std::lock_guard<std::mutex> g (lock);
        for (const auto& l : lines)
            if (l.contains (part))
                return l;
        return {};
    }
    // How many lines hold `part`.
    int count (const juce::String& part) const
    {
        std::lock_guard<std::mutex> g (lock);
        int n = 0;
        for (const auto& l : lines)
            n += l.contains (part) ? 1 : 0;
        return n;
    }
    mutable std::mutex lock;
    juce::StringArray lines;
};
} // namespace korvalune::test
