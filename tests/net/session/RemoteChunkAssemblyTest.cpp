#include "net/session/RemoteChunkAssembly.h"
#include "support/AdmittedChunk.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace korvalune;
using korvalune::test::admitted;

namespace
{
LoopChunk part (uint32_t sender, uint32_t loop, uint32_t index, uint32_t count, uint32_t frames, float value,
                uint32_t rate = 48000, uint32_t channels = 2)
{
    LoopChunk c;
    c.senderId = sender;
    c.loopId = loop;
    c.partIndex = index;
    c.partCount = count;
    c.sampleRate = rate;
    c.channels = channels;
    c.frames = frames;
    c.samples.assign ((size_t) frames * channels, value);
    return c;
}

RemoteAssemblyContext context48k()
{
    RemoteAssemblyContext ctx;
    ctx.deviceSampleRate = 48000.0;
    ctx.loopLenSamples = 96000;
    ctx.samplesPerBar = 48000;
    ctx.cycleBars = 2;
    return ctx;
}
} // namespace

TEST (RemoteChunkAssembly, TwoPartsInEitherOrderThenRenewPartByPart)
{
    for (const bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "1 then 0" : "0 then 1");
        RemoteLoopMap map;
        RemoteAssemblyOutcome out;
        const auto ctx = context48k();
        assembleRemoteChunk (map, admitted (part (7, 0, reversed ? 1 : 0, 2, 100, reversed ? 0.2f : 0.1f)), ctx, out);
        EXPECT_TRUE (out.stored);
        EXPECT_FALSE (out.assembled);
        assembleRemoteChunk (map, admitted (part (7, 0, reversed ? 0 : 1, 2, 100, reversed ? 0.1f : 0.2f)), ctx, out);
        ASSERT_TRUE (out.assembled);
        const auto& e = map.at (7);
        ASSERT_TRUE (e.complete);
        ASSERT_EQ (e.joinedFrames(), 200);
        EXPECT_FLOAT_EQ (e.partSamples[0]->front(), 0.1f);
        EXPECT_FLOAT_EQ (e.partSamples[1]->back(), 0.2f);
        // 200 frames over 200 points: the overview follows the parts in order.
        ASSERT_EQ (out.overview.size(), 200u);
        EXPECT_FLOAT_EQ (out.overview.front(), 0.1f);
        EXPECT_FLOAT_EQ (out.overview.back(), 0.2f);

        // The next take's part 0 gives a new joined loop at once: new part 0, old part 1.
        assembleRemoteChunk (map, admitted (part (7, 1, 0, 2, 100, 0.5f)), ctx, out);
        ASSERT_TRUE (out.assembled);
        EXPECT_FLOAT_EQ (map.at (7).partSamples[0]->front(), 0.5f);
        EXPECT_FLOAT_EQ (map.at (7).partSamples[1]->back(), 0.2f);
        EXPECT_FLOAT_EQ (out.overview.front(), 0.5f);
        EXPECT_EQ (map.at (7).loopId, 1);
        EXPECT_EQ (map.at (7).assembledLoopId, 1);
    }
}

TEST (RemoteChunkAssembly, PartsAreResampledToTheDeviceRate)
{
    RemoteLoopMap map;
    RemoteAssemblyOutcome out;
    assembleRemoteChunk (map, admitted (part (3, 0, 0, 1, 44100, 0.25f, 44100)), context48k(), out);
    ASSERT_TRUE (out.assembled);
    const auto& e = map.at (3);
    EXPECT_EQ (e.partFrames[0], (int32_t) std::llround (48000.0 / 44100.0 * 44100));
    EXPECT_EQ (e.sampleRate, 44100); // the rate as sent
    EXPECT_EQ (e.expectedFrames, 96000);
}

TEST (RemoteChunkAssembly, IndexOutOfRangeFreezeAndLayoutChange)
{
    RemoteLoopMap map;
    RemoteAssemblyOutcome out;
    auto ctx = context48k();

    assembleRemoteChunk (map, admitted (part (4, 0, 2, 2, 10, 0.1f)), ctx, out); // index at the count
    EXPECT_FALSE (out.stored);
    EXPECT_TRUE (out.refusal.empty());
    EXPECT_EQ (map.at (4).partCount, 2u);

    assembleRemoteChunk (map, admitted (part (4, 0, 0, 2, 10, 0.1f)), ctx, out);
    ctx.freezeReplace = true;
    auto second = part (4, 5, 0, 2, 10, 0.9f, 48000);
    second.startSample = 1234;
    assembleRemoteChunk (map, admitted (second), ctx, out);
    EXPECT_FALSE (out.stored);
    EXPECT_FLOAT_EQ ((*map.at (4).partSamples[0])[0], 0.1f); // frozen
    EXPECT_EQ (map.at (4).loopId, 5);                        // bookkeeping follows the newest chunk
    EXPECT_EQ (map.at (4).startSample, 1234);

    // A switch to mono starts the entry afresh instead of joining mono and stereo parts.
    ctx.freezeReplace = false;
    assembleRemoteChunk (map, admitted (part (4, 6, 1, 2, 10, 0.3f, 48000, 1)), ctx, out);
    EXPECT_FALSE (map.at (4).partsPresent[0]);
    EXPECT_TRUE (map.at (4).partsPresent[1]);
    EXPECT_EQ (map.at (4).channels, 1u);
}

// The overview of a loop is made from its parts' peaks: a spike shows in the point that holds it.
TEST (RemoteChunkAssembly, OverviewComesFromThePartsPeaks)
{
    RemoteLoopMap map;
    RemoteAssemblyOutcome out;
    // Two parts of 6400 frames: 12800 frames over 200 points, 64 frames (one peak run) per point.
    auto a = part (5, 0, 0, 2, 6400, 0.1f);
    auto b = part (5, 0, 1, 2, 6400, -0.2f);
    b.samples[(size_t) 1000 * 2 + 1] = -0.9f; // frame 7400 of the loop: point 115
    assembleRemoteChunk (map, admitted (a), context48k(), out);
    assembleRemoteChunk (map, admitted (b), context48k(), out);
    ASSERT_TRUE (out.assembled);
    ASSERT_EQ (out.overview.size(), 200u);
    for (size_t i = 0; i < 200; ++i)
        EXPECT_FLOAT_EQ (out.overview[i], i < 100 ? 0.1f : i == 115 ? 0.9f : 0.2f) << i;
}
