#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvalune
{
// Loop ids received in order for one sender and part.
struct ChunkSequenceState
{
    uint32_t nextLoopId = 0;    // first loop id not yet received in unbroken order
    uint32_t highestLoopId = 0; // highest loop id received
    std::unordered_set<uint32_t> earlyLoopIds; // ids received ahead of nextLoopId
};

// Per sender and part index, which loop ids arrived. Peers choose their sender and loop ids, so the
// number of senders, parts and early ids held is bounded.
class ChunkSequenceTracker
{
public:
    static constexpr size_t maxSenders = 64;
    static constexpr size_t maxPartsPerSender = 64;
    static constexpr size_t maxEarlyLoopIds = 256;

    using PartMap = std::unordered_map<uint32_t, ChunkSequenceState>;
    using SenderMap = std::unordered_map<uint32_t, PartMap>;

    // Records one received part. Returns false when the record was refused for a cap.
    bool track (uint32_t senderId, uint32_t loopId, uint32_t partIndex);

    void clear();
    void removeSender (uint32_t senderId);
    // Keeps only the senders for which `keep` returns true.
    template <typename Pred>
    void retainSenders (Pred keep)
    {
        for (auto it = senders.begin(); it != senders.end();)
            it = keep (it->first) ? std::next (it) : senders.erase (it);
    }

    const SenderMap& getSenders() const noexcept { return senders; }
    const ChunkSequenceState* find (uint32_t senderId, uint32_t partIndex) const;
    size_t getRefusedCount() const noexcept { return refused; }

private:
    SenderMap senders;
    size_t refused = 0;
};

// Peak overview of interleaved samples: `points` values (at most one per frame), each the largest
// absolute sample of its frame range over all channels, clamped to 0..1. Empty for empty input.
std::vector<float> makeChunkOverview (const std::vector<float>& samples, uint32_t channels, uint32_t frames, int points);
} // namespace korvalune
