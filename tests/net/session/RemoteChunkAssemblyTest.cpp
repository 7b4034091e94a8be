#include "net/session/RemoteChunkAssembly.h"
#include "support/AdmittedChunk.h"
#include "support/HeapCalls.h"
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <optional>
#include <string>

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
    EXPECT_EQ (out.refusal, RemotePartRefusal::None);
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

// What the store keeps is bounded by what honest senders make: a sender's loop by the longest take,
// every loop together by a room of players at that length. At 8 kHz the longest take (600 s) is five
// parts of 120 s; a refused part leaves everything as it was.
TEST (RemoteChunkAssembly, TheStoreHoldsWhatHonestSendersMakeAndNoMore)
{
    constexpr uint32_t rate = 8000, partFrames = 120 * rate;
    ASSERT_EQ ((int64_t) partFrames * 5, std::llround (600.0 * rate));
    struct Step
    {
        uint32_t sender, loop, index, count;
        RemotePartRefusal refusal = RemotePartRefusal::None;
    };
    // The parts 0 .. parts - 1 of one loop, all stored.
    const auto take = [] (uint32_t sender, uint32_t loop, uint32_t parts, uint32_t count) {
        std::vector<Step> steps;
        for (uint32_t i = 0; i < parts; ++i)
            steps.push_back ({ sender, loop, i, count });
        return steps;
    };
    const auto join = [] (std::initializer_list<std::vector<Step>> lists) {
        std::vector<Step> all;
        for (const auto& l : lists)
            all.insert (all.end(), l.begin(), l.end());
        return all;
    };
    // Five players recording the longest take at once: their parts arrive in turn, part by part.
    const auto together = [] (uint32_t loop) {
        std::vector<Step> steps;
        for (uint32_t i = 0; i < 5; ++i)
            for (uint32_t sender = 1; sender <= 5; ++sender)
                steps.push_back ({ sender, loop, i, 5, sender == 5 ? RemotePartRefusal::StoreFull : RemotePartRefusal::None });
        return steps;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::map<uint32_t, std::string> present; // per sender, which parts are held ("1" for present)
    };
    const Case cases[] = {
        { "the longest take is stored whole", take (1, 0, 5, 5), { { 1, "11111" } } },
        { "a part past the longest take is refused",
          join ({ take (1, 0, 5, 6), { { 1, 0, 5, 6, RemotePartRefusal::LongerThanATake } } }), { { 1, "111110" } } },
        { "a part of a new loop past it starts the loop afresh",
          join ({ take (1, 0, 5, 6), { { 1, 1, 5, 6 } } }), { { 1, "000001" } } },
        { "a part of a new loop within it renews the loop part by part",
          join ({ take (1, 0, 5, 5), { { 1, 1, 2, 5 } } }), { { 1, "11111" } } },
        { "a new part count starts the loop afresh", join ({ take (1, 0, 5, 5), { { 1, 1, 0, 2 } } }), { { 1, "10" } } },
        { "a sender past the total is refused, renewing a held loop is not",
          join ({ take (1, 0, 5, 5), take (2, 0, 5, 5), take (3, 0, 5, 5), take (4, 0, 5, 5),
                  { { 5, 0, 0, 5, RemotePartRefusal::StoreFull }, { 2, 1, 3, 5 } } }),
          { { 1, "11111" }, { 2, "11111" }, { 3, "11111" }, { 4, "11111" } } },
        { "five players at once: the four stored first are heard whole, take after take, the fifth not at all",
          join ({ together (0), together (1) }), { { 1, "11111" }, { 2, "11111" }, { 3, "11111" }, { 4, "11111" } } },
    };
    auto ctx = context48k();
    ctx.deviceSampleRate = rate;
    // Every part is a copy of one made once (filling millions of values one by one is slow here).
    const auto longPart = part (0, 0, 0, 1, partFrames, 0.25f, rate);
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        RemoteLoopMap map;
        for (const auto& s : tc.steps)
        {
            SCOPED_TRACE ("sender " + std::to_string (s.sender) + " loop " + std::to_string (s.loop) + " part "
                          + std::to_string (s.index) + " of " + std::to_string (s.count));
            const auto before = map.count (s.sender) != 0 ? std::optional<RemoteLoop> (map.at (s.sender)) : std::nullopt;
            RemoteAssemblyOutcome out;
            auto c = longPart;
            c.senderId = s.sender;
            c.loopId = s.loop;
            c.partIndex = s.index;
            c.partCount = s.count;
            assembleRemoteChunk (map, admitted (std::move (c)), ctx, out);
            EXPECT_STREQ (remotePartRefusalText (out.refusal), remotePartRefusalText (s.refusal));
            EXPECT_EQ (out.stored, s.refusal == RemotePartRefusal::None);
            if (s.refusal != RemotePartRefusal::None)
            {
                ASSERT_EQ (map.count (s.sender) != 0, before.has_value()) << "a refused part adds no sender";
                if (before)
                {
                    EXPECT_EQ (map.at (s.sender).loopId, before->loopId);
                    EXPECT_EQ (map.at (s.sender).partsPresent, before->partsPresent);
                }
            }
        }
        std::map<uint32_t, std::string> present;
        for (const auto& [id, e] : map)
            for (const bool b : e.partsPresent)
                present[id] += b ? "1" : "0";
        EXPECT_EQ (present, tc.present);
    }
}

