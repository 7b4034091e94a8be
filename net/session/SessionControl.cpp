#include "net/session/SessionControl.h"
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "engine/ThreadContracts.h"

#include <cmath>
#include <cstring>

namespace korvalune
{
SessionControl::SessionControl (RaduzOruvAdiduzProcessor& owner, NetEngine& netEngine, Roster& players)
    : processor (owner), net (netEngine), roster (players)
{
}

void SessionControl::applyControlMessages()
{
    KORVALUNE_ASSERT_AUDIO_THREAD();
    // Control messages are rare (a few per take); each is applied in arrival order, the own ones
    // included. A flooding peer cannot stall a block: the rest wait for the next one.
    for (int applied = 0; applied < maxControlMessagesPerBlock && net.popControl (controlScratch); ++applied)
        applyControlMessage (controlScratch);
}

void SessionControl::applyControlMessage (const ControlChunk& m)
{
    switch (m.type)
    {
        case ControlType::Start:
            // The sequence table is emptied by the next message-thread user, before anything else
            // reads or records in it (no freeing on the audio thread).
            roster.requestChunkSequenceReset();
            processor.requestStartFromControl();
            break;
        case ControlType::Stop:
            processor.resetTakeCycle();
            processor.finishTransportReset();
            break;
        case ControlType::Settings:
            applyReceivedSessionState (m);
            break;
    }
}

void SessionControl::applyReceivedSessionState (const ControlChunk& m)
{
    auto& p = processor;
    const bool previous = p.isApplyingRemoteState();
    p.setApplyingRemoteState (true);

    if (std::isfinite (m.bpm))
        p.setTempo (m.bpm); // snapped with the beats per bar in force before this message
    p.setBeatsPerBar (m.beatsPerBar);
    p.setRecordBars (m.recordBars);
    p.setPlayLoops (m.playLoops);
    p.setCountInBeats (m.countInBeats);
    p.setRemoteDuringRecord (m.remoteDuringRecord);
    if (! m.cyclicOrder.empty())
    {
        std::vector<uint32_t> order;
        order.reserve (m.cyclicOrder.size());
        for (const auto id : m.cyclicOrder)
            order.push_back (static_cast<uint32_t> (id));
        p.setCyclicOrder (order);
    }
    for (size_t i = 0; i < m.cyclicOffsets.size(); ++i)
        p.setCyclicOffset (static_cast<int> (i), m.cyclicOffsets[i]);
    if (! m.cyclicColourIds.empty() && m.cyclicColourIds.size() == m.cyclicColourValues.size())
        for (size_t i = 0; i < m.cyclicColourIds.size(); ++i)
            p.setCyclicSlot (static_cast<uint32_t> (m.cyclicColourIds[i]), static_cast<uint32_t> (m.cyclicColourValues[i]));
    if (! m.cyclicPresetId.empty() && m.cyclicPresetId.size() < remotePresetId.size())
    {
        // Selecting a preset is not real-time safe: the message thread carries it out.
        std::lock_guard<std::mutex> lock (remotePresetMutex);
        std::memcpy (remotePresetId.data(), m.cyclicPresetId.c_str(), m.cyclicPresetId.size() + 1);
        remotePresetPending.store (true);
    }
    if (m.cyclicChunkBars != 0)
        p.setCyclicChunkBars (m.cyclicChunkBars);
    if (m.hasCyclicEnabled)
        p.enableCyclic (m.cyclicEnabled);

    p.setApplyingRemoteState (previous);
    p.noteSessionStateApplied();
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
    const bool previous = processor.isApplyingRemoteState();
    processor.setApplyingRemoteState (true);
    if (id != processor.getCyclicPresetId())
        processor.selectCyclicPreset (id, false);
    processor.setApplyingRemoteState (previous);
}
} // namespace korvalune
