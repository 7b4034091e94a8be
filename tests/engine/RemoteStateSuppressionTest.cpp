#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <thread>

// While one thread applies a received session state, its setters send nothing; a change the user
// makes meanwhile on another thread still reaches the room.
TEST (RemoteStateSuppression, OnlyTheApplyingThreadIsSilenced)
{
    korvalune::test::ProcessorHarness h;
    auto& p = h.processor();
    p.sessionJoin().ensureSenderId();
    const int before = p.sessionTransport().getSessionStateBroadcastCount();

    p.sessionTransport().setApplyingRemoteState (true);
    p.sessionTransport().setPlayLoops (3);
    EXPECT_EQ (p.sessionTransport().getSessionStateBroadcastCount(), before);

    std::thread other ([&p] { p.sessionTransport().setPlayLoops (5); });
    other.join();
    EXPECT_EQ (p.sessionTransport().getSessionStateBroadcastCount(), before + 1);

    p.sessionTransport().setApplyingRemoteState (false);
    p.sessionTransport().setPlayLoops (6);
    EXPECT_EQ (p.sessionTransport().getSessionStateBroadcastCount(), before + 2);
}
