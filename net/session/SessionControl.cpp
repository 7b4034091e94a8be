#include "net/session/SessionControl.h"
#include "base/ThreadContracts.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

namespace korvalune
{
SessionControl::SessionControl (NetEngine& netEngine, Roster& players, Targets reached)
    : net (netEngine), roster (players), targets (std::move (reached))
{
    net.setControlPreparer ([this] (ControlRecord& m) { prepareReceivedControl (m); });
}

SessionControl::~SessionControl()
{
    // Waits for a preparation in flight on the receiving thread.
    net.setControlPreparer (nullptr);
}

void SessionControl::applyControlMessages()
{
    KORVALUNE_ASSERT_AUDIO_THREAD();
    // Control messages are rare (a few per take); each is applied in arrival order, the own ones
    // included. A flooding peer cannot stall a block: the rest wait for the next one.
    for (int applied = 0; applied < maxControlMessagesPerBlock && net.popControl (controlScratch); ++applied)
        applyControlMessage (controlScratch);
}

void SessionControl::applyControlMessage (const ControlRecord& m)
{
    switch (m.type)
    {
        case ControlType::Start:
            // The sequence table is emptied by the next message-thread user, before anything else
            // reads or records in it (no freeing on the audio thread).
            roster.requestChunkSequenceReset();
            targets.takeCycle.startTake();
            break;
        case ControlType::Stop:
            if (targets.stopTake)
                targets.stopTake();
            break;
        case ControlType::Settings:
            applyReceivedSessionState (m);
            break;
    }
}

void SessionControl::prepareReceivedControl (ControlRecord& m)
{
    if (m.type != ControlType::Settings)
        return;
    CyclicEngine::ReceivedState r;
    r.recordBars = transport::clampRecordBars (m.recordBars);
    r.order = m.cyclicOrder.begin();
    r.orderCount = m.cyclicOrder.size();
    r.offsets = m.cyclicOffsets.begin();
    r.offsetCount = m.cyclicOffsets.size();
    r.colourIds = m.cyclicColourIds.begin();
    r.colourIdCount = m.cyclicColourIds.size();
    r.colourValues = m.cyclicColourValues.begin();
    r.colourValueCount = m.cyclicColourValues.size();
    m.prepared = targets.cyclicEngine.prepareReceivedState (r);
}

void SessionControl::applyReceivedSessionState (const ControlRecord& m)
{
    const bool previous = targets.transport.isApplyingRemoteState();
    targets.transport.setApplyingRemoteState (true);

    if (std::isfinite (m.bpm))
        targets.transport.setTempo (m.bpm); // snapped with the beats per bar in force before this message
    targets.transport.setBeatsPerBar (m.beatsPerBar);
    // The record bars go in as a plain value: the cycle they set comes with the prepared state below.
    targets.transport.settings().recordBars.store (transport::clampRecordBars (m.recordBars));
    targets.transport.setPlayLoops (m.playLoops);
    targets.transport.setCountInBeats (m.countInBeats);
    targets.transport.setRemoteDuringRecord (m.remoteDuringRecord);
    // Cycle, order, offsets and colours as one state, made on the receiving thread when the message
    // arrived (this unit prepares every message it applies, so it is always there).
    assert (m.prepared != nullptr && "a received settings message is applied only as prepared");
    targets.cyclicEngine.publishPrepared (std::static_pointer_cast<const CyclicEngine::SharedState> (m.prepared));
    if (const auto id = m.cyclicPresetId(); ! id.empty() && id.size() < remotePresetId.size())
    {
        // Selecting a preset is not real-time safe: the message thread carries it out.
        std::lock_guard<std::mutex> lock (remotePresetMutex);
        std::memcpy (remotePresetId.data(), id.data(), id.size());
        remotePresetId[id.size()] = '\0';
        remotePresetPending.store (true);
    }
    if (m.cyclicChunkBars != 0)
        targets.cyclic.setCyclicChunkBars (m.cyclicChunkBars);
    if (m.hasCyclicEnabled)
        targets.cyclic.enableCyclic (m.cyclicEnabled);

    targets.transport.setApplyingRemoteState (previous);
    targets.transport.noteSessionStateApplied();
}

void SessionControl::applyReceivedPreset()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (! remotePresetPending.exchange (false))
        return;
    juce::String id;
    {
        std::lock_guard<std::mutex> lock (remotePresetMutex);
        id = juce::String::fromUTF8 (remotePresetId.data());
    }
    // Received state is applied without being sent again.
    const bool previous = targets.transport.isApplyingRemoteState();
    targets.transport.setApplyingRemoteState (true);
    if (id != targets.cyclicEngine.getPresetId())
        targets.cyclic.selectCyclicPreset (id, false);
    targets.transport.setApplyingRemoteState (previous);
}
} // namespace korvalune
