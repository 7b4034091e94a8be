#include "net/session/OwnChunkHandoff.h"
#include <algorithm>
#include <cstring>

namespace korvalune
{
OwnChunkHandoff::OwnChunkHandoff() : deferred (std::make_unique<Deferred[]> ((size_t) maxWaitingForBuffer)) {}

void OwnChunkHandoff::copyFrames (Part& p, const float* loopLeft, const float* loopRight, int64_t frames) noexcept
{
    // In the order the recording will come back over the part: from its first overwritten frame to
    // its end, then from its start.
    const int64_t total = p.meta.frames;
    const int64_t first = std::clamp<int64_t> (p.meta.firstOverwrittenFrame, 0, total - 1);
    frames = std::min (frames, total - p.copied);
    while (frames > 0)
    {
        const int64_t at = (first + p.copied) % total;
        const int64_t run = std::min (frames, total - at);
        const size_t from = (size_t) (p.meta.startFrame + at);
        std::memcpy (p.left.data() + at, loopLeft + from, (size_t) run * sizeof (float));
        std::memcpy (p.right.data() + at, loopRight + from, (size_t) run * sizeof (float));
        p.copied += run;
        frames -= run;
    }
}

void OwnChunkHandoff::provide (int64_t frames)
{
    const auto needed = (size_t) std::max<int64_t> (0, frames);
    for (auto& s : slots)
    {
        int state = s.state.load (std::memory_order_acquire);
        // A ready buffer that became too small (the loop grew) is taken back and enlarged; the audio
        // thread claims buffers with a compare-and-swap as well, so only one side ever owns a buffer.
        if (state == ready && s.part.left.size() < needed)
        {
            int expected = ready;
            if (! s.state.compare_exchange_strong (expected, idle, std::memory_order_acq_rel))
                continue;
            state = idle;
        }
        if (state != idle)
            continue;
        if (s.part.left.size() < needed)
        {
            s.part.left.assign (needed, 0.0f);
            s.part.right.assign (needed, 0.0f);
        }
        s.state.store (ready, std::memory_order_release);
    }
}

bool OwnChunkHandoff::begin (const LoopChunkView& v, const LargePageSamples& loopLeft,
                             const LargePageSamples& loopRight, int64_t copyNowFrames) noexcept
{
    if (waitingCount >= bufferCount || v.frames <= 0 || v.startFrame < 0
        || (size_t) (v.startFrame + v.frames) > std::min (loopLeft.size(), loopRight.size()))
        return false;
    for (auto& s : slots)
    {
        int expected = ready;
        if (! s.state.compare_exchange_strong (expected, filling, std::memory_order_acq_rel))
            continue;
        if (s.part.left.size() < (size_t) v.frames)
        {
            s.state.store (ready, std::memory_order_release);
            continue;
        }
        s.part.meta = v;
        s.part.meta.left = s.part.meta.right = nullptr;
        s.part.aborted = false;
        s.part.sequence = nextSequence++;
        // The count first, then whether a stop waits: a stop asked for in between makes the count stale.
        s.part.stops = stops.load();
        if (stopPending.load())
            giveUp (s, stoppedParts);
        s.sourceLeft = loopLeft.data();
        s.sourceRight = loopRight.data();
        s.sourceSize = loopLeft.size();
        s.take = takesBegun;
        s.part.copied = 0;
        copyFrames (s.part, loopLeft.data(), loopRight.data(), std::clamp<int64_t> (copyNowFrames, 0, v.frames));
        waiting[(size_t) ((waitingHead + waitingCount) % bufferCount)] = &s;
        ++waitingCount;
        return true;
    }
    return false;
}

void OwnChunkHandoff::handOff (const LoopChunkView& v, const LargePageSamples& loopLeft,
                               const LargePageSamples& loopRight, int64_t copyNowFrames) noexcept
{
    // Parts leave in the order they completed: a part waits behind those already waiting.
    if (deferredCount == 0 && begin (v, loopLeft, loopRight, copyNowFrames))
        return;
    if (v.frames <= 0 || v.startFrame < 0 || (size_t) (v.startFrame + v.frames) > std::min (loopLeft.size(), loopRight.size()))
        return;
    if (deferredCount >= maxWaitingForBuffer)
    {
        lostParts.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    auto& d = deferred[(size_t) ((deferredHead + deferredCount) % maxWaitingForBuffer)];
    d.meta = v;
    d.meta.left = d.meta.right = nullptr;
    d.sourceLeft = loopLeft.data();
    d.sourceRight = loopRight.data();
    d.sourceSize = loopLeft.size();
    d.take = takesBegun;
    ++deferredCount;
}

bool OwnChunkHandoff::reached (const Deferred& d) const noexcept
{
    Run runs[2];
    return overwrittenRuns (d.take, d.meta, runs) > 0;
}

int OwnChunkHandoff::overwrittenRuns (uint32_t take, const LoopChunkView& meta, Run* runs) const noexcept
{
    // A part completed before the take begun last is safe until that take writes into it.
    if (take != takesBegun)
        return writtenRuns (meta.startFrame, meta.frames, lastTake.loopLength, lastTake.recordOffset, lastTake.recorded, runs);
    // One of the take begun last until the recording after its own writes into it, from where the
    // offset that recording latched puts it (the schedule the part was sent with assumed the offset in
    // force as it completed, which may have changed since).
    if (now.recording <= meta.recording)
        return 0;
    if (now.recording > meta.recording + 1)
    {
        runs[0] = { 0, meta.frames };
        return 1;
    }
    return writtenRuns (meta.startFrame, meta.frames, now.loopLength, now.recordOffset, now.recordingWritten, runs);
}

int64_t OwnChunkHandoff::firstOverwrittenFrame (uint32_t take, const LoopChunkView& meta) const noexcept
{
    // The recording that writes over the part next: the new take's first, or the one after the part's
    // own. Begun, it has latched its offset; not yet, it would latch the one in force.
    const bool begun = take != takesBegun ? lastTake.recorded > 0 : now.recording > meta.recording;
    const int64_t offset = begun ? (take != takesBegun ? lastTake.recordOffset : now.recordOffset) : now.offsetInForce;
    const int64_t length = take != takesBegun ? lastTake.loopLength : now.loopLength;
    const int64_t inLoop = std::min<int64_t> (meta.frames, length - meta.startFrame);
    if (inLoop <= 0)
        return meta.firstOverwrittenFrame; // beyond a shorter new loop: never written over
    return nextTakeOverwrite (meta.startFrame, inLoop, length, offset).firstFrame;
}

void OwnChunkHandoff::dropReachedParts() noexcept
{
    // Every waiting part, not only the oldest: those behind it wait as long, and a new take changes
    // the rule they are judged by. The rest keep their order.
    int kept = 0;
    for (int i = 0; i < deferredCount; ++i)
    {
        auto& d = deferred[(size_t) ((deferredHead + i) % maxWaitingForBuffer)];
        if (reached (d))
        {
            lostParts.fetch_add (1, std::memory_order_relaxed);
            continue;
        }
        if (kept != i)
            deferred[(size_t) ((deferredHead + kept) % maxWaitingForBuffer)] = d;
        ++kept;
    }
    deferredCount = kept;

    for (int i = 0; i < waitingCount; ++i)
        if (auto& s = *waiting[(size_t) ((waitingHead + i) % bufferCount)]; ! s.part.aborted && overwrittenBeforeCopied (s.take, s.part))
            giveUp (s);
}

void OwnChunkHandoff::serviceDeferred (const LargePageSamples& loopLeft, const LargePageSamples& loopRight,
                                       int blockFrames) noexcept
{
    const int64_t copyNow = std::max (framesPerSlice, blockFrames);
    // The copy starts where the recording will come back first and runs faster than it, so a part
    // taken up before the recording reaches it leaves whole.
    while (deferredCount > 0)
    {
        auto& d = deferred[(size_t) deferredHead];
        const bool sourceGone = loopLeft.data() != d.sourceLeft || loopRight.data() != d.sourceRight || loopLeft.size() != d.sourceSize;
        if (sourceGone)
        {
            lostParts.fetch_add (1, std::memory_order_relaxed);
        }
        else
        {
            // The copy starts where the recording that writes over the part next enters it, as it
            // stands now.
            d.meta.firstOverwrittenFrame = firstOverwrittenFrame (d.take, d.meta);
            if (! begin (d.meta, loopLeft, loopRight, copyNow))
                return;
            waiting[(size_t) ((waitingHead + waitingCount - 1) % bufferCount)]->take = d.take;
        }
        deferredHead = (deferredHead + 1) % maxWaitingForBuffer;
        --deferredCount;
    }
}

void OwnChunkHandoff::giveUp (Slot& s, std::atomic<int>& given) noexcept
{
    s.part.aborted = true;
    given.fetch_add (1, std::memory_order_relaxed);
}

void OwnChunkHandoff::giveUpInFlight (std::atomic<int>& given) noexcept
{
    for (int i = 0; i < waitingCount; ++i)
        if (auto& s = *waiting[(size_t) ((waitingHead + i) % bufferCount)]; ! s.part.aborted)
            giveUp (s, given);
    given.fetch_add (deferredCount, std::memory_order_relaxed);
    deferredHead = deferredCount = 0;
}

void OwnChunkHandoff::takeBegun (int64_t loopLength, int64_t recordOffset) noexcept
{
    // A take begins only after the stop asked for was carried out (or lost with a device restart).
    stopPending.store (false);
    // The parts are judged one last time by what the takes before wrote: the new take's rule knows
    // nothing of that.
    dropReachedParts();
    ++takesBegun;
    // The loop is not cleared: the parts in flight are intact until the new take records over them.
    // One still waiting for a buffer is copied from where the new take will reach it first.
    lastTake = { loopLength, recordOffset, 0 };
    lastTake.offsetInForce = recordOffset;
    now = lastTake;
}

int OwnChunkHandoff::writtenRuns (int64_t start, int64_t frames, int64_t length, int64_t offset, int64_t recorded,
                                   Run* runs) const noexcept
{
    if (recorded <= 0 || length <= 0 || start >= length)
        return 0;
    const int64_t end = std::min (start + frames, length);
    int n = 0;
    const auto overlap = [&] (int64_t from, int64_t to) {
        const int64_t a = std::max (from, start), b = std::min (to, end);
        if (a < b)
            runs[n++] = { a - start, b - start };
    };
    if (recorded >= length)
    {
        overlap (0, length);
        return n;
    }
    const int64_t first = ((-offset) % length + length) % length;
    const int64_t last = first + recorded;
    overlap (first, std::min (last, length));
    if (last > length)
        overlap (0, last - length);
    return n;
}

bool OwnChunkHandoff::overwrittenBeforeCopied (uint32_t take, const Part& p) const noexcept
{
    const int64_t total = p.meta.frames;
    if (p.copied >= total)
        return false;
    Run runs[2];
    const int n = overwrittenRuns (take, p.meta, runs);
    // Copied so far: `copied` frames from the first overwritten frame on, wrapping at the part's end.
    const int64_t first = std::clamp<int64_t> (p.meta.firstOverwrittenFrame, 0, total - 1);
    for (int i = 0; i < n; ++i)
        if ((runs[i].from - first + total) % total + (runs[i].to - runs[i].from) > p.copied)
            return true;
    return false;
}

void OwnChunkHandoff::stopAsked() noexcept
{
    stopPending.store (true);
    stops.fetch_add (1);
}

void OwnChunkHandoff::takeStopped() noexcept
{
    giveUpInFlight (stoppedParts);
    stops.fetch_add (1);
    stopPending.store (false);
}

void OwnChunkHandoff::abortWaiting() noexcept
{
    // The take cycle is idle again: a stop asked for meanwhile has nothing left to stop.
    stopPending.store (false);
    giveUpInFlight (discardedParts);
}

void OwnChunkHandoff::advance (const LargePageSamples& loopLeft, const LargePageSamples& loopRight, int blockFrames,
                               const TakeWrites& writes) noexcept
{
    // What the take wrote only grows while it runs; a stop sets its write position back, not the loop.
    // Its offset is the one its recording began with, which may differ from the one in force when
    // the take began.
    if (writes.recorded > 0)
    {
        lastTake.recordOffset = writes.recordOffset;
        lastTake.recorded = std::max (lastTake.recorded, writes.recorded);
    }
    now = writes;
    // Parts reached before they were copied are given up: a waiting one once the recording wrote into
    // it, one being copied once it wrote over frames of it not yet copied (the copy began where that
    // recording was expected to enter the part, as the offset stood then).
    dropReachedParts();
    if (deferredCount > 0)
        serviceDeferred (loopLeft, loopRight, blockFrames);
    int budget = std::max (framesPerSlice, 4 * blockFrames);
    while (waitingCount > 0 && budget > 0)
    {
        Slot& s = *waiting[(size_t) waitingHead];
        auto& p = s.part;
        // A resized loop invalidates the source: the part is given up rather than read from freed memory.
        if (! p.aborted && (loopLeft.data() != s.sourceLeft || loopRight.data() != s.sourceRight || loopLeft.size() != s.sourceSize))
            giveUp (s);
        if (! p.aborted)
        {
            const int64_t n = std::min<int64_t> (budget, p.meta.frames - p.copied);
            copyFrames (p, loopLeft.data(), loopRight.data(), n);
            budget -= (int) n;
        }
        if (p.aborted || p.copied >= p.meta.frames)
        {
            s.state.store (done, std::memory_order_release);
            waitingHead = (waitingHead + 1) % bufferCount;
            --waitingCount;
        }
    }
}
} // namespace korvalune
