#include "base/JuceIncludes.h"
#include <gtest/gtest.h>
#include <cstdlib>

int main (int argc, char** argv)
{
    // Logs and settings of tests never land in the developer's own folders: each test binary starts
    // with a fresh HOME unless one is given explicitly.
    if (std::getenv ("KORVALUNE_KEEP_HOME") == nullptr)
    {
        auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getChildFile ("korvalune-test-home-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
