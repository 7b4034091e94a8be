#include "net/session/OwnChunkHandoff.h"
#include "support/HeapCalls.h"
#include <gtest/gtest.h>
#include <numeric>

using korvalune::LargePageSamples;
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
    LargePageSamples left (40000), right (40000);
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
    LargePageSamples left (50000, 0.5f), right (50000, -0.5f);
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
    LargePageSamples left (30000), right (30000);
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

// A part that finds no buffer ready waits in the loop buffers, behind it the parts completed later,
// and leaves whole and in order once the message thread readies buffers; the audio thread's side
// touches no heap meanwhile.
TEST (OwnChunkHandoff, PartsThatFindNoBufferWaitAndLeaveWholeAndInOrder)
{
    ASSERT_TRUE (korvalune::test::heap_calls::install()) << "the allocator hooks come with the sanitizer build";
    LargePageSamples left (40000), right (40000);
    std::iota (left.begin(), left.end(), 0.0f);
    for (size_t i = 0; i < right.size(); ++i)
        right[i] = -left[i];

    OwnChunkHandoff h;
    h.provide (10000); // too small for these parts (the loop grew)
    auto first = partAt (0, 0, 20000), second = partAt (1, 20000, 20000);
    first.samplesBeforeOverwrite = second.samplesBeforeOverwrite = 100000;

    korvalune::test::heap_calls::begin();
    h.handOff (first, left, right, 8192);
    h.handOff (second, left, right, 8192);
    for (int b = 0; b < 10; ++b)
        h.advance (left, right, 128);
    const int heapCalls = korvalune::test::heap_calls::end();
    EXPECT_EQ (heapCalls, 0);
    EXPECT_TRUE (h.hasWaitingParts());
    EXPECT_EQ (h.partsWaitingForBuffer(), 2);
    EXPECT_TRUE (collectAll (h).empty());

    h.provide (20000);
    korvalune::test::heap_calls::begin();
    while (h.hasWaitingParts())
        h.advance (left, right, 128);
    EXPECT_EQ (korvalune::test::heap_calls::end(), 0);

    const auto parts = collectAll (h);
    ASSERT_EQ (parts.size(), 2u);
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_EQ (parts[(size_t) k].meta.partIndex, k);
        for (size_t i = 0; i < 20000; ++i)
        {
            ASSERT_FLOAT_EQ (parts[(size_t) k].left[i], (float) (20000 * k + (int) i)) << "part " << k << " frame " << i;
            ASSERT_FLOAT_EQ (parts[(size_t) k].right[i], -(float) (20000 * k + (int) i)) << "part " << k << " frame " << i;
        }
    }
    EXPECT_EQ (h.getLostParts(), 0);
}

namespace
{
bool holdsRamp (const OwnChunkHandoff::Part& p, int64_t start);

// The take's next recording over a loop of `loopLength`: recording `number`, one sample per sample
// from where the offset it latched puts the first, block by block. Number -1: none records (stopped).
struct NextRecording
{
    int number = 1;
    int64_t loopLength = 0, offset = 0, written = 0;

    korvalune::TakeWrites record (LargePageSamples& left, LargePageSamples& right, int frames)
    {
        korvalune::TakeWrites w;
        w.loopLength = loopLength;
        w.recordOffset = w.offsetInForce = offset;
        if (number < 0)
            return w;
        for (int i = 0; i < frames && written < loopLength; ++i, ++written)
        {
            const auto at = (size_t) (((written - offset) % loopLength + loopLength) % loopLength);
            left[at] = right[at] = -1.0f;
        }
        w.recording = number;
        w.recordingWritten = written;
        w.recorded = loopLength;
        return w;
    }
};
} // namespace

