// The processor's side of the chunk exchange and of the room's shared transport: own chunks leave,
// received parts are assembled into remote loops, and start / stop / settings messages are sent and
// applied.
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "net/ChunkValidation.h"
#include "net/NetLog.h"
#include "net/session/OwnChunkHandoff.h"
#include "net/session/RemoteChunkAssembly.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using korvalune::ControlChunk;
using korvalune::ControlType;
using korvalune::LoopChunk;

// ---- own chunks ------------------------------------------------------------------------------

void RaduzOruvAdiduzProcessor::queueOwnLoopChunk (const korvalune::LoopChunkView& v)
{
    const int64_t loopLen = getTakeCycleClock().loopLenSamples;
    if (v.frames <= 0 || v.startFrame < 0 || loopLen <= 0 || v.startFrame + v.frames > loopLen
        || v.left == nullptr || v.right == nullptr)
        return;
    // Normally the part is copied off over the next blocks and sent from the message thread. Only when
    // no buffer is ready (the loop grew a moment ago) is it built here at once. At least a block's
    // worth is copied now: the next take may record over the part's start before this block ends.
    const int64_t copyNow = std::max<int64_t> (getCurrentBlockSize(), korvalune::OwnChunkHandoff::framesPerSlice);
    if (ownChunkHandoff.begin (v, takeCycle.getLoopLeft(), takeCycle.getLoopRight(), copyNow))
        return;
    buildAndQueueOwnChunk (v, v.left, v.right);
}

void RaduzOruvAdiduzProcessor::advanceOwnChunkHandoff (int blockFrames) noexcept
{
    if (ownChunkHandoff.hasWaitingParts())
        ownChunkHandoff.advance (takeCycle.getLoopLeft(), takeCycle.getLoopRight(), blockFrames);
}

void RaduzOruvAdiduzProcessor::serviceOwnChunkHandoff()
{
    ownChunkHandoff.collect ([this] (const korvalune::OwnChunkHandoff::Part& part) {
        buildAndQueueOwnChunk (part.meta, part.left.data(), part.right.data());
    });
    // A part is at most four bars (the largest chunk size) and never longer than the loop.
    const auto state = getTakeCycleState();
    ownChunkHandoff.provide (std::min<int64_t> (state.loopLenSamples, 4 * state.samplesPerBar));
}

void RaduzOruvAdiduzProcessor::buildAndQueueOwnChunk (const korvalune::LoopChunkView& v, const float* left, const float* right)
{
    LoopChunk chunk;
    chunk.senderId = senderId.load();
    chunk.loopId = static_cast<uint32_t> (v.loopId);
    chunk.partIndex = static_cast<uint32_t> (v.partIndex);
    chunk.partCount = static_cast<uint32_t> (v.partCount);
    chunk.slot = v.slot;
    chunk.sampleRate = static_cast<uint32_t> (v.sampleRate);
    chunk.channels = 2;
    chunk.frames = static_cast<uint32_t> (v.frames);
    chunk.startSample = static_cast<uint64_t> (std::max<int64_t> (0, v.startSample));
    chunk.codec = korvalune::ChunkCodec::Pcm;
    chunk.frameMs = 0;
    chunk.samples.resize ((size_t) v.frames * 2);
    for (int k = 0; k < v.frames; ++k)
    {
        chunk.samples[(size_t) k * 2] = left[k];
        chunk.samples[(size_t) k * 2 + 1] = right[k];
    }

    auto overview = korvalune::makeChunkOverview (chunk.samples, 2, chunk.frames, 48);
    {
        std::lock_guard<std::mutex> lock (ownOverviewMutex);
        if (ownOverviewsResetRequested.exchange (false))
            ownChunkOverviews.clear();
        if (ownChunkOverviews.size() != (size_t) std::max (0, v.partCount))
            ownChunkOverviews.resize ((size_t) std::max (0, v.partCount));
        if (v.partIndex >= 0 && (size_t) v.partIndex < ownChunkOverviews.size())
            ownChunkOverviews[(size_t) v.partIndex] = std::move (overview);
    }
    netEngine.queueLoopChunk (chunk);
}

std::vector<std::vector<float>> RaduzOruvAdiduzProcessor::copyOwnChunkOverviews() const
{
    std::lock_guard<std::mutex> lock (ownOverviewMutex);
    if (ownOverviewsResetRequested.load())
        return {};
    return ownChunkOverviews;
}

// ---- received chunks -------------------------------------------------------------------------

void RaduzOruvAdiduzProcessor::processIncomingChunks()
{
    serviceOwnChunkHandoff();
    serviceRemotePresetSelection();
    if (chunkDebugSwitches.skipChunkIngest.load())
        return;

    bool any = false;
    LoopChunk chunk;
    while (netEngine.popLoopChunk (chunk))
        any = receiveLoopChunk (chunk) || any;
    if (any)
        publishRemoteLoops();
}

