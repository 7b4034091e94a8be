/*
 * Keeps the room's membership as the server lists it: the own sender id, each peer's nickname and
 * each sender's chunk sequence record. Peer lists popped from the network replace the name table
 * whole and prune everything keyed by sender (sequences, gains, the hook's state, the remote
 * loops) to the listed members. Identities arriving after that only add or rename entries. Name
 * and sequence tables sit under their own mutexes so other threads can read them; applying lists
 * is message-thread only.
 */
#include "net/session/Roster.h"
#include "base/ThreadContracts.h"
#include "net/NetLog.h"

#include <algorithm>

namespace korvalune
{
Roster::Roster (NetEngine& netEngine, PeerGainTable& gains, RemoteLoopStore& loops)
    : net (netEngine), peerGains (gains), remoteLoops (loops)
{
}

bool Roster::adoptSenderId (uint32_t id) noexcept
{
    // The id is taken only while none is held, so once a nonzero id is adopted any later one
    // returns false and leaves it as it is.
    uint32_t expected = 0;
    return senderId.compare_exchange_strong (expected, id);
}

void Roster::processPeerUpdates()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    std::vector<PeerIdentity> list;
    // Lists are applied in arrival order, so the last one popped decides who stays.
    while (net.popPeerList (list))
        applyPeerList (list);

    PeerIdentity identity;
    while (net.popPeerIdentity (identity))
    {
        if (identity.senderId == 0 || identity.nickname.empty())
            continue;
        const auto name = juce::String::fromUTF8 (identity.nickname.c_str()).substring (0, maxPeerNicknameLength);
        std::lock_guard<std::mutex> lock (peerNameMutex);
        // A full table still renames senders it already holds; only new ids are turned away.
        if (peerNames.size() >= maxPeerNames && peerNames.find (identity.senderId) == peerNames.end())
        {
            pushNetLog ("Peer name table full; ignored sender=" + juce::String (static_cast<int32_t> (identity.senderId)));
            continue;
        }
        peerNames[identity.senderId] = name;
    }
}

void Roster::applyPeerList (const std::vector<PeerIdentity>& list)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    const uint32_t own = senderId.load();
    std::unordered_set<uint32_t> keep;
    std::unordered_map<uint32_t, juce::String> names;
    for (const auto& p : list)
    {
        if (p.senderId == 0 || p.senderId == own)
            continue;
        // Beyond maxPeerNames entries the rest of the list is cut off, and those senders count as
        // gone, losing their loops below.
        if (names.size() >= maxPeerNames)
            break;
        keep.insert (p.senderId);
        names[p.senderId] = juce::String::fromUTF8 (p.nickname.c_str()).substring (0, maxPeerNicknameLength);
    }
    const auto kept = [&keep] (uint32_t id) { return keep.count (id) != 0; };

    {
        // Both locks are taken together so getPeerChunkStats, which takes the same pair, cannot
        // deadlock with this. A pending reset is served first so pruning works on the cleared
        // table.
        std::scoped_lock lock (chunkSequenceMutex, peerNameMutex);
        serviceChunkSequenceResetLocked();
        peerNames = std::move (names);
        chunkSequences.retainSenders (kept);
    }
    peerGains.retainPeers (kept);
    if (retainOthers)
        retainOthers (kept);

    auto& loops = remoteLoops.edit();
    bool removed = false;
    for (auto it = loops.begin(); it != loops.end();)
    {
        if (kept (it->first))
            ++it;
        else
        {
            it = loops.erase (it);
            removed = true;
        }
    }
    // The map is published only when a loop actually went.
    if (removed)
        remoteLoops.publish();
}

std::map<uint32_t, juce::String> Roster::copyPeerNames() const
{
    std::lock_guard<std::mutex> lock (peerNameMutex);
    return { peerNames.begin(), peerNames.end() };
}

juce::String Roster::getSenderDisplayName (uint32_t id) const
{
    juce::String name;
    {
        std::lock_guard<std::mutex> lock (peerNameMutex);
        if (auto it = peerNames.find (id); it != peerNames.end())
            name = it->second;
    }
    // The name is copied under the lock and formatted outside it; an unknown id formats with an
    // empty name.
    return senderDisplayName (id, name);
}

void Roster::serviceChunkSequenceResetLocked() const
{
    // Callers hold chunkSequenceMutex; the exchange clears a requested reset exactly once.
    if (chunkSequencesResetRequested.exchange (false))
        chunkSequences.clear();
}

void Roster::trackChunkSequence (uint32_t sender, uint32_t loopId, uint32_t partIndex)
{
    if (sender == 0)
        return;
    std::lock_guard<std::mutex> lock (chunkSequenceMutex);
    serviceChunkSequenceResetLocked();
    if (! chunkSequences.track (sender, loopId, partIndex))
        pushNetLog ("Remote chunk sequence table full sender=" + juce::String (static_cast<int32_t> (sender)));
}

std::vector<PeerChunkStats> Roster::getPeerChunkStats() const
{
    std::vector<PeerChunkStats> rows;
    std::scoped_lock lock (chunkSequenceMutex, peerNameMutex);
    serviceChunkSequenceResetLocked();
    const uint32_t own = senderId.load();
    std::vector<uint32_t> ids;
    for (const auto& [id, parts] : chunkSequences.getSenders())
        ids.push_back (id);
    for (const auto& [id, name] : peerNames)
        ids.push_back (id);
    std::sort (ids.begin(), ids.end());
    // Ids known only by sequence or only by name each get one row, in ascending order.
    ids.erase (std::unique (ids.begin(), ids.end()), ids.end());
    for (const auto id : ids)
    {
        if (id == own)
            continue;
        PeerChunkStats row;
        row.senderId = id;
        if (auto it = peerNames.find (id); it != peerNames.end())
            row.nickname = it->second;
        if (const auto* s0 = chunkSequences.find (id, 0))
        {
            row.hi0 = s0->highestLoopId;
            row.miss0 = s0->nextLoopId;
        }
        if (const auto* s1 = chunkSequences.find (id, 1))
        {
            row.hi1 = s1->highestLoopId;
            row.miss1 = s1->nextLoopId;
        }
        rows.push_back (std::move (row));
    }
    return rows;
}
} // namespace korvalune
