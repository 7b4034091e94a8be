// The product's main job, end to end: two players in one room of the real session server (loopback,
// TLS). A starts the room, records a known signal, B receives and assembles A's loop and plays each
// part in the bars of its slot; B's roster names A and follows a rename; A's stop stops both.
//
// Both processors run in this process, each with its own HOME and settings folder (a shared settings
// file would give both one client id and so one sender id, and each would drop the other's chunks as
// its own echo). The audio callbacks are driven by hand with short bars, the timers by hand too.
#include "SessionSyncTestSupport.h"
#include "settings/SettingsFile.h"
#include "support/RoomPlayer.h"
#include "support/SessionServerLauncher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <thread>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 128;
constexpr int kBar = 9600;            // 300 BPM, one beat per bar: 0.2 s
constexpr int kBlocksPerBar = kBar / kBlock;
static_assert (kBar % kBlock == 0, "takes begin on block boundaries");
constexpr double kFreq[2] = { 500.0, 1250.0 }; // what A plays into part 0 and part 1
constexpr float kAmplitude = 0.3f;

double toneShare (const float* x, int n, double freq) { return korvalune::test::toneShare (x, n, freq, kRate); }

double rms (const float* x, int n)
{
    double e = 0.0;
    for (int i = 0; i < n; ++i)
        e += (double) x[i] * x[i];
    return std::sqrt (e / std::max (1, n));
}

struct Player : RoomPlayer
{
    explicit Player (const juce::String& name) : RoomPlayer (name, kRate, kBlock) {}
    LooperMode mode() { return p().takeCycle().getMode(); }
};
} // namespace