bool RaduzOruvAdiduzProcessor::receiveLoopChunk (const LoopChunk& c)
{
    const uint32_t own = senderId.load();
    if (c.senderId == 0 || c.senderId == own)
        return false;

    const auto name = getSenderDisplayName (c.senderId);

    // Everything below reads the chunk's numbers: refuse what does not describe readable audio.
    const auto defect = korvalune::checkReceivedChunk (c);
    if (defect != korvalune::ChunkDefect::None || c.partCount == 0 || c.partCount > korvalune::kMaxRemotePartCount)
    {
        rejectedRemoteChunks.fetch_add (1);
        korvalune::pushNetLog ("Remote chunk rejected sender=" + name + " reason="
                               + (defect != korvalune::ChunkDefect::None ? juce::String (korvalune::chunkDefectText (defect))
                                                                         : juce::String ("part count ") + juce::String (c.partCount)));
        return false;
    }

    // Peers choose their sender ids: a sender that has no remote loop yet is admitted only while the
    // map has room, so the part-status table (which keeps departed senders until a reset) stays bounded
    // with it.
    {
        const auto& loops = editRemoteLoops();
        if (loops.find (c.senderId) == loops.end() && loops.size() >= korvalune::kMaxRemoteSenders)
        {
            rejectedRemoteChunks.fetch_add (1);
            korvalune::pushNetLog ("Remote chunk rejected sender=" + name + " reason=too many remote senders");
            return false;
        }
    }

    korvalune::pushNetLog ("Remote chunk recv sender=" + name + " part=" + juce::String (static_cast<int32_t> (c.partIndex)));
    trackChunkSequence (c.senderId, c.loopId, c.partIndex);

    noteRemotePartStored (c.senderId, static_cast<int32_t> (c.loopId), static_cast<int32_t> (c.partCount),
                          static_cast<int32_t> (c.partIndex),
                          korvalune::makeChunkOverview (c.samples, c.channels, c.frames, 48));

    const auto state = getTakeCycleState();
    korvalune::RemoteAssemblyContext ctx;
    ctx.deviceSampleRate = getCurrentSampleRate();
    ctx.loopLenSamples = state.loopLenSamples;
    ctx.globalSamplePos = state.globalSamplePos;
    ctx.takeAnchorSample = state.takeAnchorSample;
    ctx.samplesPerBar = state.samplesPerBar;
    ctx.cycleBars = cyclicEngine.getCycleBars();
    ctx.freezeReplace = chunkDebugSwitches.freezeChunkReplace.load();

    korvalune::RemoteAssemblyOutcome outcome;
    assembleRemoteChunk (editRemoteLoops(), c, ctx, outcome);
    if (! outcome.refusal.empty())
    {
        rejectedRemoteChunks.fetch_add (1);
        korvalune::pushNetLog ("Remote chunk rejected sender=" + name + " reason=" + juce::String (outcome.refusal));
    }
    if (outcome.assembled)
    {
        korvalune::pushNetLog ("Remote loop ready sender=" + name);
        remoteLoopStore.setOverview (std::move (outcome.overview));
    }
    return true;
}

void RaduzOruvAdiduzProcessor::serviceChunkSequenceResetLocked() const
{
    if (chunkSequencesResetRequested.exchange (false))
        chunkSequences.clear();
}

void RaduzOruvAdiduzProcessor::trackChunkSequence (uint32_t sender, uint32_t loopId, uint32_t partIndex)
{
    if (sender == 0)
        return;
    std::lock_guard<std::mutex> lock (chunkSequenceMutex);
    serviceChunkSequenceResetLocked();
    if (! chunkSequences.track (sender, loopId, partIndex))
        korvalune::pushNetLog ("Remote chunk sequence table full sender=" + juce::String (static_cast<int32_t> (sender)));
}

std::vector<PeerChunkStats> RaduzOruvAdiduzProcessor::getPeerChunkStats() const
{
    std::vector<PeerChunkStats> rows;
    std::scoped_lock lock (chunkSequenceMutex, peerNameMutex);
    serviceChunkSequenceResetLocked();
    const uint32_t own = senderId.load();
    std::vector<uint32_t> ids;
    for (const auto& [id, parts] : chunkSequences.getSenders())
        ids.push_back (id);
    for (const auto& [id, name] : peerNames)
        ids.push_back (id);
    std::sort (ids.begin(), ids.end());
    ids.erase (std::unique (ids.begin(), ids.end()), ids.end());
    for (const auto id : ids)
    {
        if (id == own)
            continue;
        PeerChunkStats row;
        row.senderId = id;
        if (auto it = peerNames.find (id); it != peerNames.end())
            row.nickname = it->second;
        if (const auto* s0 = chunkSequences.find (id, 0))
        {
            row.hi0 = s0->highestLoopId;
            row.miss0 = s0->nextLoopId;
        }
        if (const auto* s1 = chunkSequences.find (id, 1))
        {
            row.hi1 = s1->highestLoopId;
            row.miss1 = s1->nextLoopId;
        }
        rows.push_back (std::move (row));
    }
    return rows;
}

// ---- control messages ------------------------------------------------------------------------

