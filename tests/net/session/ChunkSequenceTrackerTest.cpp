#include "net/session/ChunkSequenceTracker.h"
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace korvalune;

TEST (ChunkSequenceTracker, LoopIdsInAndOutOfOrder)
{
    struct Step { uint32_t loop; uint32_t next; uint32_t highest; size_t early; };
    const Step steps[] = {
        { 0, 1, 0, 0 }, // in order
        { 2, 1, 2, 1 }, // ahead: held as early
        { 1, 3, 2, 0 }, // fills the gap; the early id is consumed
        { 1, 3, 2, 0 }, // repeated: nothing
        { 0, 3, 2, 0 }, // late: nothing
        { 7, 3, 7, 1 },
    };
    ChunkSequenceTracker t;
    for (const auto& s : steps)
    {
        t.track (5, s.loop, 0);
        const auto* st = t.find (5, 0);
        ASSERT_NE (st, nullptr);
        EXPECT_EQ (st->nextLoopId, s.next) << "after loop " << s.loop;
        EXPECT_EQ (st->highestLoopId, s.highest);
        EXPECT_EQ (st->earlyLoopIds.size(), s.early);
    }
    t.track (0, 3, 0); // sender 0 is never tracked
    EXPECT_EQ (t.find (0, 0), nullptr);
}

TEST (ChunkSequenceTracker, HostileIdsStayBounded)
{
    ChunkSequenceTracker t;
    std::mt19937 rng (42);
    for (int i = 0; i < 20000; ++i)
        t.track (rng() | 1u, rng(), rng() % 1000);
    for (int i = 0; i < 20000; ++i)
        t.track (9, rng() | 0x1000u, 0); // one sender sending only "early" ids
    EXPECT_LE (t.getSenders().size(), ChunkSequenceTracker::maxSenders);
    for (const auto& [sender, parts] : t.getSenders())
    {
        EXPECT_LE (parts.size(), ChunkSequenceTracker::maxPartsPerSender);
        for (const auto& [part, state] : parts)
            EXPECT_LE (state.earlyLoopIds.size(), ChunkSequenceTracker::maxEarlyLoopIds);
    }
    EXPECT_GT (t.getRefusedCount(), 0u);
}

TEST (ChunkOverview, PeaksPerRange)
{
    // 4 frames stereo, 2 points: peaks of frames 0-1 and 2-3 over both channels.
    const std::vector<float> s { 0.1f, -0.5f, 0.2f, 0.0f, -2.0f, 0.3f, 0.0f, 0.25f };
    EXPECT_EQ (makeChunkOverview (s, 2, 4, 2), (std::vector<float> { 0.5f, 1.0f }));
    // More points than frames: one per frame.
    EXPECT_EQ (makeChunkOverview (s, 2, 4, 48).size(), 4u);
    // Empty cases.
    EXPECT_TRUE (makeChunkOverview ({}, 2, 4, 48).empty());
    EXPECT_TRUE (makeChunkOverview (s, 0, 4, 48).empty());
    EXPECT_TRUE (makeChunkOverview (s, 2, 0, 48).empty());
    EXPECT_TRUE (makeChunkOverview (s, 2, 4, 0).empty());
    // A header that claims more frames than held reads only what is held.
    const auto over = makeChunkOverview (s, 2, 1000, 10);
    EXPECT_EQ (over.size(), 10u);
    EXPECT_FLOAT_EQ (over[0], 1.0f);
    EXPECT_FLOAT_EQ (over[9], 0.0f);
    // Own audio is not checked for finite values: a NaN is passed over, an infinity shows full.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> odd { 0.3f, nan, -0.2f, 0.1f, -inf, 0.0f };
    EXPECT_EQ (makeChunkOverview (odd, 1, 6, 3), (std::vector<float> { 0.3f, 0.2f, 1.0f }));
    EXPECT_EQ (makeChunkOverview ({ nan, nan }, 2, 1, 1), (std::vector<float> { 0.0f }));
}