TEST (MainRoad, TwoPlayersRecordAndHearEachOtherThroughTheSessionServer)
{
    ASSERT_TRUE (trustTestCertificate());
    SessionServerLauncher server;
    ASSERT_TRUE (server.start()) << server.failure();

    Player a ("a"), b ("b");
    ASSERT_NE (a.p().settingsStore().getSettingsPath(), b.p().settingsStore().getSettingsPath());
    ASSERT_NE (a.p().identity().getClientId(), b.p().identity().getClientId());

    juce::AudioBuffer<float> bufA (2, kBlock), bufB (2, kBlock);
    for (auto* pl : { &a, &b })
    {
        pl->harness->prepare (kRate, kBlock);
        pl->p().stopTimer(); // the test ticks the timers itself, so it sees every line a tick writes
        pl->p().sessionTransport().setClickEnabled (false); // B's output should hold A's loop alone
        pl->p().netEngine().onControlReceived (twoBarRoomSettings());
        bufA.clear();
        pl->block (bufA);
        ASSERT_EQ (pl->p().sessionTransport().getRecordBars(), 2);
    }
    a.p().sessionJoin().setNickname ("Alice");
    b.p().sessionJoin().setNickname ("Bob");

    const std::string room = "main-road";
    a.p().sessionJoin().connectToSession (server.url(), room);
    b.p().sessionJoin().connectToSession (server.url(), room);
    const uint32_t idA = a.p().roster().getSenderId(), idB = b.p().roster().getSenderId();
    ASSERT_NE (idA, idB);

    auto tickBoth = [&] { a.harness->tick(); b.harness->tick(); };
    auto nameOf = [] (Player& pl, uint32_t id) {
        const auto names = pl.p().roster().copyPeerNames();
        auto it = names.find (id);
        return it != names.end() ? it->second : juce::String();
    };
    ASSERT_TRUE (pumpUntil ([&] {
        tickBoth();
        return a.p().sessionJoin().isConnected() && b.p().sessionJoin().isConnected() && nameOf (b, idA) == "Alice" && nameOf (a, idB) == "Bob";
    }, 15000)) << "B's roster: '" << nameOf (b, idA) << "'\n" << server.readLog();

    // ---- A presses play: both start on the echoed "start" ----
    a.p().sendStart();
    LooperMode firstModeA = LooperMode::Idle, firstModeB = LooperMode::Idle;
    ASSERT_TRUE (pumpUntil ([&] {
        for (auto* pl : { &a, &b })
        {
            auto& first = pl == &a ? firstModeA : firstModeB;
            if (first != LooperMode::Idle)
                continue;
            bufA.clear();
            pl->block (bufA);
            first = pl->mode();
        }
        return firstModeA != LooperMode::Idle && firstModeB != LooperMode::Idle;
    }, 15000));
    EXPECT_EQ (firstModeA, LooperMode::CountIn);
    EXPECT_EQ (firstModeB, LooperMode::CountIn);

    // ---- A records; B receives every part ----
    double phase[2] = { 0.0, 0.0 };
    auto runA = [&] {
        // Every block lies inside one bar of A's clock. While recording the bar since the take's anchor
        // says the part; otherwise odd bars since the start are part 0 of the next take (count-in one
        // bar, record two, play two).
        const auto st = a.p().takeCycle().getState();
        const int part = st.mode == LooperMode::Record ? (int) (((st.globalSamplePos - st.takeAnchorSample) / kBar) % 2)
                                                       : (int) ((st.globalSamplePos / kBar) % 2 == 1 ? 0 : 1);
        for (int i = 0; i < kBlock; ++i)
        {
            const float v = kAmplitude * (float) std::sin (phase[part]);
            phase[part] += 2.0 * juce::MathConstants<double>::pi * kFreq[part] / kRate;
            bufA.setSample (0, i, v);
            bufA.setSample (1, i, v);
        }
        a.block (bufA);
    };

    std::set<int> partsSeenByB;
    int readyLinesB = 0;
    auto tickB = [&] {
        NetLogMark mark;
        b.harness->tick();
        for (const auto& line : mark.linesSince())
        {
            if (line.startsWith ("Remote chunk recv sender=Alice part="))
                partsSeenByB.insert (line.fromLastOccurrenceOf ("=", false, false).getIntValue());
            if (line.startsWith ("Remote loop ready sender=Alice"))
                ++readyLinesB;
        }
        a.harness->tick();
    };

    // B's output, per bar of B's take clock, once A's loop is playable there.
    struct BarCapture { int part = 0; std::vector<float> left; int filled = 0; };
    std::map<std::pair<int64_t, int64_t>, BarCapture> bars;
    bool capturing = false;
    auto runB = [&] {
        bufB.clear();
        b.block (bufB);
        const auto st = b.p().takeCycle().getState();
        if (! capturing || (st.mode != LooperMode::Record && st.mode != LooperMode::Playback))
            return;
        const int64_t elapsedEnd = st.globalSamplePos - st.takeAnchorSample;
        if (elapsedEnd < kBlock)
            return;
        const int64_t bar = (elapsedEnd - 1) / kBar;
        auto& cap = bars[{ st.takeAnchorSample, bar }];
        if (cap.left.empty())
        {
            if ((elapsedEnd - kBlock) % kBar != 0)
            {
                bars.erase ({ st.takeAnchorSample, bar }); // started before the capture: incomplete
                return;
            }
            cap.left.assign (kBar, 0.0f);
            cap.part = (int) (bar % 2);
        }
        const int64_t offset = elapsedEnd - kBlock - bar * kBar;
        std::copy (bufB.getReadPointer (0), bufB.getReadPointer (0) + kBlock, cap.left.begin() + offset);
        cap.filled += kBlock;
    };

    const auto assembledAtB = [&] {
        const auto map = b.p().remoteLoops().load();
        auto it = map->find (idA);
        return it != map->end() && it->second.complete;
    };

    // The first take: after each of A's parts leaves, wait until B has it (bounded), so no part is
    // overtaken by the next one in A's small send queue.
    for (int part = 0; part < 2; ++part)
    {
        SCOPED_TRACE (part);
        ASSERT_TRUE (pumpUntil ([&] {
            runA();
            runB();
            const auto flags = a.p().takeCycle().getChunkSentFlags();
            return (int) flags.size() == 2 && flags[(size_t) part] != 0;
        }, 15000)) << "A never completed part " << part;
        // The audio keeps running meanwhile: a completed part is copied off the loop over the next
        // blocks and sent by the timer.
        ASSERT_TRUE (pumpUntil ([&] { runA(); runB(); tickB(); return partsSeenByB.count (part) != 0; }, 15000))
            << "B never received part " << part << "\n" << getNetLogText();
    }
    ASSERT_TRUE (pumpUntil ([&] { tickB(); return assembledAtB(); }, 15000));
    EXPECT_EQ (readyLinesB, 1) << "the loop is ready once all parts are there";
    {
        const auto map = b.p().remoteLoops().load();
        const auto& e = map->at (idA);
        EXPECT_EQ (e.partCount, 2u);
        EXPECT_EQ (e.partFrames[0], kBar);
        EXPECT_EQ (e.partFrames[1], kBar);
        EXPECT_EQ (e.partSlots[0], 0);
        EXPECT_EQ (e.partSlots[1], 1);
    }

    // ---- B plays A's loop in the bars of its parts ----
    capturing = true;
    for (int i = 0; i < 12 * kBlocksPerBar; ++i)
    {
        runA();
        runB();
        if (i % 8 == 0)
            tickB();
    }
    int judged[2] = { 0, 0 };
    for (const auto& [key, cap] : bars)
    {
        if (cap.filled < kBar)
            continue;
        // The middle of the bar: the codec's delay and the joins stay out of the measurement.
        const float* mid = cap.left.data() + kBar / 8;
        const int n = kBar * 3 / 4;
        const double level = rms (mid, n);
        if (level < 0.02)
            continue; // a bar before the loop was latched for playback
        SCOPED_TRACE ("take anchor " + std::to_string (key.first) + " bar " + std::to_string (key.second));
        const double own = toneShare (mid, n, kFreq[cap.part]);
        const double other = toneShare (mid, n, kFreq[1 - cap.part]);
        EXPECT_GT (own, 0.8) << "part " << cap.part << " rms " << level;
        EXPECT_LT (other, 0.05);
        EXPECT_NEAR (level, kAmplitude / std::sqrt (2.0), 0.06);
        ++judged[cap.part];
    }
    EXPECT_GE (judged[0], 2) << "bars of part 0 that sounded";
    EXPECT_GE (judged[1], 2) << "bars of part 1 that sounded";

    // ---- each side's chunk report follows the parts' life cycle ----
    {
        const auto received = juce::StringArray::fromLines (b.p().diagnostics().getChunkReport());
        ASSERT_EQ (received[0], "[Receive]");
        bool playedTwice = false;
        for (int i = 3; i < received.size() && received[i].isNotEmpty(); ++i)
        {
            EXPECT_TRUE (received[i].startsWith ("Alice ")) << received[i];
            playedTwice = playedTwice || received[i].endsWith ("recv ready play1 play2 done");
        }
        EXPECT_TRUE (playedTwice) << b.p().diagnostics().getChunkReport();
        const auto sent = a.p().diagnostics().getChunkReport();
        EXPECT_TRUE (sent.contains ("[Send]\nsender ")) << sent;
        EXPECT_TRUE (sent.fromFirstOccurrenceOf ("[Send]", false, false).contains ("\nAlice ")) << sent;
    }

    // ---- a rename reaches B's roster ----
    a.p().sessionJoin().setNickname ("Alice Two");
    EXPECT_TRUE (pumpUntil ([&] { tickB(); return nameOf (b, idA) == "Alice Two"; }, 15000)) << nameOf (b, idA);
    EXPECT_EQ (b.p().roster().getSenderDisplayName (idA), "Alice Two");

    // ---- A's stop stops both ----
    a.p().sendStop();
    runA();
    EXPECT_EQ (a.mode(), LooperMode::Idle) << "the own stop acts at once";
    EXPECT_TRUE (pumpUntil ([&] {
        runA();
        runB();
        return a.mode() == LooperMode::Idle && b.mode() == LooperMode::Idle;
    }, 15000)) << "B's mode " << getLooperModeName (b.mode());
    EXPECT_TRUE (b.p().remoteLoops().load()->empty()) << "nothing remote sounds after a stop";
    EXPECT_EQ (a.p().diagnostics().getChunkReport(), "No chunk lifecycle events yet.");
    EXPECT_EQ (b.p().diagnostics().getChunkReport(), "No chunk lifecycle events yet.");
    bufB.clear();
    b.block (bufB);
    EXPECT_LT (bufB.getMagnitude (0, kBlock), 1.0e-6f);
}
