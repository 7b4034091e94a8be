#include "net/session/OwnChunkHandoff.h"
#include <algorithm>
#include <cstring>

namespace korvalune
{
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

bool OwnChunkHandoff::begin (const LoopChunkView& v, const std::vector<float>& loopLeft,
                             const std::vector<float>& loopRight, int64_t copyNowFrames) noexcept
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
        s.sourceLeft = loopLeft.data();
        s.sourceRight = loopRight.data();
        s.sourceSize = loopLeft.size();
        const int64_t now = std::clamp<int64_t> (copyNowFrames, 0, v.frames);
        std::memcpy (s.part.left.data(), loopLeft.data() + v.startFrame, (size_t) now * sizeof (float));
        std::memcpy (s.part.right.data(), loopRight.data() + v.startFrame, (size_t) now * sizeof (float));
        s.part.copied = now;
        waiting[(size_t) ((waitingHead + waitingCount) % bufferCount)] = &s;
        ++waitingCount;
        return true;
    }
    return false;
}

void OwnChunkHandoff::abortWaiting() noexcept
{
    for (int i = 0; i < waitingCount; ++i)
        waiting[(size_t) ((waitingHead + i) % bufferCount)]->part.aborted = true;
}

void OwnChunkHandoff::advance (const std::vector<float>& loopLeft, const std::vector<float>& loopRight, int blockFrames) noexcept
{
    int budget = std::max (framesPerSlice, 4 * blockFrames);
    while (waitingCount > 0 && budget > 0)
    {
        Slot& s = *waiting[(size_t) waitingHead];
        auto& p = s.part;
        // A resized loop invalidates the source: the part is dropped rather than read from freed memory.
        if (loopLeft.data() != s.sourceLeft || loopRight.data() != s.sourceRight || loopLeft.size() != s.sourceSize)
            p.aborted = true;
        if (! p.aborted)
        {
            const int64_t n = std::min<int64_t> (budget, p.meta.frames - p.copied);
            const size_t from = (size_t) (p.meta.startFrame + p.copied);
            std::memcpy (p.left.data() + p.copied, loopLeft.data() + from, (size_t) n * sizeof (float));
            std::memcpy (p.right.data() + p.copied, loopRight.data() + from, (size_t) n * sizeof (float));
            p.copied += n;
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
