// Live streaming without a processor: the block cutter, the received-block store, the live check and
// the unit that carries blocks between the audio thread and the network.
#include "net/LiveBlockCutter.h"
#include "net/LiveIntake.h"
#include "net/LiveStore.h"
#include "net/NetLog.h"
#include "net/session/LiveAudio.h"
#include "support/HeapCalls.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace korvalune;
namespace heap_calls = korvalune::test::heap_calls;

namespace
{
struct CollectingSink : LiveBufferSink
{
    void giveBack (std::vector<float>& samples) noexcept override
    {
        back.emplace_back();
        back.back().swap (samples);
    }
    std::vector<std::vector<float>> back;
};

// A block of `frames` frames whose every sample is `value` (channel 1 holds -value).
LiveArrival arrival (uint32_t sender, int64_t start, int frames, float value, int channels = 1, int rate = 48000)
{
    LiveArrival a;
    a.senderId = sender;
    a.sampleRate = rate;
    a.senderSampleRate = rate;
    a.block.start = start;
    a.block.frames = frames;
    a.block.channels = channels;
    a.block.samples.resize ((size_t) frames * (size_t) channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            a.block.samples[(size_t) (i * channels + c)] = c == 0 ? value : -value;
    return a;
}

// Plays one device block into silence; returns the left channel (and the right one when asked).
std::vector<float> playBlock (LiveStore& store, int frames, std::vector<float>* right = nullptr, float gain = 1.0f)
{
    std::vector<float> left ((size_t) frames, 0.0f);
    if (right != nullptr)
        right->assign ((size_t) frames, 0.0f);
    store.play (left.data(), right != nullptr ? right->data() : nullptr, frames, right != nullptr ? 2 : 1,
                [gain] (uint32_t) { return gain; });
    return left;
}

LoopChunk liveChunk (uint32_t sender, uint32_t rate, uint32_t frames, uint64_t start, uint32_t channels = 2)
{
    LoopChunk c;
    c.senderId = sender;
    c.sampleRate = rate;
    c.channels = channels;
    c.frames = frames;
    c.startSample = start;
    c.samples.assign ((size_t) frames * channels, 0.25f);
    return c;
}
} // namespace

TEST (LiveBlockLength, SnapsToTheNearestLengthAndTiesGoDown)
{
    struct Case { int64_t ms; int snapped; };
    for (const auto c : { Case { 0, 40 }, Case { 60, 40 }, Case { 61, 80 }, Case { 100, 80 }, Case { 160, 160 },
                          Case { 1000, 320 }, Case { -5, 40 }, Case { 300, 280 } })
        EXPECT_EQ (snapLiveMonitorChunkMs (c.ms), c.snapped) << c.ms;
    EXPECT_EQ (liveBlockFrames (160, 48000.0), 7680);
    EXPECT_EQ (liveBlockFrames (40, 44100.0), 1764);
    EXPECT_EQ (liveBlockFrames (320, 1.0e9), maxLiveBlockFrames);
}

// 160 ms at 48 kHz: with 512-frame device blocks the 15th completes the first block; with 500-frame
// blocks the 16th does and carries its last 320 frames into the next one. Starts follow each other.
TEST (LiveBlockCutter, CompletesBlocksOnTheRightDeviceBlockWithConsecutiveStarts)
{
    struct Case { int deviceBlock; int firstCompletingBlock; int carried; };
    for (const auto c : { Case { 512, 15, 0 }, Case { 500, 16, 320 } })
    {
        SCOPED_TRACE (c.deviceBlock);
        LiveBlockCutter cutter;
        cutter.prepare (liveBlockFrames (320, 48000.0));
        const int n = liveBlockFrames (160, 48000.0);
        std::vector<float> left ((size_t) c.deviceBlock), right ((size_t) c.deviceBlock);
        int64_t frame = 0;
        struct Emitted { int deviceBlock; int channels; int frames; int64_t start; float firstLeft, firstRight, lastLeft; };
        std::vector<Emitted> emitted;
        for (int b = 1; b <= 60; ++b)
        {
            for (int i = 0; i < c.deviceBlock; ++i, ++frame)
            {
                left[(size_t) i] = (float) frame;
                right[(size_t) i] = (float) -frame;
            }
            cutter.push (left.data(), right.data(), c.deviceBlock, 2, true, n, [&] (const float* d, int ch, int f, int64_t start) {
                emitted.push_back ({ b, ch, f, start, d[0], d[1], d[(size_t) (f - 1) * 2] });
            });
            if (b == c.firstCompletingBlock)
                EXPECT_EQ (cutter.getFill(), c.carried);
        }
        ASSERT_GE (emitted.size(), 3u);
        EXPECT_EQ (emitted[0].deviceBlock, c.firstCompletingBlock);
        for (size_t k = 0; k < emitted.size(); ++k)
        {
            EXPECT_EQ (emitted[k].channels, 2);
            EXPECT_EQ (emitted[k].frames, n);
            EXPECT_EQ (emitted[k].start, (int64_t) k * n);
            // The block holds exactly the frames from its start on, left and right in place.
            EXPECT_EQ (emitted[k].firstLeft, (float) (k * n));
            EXPECT_EQ (emitted[k].firstRight, -(float) (k * n));
            EXPECT_EQ (emitted[k].lastLeft, (float) (k * n + n - 1));
        }
    }
}

TEST (LiveBlockCutter, MonoSendsOneChannelAndSendOffRestartsAtZero)
{
    LiveBlockCutter cutter;
    cutter.prepare (liveBlockFrames (320, 48000.0));
    std::vector<float> left (100, 0.5f), right (100, -0.5f);
    std::vector<std::pair<int, int64_t>> emitted;
    const auto push = [&] (int channels, bool send, int n, const float* r) {
        cutter.push (left.data(), r, 100, channels, send, n, [&] (const float* d, int ch, int, int64_t start) {
            emitted.emplace_back (ch, start);
            EXPECT_EQ (d[0], 0.5f);
        });
    };
    push (1, true, 100, right.data());
    push (1, true, 100, right.data());
    ASSERT_EQ (emitted.size(), 2u);
    EXPECT_EQ (emitted[1], std::make_pair (1, (int64_t) 100));

    // Live off: nothing is held and the position starts again at 0 when it is on again.
    push (1, false, 100, right.data());
    EXPECT_EQ (cutter.getPosition(), 0);
    push (1, true, 100, right.data());
    EXPECT_EQ (emitted.back(), std::make_pair (1, (int64_t) 0));

    // Four device channels send two; a null right channel repeats the left one.
    push (4, true, 100, nullptr);
    EXPECT_EQ (emitted.back(), std::make_pair (2, (int64_t) 0)); // the channel change restarted the position

    // A block length beyond what prepare made room for is not sent.
    const auto before = emitted.size();
    push (2, true, 20000, right.data());
    EXPECT_EQ (emitted.size(), before);
    EXPECT_EQ (cutter.getFill(), 0);
}

// A stream starts once its second block is held, plays block after block about one block late, and
// is removed when it runs empty.
TEST (LiveStore, StartsOnTheSecondBlockPlaysInOrderAndRunsEmpty)
{
    CollectingSink sink;
    LiveStore store (sink);
    auto a = arrival (7, 0, 256, 0.1f);
    store.accept (a);
    EXPECT_EQ (playBlock (store, 128)[0], 0.0f) << "one block held: waiting";
    EXPECT_EQ (store.streamCount(), 1);

    auto b = arrival (7, 256, 256, 0.2f);
    store.accept (b);
    std::vector<float> out;
    for (int i = 0; i < 4; ++i)
    {
        const auto block = playBlock (store, 128);
        out.insert (out.end(), block.begin(), block.end());
    }
    EXPECT_FLOAT_EQ (out[0], std::tanh (0.1f));
    EXPECT_FLOAT_EQ (out[255], std::tanh (0.1f));
    EXPECT_FLOAT_EQ (out[256], std::tanh (0.2f));
    EXPECT_FLOAT_EQ (out[511], std::tanh (0.2f));
    EXPECT_EQ (store.streamCount(), 1) << "still playing at the end of the last block";
    EXPECT_EQ (playBlock (store, 128)[0], 0.0f);
    EXPECT_EQ (store.streamCount(), 0) << "ran empty";
    EXPECT_EQ (sink.back.size(), 2u) << "both buffers went back";
    EXPECT_EQ (store.heldSamples(), 0u);
}

TEST (LiveStore, KeepsTheFourLargestStartsAndPlaysTheSmallestWhenTheExpectedIsMissing)
{
    CollectingSink sink;
    LiveStore store (sink);
    for (int64_t start : { 400, 100, 300, 0, 200 })
    {
        auto a = arrival (3, start, 100, (float) start / 1000.0f);
        store.accept (a);
    }
    const auto* s = store.find (3);
    ASSERT_NE (s, nullptr);
    ASSERT_EQ (s->blockCount, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (s->blocks[(size_t) i].start, (i + 1) * 100);
    EXPECT_EQ (sink.back.size(), 1u);

    // 100 plays, 200 is expected next but lost: the smallest held (300) follows; 200 arriving late
    // (replacing nothing) is then older than what plays and comes last.
    LiveStore gap (sink);
    for (int64_t start : { 100, 300, 400 })
    {
        auto a = arrival (4, start, 100, (float) start / 1000.0f);
        gap.accept (a);
    }
    std::vector<float> out = playBlock (gap, 200);
    EXPECT_FLOAT_EQ (out[0], std::tanh (0.1f));
    EXPECT_FLOAT_EQ (out[100], std::tanh (0.3f));
    EXPECT_EQ (gap.find (4)->nextStart, 400);

    // The same start again replaces the held block.
    auto again = arrival (4, 400, 100, 0.9f);
    gap.accept (again);
    EXPECT_EQ (gap.find (4)->blockCount, 1);
    EXPECT_FLOAT_EQ (playBlock (gap, 100)[0], std::tanh (0.9f));
}

TEST (LiveStore, MonoPlaysOnBothSidesAtTheSendersGain)
{
    CollectingSink sink;
    LiveStore store (sink);
    for (int64_t start : { 0, 64 })
    {
        auto mono = arrival (1, start, 64, 0.4f, 1);
        store.accept (mono);
        auto stereo = arrival (2, start, 64, 0.2f, 2);
        store.accept (stereo);
    }
    std::vector<float> right;
    const auto left = playBlock (store, 64, &right, 0.5f);
    // Both senders mixed into silence one after the other: tanh (tanh (0.5 x a) + 0.5 x b).
    EXPECT_FLOAT_EQ (left[10], std::tanh (std::tanh (0.5f * 0.4f) + 0.5f * 0.2f));
    EXPECT_FLOAT_EQ (right[10], std::tanh (std::tanh (0.5f * 0.4f) - 0.5f * 0.2f));
}

// A rate or channel change resets the stream; a sender that never gets a second block is removed
// after the waiting limit; the seventeenth sender finds no room.
TEST (LiveStore, ResetsOnARateOrChannelChangeTimesOutWaitersAndCapsTheSenders)
{
    CollectingSink sink;
    LiveStore store (sink);
    store.setWaitingLimitFrames (1000);
    struct Case { const char* what; int channels; int senderRate; };
    for (const auto c : { Case { "channels", 2, 48000 }, Case { "sender rate", 1, 44100 } })
    {
        SCOPED_TRACE (c.what);
        store.clear();
        auto first = arrival (9, 0, 50, 0.1f);
        store.accept (first);
        auto second = arrival (9, 50, 50, 0.1f);
        store.accept (second);
        ASSERT_EQ (store.find (9)->blockCount, 2);
        auto changed = arrival (9, 100, 50, 0.1f, c.channels);
        changed.senderSampleRate = c.senderRate;
        store.accept (changed);
        EXPECT_EQ (store.find (9)->blockCount, 1);
        EXPECT_FALSE (store.find (9)->playing);
    }

    store.clear();
    auto lonely = arrival (5, 0, 50, 0.1f);
    store.accept (lonely);
    playBlock (store, 600);
    EXPECT_EQ (store.streamCount(), 1);
    playBlock (store, 600);
    EXPECT_EQ (store.streamCount(), 0) << "waited 1200 frames for a second block";

    for (uint32_t id = 1; id <= LiveStore::maxStreams; ++id)
    {
        auto a = arrival (id, 0, 10, 0.1f);
        EXPECT_EQ (store.accept (a), LiveStore::Result::Stored);
    }
    auto extra = arrival (99, 0, 10, 0.1f);
    EXPECT_EQ (store.accept (extra), LiveStore::Result::NoRoom);
    EXPECT_EQ (store.find (99), nullptr);
    store.removeSender (3);
    EXPECT_EQ (store.streamCount(), LiveStore::maxStreams - 1);
}

TEST (LiveIntake, ResamplesToTheLocalRateAndRescalesTheStart)
{
    auto c = liveChunk (5, 44100, 1764, 44100 * 3);
    LiveArrival a;
    ASSERT_TRUE (makeLiveArrival (c, 48000, a));
    EXPECT_EQ (a.block.frames, 1920);
    EXPECT_EQ (a.block.start, 48000 * 3);
    EXPECT_EQ (a.senderSampleRate, 44100);
    EXPECT_EQ (a.sampleRate, 48000);
    EXPECT_EQ (a.block.samples.size(), 1920u * 2);

    auto same = liveChunk (5, 48000, 1920, 77);
    ASSERT_TRUE (makeLiveArrival (same, 48000, a));
    EXPECT_EQ (a.block.frames, 1920);
    EXPECT_EQ (a.block.start, 77);
}

TEST (LiveIntake, RefusesWhatNoSenderMakes)
{
    struct Case { const char* what; LoopChunk chunk; bool refused; };
    auto shortSamples = liveChunk (1, 48000, 100, 0);
    shortSamples.samples.resize (150);
    const Case cases[] = {
        { "longest block", liveChunk (1, 48000, 15361, 0), false },
        { "one frame more than the longest block", liveChunk (1, 48000, 15362, 0), true },
        { "no frames", liveChunk (1, 48000, 0, 0), true },
        { "no rate", liveChunk (1, 0, 100, 0), true },
        { "beyond 200000 frames", liveChunk (1, 0, 200001, 0), true },
        { "longest at 384 kHz", liveChunk (1, 384000, 122881, 0, 1), false },
        { "three channels", liveChunk (1, 48000, 100, 0, 3), true },
        { "negative start", liveChunk (1, 48000, 100, uint64_t (1) << 63), true },
        { "start at the limit", liveChunk (1, 48000, 100, maxLiveStartSample), true },
        { "start below the limit", liveChunk (1, 48000, 100, maxLiveStartSample - 1), false },
        { "samples short", shortSamples, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (liveChunkRefusal (c.chunk) != nullptr, c.refused) << c.what;

    // The largest start taken, rescaled to the largest rate, stays exact and in range.
    auto far = liveChunk (1, 8000, 100, maxLiveStartSample - 1);
    LiveArrival a;
    ASSERT_TRUE (makeLiveArrival (far, 384000, a));
    EXPECT_GT (a.block.start, 0);
    EXPECT_LT (a.block.start, std::numeric_limits<int64_t>::max() - maxLiveBlockFrames);
}

// ---- the unit between the audio thread and the network ------------------------------------------------

namespace
{
struct LiveUnit
{
    explicit LiveUnit (uint32_t own = 11) : ownId (own)
    {
        live.stepWorkerForTesting();
        live.setChunkSinkForTesting ([this] (LoopChunk&& c) { sent.push_back (std::move (c)); });
        live.prepare (rate.load());
        live.setLiveMonitorEnabled (true);
    }
    // One audio block of `frames` with the given live-send flag input and mix.
    void block (int frames, bool sending, float value = 0.25f)
    {
        mix.assign ((size_t) frames, value);
        out.assign ((size_t) frames * 2, 0.0f);
        live.updateSendFlag (sending, sending);
        live.processLiveChunks();
        live.playLiveChunks (out.data(), out.data() + frames, frames, 2, [] (uint32_t) { return 1.0f; });
        live.streamLiveChunk (mix.data(), mix.data(), frames, 2);
    }

    uint32_t ownId;
    std::atomic<double> rate { 48000.0 };
    NetEngine net;
    LiveAudio live { net, [this] { return ownId; }, rate };
    std::vector<LoopChunk> sent;
    std::vector<float> mix, out;
};
} // namespace

TEST (LiveAudio, SendFlagFollowsLiveAndTheStrips)
{
    struct Case { bool enabled, previous, wasSending, hasLiveSend, flag; };
    const Case cases[] = {
        { false, true, true, true, false },
        { true, false, true, false, true },
        { true, false, false, true, false },  // a strip with live send that did not send: not yet
        { true, true, false, true, true },    // it keeps sending while a strip has live send on
        { true, true, false, false, false },
    };
    for (const auto& c : cases)
    {
        LiveUnit u;
        u.live.updateSendFlag (c.previous, c.previous);
        u.live.setLiveMonitorEnabled (c.enabled);
        EXPECT_EQ (u.live.updateSendFlag (c.wasSending, c.hasLiveSend), c.flag);
    }
}

// Completed blocks leave as live chunks of loop 0, part 0 of 2, slot 0, with consecutive starts. When
// the worker falls behind, two blocks wait and the oldest makes room.
TEST (LiveAudio, SendsBlocksAsChunksAndDropsTheOldestWhenTwoWait)
{
    LiveUnit u;
    u.live.setLiveMonitorChunkMs (40); // 1920 frames
    for (int i = 0; i < 15; ++i)
    {
        u.block (384, true);
        if (i % 5 == 4)
            u.live.runWorkerPassForTesting();
    }
    ASSERT_EQ (u.sent.size(), 3u);
    for (size_t k = 0; k < u.sent.size(); ++k)
    {
        const auto& c = u.sent[k];
        EXPECT_EQ (c.senderId, 11u);
        EXPECT_EQ (c.loopId, 0u);
        EXPECT_EQ (c.partIndex, 0u);
        EXPECT_EQ (c.partCount, 2u);
        EXPECT_EQ (c.slot, 0);
        EXPECT_EQ (c.sampleRate, 48000u);
        EXPECT_EQ (c.channels, 2u);
        EXPECT_EQ (c.frames, 1920u);
        EXPECT_EQ (c.startSample, k * 1920);
        EXPECT_EQ (c.codec, ChunkCodec::Pcm);
        ASSERT_EQ (c.samples.size(), 3840u);
        EXPECT_EQ (c.samples[0], 0.25f);
    }

    u.sent.clear();
    for (int i = 0; i < 15; ++i) // three blocks with no worker pass
        u.block (384, true);
    u.live.runWorkerPassForTesting();
    ASSERT_EQ (u.sent.size(), 2u);
    EXPECT_EQ (u.sent[0].startSample, 4u * 1920);
    EXPECT_EQ (u.sent[1].startSample, 5u * 1920);
    EXPECT_EQ (u.live.getCounters().outDropped, 1u);
}

// Received chunks: the own echo is dropped, others are stored and play a block later; a stop keeps the
// store only while live is on and a strip has live send on; the roster's removal and prepare's
// emptying happen at the next block.
TEST (LiveAudio, ReceivesDropsTheEchoAndFollowsStopsAndTheRoster)
{
    LiveUnit u;
    u.net.onLiveChunkReceived (liveChunk (11, 48000, 256, 0)); // own echo
    for (uint64_t start : { 0, 256 })
    {
        u.net.onLiveChunkReceived (liveChunk (21, 48000, 256, start));
        u.net.onLiveChunkReceived (liveChunk (22, 48000, 256, start));
    }
    u.live.runWorkerPassForTesting();
    u.block (128, false);
    EXPECT_EQ (u.live.getCounters().echoes, 1u);
    EXPECT_EQ (u.live.getStore().streamCount(), 2);
    EXPECT_NEAR (u.out[5], std::tanh (std::tanh (0.25f) + 0.25f), 1e-6);

    u.live.transportStopped (true);
    EXPECT_EQ (u.live.getStore().streamCount(), 2) << "live on with a live-send strip keeps the streams";
    u.live.transportStopped (false);
    EXPECT_EQ (u.live.getStore().streamCount(), 0);

    for (uint64_t start : { 0, 256 })
    {
        u.net.onLiveChunkReceived (liveChunk (21, 48000, 256, start));
        u.net.onLiveChunkReceived (liveChunk (22, 48000, 256, start));
    }
    u.live.runWorkerPassForTesting();
    u.block (64, false);
    u.live.retainSenders ([] (uint32_t id) { return id == 22; });
    EXPECT_EQ (u.live.getStore().streamCount(), 2) << "only at the next block";
    u.block (64, false);
    EXPECT_EQ (u.live.getStore().streamCount(), 1);
    EXPECT_NE (u.live.getStore().find (22), nullptr);

    u.live.prepare (48000.0);
    EXPECT_EQ (u.live.getStore().streamCount(), 1);
    u.block (64, false);
    EXPECT_EQ (u.live.getStore().streamCount(), 0);
    u.live.runWorkerPassForTesting();
    EXPECT_EQ (u.live.getLiveBufferCount(), 0) << "every buffer came back and was freed";
}

// Hostile input in bulk: random senders, rates, sizes and starts. Nothing crashes, the store stays within
// its caps, the refused ones are counted and logged, and the audio thread's side never touches the heap.
TEST (LiveAudio, FloodOfRandomChunksStaysWithinTheCapsWithoutHeapCallsOnTheAudioThread)
{
    ASSERT_TRUE (heap_calls::install()) << "the allocator hooks come with the sanitizer build";

    LiveUnit u;
    u.live.setLiveMonitorChunkMs (40);
    std::mt19937 rng (1234);
    const uint32_t rates[] = { 0, 8000, 44100, 48000, 96000, 384000 };
    int audioHeapCalls = 0;
    size_t maxHeld = 0;
    for (int i = 0; i < 10000; ++i)
    {
        LoopChunk c;
        c.senderId = rng() % 40; // 0 and the own id among them
        c.sampleRate = rates[rng() % 6];
        c.channels = 1 + rng() % 2;
        const uint32_t sizes[] = { 0, 1, 64, 1920, 15361, 15362, 200001 };
        c.frames = sizes[rng() % 7];
        const uint64_t starts[] = { 0, (uint64_t) (rng() % 100000), maxLiveStartSample - 1, maxLiveStartSample, ~uint64_t (0) };
        c.startSample = starts[rng() % 5];
        // Claims beyond what any sender makes carry few samples (the claim alone must be refused).
        const auto want = c.frames > 20000 ? 16 : (size_t) c.frames * c.channels;
        c.samples.assign (rng() % 8 == 0 ? want / 2 : want, 0.1f);
        u.net.onLiveChunkReceived (c);
        if (i % 20 == 0)
        {
            u.live.runWorkerPassForTesting();
            u.mix.assign (128, 0.1f);
            u.out.assign (256, 0.0f);
            heap_calls::begin();
            u.live.updateSendFlag (true, true);
            u.live.processLiveChunks();
            u.live.playLiveChunks (u.out.data(), u.out.data() + 128, 128, 2, [] (uint32_t) { return 1.0f; });
            u.live.streamLiveChunk (u.mix.data(), u.mix.data(), 128, 2);
            audioHeapCalls += heap_calls::end();
            EXPECT_LE (u.live.getStore().streamCount(), LiveStore::maxStreams);
            for (const auto& s : u.live.getStore().table())
                EXPECT_LE (s.blockCount, LiveStream::maxHeldBlocks);
            maxHeld = std::max (maxHeld, u.live.getStore().heldSamples());
            EXPECT_LE (u.live.getLiveBufferCount(), LiveAudio::maxLiveBuffers);
            for (size_t k = 0; k < u.out.size(); ++k)
                ASSERT_TRUE (std::isfinite (u.out[k]));
        }
    }
    EXPECT_EQ (audioHeapCalls, 0);
    // 16 streams of at most 5 blocks of 320 ms at 48 kHz stereo.
    EXPECT_LE (maxHeld, (size_t) LiveStore::maxStreams * 5 * 15400 * 2); // resampling rounds up a few frames
    const auto counters = u.live.getCounters();
    EXPECT_GT (counters.refused, 0u);
    EXPECT_GT (counters.arrivalsStored, 0u);
    EXPECT_GT (counters.echoes, 0u);
    EXPECT_TRUE (getNetLogText().contains ("Live: refused chunk sender="));
}

// The worker thread of a room where nobody streams: with live off and no buffer out it makes no pass
// until a chunk arrives, which it then takes at once; the switch wakes it too.
TEST (LiveAudio, WorkerSleepsUntilAChunkArrivesOrLiveIsSwitchedOn)
{
    std::atomic<double> rate { 48000.0 };
    NetEngine net;
    LiveAudio live { net, [] { return 11u; }, rate };
    live.prepare (rate.load());
    ASSERT_TRUE (test::waitFor ([&] { return live.getWorkerPassCount() >= 1; }));
    auto passes = live.getWorkerPassCount();
    EXPECT_FALSE (test::waitFor ([&] { return live.getWorkerPassCount() != passes; }, 1000)) << "a pass while idle";

    net.onLiveChunkReceived (liveChunk (21, 48000, 256, 0));
    EXPECT_TRUE (test::waitFor ([&] { return live.getLiveBufferCount() == 1; }, 1000)) << "the chunk waits";
    LoopChunk left;
    EXPECT_FALSE (net.popLiveChunk (left));

    LiveAudio quiet { net, [] { return 11u; }, rate };
    live.stop(); // hands the arrivals to the second unit
    quiet.prepare (rate.load());
    ASSERT_TRUE (test::waitFor ([&] { return quiet.getWorkerPassCount() >= 1; }));
    passes = quiet.getWorkerPassCount();
    quiet.setLiveMonitorEnabled (true);
    EXPECT_TRUE (test::waitFor ([&] { return quiet.getWorkerPassCount() > passes; }, 1000)) << "the switch wakes it";
    quiet.stop();
}
