#include "net/session/RemotePartIntake.h"
#include "base/ThreadContracts.h"
#include "net/ChunkValidation.h"
#include "net/NetLog.h"
#include "net/session/ChunkSequenceTracker.h"

#include <cmath>
#include <vector>

namespace korvalune
{
namespace
{
// Senders remembered as unheard; beyond this (ids that are no longer in the room) the memory starts again.
constexpr size_t maxUnheardSenders = 1024;
}

RemotePartIntake::RemotePartIntake (NetEngine& netEngine, Roster& players, RemoteLoopStore& loops,
                                    PartStatusTable& status, const TakeCycle& cycle, const CyclicEngine& cyclic,
                                    const std::atomic<double>& sampleRate, ChunkEventLog& log)
    : net (netEngine), roster (players), remoteLoops (loops), partStatus (status), takeCycle (cycle),
      cyclicEngine (cyclic), deviceSampleRate (sampleRate), chunkLog (log)
{
    net.setLoopPartGate ([this] (const ChunkHeaderFields& header) { return admitsDeclaredPart (header); });
}

RemotePartIntake::~RemotePartIntake()
{
    // Waits for a question the decoding thread is asking this intake.
    net.setLoopPartGate (nullptr);
}

void RemotePartIntake::processIncomingChunks()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (debugSwitches.skipChunkIngest.load())
        return;

    std::vector<AdmittedLoopChunk> batch;
    while (auto chunk = net.popLoopChunk())
        batch.push_back (std::move (*chunk));
    if (batch.empty())
        return;
    // The network queues a peer list as it arrives, before any part the server sent after it is even
    // decoded: the lists waiting now name every sender of these parts that was in the room.
    roster.processPeerUpdates();
    const auto members = roster.copyPeerNames();

    bool any = false;
    for (auto& chunk : batch)
        any = receivePart (std::move (chunk), members) || any;
    if (any)
        remoteLoops.publish();
}

void RemotePartIntake::reject (uint32_t sender, RemotePartRefusal why, bool storedLoopPlaysOn)
{
    rejectedRemoteChunks.fetch_add (1);
    const int count = rejectedByKind[static_cast<size_t> (why)].fetch_add (1) + 1;
    // A sender that does not fit is refused part after part until somebody leaves: said once.
    if (why == RemotePartRefusal::StoreFull && ! markUnheard (sender))
        return;
    const auto line = "Remote chunk rejected sender=" + roster.getSenderDisplayName (sender) + " reason="
                      + remotePartRefusalText (why) + " (" + juce::String (count) + " for this reason)"
                      + (why != RemotePartRefusal::StoreFull ? ""
                         : storedLoopPlaysOn     ? "; its loop as stored before plays on until the store has room for the whole loop"
                                                 : "; not heard until the store has room for the whole loop");
    // Every refusal shows in the network log; the first of each reason and every hundredth also in
    // the app's log, so that a flooding peer neither goes unnoticed nor washes that log out.
    if (why == RemotePartRefusal::StoreFull || isCountWorthALine ((std::uint64_t) count))
        logNetworkEvent (line);
    else
        pushNetLog (line);
}

bool RemotePartIntake::markUnheard (uint32_t sender)
{
    std::lock_guard<std::mutex> lock (unheardMutex);
    if (unheardSenders.size() >= maxUnheardSenders)
        unheardSenders.clear();
    return unheardSenders.insert (sender).second;
}

void RemotePartIntake::noteLoopDropped (uint32_t sender)
{
    markUnheard (sender); // its parts refused from now on need no line of their own
    partStatus.forgetSender (sender);
    logNetworkEvent ("Remote loop dropped sender=" + roster.getSenderDisplayName (sender) + " reason="
                     + remotePartRefusalText (RemotePartRefusal::StoreFull)
                     + ": its room went to a player stored before it; not heard until the store has room for the whole loop");
}

void RemotePartIntake::retainSenders (const std::function<bool (uint32_t)>& kept)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    {
        std::lock_guard<std::mutex> lock (unheardMutex);
        std::erase_if (unheardSenders, [&kept] (uint32_t id) { return ! kept (id); });
    }
    partStatus.retainSenders (kept);
}

void RemotePartIntake::storeWasReset()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    std::lock_guard<std::mutex> lock (unheardMutex);
    unheardSenders.clear();
}

int64_t RemotePartIntake::roomLoopFrames (const TakeCycleState& state) noexcept
{
    // Everybody in the room loops the same bars at the same tempo: the take running now, or the next
    // one when the settings ask for a longer loop.
    const int64_t next = static_cast<int64_t> (std::max (1, state.recordBarsForDisplay)) * std::max<int64_t> (0, state.samplesPerBar);
    return std::max (state.loopLenSamples, next);
}

