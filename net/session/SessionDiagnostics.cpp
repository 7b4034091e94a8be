/*
 * Stamps chunk events with the take cycle's current context and builds the debug windows' text
 * reports. The chunk report names senders from a copy of the roster's names, plus the own id and
 * nickname. The timing report lays values from the take cycle, the cyclic engine and the transport
 * over the playback's debug values. Performance lines go to the network log.
 */
#include "net/session/SessionDiagnostics.h"
#include "engine/DiagnosticReports.h"
#include "net/NetLog.h"

namespace korvalune
{
void SessionDiagnostics::logChunkEvent (ChunkEventKind kind, uint32_t senderId, int32_t loopId, int32_t value, int part,
                                        int partCount, int slot) noexcept
{
    // Each event carries the take cycle's event context as read at the moment of this call.
    chunkLog.log (kind, senderId, loopId, value, part, partCount, slot, takeCycle.getEventContext());
}

void SessionDiagnostics::trackChunkPlay (uint32_t senderId, int32_t loopId, uint64_t cycleIndex, int partIndex,
                                         uint32_t partCount, uint16_t slot)
{
    chunkLog.trackPlay (senderId, loopId, cycleIndex, partIndex, partCount, slot, takeCycle.getEventContext());
}

juce::String SessionDiagnostics::getChunkReport() const
{
    ChunkReportNames names;
    // The names are a copy taken under the roster's lock, so the report is built without holding
    // it.
    names.peers = roster.copyPeerNames();
    names.ownSenderId = roster.getSenderId();
    names.ownNickname = identity.getNickname();
    return buildChunkReport (chunkLog.read(), names);
}

juce::String SessionDiagnostics::getTimingReport() const
{
    // The state is read once: the base sample, the mode and the report itself all come from this
    // one snapshot, so they agree.
    const auto state = takeCycle.getState();
    auto values = playback.getDebugValues();
    values.remoteOffset = cyclic.getOffsetForParticipant (values.sender);
    values.baseSample = state.takeAnchorSample;
    values.remoteDuring = transport.isRemoteDuringRecord();
    values.mode = static_cast<int> (state.mode);
    return buildTimingReport (state, values);
}

juce::String SessionDiagnostics::getNetworkLogText() const { return getNetLogText(); }

void SessionDiagnostics::reportPerf()
{
    perf.report ([] (const juce::String& line) { pushNetLog (line); });
}
} // namespace korvalune
