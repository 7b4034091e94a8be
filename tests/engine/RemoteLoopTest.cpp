#include "BareTakeCycle.h"
#include "base/PublishedSnapshot.h"
#include "engine/RemoteLoopStore.h"
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

using namespace korvalune;

namespace
{
constexpr double rate = 4096.0;
constexpr int64_t bar = 4 * 2048; // 120 BPM, 4 beats

// A remote loop whose part p holds `frames` frames of the constant (p + 1) / 16, mono or stereo
// (the right channel negated).
RemoteLoop makeLoop (uint32_t sender, std::vector<uint16_t> slots, int64_t frames, uint32_t channels = 1)
{
    RemoteLoop loop;
    loop.senderId = sender;
    loop.loopId = 7;
    loop.channels = channels;
    loop.partCount = (uint32_t) slots.size();
    for (size_t p = 0; p < slots.size(); ++p)
    {
        std::vector<float> samples;
        for (int64_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                samples.push_back ((c == 0 ? 1.0f : -1.0f) * (float) (p + 1) / 16.0f);
        loop.partSamples.push_back (std::make_shared<const std::vector<float>> (std::move (samples)));
        loop.partFrames.push_back ((int32_t) frames);
        loop.partsPresent.push_back (true);
        loop.partCycle.push_back (0);
    }
    loop.partSlots = std::move (slots);
    return loop;
}

std::atomic<std::thread::id> readerThread;
std::atomic<int> freedOnReader { 0 };
struct Tracked
{
    int value = 0;
    std::vector<int> copies;
    ~Tracked()
    {
        if (std::this_thread::get_id() == readerThread.load())
            freedOnReader.fetch_add (1);
    }
};

std::shared_ptr<const RemoteLoopMap> mapOf (std::vector<RemoteLoop> loops)
{
    auto map = std::make_shared<RemoteLoopMap>();
    for (auto& l : loops)
        (*map)[l.senderId] = std::move (l);
    return map;
}
} // namespace

TEST (CyclicRules, PlaybackRuleTable)
{
    struct Case { int cycle, chunk; int64_t ownOffset; std::vector<uint16_t> slots; int localBarFromPos; int part; int64_t barsInto; };
    const Case cases[] = {
        { 4, 1, 0, { 0, 1, 2, 3 }, 0, 0, 0 },
        { 4, 1, 0, { 0, 1, 2, 3 }, 3, 3, 0 },
        { 4, 1, 3, { 0, 1, 2, 3 }, 0, 3, 0 },   // own offset 3: bar 0 is shifted bar 3
        { 4, 1, 3, { 0, 1, 2, 3 }, 2, 1, 0 },
        { 4, 2, 0, { 0, 2 }, 2, 1, 0 },         // chunk 2: the part in slot 2 covers bars 2 and 3
        { 4, 2, 0, { 0, 2 }, 3, 1, 1 },
        { 4, 2, 0, { 2 }, 1, -1, 0 },           // nothing covers bar 1
        { 16, 1, 20, { 4 }, 0, 0, 0 },          // an unreduced offset of 20 acts as 4
        { 16, 1, -12, { 4 }, 0, 0, 0 },         // so does -12
        { 4, 1, 0, { 5 }, 1, 0, 0 },            // a slot beyond the cycle is reduced too
    };
    for (const auto& c : cases)
    {
        const int64_t pos = c.localBarFromPos * bar + 17;
        const int64_t local = cyclic::localBar (pos, bar, c.cycle, c.ownOffset);
        int64_t barsInto = -1;
        std::vector<bool> present (c.slots.size(), true);
        EXPECT_EQ (cyclic::findPlayingPart (local, c.slots, present, c.cycle, c.chunk, barsInto), c.part)
            << "cycle " << c.cycle << " offset " << c.ownOffset << " bar " << c.localBarFromPos;
        if (c.part >= 0)
            EXPECT_EQ (barsInto, c.barsInto);
    }
    // Vectors of different lengths from a peer: indexes stay within the shorter one.
    int64_t d = 0;
    EXPECT_EQ (cyclic::findPlayingPart (1, { 0, 1, 2 }, { true }, 4, 1, d), -1);
    // Slot rule: offset + chunk bars x part, modulo the cycle, in 64 bits.
    EXPECT_EQ (cyclic::slotForPart (3, 1, 2, 4), 1);
    EXPECT_EQ (cyclic::slotForPart (20, 2, 1, 16), 6);
    EXPECT_EQ (cyclic::slotForPart (-1, 1, 0, 16), 15);
    EXPECT_EQ (cyclic::slotForPart (5, 0, 3, 0), 8);
}

TEST (CyclicEngineState, OrderOffsetsAndParticipants)
{
    CyclicEngine e;
    e.setCycleBars (16);
    e.setOrder ({ 9 });
    e.setOffset (0, 3);
    e.setOrder ({ 7, 0, 5, 7 });
    EXPECT_EQ (e.getOrder(), (std::vector<uint32_t> { 7, 5 }));
    EXPECT_EQ (e.getOffsets(), (std::vector<int32_t> { 3, 4 })); // the new position: 1 x section bars
    EXPECT_EQ (e.getOffsetForParticipant (5), 4);
    EXPECT_EQ (e.getOffsetForParticipant (99), 0);
    EXPECT_EQ (e.getOffsetForParticipant (0), 0);

    e.setOffset (0, 20);
    EXPECT_EQ (e.getOffsets()[0], 20) << "stored unreduced";
    EXPECT_EQ (e.getOffsetForParticipant (7), 20);
    e.setOffset (1, 12);
    e.setCycleBars (8);
    EXPECT_EQ (e.getOffsets(), (std::vector<int32_t> { 4, 4 }));
    EXPECT_EQ (e.getSectionBars(), 4);
    e.setCycleBars (2);
    EXPECT_EQ (e.getSectionBars(), 2);

    e.setRequestedChunkBars (40);
    EXPECT_EQ (e.getRequestedChunkBars(), 16);
    EXPECT_EQ (e.getActiveChunkBars(), 1);
    e.applyPendingChunkBars();
    EXPECT_EQ (e.getActiveChunkBars(), 16);

    e.setColour (0, 5);
    e.setColour (7, 0xff00ff00u);
    EXPECT_EQ (e.getColourMap().size(), 1u);

    const auto rows = CyclicEngine::buildParticipantRows (7, "Me", { { 30, "" }, { 7, "dup" }, { 2, "Bo" } });
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_TRUE (rows[0].isSelf);
    EXPECT_EQ (rows[1].senderId, 2u);
    EXPECT_EQ (rows[2].name, "#30");
}

TEST (RemoteLoopStore, CopyOnWritePublishAndReset)
{
    RemoteLoopStore store;
    const auto initial = store.load();
    ASSERT_NE (initial, nullptr);
    EXPECT_TRUE (initial->empty());

    store.edit()[5] = makeLoop (5, { 0 }, 16);
    EXPECT_TRUE (store.load()->empty()) << "nothing is seen before the publish";
    EXPECT_TRUE (initial->empty()) << "the first edit clones the shared empty map";
    store.publish();
    const auto first = store.load();
    store.publish();
    EXPECT_EQ (store.load(), first) << "publishing twice without an edit publishes the same map";

    // A reader holds the snapshot while the writer edits: the held map does not change.
    auto& working = store.edit();
    working.erase (5);
    working[6] = makeLoop (6, { 0 }, 16);
    EXPECT_EQ (first->count (5), 1u);
    EXPECT_EQ (first->count (6), 0u);
    store.publish();
    EXPECT_EQ (store.load()->count (5), 0u) << "a sender removed is absent from the next snapshot";

    store.requestReset();
    EXPECT_EQ (store.load(), store.emptyMap()) << "silent at once";
    EXPECT_TRUE (store.serviceResetRequest());
    EXPECT_TRUE (store.load()->empty());
    EXPECT_NE (store.load(), store.emptyMap());
    EXPECT_FALSE (store.serviceResetRequest());

    store.setOverview ({ 1.0f, 0.25f });
    EXPECT_EQ (store.getOverview(), (std::vector<float> { 1.0f, 0.25f }));
    store.clearOverview();
    EXPECT_TRUE (store.getOverview().empty());
}

// A peak run counts for every overview point from the one its first frame lies in to the one its last
// frame lies in: across part boundaries, with fewer frames than points (where a point may hold no
// frame yet a run straddles it), with a peaks list longer than its part and with a part without peaks.
TEST (RemoteLoopStore, OverviewPointsTakeEveryPeakRunTheyTouch)
{
    using Peaks = std::vector<float>;
    struct Case
    {
        const char* name;
        std::vector<int32_t> frames;
        std::vector<std::optional<Peaks>> peaks;
        int points;
        Peaks expected;
    };
    Peaks fewFrames (200, 0.5f);
    fewFrames[0] = 0.0f;
    fewFrames[128] = 0.0f;
    std::fill (fewFrames.begin() + 129, fewFrames.end(), 0.25f);
    const std::vector<Case> cases {
        { "fewer frames than points", { 100 }, { Peaks { 0.5f, 0.25f } }, 200, fewFrames },
        { "runs across part and point boundaries", { 100, 60 }, { Peaks { 0.1f, 0.2f }, Peaks { 0.9f, 0.7f } }, 4,
          { 0.1f, 0.2f, 0.9f, 0.9f } },
        { "a part without peaks", { 64, 64, 64 }, { Peaks { 0.3f }, std::nullopt, Peaks { 0.6f } }, 3, { 0.3f, 0.0f, 0.6f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RemoteLoop loop;
        loop.channels = 2;
        loop.partFrames = c.frames;
        for (const auto& peaks : c.peaks)
            loop.partPeaks.push_back (peaks ? std::make_shared<const Peaks> (*peaks) : nullptr);
        EXPECT_EQ (RemoteLoopStore::makeOverview (loop, c.points), c.expected);
    }
}

// The writer publishes and collects while a reader holds snapshots: a held snapshot never changes and
// no snapshot is ever destroyed on the reader's thread. (Run once under ThreadSanitizer.)
TEST (RemoteLoopStore, ReaderNeverSeesChangesAndNeverFrees)
{
    PublishedSnapshot<Tracked> slot;
    auto make = [] (int v) {
        auto t = std::make_shared<Tracked>();
        t->value = v;
        t->copies.assign (64, v);
        return std::shared_ptr<const Tracked> (std::move (t));
    };
    slot.publish (make (0));

    std::atomic<bool> stop { false }, started { false };
    std::atomic<int> torn { 0 };
    std::thread reader ([&] {
        readerThread = std::this_thread::get_id();
        started = true;
        while (! stop.load())
        {
            auto held = slot.load();
            for (int k = 0; k < 50; ++k)
                for (int v : held->copies)
                    if (v != held->value)
                        torn.fetch_add (1);
        }
    });
    while (! started.load())
        std::this_thread::yield();
    for (int i = 1; i < 3000; ++i)
    {
        slot.publish (make (i));
        if (i % 7 == 0)
            slot.collectGarbage();
    }
    stop = true;
    reader.join();
    readerThread = std::thread::id();
    slot.collectGarbage();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (freedOnReader.load(), 0) << "a snapshot was freed on the reader thread";
    EXPECT_EQ (slot.keptCount(), 1u) << "replaced snapshots are freed once nobody reads them";
}

// The block-wise playback sounds exactly like the rule evaluated sample by sample, across bar
// boundaries, block boundaries and a jump of the anchor, with short parts, gaps and stereo parts.
TEST (RemoteLoopPlayback, MatchesThePerSampleRule)
{
    constexpr int cycleBars = 4, chunkBars = 2;
    auto a = makeLoop (11, { 0, 2 }, 2 * bar);
    auto b = makeLoop (12, { 1, 3, 0 }, bar + 100, 2); // shorter than its two bars: silence after
    b.partsPresent[0] = false;
    auto c = makeLoop (13, { 2 }, 2 * bar);
    c.partSamples.clear();                           // declared a part but holds none
    auto map = mapOf ({ a, b, c });
    PeerGains gains;
    gains.set (12, 0.5f);

    auto naive = [&] (int64_t elapsed, float& left, float& right) {
        for (const auto& [id, loop] : *map)
        {
            if (loop.partSamples.empty())
                continue;
            const int64_t local = cyclic::localBar (elapsed, bar, cycleBars, 1);
            const int64_t f = (elapsed % (bar * cycleBars)) % bar;
            for (size_t p = 0; p < loop.partSlots.size(); ++p)
            {
                const int64_t d = cyclic::barsIntoSlot (local, loop.partSlots[p], cycleBars);
                if (! loop.partsPresent[p] || d >= chunkBars)
                    continue;
                const auto& s = *loop.partSamples[p];
                const int64_t frame = f + d * bar, ch = loop.channels;
                const float g = gains.gainFor (id);
                float l = 0, r = 0;
                if (frame * ch + (ch > 1 ? 1 : 0) < (int64_t) s.size())
                {
                    l = g * s[(size_t) (frame * ch)];
                    r = ch > 1 ? g * s[(size_t) (frame * ch + 1)] : l;
                }
                left = std::tanh (l + left);
                right = std::tanh (r + right);
                break;
            }
        }
    };

    RemoteLoopPlayback playback;
    RemoteLoopPlayback::Geometry g { bar, cycleBars, chunkBars, 1 };
    std::vector<int64_t> elapsed;
    for (int64_t e = 0; e < 3 * bar + 333; ++e)
        elapsed.push_back (e);
    for (int64_t e = 5; e < 2 * bar; ++e) // the anchor moved (a new take)
        elapsed.push_back (e);

    size_t i = 0;
    int blockSize = 37;
    while (i < elapsed.size())
    {
        playback.beginBlock (map, &gains, g);
        for (int k = 0; k < blockSize && i < elapsed.size(); ++k, ++i)
        {
            float l = 0.01f, r = -0.01f, nl = 0.01f, nr = -0.01f;
            playback.mix (false, elapsed[i], l, &r);
            naive (elapsed[i], nl, nr);
            ASSERT_EQ (l, nl) << "elapsed " << elapsed[i];
            ASSERT_EQ (r, nr) << "elapsed " << elapsed[i];
        }
        playback.endBlock();
        blockSize = blockSize == 37 ? 512 : 37;
    }
}

// Which transport states hear the remote loops, at which gain.
TEST (RemoteLoopPlayback, GatingByModeAndGain)
{
    struct Case { bool remoteDuringRecord; bool mute; float gain; bool heardInCountIn, heardInRecord, heardInPlayback; };
    const Case cases[] = {
        { true, false, 1.0f, true, true, true },
        { false, false, 1.0f, true, false, true },
        { true, true, 1.0f, false, false, false },
        { true, false, 0.5f, true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "during record " << c.remoteDuringRecord << " mute " << c.mute << " gain " << c.gain);
        test::BareTakeCycle t (rate, 1);
        t.settings.countInBeats = 1;
        t.settings.playLoops = 1;
        t.settings.remoteDuringRecord = c.remoteDuringRecord;
        t.cycle.debugSwitches().muteCyclicPlayback = c.mute;
        t.snapshot = mapOf ({ makeLoop (42, { 0 }, bar) }); // 1/16 everywhere
        if (c.gain != 1.0f)
            t.gains.set (42, c.gain);

        t.run (320, 64);                  // idle: never heard
        t.cycle.requestStart();
        t.run (2048 + 64 + 2 * bar + 64, 64);

        const float heard = std::tanh (c.gain / 16.0f);
        for (size_t i = 0; i < t.outLeft.size(); ++i)
        {
            const auto mode = t.modes[i / 64];
            bool expectHeard = false;
            if (mode == LooperMode::CountIn) expectHeard = c.heardInCountIn;
            if (mode == LooperMode::Record) expectHeard = c.heardInRecord;
            if (mode == LooperMode::Playback) expectHeard = c.heardInPlayback;
            // Only blocks that stay in one mode are checked sample by sample.
            const size_t blockStart = i / 64 * 64;
            if (blockStart > 0 && t.modes[blockStart / 64 - 1] != mode)
                continue;
            ASSERT_FLOAT_EQ (t.outLeft[i], expectHeard ? heard : 0.0f) << "sample " << i << " " << getLooperModeName (mode);
            ASSERT_FLOAT_EQ (t.outRight[i], t.outLeft[i]) << "mono part on both channels";
        }
        EXPECT_NE (std::find (t.modes.begin(), t.modes.end(), LooperMode::Playback), t.modes.end());
    }
}
