/*
 * Passes processor-wide context to the diagnostics units and report builders: the take cycle's
 * event context, peer and own names, and the cyclic engine's offsets. Each report call builds a
 * fresh string from that context.
 */
#include "engine/DiagnosticReports.h"
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "net/NetLog.h"

// The processor's diagnostics: chunk life cycle, timing, performance and stuck notes. The units keep the state; here the processor hands them what they need of the rest.

void RaduzOruvAdiduzProcessor::logChunkEvent (korvalune::ChunkEventKind kind, uint32_t senderId, int32_t loopId,
                                              int32_t value, int part, int partCount, int slot) noexcept
{
    // Each event is stamped with the take cycle's event context at the moment it is logged.
    chunkLog.log (kind, senderId, loopId, value, part, partCount, slot, takeCycle.getEventContext());
}

void RaduzOruvAdiduzProcessor::trackChunkPlay (uint32_t senderId, int32_t loopId, uint64_t cycle, int partIndex,
                                               uint32_t partCount, uint16_t slot)
{
    chunkLog.trackPlay (senderId, loopId, cycle, partIndex, partCount, slot, takeCycle.getEventContext());
}

juce::String RaduzOruvAdiduzProcessor::getChunkReport() const
{
    // The own sender id and nickname go in beside the peer names copied from players.
    korvalune::ChunkReportNames names;
    names.peers = players.copyPeerNames();
    names.ownSenderId = players.getSenderId();
    names.ownNickname = playerIdentity.getNickname();
    return korvalune::buildChunkReport (chunkLog.read(), names);
}

juce::String RaduzOruvAdiduzProcessor::getTimingReport() const
{
    // A single state snapshot feeds baseSample, mode and the report itself, so these values agree.
    const auto state = takeCycle.getState();
    auto cyclic = remotePlayback.getDebugValues();
    // Overrides remotePlayback's value with the cyclic engine's offset for the sender that
    // remotePlayback reports.
    cyclic.remoteOffset = cyclicEngine.getOffsetForParticipant (cyclic.sender);
    cyclic.baseSample = state.takeAnchorSample;
    cyclic.remoteDuring = transportUnit.isRemoteDuringRecord();
    cyclic.mode = static_cast<int> (state.mode);
    return korvalune::buildTimingReport (state, cyclic);
}

juce::String RaduzOruvAdiduzProcessor::getNetworkLogText() const { return korvalune::getNetLogText(); }

void RaduzOruvAdiduzProcessor::reportPerf()
{
    // Performance lines go to the network log, so getNetworkLogText shows them.
    perf.report ([] (const juce::String& line) { korvalune::pushNetLog (line); });
}

void RaduzOruvAdiduzProcessor::reportStuckNotes() { stuckNotes.report(); }
