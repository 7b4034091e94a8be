/*
 * Keeps the part status rows of cyclic loops: notePartStored updates a remote sender's row as each
 * part is stored, and buildOwnPartStatus builds the own row from sent flags and overviews.
 * currentParts lists the parts of the row's current loop, while seenParts accumulates across
 * loops.
 */
#include "engine/CyclicPartStatus.h"

#include <algorithm>

namespace korvalune::cyclic
{
namespace
{
void addOnce (std::vector<int32_t>& list, int32_t value)
{
    if (std::find (list.begin(), list.end(), value) == list.end())
        list.push_back (value);
}
} // namespace

bool notePartStored (PartStatus& row, int32_t loopId, int32_t partCount, int32_t partIndex,
                     const std::vector<float>& overview)
{
    // A count outside 1..maxStatusParts leaves the row untouched and reports false.
    if (partCount < 1 || partCount > maxStatusParts)
        return false;
    // A new loop id restarts the current parts; seenParts is kept.
    if (row.loopId != loopId)
        row.currentParts.clear();
    row.loopId = loopId;
    row.partCount = partCount;
    // Overviews follow the new count: shrinking drops overviews of higher indexes.
    row.overviews.resize ((size_t) partCount);
    // The views index overviews by these lists, so an index outside the count stays out of them.
    if (partIndex < 0 || partIndex >= partCount)
        return true;
    addOnce (row.currentParts, partIndex);
    addOnce (row.seenParts, partIndex);
    // Overviews are cut to maxOverviewValues values.
    const size_t n = std::min (overview.size(), (size_t) maxOverviewValues);
    row.overviews[(size_t) partIndex].assign (overview.begin(), overview.begin() + (std::ptrdiff_t) n);
    return true;
}

PartStatus buildOwnPartStatus (uint32_t ownSenderId, int32_t loopId, int32_t partCount,
                               const std::vector<uint8_t>& sentFlags, std::vector<std::vector<float>> overviews)
{
    PartStatus row;
    row.senderId = ownSenderId;
    row.loopId = loopId;
    row.partCount = partCount;
    // An index counts as present when it was sent or has a non-empty overview, in either list.
    const size_t longest = std::max (sentFlags.size(), overviews.size());
    for (size_t i = 0; i < longest; ++i)
    {
        const bool sent = i < sentFlags.size() && sentFlags[i] != 0;
        const bool hasOverview = i < overviews.size() && ! overviews[i].empty();
        if (sent || hasOverview)
        {
            row.currentParts.push_back ((int32_t) i);
            row.seenParts.push_back ((int32_t) i);
        }
    }
    // The overviews are moved in whole, with the length the caller gave.
    row.overviews = std::move (overviews);
    return row;
}
} // namespace korvalune::cyclic
