// Live streaming end to end: two players in one room of the real session server (loopback, TLS), Opus
// on, 40 ms blocks. A sends its live input (a sine), B hears it about two blocks later; A drops its
// own echo; when A leaves, B's stream of A is gone.
//
// Both processors run in this process, each with its own HOME and settings folder (a shared file would
// give both one sender id). Their audio callbacks are driven in real time from the wall clock, so the
// measured delay is what a player would hear.
#include "net/NetLog.h"
#include "settings/SettingsFile.h"
#include "support/RoomPlayer.h"
#include "support/SessionServerLauncher.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr double kFreq = 750.0;
constexpr float kAmplitude = 0.3f;
constexpr int kLiveMs = 40;

double toneShare (const float* x, int n, double freq) { return korvalune::test::toneShare (x, n, freq, kRate); }

struct Player : RoomPlayer
{
    explicit Player (const juce::String& name) : RoomPlayer (name, kRate, kBlock) {}
};
} // namespace

TEST (LiveStreamRoad, BHearsASineTwoBlocksLaterThroughTheSessionServer)
{
    ASSERT_TRUE (trustTestCertificate());
    SessionServerLauncher server;
    ASSERT_TRUE (server.start()) << server.failure();

    Player a ("a"), b ("b");
    for (auto* pl : { &a, &b })
    {
        pl->harness->prepare (kRate, kBlock);
        pl->p().stopTimer();
        pl->p().sessionTransport().setClickEnabled (false);
    }
    // A streams strip 1 (live send while stopped) in 40 ms blocks; B only listens.
    a.p().liveAudio().setLiveMonitorEnabled (true);
    a.p().liveAudio().setLiveMonitorChunkMs (kLiveMs);
    a.p().mixerStripBank().setStripSendLive (0, true);
    a.p().mixerStripBank().setStripSendLoop (0, false);
    a.p().mixerStripBank().setStripInputEnabled (0, false); // A's own output stays silent: only B's output is judged

    const std::string room = "live-road";
    a.p().sessionJoin().connectToSession (server.url(), room);
    b.p().sessionJoin().connectToSession (server.url(), room);
    const uint32_t idA = a.p().roster().getSenderId();
    ASSERT_NE (idA, b.p().roster().getSenderId());
    ASSERT_TRUE (pumpUntil ([&] {
        a.harness->tick();
        b.harness->tick();
        return a.p().sessionJoin().isConnected() && b.p().sessionJoin().isConnected() && b.p().roster().copyPeerNames().count (idA) != 0;
    }, 15000)) << server.readLog();

    // Real-time drive: block k of both players runs at k x 128 / 48000 s after the start. A's input is
    // silent until the onset block, then the sine; B's output is kept.
    juce::AudioBuffer<float> bufA (2, kBlock), bufB (2, kBlock);
    std::vector<float> heardB;
    const auto start = std::chrono::steady_clock::now();
    int64_t blocksRun = 0;
    double phase = 0.0;
    int64_t onsetBlock = -1;
    const auto due = [&] (int64_t block) {
        return start + std::chrono::microseconds ((int64_t) std::llround ((double) block * kBlock / kRate * 1.0e6));
    };
    const auto runOne = [&] {
        const bool tone = onsetBlock >= 0 && blocksRun >= onsetBlock;
        for (int i = 0; i < kBlock; ++i)
        {
            float v = 0.0f;
            if (tone)
            {
                v = kAmplitude * (float) std::sin (phase);
                phase += 2.0 * juce::MathConstants<double>::pi * kFreq / kRate;
            }
            bufA.setSample (0, i, v);
            bufA.setSample (1, i, v);
        }
        a.block (bufA);
        bufB.clear();
        b.block (bufB);
        heardB.insert (heardB.end(), bufB.getReadPointer (0), bufB.getReadPointer (0) + kBlock);
        if (++blocksRun % 32 == 0)
        {
            a.harness->tick();
            b.harness->tick();
        }
    };
    const auto runFor = [&] (double seconds) {
        const int64_t until = blocksRun + (int64_t) std::llround (seconds * kRate / kBlock);
        while (blocksRun < until)
        {
            waitFor ([&] { return std::chrono::steady_clock::now() >= due (blocksRun); }, 1000, std::chrono::microseconds (200));
            runOne();
        }
    };

    runFor (0.5); // A sends silence: B's stream of A starts and plays zeros
    onsetBlock = blocksRun;
    const int64_t onsetFrame = onsetBlock * kBlock;
    runFor (1.5);

    // The first sample of the sine at B.
    int64_t heardAt = -1;
    for (int64_t i = onsetFrame; i < (int64_t) heardB.size(); ++i)
        if (std::abs (heardB[(size_t) i]) > 0.02f)
        {
            heardAt = i;
            break;
        }
    ASSERT_GE (heardAt, 0) << "B never heard A\n" << getNetLogText();
    const double delayMs = (double) (heardAt - onsetFrame) * 1000.0 / kRate;
    const double addedMs = delayMs - 2.0 * kLiveMs;
    std::cout << "[ live latency ] onset at A to first output at B: " << delayMs << " ms; minus two blocks: " << addedMs
              << " ms" << std::endl;
    // A block must fill (40 ms) and the stream waits for a second one (another 40 ms) before it starts,
    // unless it already plays: then about one block plus the hop through the server and the codec.
    EXPECT_GT (delayMs, (double) kLiveMs * 0.9);
    EXPECT_LT (delayMs, 4.0 * kLiveMs + 80.0);

    // Well after the onset B's output is A's sine (Opus keeps the tone).
    const int64_t judgeFrom = heardAt + (int64_t) (0.2 * kRate);
    ASSERT_LT (judgeFrom + 9600, (int64_t) heardB.size());
    EXPECT_GT (toneShare (heardB.data() + judgeFrom, 9600, kFreq), 0.8);

    // A's own blocks came back from the server and were dropped.
    EXPECT_GT (a.p().liveAudio().getCounters().echoes, 0u);
    EXPECT_EQ (a.p().liveAudio().getStore().streamCount(), 0);
    EXPECT_NE (b.p().liveAudio().getStore().find (idA), nullptr);
    EXPECT_GT (a.p().liveAudio().getCounters().blocksQueued, 30u);
    EXPECT_EQ (b.p().liveAudio().getCounters().refused, 0u);

    // A leaves the room: B's stream of A is gone.
    a.p().netEngine().stop();
    ASSERT_TRUE (pumpUntil ([&] {
        bufB.clear();
        b.block (bufB);
        b.harness->tick();
        return b.p().liveAudio().getStore().find (idA) == nullptr;
    }, 15000));
}
