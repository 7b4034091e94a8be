#include "engine/CommandLineSwitches.h"

namespace korvalune
{
CommandLineSwitches CommandLineSwitches::parse (const juce::StringArray& tokens)
{
    CommandLineSwitches s;
    for (const auto& raw : tokens)
    {
        // A token may itself hold several blank-separated words (e.g. a whole command line passed as
        // one string); quoted strings stay whole.
        juce::StringArray words;
        words.addTokens (raw, " ", "\"");
        for (const auto& word : words)
        {
            if (word == "--safe" || word == "--no-plugins" || word == "--safe-start")
                s.safeMode = true;
            else if (word == "--no-leds" || word == "--skip-leds")
                s.noLedCache = true;
            else if (word == "--no-identity" || word == "--skip-identity")
                s.noSettingsFile = true;
        }
    }
    return s;
}
} // namespace korvalune
