#include "net/session/OwnChunkHandoff.h"
#include <gtest/gtest.h>
#include <numeric>

using korvalune::LoopChunkView;
using korvalune::OwnChunkHandoff;

namespace
{
LoopChunkView partAt (int index, int64_t start, int frames)
{
    LoopChunkView v;
    v.partIndex = index;
    v.partCount = 4;
    v.startFrame = start;
    v.frames = frames;
    return v;
}

std::vector<OwnChunkHandoff::Part> collectAll (OwnChunkHandoff& h)
{
    std::vector<OwnChunkHandoff::Part> parts;
    h.collect ([&] (const OwnChunkHandoff::Part& p) { parts.push_back (p); });
    return parts;
}
} // namespace

TEST (OwnChunkHandoff, PartsArriveWholeAndInOrder)
{
    std::vector<float> left (40000), right (40000);
    std::iota (left.begin(), left.end(), 0.0f);
    for (size_t i = 0; i < right.size(); ++i)
        right[i] = -left[i];

    OwnChunkHandoff h;
    EXPECT_FALSE (h.begin (partAt (0, 0, 100), left, right)); // nothing provided yet
    h.provide (20000);
    ASSERT_TRUE (h.begin (partAt (0, 0, 20000), left, right));
    ASSERT_TRUE (h.begin (partAt (1, 20000, 20000), left, right));
    EXPECT_FALSE (h.begin (partAt (2, 30000, 20000), left, right)); // would run past the loop

    int blocks = 0;
    while (h.hasWaitingParts())
    {
        h.advance (left, right, 64);
        ++blocks;
    }
    EXPECT_GE (blocks, 40000 / OwnChunkHandoff::framesPerSlice); // copied in slices, not at once

    const auto parts = collectAll (h);
    ASSERT_EQ (parts.size(), 2u);
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_EQ (parts[(size_t) k].meta.partIndex, k);
        EXPECT_FLOAT_EQ (parts[(size_t) k].left[0], (float) (20000 * k));
        EXPECT_FLOAT_EQ (parts[(size_t) k].left[19999], (float) (20000 * k + 19999));
        EXPECT_FLOAT_EQ (parts[(size_t) k].right[123], -(float) (20000 * k + 123));
    }
}

TEST (OwnChunkHandoff, AResizedLoopDropsThePartAndTooSmallBuffersAreEnlarged)
{
    std::vector<float> left (50000, 0.5f), right (50000, -0.5f);
    OwnChunkHandoff h;
    h.provide (10000);
    EXPECT_FALSE (h.begin (partAt (0, 0, 20000), left, right)); // buffers too small for the part
    h.provide (20000);                                          // the loop grew: ready buffers are enlarged
    ASSERT_TRUE (h.begin (partAt (0, 0, 20000), left, right));
    h.advance (left, right, 64);
    left.resize (200000); // the take cycle resized its loop: the old memory is gone
    right.resize (200000);
    while (h.hasWaitingParts())
        h.advance (left, right, 64);
    EXPECT_TRUE (collectAll (h).empty());

    h.provide (20000); // the buffer is ready again
    EXPECT_TRUE (h.begin (partAt (1, 0, 20000), left, right));
}

TEST (OwnChunkHandoff, TheFramesCopiedAtOnceSurviveAnOverwriteBeforeTheNextAdvance)
{
    std::vector<float> left (30000), right (30000);
    std::iota (left.begin(), left.end(), 0.0f);
    std::iota (right.begin(), right.end(), 0.0f);

    OwnChunkHandoff h;
    h.provide (30000);
    ASSERT_TRUE (h.begin (partAt (0, 0, 30000), left, right, 512));
    // The next take records over the loop's start in the same block.
    std::fill (left.begin(), left.begin() + 511, -1.0f);
    std::fill (right.begin(), right.begin() + 511, -1.0f);
    while (h.hasWaitingParts())
        h.advance (left, right, 512);

    const auto parts = collectAll (h);
    ASSERT_EQ (parts.size(), 1u);
    for (size_t i = 0; i < 30000; ++i)
    {
        ASSERT_FLOAT_EQ (parts[0].left[i], (float) i) << "frame " << i;
        ASSERT_FLOAT_EQ (parts[0].right[i], (float) i) << "frame " << i;
    }
}
