#pragma once
#include "engine/CyclicEngine.h"
#include "engine/PartStatusTable.h"
#include "engine/RemoteLoopStore.h"
#include "engine/TakeCycle.h"
#include "net/NetEngine.h"
#include "net/session/RemoteChunkAssembly.h"
#include "net/session/Roster.h"
#include "net/session/SessionSyncTypes.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>

namespace korvalune
{
// Takes in the parts of the other players' loops: pops them off the network queue (checked at the
// network edge, so not again here), keeps those of the room's members that the store has room for,
// records their sequence and status, assembles them into the remote loops and publishes the result
// for the audio thread. Before a received part is decoded, the network's decoding thread asks this
// intake whether the store would keep it (judged from its header against the published loops), so a
// part that would be refused costs nothing. Message thread only, apart from that question and the
// counters.
class RemotePartIntake
{
public:
    RemotePartIntake (NetEngine& net, Roster& roster, RemoteLoopStore& remoteLoops, PartStatusTable& partStatus,
                      const TakeCycle& takeCycle, const CyclicEngine& cyclicEngine,
                      const std::atomic<double>& deviceSampleRate, ChunkEventLog& chunkLog);
    ~RemotePartIntake();
    RemotePartIntake (const RemotePartIntake&) = delete;
    RemotePartIntake& operator= (const RemotePartIntake&) = delete;

    // Message thread (timer): every received part waiting in the network queue. The peer lists that
    // arrived before those parts are applied first, so each part meets the room as it was when it came.
    void processIncomingChunks();
    // Message thread: one received part; true when it came from another member of the room (the
    // working map may have changed and is published by the caller).
    bool receiveLoopChunk (AdmittedLoopChunk chunk); // its samples are taken over

    // Any thread (the network's decoding thread): whether a part with this header would be stored,
    // judged against the published loops before it is decoded. A refusal is counted and logged as
    // the intake's own; the own parts the server sends back are refused without a line.
    bool admitsDeclaredPart (const ChunkHeaderFields& header);

    // Message thread: the room as the server listed it (the roster's pruning): the senders not kept
    // lose their status rows, and one refused for want of room is said again once it returns.
    void retainSenders (const std::function<bool (uint32_t)>& kept);
    // Message thread: the store started again from empty (a stop): every refusal is said again.
    void storeWasReset();

    ChunkExchangeDebugSwitches& getChunkExchangeDebugSwitches() noexcept { return debugSwitches; }
    const ChunkExchangeDebugSwitches& getChunkExchangeDebugSwitches() const noexcept { return debugSwitches; }
    // Received parts dropped here or before decoding: a sender not in the room, a new sender beyond the
    // store's room, a part the device rate cannot hold, or one beyond what the store may hold (chunks
    // that fail the check at the edge are not counted here).
    int getRejectedRemoteChunkCount() const noexcept { return rejectedRemoteChunks.load(); }
    int getRejectedRemoteChunkCount (RemotePartRefusal why) const noexcept
    {
        return rejectedByKind[static_cast<size_t> (why)].load();
    }

private:
    bool receivePart (AdmittedLoopChunk chunk, const std::map<uint32_t, juce::String>& members);
    // storedLoopPlaysOn: the sender's loop as stored before stays in the store.
    void reject (uint32_t sender, RemotePartRefusal why, bool storedLoopPlaysOn = false);
    // Remembers the sender as refused for want of room; false when it already was.
    bool markUnheard (uint32_t sender);
    // A sender's loop went to give room to a sender stored before it.
    void noteLoopDropped (uint32_t sender);
    // The room's loop length as the own take cycle knows it: the least room a sender holds.
    static int64_t roomLoopFrames (const TakeCycleState& state) noexcept;

    NetEngine& net;
    Roster& roster;
    RemoteLoopStore& remoteLoops;
    PartStatusTable& partStatus;
    const TakeCycle& takeCycle;
    const CyclicEngine& cyclicEngine;
    const std::atomic<double>& deviceSampleRate;
    ChunkEventLog& chunkLog;
    ChunkExchangeDebugSwitches debugSwitches;
    std::atomic<int> rejectedRemoteChunks { 0 };
    std::array<std::atomic<int>, kRemotePartRefusalKinds> rejectedByKind {}; // for the log's pace
    // Senders refused for want of room (or whose loop went) since their last stored part, their last
    // listing in the room and the last reset of the store: each is said once.
    std::mutex unheardMutex;
    std::unordered_set<uint32_t> unheardSenders; // under unheardMutex
};
} // namespace korvalune
