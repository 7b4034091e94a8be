#pragma once
// A HOME of the test's own, no command-line options, and the executable in HOME/bin: processors made
// meanwhile read and write the settings file beside it, as a player's copy of the program would.
#include "support/ProcessorHarness.h"

namespace korvalune::test
{
class SettingsBesideExecutable
{
protected:
    SettingsBesideExecutable() { exeFolder.createDirectory(); }

    juce::File settingsFile() const { return exeFolder.getChildFile ("client_identity.json"); }

    ScopedTempHome home;
    ScopedCommandLine commandLine { juce::StringArray {} };
    juce::File exeFolder = home.folder().getChildFile ("bin");
    ScopedSettingsEnvironment environment { [this] {
        auto env = SettingsEnvironment::system();
        env.executableFile = exeFolder.getChildFile ("KorvaluneStudio");
        return env;
    } };
};
} // namespace korvalune::test
