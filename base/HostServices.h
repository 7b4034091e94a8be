#pragma once
#include "base/JuceIncludes.h"
#include <functional>

namespace korvalune
{
// What the processor may ask of the application that hosts it. The standalone app fills these in at
// start-up; tests may set their own. Empty means "no host" (as in a test binary).
struct HostServices
{
    // The host's audio device manager, or nullptr when there is none.
    static std::function<juce::AudioDeviceManager*()>& audioDeviceManager();
    // True inside the standalone application (false in tests and tools).
    static bool& isStandaloneApp();
    // Command-line tokens (without the program path). Defaults to JUCE's parameter array.
    static std::function<juce::StringArray()>& commandLineTokens();
};
} // namespace korvalune