// A part of the take is written over by the take's next recording, from where the record offset that
// recording latched as it began puts its first sample: the offset in force as the part completed (which
// its schedule assumed, here 480: the loop's end first) may have changed since. A part waiting for a
// buffer is given up (lost) once that recording has written into it, and not before; one being copied
// once it wrote into frames not yet copied (discarded). Every part that leaves holds what was recorded.
TEST (OwnChunkHandoff, APartOfTheTakeIsGivenUpOnceTheNextRecordingWritesIntoIt)
{
    constexpr int64_t loopLength = 40000;
    struct Case
    {
        const char* name;
        int64_t partFrames;
        int recording; // -1: stopped, nothing records
        int64_t offset;
        int bufferAtBlock; // -1: a buffer is ready when the part completes
        bool leaves, lost;
    };
    const Case cases[] = {
        { "stopped: the part waits intact", 9600, -1, 0, 20, true, false },
        { "offset 480 kept: a buffer before the loop's end is written", 9600, 1, 480, 2, true, false },
        { "offset 480 kept: the buffer comes once the part is written", 9600, 1, 480, 5, false, true },
        { "offset lowered to 0: the part is written at once", 9600, 1, 0, 2, false, true },
        { "the recording after next: written whole", 9600, 2, 480, 0, false, true },
        { "being copied: lowered to 0, the copy stays ahead", 30000, 1, 0, -1, true, false },
        { "being copied: raised to 15000, enters ahead of the copy", 30000, 1, 15000, -1, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LargePageSamples left (loopLength), right (loopLength);
        std::iota (left.begin(), left.end(), 0.0f);
        std::iota (right.begin(), right.end(), 0.0f);
        OwnChunkHandoff h;
        if (c.bufferAtBlock < 0)
            h.provide (c.partFrames);
        auto part = partAt (0, 0, (int) c.partFrames);
        part.recording = 0;
        const auto scheduled = korvalune::nextTakeOverwrite (0, c.partFrames, loopLength, 480);
        part.firstOverwrittenFrame = scheduled.firstFrame;
        part.samplesBeforeOverwrite = scheduled.samplesBefore;
        h.handOff (part, left, right, 512);

        NextRecording next { c.recording, loopLength, c.offset };
        for (int b = 0; b < 400 && h.hasWaitingParts(); ++b)
        {
            if (b == c.bufferAtBlock)
                h.provide (c.partFrames);
            h.advance (left, right, 128, next.record (left, right, 128));
        }
        ASSERT_FALSE (h.hasWaitingParts());
        const auto parts = collectAll (h);
        ASSERT_EQ (parts.size(), c.leaves ? 1u : 0u);
        if (c.leaves)
            EXPECT_TRUE (holdsRamp (parts[0], 0)) << "the part holds the next recording's audio";
        EXPECT_EQ (h.getLostParts(), c.lost ? 1 : 0);
        EXPECT_EQ (h.getDiscardedParts(), ! c.leaves && ! c.lost ? 1 : 0);
    }
}

// The last part of a take recorded with a loop sync offset is written over from near its end the
// moment the next take starts: the copy starts there, and the part leaves as it was recorded.
TEST (OwnChunkHandoff, TheCopyStartsWhereTheRecordingComesBackFirst)
{
    LargePageSamples left (30000), right (30000);
    std::iota (left.begin(), left.end(), 0.0f);
    std::iota (right.begin(), right.end(), 0.0f);

    OwnChunkHandoff h;
    h.provide (30000);
    auto part = partAt (0, 0, 30000);
    part.firstOverwrittenFrame = 29000; // the next take writes from there on, then wraps to the start
    ASSERT_TRUE (h.begin (part, left, right, 512));
    int64_t written = 0;
    while (h.hasWaitingParts())
    {
        for (int i = 0; i < 512; ++i, ++written) // the next take records a block of 512
        {
            const auto at = (size_t) ((29000 + written) % 30000);
            left[at] = right[at] = -1.0f;
        }
        h.advance (left, right, 512);
    }

    const auto parts = collectAll (h);
    ASSERT_EQ (parts.size(), 1u);
    for (size_t i = 0; i < 30000; ++i)
    {
        ASSERT_FLOAT_EQ (parts[0].left[i], (float) i) << "frame " << i;
        ASSERT_FLOAT_EQ (parts[0].right[i], (float) i) << "frame " << i;
    }
}

namespace
{
// A take begun after the parts completed: it records the ramp's negative, block by block, one sample
// per sample from where its record offset puts the first, wrapping at its loop length.
struct NewTake
{
    int64_t loopLength = 0, recordOffset = 0, recorded = 0;

    korvalune::TakeWrites record (LargePageSamples& left, LargePageSamples& right, int frames)
    {
        for (int i = 0; i < frames && recorded < loopLength; ++i, ++recorded)
        {
            const auto at = (size_t) (((recorded - recordOffset) % loopLength + loopLength) % loopLength);
            left[at] = right[at] = -1.0f;
        }
        korvalune::TakeWrites w;
        w.loopLength = loopLength;
        w.recordOffset = w.offsetInForce = recordOffset;
        w.recorded = recorded;
        return w;
    }
};

bool holdsRamp (const OwnChunkHandoff::Part& p, int64_t start)
{
    for (int64_t i = 0; i < p.meta.frames; ++i)
        if (p.left[(size_t) i] != (float) (start + i) || p.right[(size_t) i] != (float) (start + i))
            return false;
    return true;
}
} // namespace

// A new take records the loop again as it stands. A part completed before it (copied from frame 0 on,
// as the previous take would have come back over it) stays while the new take writes only what is
// copied already, and leaves whole; once the new take writes a frame not yet copied, the part is
// given up and counted. A part still waiting for a buffer is copied from where the new take reaches
// it first, or given up when the take reaches it before a buffer is ready.
TEST (OwnChunkHandoff, APartInFlightAtANewTakeLeavesWholeUnlessTheTakeWritesOverItFirst)
{
    struct Case
    {
        const char* name;
        int64_t partStart, partFrames, loopLength, recordOffset;
        int countInBlocks;
        int bufferAtBlock; // -1: a buffer is ready when the part completes
        bool leaves;
    };
    const Case cases[] = {
        { "the same loop: the take follows the copy", 0, 30000, 30000, 0, 1, -1, true },
        { "a shorter loop begins ahead of the copy", 0, 30000, 20000, 1000, 1, -1, false },
        { "a short loop stays behind the copy", 0, 30000, 8000, 0, 1, -1, true },
        { "the part lies past the new loop's end", 20000, 20000, 20000, 1000, 1, -1, true },
        { "waiting: a buffer in the count-in, copied from where the take enters", 0, 40000, 36000, 1000, 2, 1, true },
        { "waiting: the take reaches the part first", 10000, 20000, 30000, 0, 0, 40, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LargePageSamples left (40000), right (40000);
        std::iota (left.begin(), left.end(), 0.0f);
        std::iota (right.begin(), right.end(), 0.0f);
        OwnChunkHandoff h;
        if (c.bufferAtBlock < 0)
            h.provide (c.partFrames);
        auto part = partAt (0, c.partStart, (int) c.partFrames);
        part.samplesBeforeOverwrite = 0; // the previous take's schedule would have left no time
        h.handOff (part, left, right, 512);
        ASSERT_TRUE (h.hasWaitingParts());

        h.takeBegun (c.loopLength, c.recordOffset);
        NewTake take { c.loopLength, c.recordOffset };
        for (int b = 0; b < 200 && h.hasWaitingParts(); ++b)
        {
            if (b == c.bufferAtBlock)
                h.provide (c.partFrames);
            h.advance (left, right, 512, take.record (left, right, b < c.countInBlocks ? 0 : 512));
        }
        ASSERT_FALSE (h.hasWaitingParts());
        const auto parts = collectAll (h);
        ASSERT_EQ (parts.size(), c.leaves ? 1u : 0u);
        if (c.leaves)
            EXPECT_TRUE (holdsRamp (parts[0], c.partStart)) << "the part holds the new take's audio";
        EXPECT_EQ (h.getDiscardedParts() + h.getLostParts(), c.leaves ? 0 : 1);
        EXPECT_EQ (h.getLostParts(), ! c.leaves && c.bufferAtBlock >= 0 ? 1 : 0) << "waiting parts count as lost";
    }
}

// A stop asked for on another thread reaches the audio thread at its next block. Nothing of the take
// goes out from the ask on: a part copied off already, one being copied, and one the take completes
// before the audio thread carries the stop out. Each is counted as
// stopped, not as written over; a part of the next take leaves as usual.
TEST (OwnChunkHandoff, NothingOfATakeGoesOutFromTheStopOn)
{
    LargePageSamples left (80000, 0.25f), right (80000, -0.25f);
    OwnChunkHandoff h;
    h.provide (20000);
    ASSERT_TRUE (h.begin (partAt (0, 0, 20000), left, right));
    while (h.hasWaitingParts())
        h.advance (left, right, 64); // copied off, not collected yet
    ASSERT_TRUE (h.begin (partAt (1, 20000, 20000), left, right)); // being copied
    h.advance (left, right, 64);

    h.stopAsked();
    h.provide (20000);
    EXPECT_TRUE (collectAll (h).empty()) << "the part copied off before the stop was delivered";
    ASSERT_TRUE (h.begin (partAt (2, 40000, 20000), left, right)); // completed before the audio thread stops
    h.takeStopped();
    while (h.hasWaitingParts())
        h.advance (left, right, 64);
    EXPECT_TRUE (collectAll (h).empty());
    EXPECT_EQ (h.getStoppedParts(), 3);
    EXPECT_EQ (h.getDiscardedParts(), 0);

    h.takeBegun (80000, 0);
    h.provide (20000);
    ASSERT_TRUE (h.begin (partAt (0, 0, 20000), left, right));
    while (h.hasWaitingParts())
        h.advance (left, right, 64);
    EXPECT_EQ (collectAll (h).size(), 1u);
}
