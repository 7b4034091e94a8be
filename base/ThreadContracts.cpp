/*
 * Keeps a thread_local flag that AudioThreadScope sets for its lifetime and then restores to its
 * earlier value, so nested scopes unwind correctly. isAudioThread reads that flag, isMessageThread
 * asks JUCE's message manager, and reportWrongThread prints the call site and aborts.
 */
#include "base/ThreadContracts.h"
#include "base/JuceIncludes.h"

#include <cstdio>
#include <cstdlib>

namespace korvalune::threads
{
namespace
{
thread_local bool audioThreadHere = false;
}

AudioThreadScope::AudioThreadScope() noexcept : wasAudioThread (audioThreadHere)
{
    audioThreadHere = true;
}

AudioThreadScope::~AudioThreadScope()
{
    audioThreadHere = wasAudioThread;
}

bool isAudioThread() noexcept
{
    return audioThreadHere;
}

bool isMessageThread() noexcept
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread();
}

void reportWrongThread (const char* expected, const char* function, const char* file, int line) noexcept
{
    std::fprintf (stderr, "%s:%d: %s must be called on the %s thread\n", file, line, function, expected);
    std::abort();
}
} // namespace korvalune::threads