void RaduzOruvAdiduzProcessor::queueTransportControl (ControlType type)
{
    ensureSenderId();
    ControlChunk m;
    m.senderId = senderId.load();
    m.type = type;
    netEngine.queueControl (m);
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
    ensureSenderId();
    ControlChunk m;
    m.senderId = senderId.load();
    m.type = ControlType::Settings;
    m.bpm = getTempo();
    m.beatsPerBar = getBeatsPerBar();
    m.recordBars = getRecordBars();
    m.playLoops = getPlayLoops();
    m.countInBeats = getCountInBeats();
    m.remoteDuringRecord = isRemoteDuringRecord();
    for (const auto id : getCyclicOrder())
        m.cyclicOrder.push_back (static_cast<int32_t> (id));
    m.cyclicOffsets = getCyclicOffsets();
    for (const auto& [id, colour] : getCyclicSlotSnapshot())
    {
        m.cyclicColourIds.push_back (static_cast<int32_t> (id));
        m.cyclicColourValues.push_back (static_cast<int32_t> (colour));
    }
    m.cyclicPresetId = getCyclicPresetId().toStdString();
    m.cyclicChunkBars = getCyclicChunkBars();
    m.cyclicEnabled = true;
    netEngine.queueControl (m);
}

void RaduzOruvAdiduzProcessor::applyControlMessages()
{
    // Audio thread. Control messages are rare (a few per take); each is applied in arrival order,
    // the own ones included. A flooding peer cannot stall a block: the rest wait for the next one.
    for (int applied = 0; applied < maxControlMessagesPerBlock && netEngine.popControl (controlScratch); ++applied)
        applyControlMessage (controlScratch);
}

void RaduzOruvAdiduzProcessor::applyControlMessage (const ControlChunk& m)
{
    switch (m.type)
    {
        case ControlType::Start:
            // The sequence table is emptied by the next message-thread user, before anything else
            // reads or records in it (no freeing on the audio thread).
            chunkSequencesResetRequested.store (true);
            requestStartFromControl();
            break;
        case ControlType::Stop:
            resetTakeCycle();
            finishTransportReset();
            break;
        case ControlType::Settings:
            applyReceivedSessionState (m);
            break;
    }
}

void RaduzOruvAdiduzProcessor::applyReceivedSessionState (const ControlChunk& m)
{
    const bool previous = isApplyingRemoteState();
    setApplyingRemoteState (true);

    if (std::isfinite (m.bpm))
        setTempo (m.bpm); // snapped with the beats per bar in force before this message
    setBeatsPerBar (m.beatsPerBar);
    setRecordBars (m.recordBars);
    setPlayLoops (m.playLoops);
    setCountInBeats (m.countInBeats);
    setRemoteDuringRecord (m.remoteDuringRecord);
    if (! m.cyclicOrder.empty())
    {
        std::vector<uint32_t> order;
        order.reserve (m.cyclicOrder.size());
        for (const auto id : m.cyclicOrder)
            order.push_back (static_cast<uint32_t> (id));
        setCyclicOrder (order);
    }
    for (size_t i = 0; i < m.cyclicOffsets.size(); ++i)
        setCyclicOffset (static_cast<int> (i), m.cyclicOffsets[i]);
    if (! m.cyclicColourIds.empty() && m.cyclicColourIds.size() == m.cyclicColourValues.size())
        for (size_t i = 0; i < m.cyclicColourIds.size(); ++i)
            setCyclicSlot (static_cast<uint32_t> (m.cyclicColourIds[i]), static_cast<uint32_t> (m.cyclicColourValues[i]));
    if (! m.cyclicPresetId.empty() && m.cyclicPresetId.size() < remotePresetId.size())
    {
        // Selecting a preset is not real-time safe: the message thread carries it out.
        std::lock_guard<std::mutex> lock (remotePresetMutex);
        std::memcpy (remotePresetId.data(), m.cyclicPresetId.c_str(), m.cyclicPresetId.size() + 1);
        remotePresetPending.store (true);
    }
    if (m.cyclicChunkBars != 0)
        setCyclicChunkBars (m.cyclicChunkBars);
    if (m.hasCyclicEnabled)
        enableCyclic (m.cyclicEnabled);

    setApplyingRemoteState (previous);
    noteSessionStateApplied();
}

void RaduzOruvAdiduzProcessor::serviceRemotePresetSelection()
{
    if (! remotePresetPending.exchange (false))
        return;
    juce::String id;
    {
        std::lock_guard<std::mutex> lock (remotePresetMutex);
        id = juce::String::fromUTF8 (remotePresetId.data());
    }
    // Received state is applied without being sent again.
    const bool previous = isApplyingRemoteState();
    setApplyingRemoteState (true);
    if (id != getCyclicPresetId())
        selectCyclicPreset (id, false);
    setApplyingRemoteState (previous);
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
    requestPartStatusReset();
    ownOverviewsResetRequested.store (true);
}

uint32_t RaduzOruvAdiduzProcessor::getOwnSenderIdForAudio()
{
    return senderId.load();
}
