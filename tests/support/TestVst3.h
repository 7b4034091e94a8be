// The project's VST3 test plug-ins (tests/plugins) as the tests install and describe them.
#pragma once
#include "base/JuceIncludes.h"
#include "support/TestPaths.h"

namespace korvalune::test
{
// The built bundle of "KvTestGain", "KvTestEditor" or "KvTestBadLoad".
inline juce::File builtTestPlugin (const juce::String& name)
{
    return juce::File (korvalune::test::testPluginDirectory()).getChildFile (name + "_artefacts/Release/VST3/" + name + ".vst3");
}

// Copies the bundle into $HOME/.vst3 (JUCE's search path on Linux) and returns the copy.
inline juce::File installTestPlugin (const juce::String& name)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    folder.createDirectory();
    const auto target = folder.getChildFile (name + ".vst3");
    builtTestPlugin (name).copyDirectoryTo (target);
    return target;
}

// The plug-in's description as JUCE's VST3 format reads it in this process (never for KvTestBadLoad).
inline juce::PluginDescription describeVst3 (juce::AudioPluginFormatManager& formats, const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* f : formats.getFormats())
        if (f->getName() == "VST3")
            f->findAllTypesForFile (found, bundle.getFullPathName());
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}
} // namespace korvalune::test
