#include "engine/DiagnosticReports.h"
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "net/NetLog.h"

// The processor's diagnostics: chunk life cycle, timing, performance, stuck notes and the debug
// switches. The units keep the state; here the processor hands them what they need of the rest.

void RaduzOruvAdiduzProcessor::logChunkEvent (korvalune::ChunkEventKind kind, uint32_t senderId, int32_t loopId,
                                              int32_t value, int part, int partCount, int slot) noexcept
{
    chunkLog.log (kind, senderId, loopId, value, part, partCount, slot, takeCycle.getEventContext());
}

void RaduzOruvAdiduzProcessor::trackChunkPlay (uint32_t senderId, int32_t loopId, uint64_t cycle, int partIndex,
                                               uint32_t partCount, uint16_t slot)
{
    chunkLog.trackPlay (senderId, loopId, cycle, partIndex, partCount, slot, takeCycle.getEventContext());
}

juce::String RaduzOruvAdiduzProcessor::getChunkReport() const
{
    korvalune::ChunkReportNames names;
    names.peers = players.copyPeerNames();
    names.ownSenderId = players.getSenderId();
    names.ownNickname = playerIdentity.getNickname();
    return korvalune::buildChunkReport (chunkLog.read(), names);
}

juce::String RaduzOruvAdiduzProcessor::getTimingReport() const
{
    const auto state = takeCycle.getState();
    auto cyclic = remotePlayback.getDebugValues();
    cyclic.remoteOffset = cyclicEngine.getOffsetForParticipant (cyclic.sender);
    cyclic.baseSample = state.takeAnchorSample;
    cyclic.remoteDuring = transportSettings.remoteDuringRecord.load();
    cyclic.mode = static_cast<int> (state.mode);
    return korvalune::buildTimingReport (state, cyclic);
}

juce::String RaduzOruvAdiduzProcessor::getNetworkLogText() const { return korvalune::getNetLogText(); }

void RaduzOruvAdiduzProcessor::reportPerf()
{
    perf.report ([] (const juce::String& line) { korvalune::pushNetLog (line); });
}

void RaduzOruvAdiduzProcessor::reportStuckNotes() { stuckNotes.report(); }

// Debug switches: each pair reaches the flag its effect reads.
bool RaduzOruvAdiduzProcessor::getDebugMuteCyclicPlayback() const noexcept { return takeCycle.debugSwitches().muteCyclicPlayback.load(); }
void RaduzOruvAdiduzProcessor::setDebugMuteCyclicPlayback (bool on) noexcept { takeCycle.debugSwitches().muteCyclicPlayback.store (on); }
bool RaduzOruvAdiduzProcessor::getDebugSkipChunkProgress() const noexcept { return takeCycle.debugSwitches().skipChunkProgress.load(); }
void RaduzOruvAdiduzProcessor::setDebugSkipChunkProgress (bool on) noexcept { takeCycle.debugSwitches().skipChunkProgress.store (on); }
bool RaduzOruvAdiduzProcessor::getDebugSkipChunkSend() const noexcept { return takeCycle.debugSwitches().skipChunkSend.load(); }
void RaduzOruvAdiduzProcessor::setDebugSkipChunkSend (bool on) noexcept { takeCycle.debugSwitches().skipChunkSend.store (on); }
bool RaduzOruvAdiduzProcessor::getDebugSkipRecordWrite() const noexcept { return takeCycle.debugSwitches().skipRecordWrite.load(); }
void RaduzOruvAdiduzProcessor::setDebugSkipRecordWrite (bool on) noexcept { takeCycle.debugSwitches().skipRecordWrite.store (on); }

bool RaduzOruvAdiduzProcessor::getDebugFreezeChunkReplace() const noexcept
{
    return remoteParts.getChunkExchangeDebugSwitches().freezeChunkReplace.load();
}
void RaduzOruvAdiduzProcessor::setDebugFreezeChunkReplace (bool on) noexcept
{
    remoteParts.getChunkExchangeDebugSwitches().freezeChunkReplace.store (on);
}
bool RaduzOruvAdiduzProcessor::getDebugSkipChunkIngest() const noexcept
{
    return remoteParts.getChunkExchangeDebugSwitches().skipChunkIngest.load();
}
void RaduzOruvAdiduzProcessor::setDebugSkipChunkIngest (bool on) noexcept
{
    remoteParts.getChunkExchangeDebugSwitches().skipChunkIngest.store (on);
}
// Governs nothing: no recent-event log is kept.
bool RaduzOruvAdiduzProcessor::getDebugSkipChunkLog() const noexcept
{
    return remoteParts.getChunkExchangeDebugSwitches().skipChunkLog.load();
}
void RaduzOruvAdiduzProcessor::setDebugSkipChunkLog (bool on) noexcept
{
    remoteParts.getChunkExchangeDebugSwitches().skipChunkLog.store (on);
}

bool RaduzOruvAdiduzProcessor::getIgnoreAftertouch() const noexcept { return midiUnit->isIgnoringAftertouch(); }
void RaduzOruvAdiduzProcessor::setIgnoreAftertouch (bool on) noexcept { midiUnit->setIgnoreAftertouch (on); }
bool RaduzOruvAdiduzProcessor::getDebugDisableModifierInject() const noexcept { return midiUnit->isModifierInjectEnabled(); }
void RaduzOruvAdiduzProcessor::setDebugDisableModifierInject (bool injectOn) noexcept
{
    midiUnit->setModifierInjectEnabled (injectOn);
}
