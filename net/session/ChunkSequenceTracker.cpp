#include "net/session/ChunkSequenceTracker.h"
#include <algorithm>
#include <bit>
#include <cmath>

namespace korvalune
{
bool ChunkSequenceTracker::track (uint32_t senderId, uint32_t loopId, uint32_t partIndex)
{
    if (senderId == 0)
        return true;

    auto senderIt = senders.find (senderId);
    if (senderIt == senders.end())
    {
        if (senders.size() >= maxSenders)
        {
            ++refused;
            return false;
        }
        senderIt = senders.emplace (senderId, PartMap {}).first;
    }
    auto& parts = senderIt->second;
    auto partIt = parts.find (partIndex);
    if (partIt == parts.end())
    {
        if (parts.size() >= maxPartsPerSender)
        {
            ++refused;
            return false;
        }
        partIt = parts.emplace (partIndex, ChunkSequenceState {}).first;
    }

    auto& s = partIt->second;
    if (loopId > s.highestLoopId)
        s.highestLoopId = loopId;

    if (loopId == s.nextLoopId)
    {
        ++s.nextLoopId;
        while (! s.earlyLoopIds.empty())
        {
            auto early = s.earlyLoopIds.find (s.nextLoopId);
            if (early == s.earlyLoopIds.end())
                break;
            s.earlyLoopIds.erase (early);
            ++s.nextLoopId;
        }
    }
    else if (loopId > s.nextLoopId)
    {
        if (s.earlyLoopIds.size() >= maxEarlyLoopIds)
        {
            // Drop the smallest early id: the one most likely to be a lost part already.
            s.earlyLoopIds.erase (std::min_element (s.earlyLoopIds.begin(), s.earlyLoopIds.end()));
            ++refused;
        }
        s.earlyLoopIds.insert (loopId);
    }
    return true;
}

void ChunkSequenceTracker::clear()
{
    senders.clear();
}

void ChunkSequenceTracker::removeSender (uint32_t senderId)
{
    senders.erase (senderId);
}

const ChunkSequenceState* ChunkSequenceTracker::find (uint32_t senderId, uint32_t partIndex) const
{
    auto s = senders.find (senderId);
    if (s == senders.end())
        return nullptr;
    auto p = s->second.find (partIndex);
    return p == s->second.end() ? nullptr : &p->second;
}

std::vector<float> makeChunkOverview (const std::vector<float>& samples, uint32_t channels, uint32_t frames, int points)
{
    std::vector<float> result;
    if (channels == 0 || frames == 0 || samples.empty() || points <= 0)
        return result;
    // Never read past what is held, whatever the header claimed.
    const uint64_t heldFrames = samples.size() / channels;
    const uint64_t usableFrames = std::min<uint64_t> (frames, heldFrames);
    const uint64_t n = std::max<uint64_t> (1, std::min<uint64_t> ((uint64_t) points, frames));
    result.assign ((size_t) n, 0.0f);
    for (uint64_t k = 0; k < n; ++k)
    {
        const uint64_t from = (uint64_t) frames * k / n;
        uint64_t to = (uint64_t) frames * (k + 1) / n;
        if (to <= from)
            to = from + 1;
        to = std::min (to, usableFrames);
        // The range is one contiguous stretch of interleaved values. For magnitudes, the order of
        // their bits is the order of the values, so the largest is found by an integer maximum that
        // runs in vector registers; only a range holding a value that is not finite takes the slow
        // path, which skips NaN as it always did.
        const size_t begin = (size_t) (from * channels), end = to > from ? (size_t) (to * channels) : begin;
        uint32_t largest = 0;
        for (size_t i = begin; i < end; ++i)
            largest = std::max (largest, std::bit_cast<uint32_t> (samples[i]) & 0x7FFFFFFFu);
        float peak = std::bit_cast<float> (largest);
        if (largest >= 0x7F800000u)
        {
            peak = 0.0f;
            for (size_t i = begin; i < end; ++i)
            {
                const float v = std::abs (samples[i]);
                if (v > peak)
                    peak = v;
            }
        }
        result[(size_t) k] = std::isfinite (peak) ? std::min (peak, 1.0f) : 1.0f;
    }
    return result;
}
} // namespace korvalune