bool RemotePartIntake::admitsDeclaredPart (const ChunkHeaderFields& h)
{
    // The server sends every part back to its sender too: the own parts (and sender 0's) are never
    // stored, so they are not decoded either, and say nothing.
    if (h.senderId == 0 || h.senderId == roster.getSenderId())
        return false;
    // Numbers the check at the edge refuses are left to it, with its own line.
    const uint64_t frames = declaredChunkFrames (h);
    if ((h.channels != 1 && h.channels != 2) || h.sampleRate < kMinChunkSampleRate || h.sampleRate > kMaxChunkSampleRate
        || h.partCount == 0 || h.partCount > kMaxRemotePartCount || frames > kMaxPartSeconds * h.sampleRate)
        return true;

    const double rate = deviceSampleRate.load();
    const auto part = declareRemotePart (h, frames, rate);

    const auto loops = remoteLoops.load();
    const auto limits = remoteStoreLimitsFor (rate, roomLoopFrames (takeCycle.getState()));
    const auto plan = planRemotePart (*loops, part, limits, debugSwitches.freezeChunkReplace.load());
    if (plan.refusal == RemotePartRefusal::None)
        return true;
    reject (h.senderId, plan.refusal, loops->count (h.senderId) != 0);
    return false;
}

bool RemotePartIntake::receiveLoopChunk (AdmittedLoopChunk chunk)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    return receivePart (std::move (chunk), roster.copyPeerNames());
}

bool RemotePartIntake::receivePart (AdmittedLoopChunk chunk, const std::map<uint32_t, juce::String>& members)
{
    const auto& c = chunk.get();
    const uint32_t own = roster.getSenderId();
    if (c.senderId == 0 || c.senderId == own)
        return false;

    // Peers choose the sender ids they write into their parts: only the room's members are kept, so a
    // peer that left, or one that claims ids nobody joined with, fills nothing.
    if (members.count (c.senderId) == 0)
    {
        reject (c.senderId, RemotePartRefusal::NotInRoom);
        return false;
    }

    const auto name = roster.getSenderDisplayName (c.senderId);
    pushNetLog ("Remote chunk recv sender=" + name + " part=" + juce::String (static_cast<int32_t> (c.partIndex)));
    roster.trackChunkSequence (c.senderId, c.loopId, c.partIndex);
    const auto senderId = c.senderId;
    const auto loopId = static_cast<int32_t> (c.loopId);
    const auto partIndex = static_cast<int> (c.partIndex), partCount = static_cast<int> (c.partCount);
    const auto slot = static_cast<int> (c.slot);
    chunkLog.log (ChunkEventKind::Recv, senderId, loopId, 0, partIndex, partCount, slot, takeCycle.getEventContext());

    const auto state = takeCycle.getState();
    RemoteAssemblyContext ctx;
    ctx.deviceSampleRate = deviceSampleRate.load();
    ctx.loopLenSamples = state.loopLenSamples;
    ctx.roomLoopFrames = roomLoopFrames (state);
    ctx.globalSamplePos = state.globalSamplePos;
    ctx.takeAnchorSample = state.takeAnchorSample;
    ctx.samplesPerBar = state.samplesPerBar;
    ctx.cycleBars = cyclicEngine.getCycleBars();
    ctx.freezeReplace = debugSwitches.freezeChunkReplace.load();

    RemoteAssemblyOutcome outcome;
    auto& loops = remoteLoops.edit();
    assembleRemoteChunk (loops, std::move (chunk), ctx, outcome);
    if (outcome.refusal != RemotePartRefusal::None)
    {
        reject (senderId, outcome.refusal, loops.count (senderId) != 0);
        return true;
    }
    for (const auto dropped : outcome.dropped)
        noteLoopDropped (dropped);
    // What the views show of a sender follows what the store holds of it.
    if (outcome.afresh)
        partStatus.forgetSender (senderId);
    if (outcome.stored)
    {
        {
            std::lock_guard<std::mutex> lock (unheardMutex);
            unheardSenders.erase (senderId);
        }
        // Shown as received only once it is stored, with the overview of what will play.
        const auto& e = loops.at (senderId);
        const auto& samples = e.partSamples[(size_t) partIndex];
        partStatus.noteRemotePartStored (senderId, loopId, partCount, partIndex,
                                         makeChunkOverview (*samples, e.channels, (uint32_t) e.partFrames[(size_t) partIndex], 48));
    }
    if (outcome.newlyPresent)
        chunkLog.log (ChunkEventKind::Ready, senderId, loopId, 0, partIndex, partCount, slot, takeCycle.getEventContext());
    if (outcome.assembled)
    {
        pushNetLog ("Remote loop ready sender=" + name);
        remoteLoops.setOverview (std::move (outcome.overview));
    }
    return true;
}
} // namespace korvalune
