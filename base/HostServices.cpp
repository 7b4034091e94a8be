/*
 * Keeps the process-wide host hooks in function-local statics, so each accessor returns one
 * shared, assignable reference that exists from first use, whatever order static initialisers run
 * in.
 */
#include "base/HostServices.h"

namespace korvalune
{
std::function<juce::AudioDeviceManager*()>& HostServices::audioDeviceManager()
{
    static std::function<juce::AudioDeviceManager*()> provider;
    return provider;
}

bool& HostServices::isStandaloneApp()
{
    static bool standalone = false;
    return standalone;
}

std::function<juce::StringArray()>& HostServices::commandLineTokens()
{
    static std::function<juce::StringArray()> provider = [] {
        return juce::JUCEApplicationBase::getCommandLineParameterArray();
    };
    return provider;
}
} // namespace korvalune
