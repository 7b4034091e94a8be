/*
 * Keeps one status row per remote sender, updated as parts arrive, under a single mutex. Every
 * locked method first runs servicePartStatusResetLocked, so a pending reset empties the tables
 * before any read or write. partStatusUpdated maps each sender to a rising sequence number and
 * picks which row to drop when the table is full.
 */
#include "engine/PartStatusTable.h"

#include <algorithm>

namespace korvalune
{
void PartStatusTable::servicePartStatusResetLocked()
{
    // The exchange clears the request, so each request empties both maps once.
    if (partStatusResetRequested.exchange (false))
    {
        remotePartStatus.clear();
        partStatusUpdated.clear();
    }
}

void PartStatusTable::noteRemotePartStored (uint32_t senderId, int32_t loopId, int32_t partCount, int32_t partIndex,
                                            const std::vector<float>& overview)
{
    // Sender id 0 is never stored.
    if (senderId == 0)
        return;
    std::lock_guard<std::mutex> lock (partStatusMutex);
    servicePartStatusResetLocked();
    PartStatus* row = nullptr;
    PartStatus fresh;
    if (auto it = remotePartStatus.find (senderId); it != remotePartStatus.end())
        row = &it->second;
    else
        row = &fresh;
    row->senderId = senderId;
    // A new sender is built in a local row and added only when cyclic::notePartStored accepts the
    // part. A refused first part leaves no row.
    if (! cyclic::notePartStored (*row, loopId, partCount, partIndex, overview))
        return;

    if (row == &fresh)
    {
        // Sender ids come from the network: keep the table bounded, dropping the stalest row.
        if (remotePartStatus.size() >= cyclic::maxStatusSenders)
        {
            // The smallest sequence marks the sender updated longest ago, which is the row
            // dropped.
            auto stalest = std::min_element (partStatusUpdated.begin(), partStatusUpdated.end(),
                                             [] (const auto& a, const auto& b) { return a.second < b.second; });
            if (stalest != partStatusUpdated.end())
            {
                remotePartStatus.erase (stalest->first);
                partStatusUpdated.erase (stalest);
            }
        }
        remotePartStatus.emplace (senderId, std::move (fresh));
    }
    // Each accepted part, from a new or a known sender, gets the next sequence number.
    partStatusUpdated[senderId] = ++partStatusSequence;
}

void PartStatusTable::forgetSender (uint32_t senderId)
{
    retainSenders ([senderId] (uint32_t id) { return id != senderId; });
}

void PartStatusTable::retainSenders (const std::function<bool (uint32_t)>& kept)
{
    std::lock_guard<std::mutex> lock (partStatusMutex);
    servicePartStatusResetLocked();
    for (auto it = remotePartStatus.begin(); it != remotePartStatus.end();)
    {
        if (kept (it->first))
        {
            ++it;
            continue;
        }
        partStatusUpdated.erase (it->first);
        it = remotePartStatus.erase (it);
    }
}

std::vector<PartStatus> PartStatusTable::copyRemoteRows()
{
    std::lock_guard<std::mutex> lock (partStatusMutex);
    servicePartStatusResetLocked();
    std::vector<PartStatus> rows;
    rows.reserve (remotePartStatus.size() + 1);
    for (const auto& [id, row] : remotePartStatus)
        rows.push_back (row);
    return rows;
}
} // namespace korvalune
