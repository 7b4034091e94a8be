#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// One participant's parts of the current loop, as the cyclic views show them.
struct PartStatus
{
    uint32_t senderId = 0;
    int32_t loopId = 0;
    int32_t partCount = 0;
    std::vector<int32_t> currentParts;        // parts of loop loopId present, in arrival order
    std::vector<int32_t> seenParts;           // parts present since the last transport reset
    std::vector<std::vector<float>> overviews; // per part index, at most maxOverviewValues each
};

namespace korvalune::cyclic
{
constexpr int maxOverviewValues = 48;
// Largest part count a status row keeps; a chunk header may claim more than a loop can hold.
constexpr int maxStatusParts = 4096;
// Rows kept for remote senders (peers choose their ids); beyond it the least recently updated goes.
constexpr size_t maxStatusSenders = 64;

// Records one stored remote part in its sender's row: a new loop id clears the current parts; loop id
// and part count are taken; the part index joins both lists once and its overview lands at its index
// when the index lies inside the count. A part count outside 1..maxStatusParts changes nothing and
// gives false.
bool notePartStored (PartStatus& row, int32_t loopId, int32_t partCount, int32_t partIndex,
                     const std::vector<float>& overview);

// The own take's row: every chunk that is sent or has an overview counts as present.
PartStatus buildOwnPartStatus (uint32_t ownSenderId, int32_t loopId, int32_t partCount,
                               const std::vector<uint8_t>& sentFlags, std::vector<std::vector<float>> overviews);
} // namespace korvalune::cyclic
