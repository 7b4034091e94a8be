#pragma once
#include "base/JuceIncludes.h"

#include <functional>

namespace korvalune
{
// How a unit asks for the settings file to be written after a change it keeps.
struct SaveHooks
{
    std::function<void()> saveNow;   // message thread: the settings file now
    std::function<void()> saveLater; // another thread: the asynchronous update saves

    void now() const { if (saveNow) saveNow(); }
    void later() const { if (saveLater) saveLater(); }
    // Now on the message thread, else later.
    void fromAnyThread() const
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            now();
        else
            later();
    }
};
} // namespace korvalune
