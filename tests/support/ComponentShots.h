#pragma once
// With KORVALUNE_UI_SHOTS set to a folder, tests that build windows off screen write snapshots of them
// there as PNG files.
#include "base/JuceIncludes.h"

#include <cstdlib>

namespace korvalune::test
{
inline void saveShot (juce::Component& c, const juce::String& name)
{
    const char* folder = std::getenv ("KORVALUNE_UI_SHOTS");
    if (folder == nullptr)
        return;
    juce::File dir (folder);
    dir.createDirectory();
    auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds()), out);
}
} // namespace korvalune::test
