/*
 * Checks that an AudioThreadScope marks only the thread it is built on as the audio thread, that
 * nested scopes unwind without clearing an outer one, and that the audio- and message-thread
 * assertion macros abort on the wrong thread in builds without NDEBUG.
 */
#include "base/ThreadContracts.h"

#include <gtest/gtest.h>

#include <thread>

using namespace korvalune;

TEST (ThreadContracts, AudioThreadScopeMarksOnlyItsOwnThreadAndNests)
{
    EXPECT_FALSE (threads::isAudioThread());
    {
        const threads::AudioThreadScope outer;
        EXPECT_TRUE (threads::isAudioThread());
        {
            const threads::AudioThreadScope inner;
            EXPECT_TRUE (threads::isAudioThread());
        }
        EXPECT_TRUE (threads::isAudioThread()) << "closing an inner scope keeps the outer one";

        bool seenElsewhere = true;
        // The mark is per thread, so a thread started inside the scope still reports false.
        std::thread other ([&] { seenElsewhere = threads::isAudioThread(); });
        other.join();
        EXPECT_FALSE (seenElsewhere);
    }
    EXPECT_FALSE (threads::isAudioThread());
    EXPECT_TRUE (threads::isMessageThread()) << "the test runner's main thread is the message thread";
}

TEST (ThreadContractsDeathTest, WrongThreadAbortsInCheckedBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "thread contracts are checked only in builds without NDEBUG";
#else
    // The threadsafe style re-runs the test binary for each death check, which suits a check that
    // starts its own thread.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // No AudioThreadScope is open here, so the main thread fails the audio check.
    EXPECT_DEATH (KORVALUNE_ASSERT_AUDIO_THREAD(), "must be called on the audio thread");
    EXPECT_DEATH (
        {
            std::thread other ([] { KORVALUNE_ASSERT_MESSAGE_THREAD(); });
            other.join();
        },
        "must be called on the message thread");
#endif
}
