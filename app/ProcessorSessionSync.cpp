// The processor's side of the room's shared transport: start, stop and the shared settings are sent
// from here (received ones are applied by SessionControl).
#include "app/RaduzOruvAdiduzProcessor.h"

using korvalune::ControlChunk;
using korvalune::ControlType;

void RaduzOruvAdiduzProcessor::queueTransportControl (ControlType type)
{
    joining.ensureSenderId();
    ControlChunk m;
    m.senderId = roster().getSenderId();
    m.type = type;
    netUnit.queueControl (m);
}

void RaduzOruvAdiduzProcessor::sendStart()
{
    queueTransportControl (ControlType::Start);
}

void RaduzOruvAdiduzProcessor::sendStop()
{
    resetTransport();
    queueTransportControl (ControlType::Stop);
}

void RaduzOruvAdiduzProcessor::publishSessionState()
{
    joining.ensureSenderId();
    ControlChunk m;
    m.senderId = roster().getSenderId();
    m.type = ControlType::Settings;
    m.bpm = transportUnit.getTempo();
    m.beatsPerBar = transportUnit.getBeatsPerBar();
    m.recordBars = transportUnit.getRecordBars();
    m.playLoops = transportUnit.getPlayLoops();
    m.countInBeats = transportUnit.getCountInBeats();
    m.remoteDuringRecord = transportUnit.isRemoteDuringRecord();
    for (const auto id : cyclicEngineUnit.getOrder())
        m.cyclicOrder.push_back (static_cast<int32_t> (id));
    m.cyclicOffsets = cyclicEngineUnit.getOffsets();
    for (const auto& [id, colour] : cyclicEngineUnit.getColourMap())
    {
        m.cyclicColourIds.push_back (static_cast<int32_t> (id));
        m.cyclicColourValues.push_back (static_cast<int32_t> (colour));
    }
    m.cyclicPresetId = cyclicEngineUnit.getPresetId().toStdString();
    m.cyclicChunkBars = cyclicEngineUnit.getRequestedChunkBars();
    m.cyclicEnabled = true;
    netUnit.queueControl (m);
}

void RaduzOruvAdiduzProcessor::resetTransport()
{
    // From the message thread: nothing remote sounds from now on, and the audio thread finishes the
    // take cycle's reset at its next block.
    requestStopFromControl();
    finishTransportReset();
}

void RaduzOruvAdiduzProcessor::finishTransportReset()
{
    // The requested chunk size takes effect with the take cycle's own reset on the audio thread.
    remoteLoopStore.clearOverview();
    diagnosticsUnit.chunkEventLog().clear();
    partStatus.requestPartStatusReset();
    ownParts.requestTakeReset();
}
