#pragma once
#include "engine/PeerGainTable.h"
#include "engine/RemoteLoopStore.h"
#include "net/NetEngine.h"
#include "net/session/ChunkSequenceTracker.h"
#include "net/session/SessionSyncTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvalune
{
// Who is in the room: the own sender id, the other players' names, and which of their loop ids have
// arrived per part. Peer events arrive on the message thread; the tables are read from any thread.
// Lock order: chunkSequenceMutex before peerNameMutex (both held only for a copy or an update).
class Roster
{
public:
    // Peers that leave the room lose their gain and their remote loop too.
    Roster (NetEngine& net, PeerGainTable& peerGains, RemoteLoopStore& remoteLoops);

    // Any thread. 0 until adopted.
    uint32_t getSenderId() const noexcept { return senderId.load(); }
    // Any thread: stores the id when none is set yet; true when this call stored it.
    bool adoptSenderId (uint32_t id) noexcept;

    // Message thread: the peer lists and renames the network delivered since the last call.
    void processPeerUpdates();
    // Message thread: the room's complete membership as the server reports it. Names, sequence rows,
    // gains and remote loops of senders not in the list go.
    void applyPeerList (const std::vector<PeerIdentity>& list);
    // Message thread, before the room is joined: told which senders stay at every applied list (the live
    // streams of the others go, and what the intake keeps of them).
    using RetainSenders = std::function<void (const std::function<bool (uint32_t)>& kept)>;
    void setRetainSendersHandler (RetainSenders handler) { retainOthers = std::move (handler); }

    // Any thread: copies taken under peerNameMutex.
    std::map<uint32_t, juce::String> copyPeerNames() const;
    // Display name of a sender (nickname, or "#" and the id).
    juce::String getSenderDisplayName (uint32_t senderId) const;

    // Message thread: one received part of a loop.
    void trackChunkSequence (uint32_t senderId, uint32_t loopId, uint32_t partIndex);
    // Any thread, also the audio thread (an applied "start"): the sequence table is emptied by its next
    // user on the message thread, so nothing is freed on the audio thread.
    void requestChunkSequenceReset() noexcept { chunkSequencesResetRequested.store (true); }
    // One row per remote sender, sorted by sender id.
    std::vector<PeerChunkStats> getPeerChunkStats() const;

    static constexpr size_t maxPeerNames = 256;
    static constexpr int maxPeerNicknameLength = 64;

private:
    void serviceChunkSequenceResetLocked() const;

    NetEngine& net;
    PeerGainTable& peerGains;
    RemoteLoopStore& remoteLoops;
    RetainSenders retainOthers;

    std::atomic<uint32_t> senderId { 0 };
    mutable std::mutex chunkSequenceMutex;
    mutable ChunkSequenceTracker chunkSequences; // under chunkSequenceMutex
    mutable std::atomic<bool> chunkSequencesResetRequested { false };
    mutable std::mutex peerNameMutex;
    std::unordered_map<uint32_t, juce::String> peerNames; // under peerNameMutex
};
} // namespace korvalune
