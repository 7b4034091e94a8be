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

namespace korvalune
{
// Takes in the parts of the other players' loops: pops them off the network queue (checked at the
// network edge, so not again here), admits new senders while the store has room, records their
// sequence and status, assembles them into the remote loops and publishes the result for the audio
// thread. Message thread only, apart from the counters.
class RemotePartIntake
{
public:
    RemotePartIntake (NetEngine& net, Roster& roster, RemoteLoopStore& remoteLoops, PartStatusTable& partStatus,
                      const TakeCycle& takeCycle, const CyclicEngine& cyclicEngine,
                      const std::atomic<double>& deviceSampleRate, ChunkEventLog& chunkLog);

    // Message thread (timer): every received part waiting in the network queue.
    void processIncomingChunks();
    // Message thread: one received part; true when it came from another sender (the working map may
    // have changed and is published by the caller).
    bool receiveLoopChunk (AdmittedLoopChunk chunk); // its samples are taken over

    ChunkExchangeDebugSwitches& getChunkExchangeDebugSwitches() noexcept { return debugSwitches; }
    const ChunkExchangeDebugSwitches& getChunkExchangeDebugSwitches() const noexcept { return debugSwitches; }
    // Received parts dropped here: a new sender beyond the store's room, a part the device rate
    // cannot hold, or one beyond what the store may hold (chunks that fail the check at the edge
    // never get here).
    int getRejectedRemoteChunkCount() const noexcept { return rejectedRemoteChunks.load(); }

private:
    void reject (const juce::String& senderName, RemotePartRefusal why);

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
};
} // namespace korvalune
