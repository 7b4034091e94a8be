#pragma once
// Checks of which thread may call an entry point. Active in builds without NDEBUG (the sanitizer
// build); a call from the wrong thread prints where it happened and aborts.

namespace korvalune::threads
{
// Marks the current thread as the audio thread for its lifetime. The audio callback opens one for
// its whole duration; tests that stand in for the audio thread open one too.
class AudioThreadScope
{
public:
    AudioThreadScope() noexcept;
    ~AudioThreadScope();
    AudioThreadScope (const AudioThreadScope&) = delete;
    AudioThreadScope& operator= (const AudioThreadScope&) = delete;

private:
    bool wasAudioThread;
};

bool isAudioThread() noexcept;
// True on the JUCE message thread (and when no message manager exists: nothing else can be wrong).
bool isMessageThread() noexcept;
[[noreturn]] void reportWrongThread (const char* expected, const char* function, const char* file, int line) noexcept;
} // namespace korvalune::threads

#ifdef NDEBUG
  #define KORVALUNE_ASSERT_AUDIO_THREAD()   ((void) 0)
  #define KORVALUNE_ASSERT_MESSAGE_THREAD() ((void) 0)
#else
  #define KORVALUNE_ASSERT_AUDIO_THREAD()                                                                \
      ((void) (korvalune::threads::isAudioThread()                                                     \
                   || (korvalune::threads::reportWrongThread ("audio", __func__, __FILE__, __LINE__), 0)))
  #define KORVALUNE_ASSERT_MESSAGE_THREAD()                                                              \
      ((void) (korvalune::threads::isMessageThread()                                                   \
                   || (korvalune::threads::reportWrongThread ("message", __func__, __FILE__, __LINE__), 0)))
#endif
