#pragma once
// A process a test started (a peer, a helper server), killed when the test ends if it still runs.
#include "base/JuceIncludes.h"

namespace korvalune::test
{
struct ScopedChild
{
    juce::ChildProcess process;
    ~ScopedChild()
    {
        if (process.isRunning())
            process.kill();
    }
};
} // namespace korvalune::test
