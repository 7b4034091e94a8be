#include "net/session/RemotePartIntake.h"
#include "base/ThreadContracts.h"
#include "net/NetLog.h"
#include "net/session/ChunkSequenceTracker.h"

namespace korvalune
{
RemotePartIntake::RemotePartIntake (NetEngine& netEngine, Roster& players, RemoteLoopStore& loops,
                                    PartStatusTable& status, const TakeCycle& cycle, const CyclicEngine& cyclic,
                                    const std::atomic<double>& sampleRate, ChunkEventLog& log)
    : net (netEngine), roster (players), remoteLoops (loops), partStatus (status), takeCycle (cycle),
      cyclicEngine (cyclic), deviceSampleRate (sampleRate), chunkLog (log)
{
}

void RemotePartIntake::processIncomingChunks()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (debugSwitches.skipChunkIngest.load())
        return;

    bool any = false;
    while (auto chunk = net.popLoopChunk())
        any = receiveLoopChunk (std::move (*chunk)) || any;
    if (any)
        remoteLoops.publish();
}

void RemotePartIntake::reject (const juce::String& senderName, RemotePartRefusal why)
{
    rejectedRemoteChunks.fetch_add (1);
    const int count = rejectedByKind[static_cast<size_t> (why)].fetch_add (1) + 1;
    const auto line = "Remote chunk rejected sender=" + senderName + " reason=" + remotePartRefusalText (why)
                      + " (" + juce::String (count) + " for this reason)";
    // Every refusal shows in the network log; the first of each reason and every hundredth also in
    // the app's log, so that a flooding peer neither goes unnoticed nor washes that log out.
    if (isCountWorthALine ((std::uint64_t) count))
        logNetworkEvent (line);
    else
        pushNetLog (line);
}

bool RemotePartIntake::receiveLoopChunk (AdmittedLoopChunk chunk)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    const auto& c = chunk.get();
    const uint32_t own = roster.getSenderId();
    if (c.senderId == 0 || c.senderId == own)
        return false;

    const auto name = roster.getSenderDisplayName (c.senderId);

    // Peers choose their sender ids: a sender that has no remote loop yet is admitted only while the
    // map has room, so the part-status table (which keeps departed senders until a reset) stays bounded
    // with it.
    if (! hasRoomForSender (remoteLoops.edit(), c.senderId))
    {
        reject (name, RemotePartRefusal::TooManySenders);
        return false;
    }

    pushNetLog ("Remote chunk recv sender=" + name + " part=" + juce::String (static_cast<int32_t> (c.partIndex)));
    roster.trackChunkSequence (c.senderId, c.loopId, c.partIndex);
    const auto senderId = c.senderId;
    const auto loopId = static_cast<int32_t> (c.loopId);
    const auto partIndex = static_cast<int> (c.partIndex), partCount = static_cast<int> (c.partCount);
    const auto slot = static_cast<int> (c.slot);
    chunkLog.log (ChunkEventKind::Recv, senderId, loopId, 0, partIndex, partCount, slot, takeCycle.getEventContext());

    partStatus.noteRemotePartStored (c.senderId, static_cast<int32_t> (c.loopId), static_cast<int32_t> (c.partCount),
                                     static_cast<int32_t> (c.partIndex),
                                     makeChunkOverview (c.samples, c.channels, c.frames, 48));

    const auto state = takeCycle.getState();
    RemoteAssemblyContext ctx;
    ctx.deviceSampleRate = deviceSampleRate.load();
    ctx.loopLenSamples = state.loopLenSamples;
    ctx.globalSamplePos = state.globalSamplePos;
    ctx.takeAnchorSample = state.takeAnchorSample;
    ctx.samplesPerBar = state.samplesPerBar;
    ctx.cycleBars = cyclicEngine.getCycleBars();
    ctx.freezeReplace = debugSwitches.freezeChunkReplace.load();

    RemoteAssemblyOutcome outcome;
    assembleRemoteChunk (remoteLoops.edit(), std::move (chunk), ctx, outcome);
    if (outcome.newlyPresent)
        chunkLog.log (ChunkEventKind::Ready, senderId, loopId, 0, partIndex, partCount, slot, takeCycle.getEventContext());
    if (outcome.refusal != RemotePartRefusal::None)
        reject (name, outcome.refusal);
    if (outcome.assembled)
    {
        pushNetLog ("Remote loop ready sender=" + name);
        remoteLoops.setOverview (std::move (outcome.overview));
    }
    return true;
}
} // namespace korvalune