// A part is judged by the length it will have at the device rate before it is resampled: one the store
// refuses costs no resampling (its own samples are all it lets go).
TEST (RemoteChunkAssembly, ARefusedPartCostsNoResampling)
{
    ASSERT_TRUE (test::heap_calls::install()) << "the allocator hooks come with the sanitizer build";
    RemoteLoopMap map;
    RemoteAssemblyOutcome out;
    const auto ctx = context48k();
    // Four senders whose first parts declare loops of the longest take: the store's room is theirs.
    for (uint32_t sender = 1; sender <= 4; ++sender)
    {
        assembleRemoteChunk (map, admitted (part (sender, 0, 0, kMaxRemotePartCount, 60000, 0.1f)), ctx, out);
        ASSERT_TRUE (out.stored);
    }
    for (const uint32_t rate : { 44100u, 48000u })
    {
        SCOPED_TRACE (rate);
        auto refused = admitted (part (5, 0, 0, 2, rate, 0.2f, rate));
        test::heap_calls::begin();
        assembleRemoteChunk (map, std::move (refused), ctx, out);
        const int calls = test::heap_calls::end();
        EXPECT_EQ (out.refusal, RemotePartRefusal::StoreFull);
        EXPECT_LE (calls, 1);
        EXPECT_EQ (map.count (5), 0u);
    }

    // The same part is stored once a sender has left.
    map.erase (1);
    assembleRemoteChunk (map, admitted (part (5, 0, 0, 2, 44100, 0.2f, 44100)), ctx, out);
    EXPECT_TRUE (out.stored);
    EXPECT_EQ (map.at (5).partFrames[0], 48000);
}

