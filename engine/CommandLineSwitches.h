#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// Start-up switches read from the command line. Tokens are compared exactly (case-sensitive).
struct CommandLineSwitches
{
    bool safeMode = false;       // "--safe", "--no-plugins", "--safe-start"
    bool noLedCache = false;     // "--no-leds", "--skip-leds"
    bool noSettingsFile = false; // "--no-identity", "--skip-identity"

    static CommandLineSwitches parse (const juce::StringArray& tokens);
};
} // namespace korvalune
