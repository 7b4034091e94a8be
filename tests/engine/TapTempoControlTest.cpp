#include "engine/CyclicEngine.h"
#include "engine/TapTempoControl.h"
#include "base/ThreadContracts.h"

#include <gtest/gtest.h>

using namespace korvalune;

namespace
{
struct TapRig
{
    TapRig()
    {
        taps.setTapClockForTesting ([this] { return now; });
    }
    void tapFourTimes (double start)
    {
        for (int i = 0; i < 4; ++i)
        {
            now = start + 0.5 * i; // 120 BPM
            taps.tapTempo();
        }
    }

    double now = 0.0, rate = 0.0;
    int sends = 0, wakes = 0;
    SessionTransport transport;
    CyclicEngine cyclic;
    RemoteLoopPlayback remote;
    TakeCycle cycle { transport.settings(), cyclic, remote };
    TapTempoControl taps { transport, cycle,
                           { [this] { ++sends; }, [this] { ++wakes; }, [this] { return rate; } } };
};
} // namespace

// The start the taps ask for reaches the room exactly once: at the fourth tap when no device runs,
// else once the count-down ran out, however often the message thread looks afterwards.
TEST (TapTempoControl, EachCountDownSendsOneStart)
{
    TapRig rig;
    rig.tapFourTimes (1.0);
    EXPECT_NEAR (rig.transport.getTempo(), 120.0, 1.0);
    EXPECT_EQ (rig.sends, 1) << "no device: the fourth tap starts the room itself";
    EXPECT_EQ (rig.cycle.getTapCountdown(), 0);

    rig.rate = 48000.0;
    rig.tapFourTimes (10.0); // more than 2 s later: a new count of four
    EXPECT_EQ (rig.sends, 1);
    EXPECT_EQ (rig.cycle.getTapCountdown(), 24000) << "one beat at the tapped tempo";

    rig.taps.serviceTapStartRequest();
    EXPECT_EQ (rig.sends, 1) << "nothing asked yet";
    {
        const threads::AudioThreadScope audioThread;
        rig.taps.startRoomAfterTapCountdown();
    }
    EXPECT_EQ (rig.wakes, 1);
    EXPECT_EQ (rig.sends, 1) << "the audio thread never sends";
    rig.taps.serviceTapStartRequest();
    rig.taps.serviceTapStartRequest();
    EXPECT_EQ (rig.sends, 2);
    EXPECT_EQ (rig.taps.getTapStartCount(), 2);
}