// Room is given in the order senders were first stored. Five players loop 480 s, which the store holds
// (as much as four longest takes); then the tempo is lowered and their loops grow to 600 s, of which it
// holds four: whatever order their new parts arrive in, the four stored first hold their new takes
// whole, and the fifth is dropped once and refused from then on.
TEST (RemoteChunkAssembly, GrowingLoopsKeepTheSendersStoredFirstWhole)
{
    constexpr uint32_t rate = 8000, parts = 10;
    const LoopChunk at480 = part (0, 0, 0, parts, 48 * rate, 0.25f, rate), at600 = part (0, 0, 0, parts, 60 * rate, 0.5f, rate);
    struct Received
    {
        int stored = 0, refused = 0, dropped = 0;
    };
    // One take of every sender, part by part, the senders in `order` for each part.
    const auto take = [&] (RemoteLoopMap& map, uint32_t loop, const LoopChunk& proto, const std::vector<uint32_t>& order) {
        auto ctx = context48k();
        ctx.deviceSampleRate = rate;
        ctx.roomLoopFrames = (int64_t) proto.frames * parts;
        std::map<uint32_t, Received> seen;
        for (uint32_t i = 0; i < parts; ++i)
            for (const auto sender : order)
            {
                auto c = proto;
                c.senderId = sender;
                c.loopId = loop;
                c.partIndex = i;
                RemoteAssemblyOutcome out;
                assembleRemoteChunk (map, admitted (std::move (c)), ctx, out);
                seen[sender].stored += out.stored ? 1 : 0;
                seen[sender].refused += out.refusal == RemotePartRefusal::StoreFull ? 1 : 0;
                for (const auto id : out.dropped)
                    ++seen[id].dropped;
            }
        return seen;
    };
    const std::vector<uint32_t> orders[] = { { 1, 2, 3, 4, 5 }, { 5, 4, 3, 2, 1 }, { 3, 5, 1, 4, 2 } };
    for (const auto& order : orders)
    {
        SCOPED_TRACE (::testing::PrintToString (order));
        RemoteLoopMap map;
        const auto first = take (map, 0, at480, { 1, 2, 3, 4, 5 });
        for (uint32_t sender = 1; sender <= 5; ++sender)
            ASSERT_EQ (first.at (sender).stored, (int) parts) << sender;

        const auto second = take (map, 1, at600, order);
        for (uint32_t sender = 1; sender <= 4; ++sender)
        {
            SCOPED_TRACE (sender);
            EXPECT_EQ (second.at (sender).stored, (int) parts);
            EXPECT_EQ (second.at (sender).dropped, 0);
            ASSERT_EQ (map.count (sender), 1u);
            EXPECT_EQ (map.at (sender).loopId, 1);
            EXPECT_EQ (map.at (sender).joinedFrames(), 600 * rate);
            EXPECT_TRUE (map.at (sender).complete);
        }
        EXPECT_EQ (second.at (5).stored, 0);
        EXPECT_EQ (second.at (5).refused, (int) parts);
        EXPECT_EQ (second.at (5).dropped, 1);
        EXPECT_EQ (map.count (5), 0u);
    }
}

// A sender's room is judged by the room's loop length, not by the first part heard of it: a listener
// that joins mid-take may first hear a take's short last part. Loops of 450 s in five parts, four of
// 100 s and a last one of 50 s, of which the store holds four.
TEST (RemoteChunkAssembly, ASendersRoomIsTheRoomsLoopHoweverShortItsFirstPart)
{
    constexpr uint32_t rate = 8000;
    auto ctx = context48k();
    ctx.deviceSampleRate = rate;
    ctx.roomLoopFrames = 450 * rate;
    const LoopChunk full = part (0, 0, 0, 5, 100 * rate, 0.25f, rate);
    struct Step
    {
        uint32_t sender, index;
        bool stored;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "a player heard last by its last part is refused whole, not let in on room the others' loops need",
          { { 1, 0, true }, { 2, 0, true }, { 3, 0, true }, { 4, 0, true }, { 5, 4, false }, { 5, 0, false } } },
        { "a player heard first by its last part keeps room for its whole loop",
          { { 1, 4, true }, { 2, 0, true }, { 3, 0, true }, { 4, 0, true }, { 5, 0, false }, { 1, 0, true } } },
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        RemoteLoopMap map;
        for (const auto& step : tc.steps)
        {
            SCOPED_TRACE ("sender " + std::to_string (step.sender) + " part " + std::to_string (step.index));
            auto c = full;
            c.senderId = step.sender;
            c.partIndex = step.index;
            if (step.index == 4)
            {
                c.frames = 50 * rate;
                c.samples.resize ((size_t) c.frames * c.channels);
            }
            RemoteAssemblyOutcome out;
            assembleRemoteChunk (map, admitted (std::move (c)), ctx, out);
            EXPECT_EQ (out.stored, step.stored);
            EXPECT_EQ (out.refusal, step.stored ? RemotePartRefusal::None : RemotePartRefusal::StoreFull);
            EXPECT_TRUE (out.dropped.empty()) << "no player is let in on room another then takes back";
        }
        EXPECT_EQ (map.count (5), 0u);
    }
}

// The intake counts refusals in a table with a slot per kind: every kind has its slot and its text.
TEST (RemoteChunkAssembly, EveryRefusalKindHasATextAndASlot)
{
    size_t kinds = 0;
    while (std::string (remotePartRefusalText (static_cast<RemotePartRefusal> (kinds))) != "unknown")
        ++kinds;
    EXPECT_EQ (kinds, kRemotePartRefusalKinds);
    EXPECT_STREQ (remotePartRefusalText (RemotePartRefusal::NotInRoom), "not in the room");
}
