#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <thread>

// While one thread applies a received session state, its setters send nothing; a change the user
// makes meanwhile on another thread still reaches the room.
TEST (RemoteStateSuppression, OnlyTheApplyingThreadIsSilenced)
{
    korvalune::test::ProcessorHarness h;
    auto& p = h.processor();
    p.ensureSenderId();
    const int before = p.getSessionStateBroadcastCount();

    p.setApplyingRemoteState (true);
    p.setPlayLoops (3);
    EXPECT_EQ (p.getSessionStateBroadcastCount(), before);

    std::thread other ([&p] { p.setPlayLoops (5); });
    other.join();
    EXPECT_EQ (p.getSessionStateBroadcastCount(), before + 1);

    p.setApplyingRemoteState (false);
    p.setPlayLoops (6);
    EXPECT_EQ (p.getSessionStateBroadcastCount(), before + 2);
}
