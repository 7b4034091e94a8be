#include "net/session/OwnPartSender.h"
#include "base/ThreadContracts.h"
#include "base/TimestampedLog.h"
#include "net/NetLog.h"
#include "net/session/ChunkSequenceTracker.h"

#include <algorithm>

namespace korvalune
{
OwnPartSender::OwnPartSender (const TakeCycle& cycle, NetEngine& netEngine, const Roster& players, ChunkEventLog& log)
    : takeCycle (cycle), net (netEngine), roster (players), chunkLog (log)
{
    // The coded form of each part sent comes back to be kept for a rejoin.
    net.setHandsBackSentLoopChunks (true);
}

void OwnPartSender::stopAsked() noexcept
{
    handoff.stopAsked();
    net.discardQueuedLoopChunks();
}

void OwnPartSender::takeStopped() noexcept
{
    handoff.takeStopped();
    net.discardQueuedLoopChunks();
    requestTakeReset();
}

void OwnPartSender::loopChunkCompleted (const LoopChunkView& part)
{
    if (loopChunkSink)
        loopChunkSink (part);
    else
        queueOwnLoopChunk (part);
}

void OwnPartSender::queueOwnLoopChunk (const LoopChunkView& v)
{
    KORVALUNE_ASSERT_AUDIO_THREAD();
    const int64_t loopLen = takeCycle.getClockPosition().loopLenSamples;
    if (v.frames <= 0 || v.startFrame < 0 || loopLen <= 0 || v.startFrame + v.frames > loopLen
        || v.left == nullptr || v.right == nullptr)
        return;
    // The part is copied off over the next blocks and sent from the message thread; when no buffer is
    // ready it waits for one in the loop buffers. At least a block's worth is copied now: the next
    // take may record over the part before this block ends.
    const int64_t copyNow = std::max<int64_t> (blockSize.load(), OwnChunkHandoff::framesPerSlice);
    handoff.handOff (v, takeCycle.getLoopLeft(), takeCycle.getLoopRight(), copyNow);
}

int64_t OwnPartSender::largestPart() const noexcept
{
    // A part is at most four bars (the largest chunk size) and never longer than the loop: room for
    // the take running now and for the one the settings ask for next.
    const auto state = takeCycle.getState();
    const int64_t current = std::min<int64_t> (state.loopLenSamples, 4 * state.samplesPerBar);
    const int64_t next = std::min<int64_t> (takeCycle.loopLengthForSettings(), 4 * takeCycle.barLengthForSettings());
    return std::max (current, next);
}

void OwnPartSender::prepareRoom()
{
    handoff.provide (largestPart());
}

void OwnPartSender::takeBegun() noexcept
{
    const auto next = takeCycle.getTakeWrites();
    handoff.takeBegun (next.loopLength, next.recordOffset);
}

void OwnPartSender::advance (int blockFrames) noexcept
{
    KORVALUNE_ASSERT_AUDIO_THREAD();
    if (handoff.hasWaitingParts())
        handoff.advance (takeCycle.getLoopLeft(), takeCycle.getLoopRight(), blockFrames, takeCycle.getTakeWrites());
}

void OwnPartSender::sendOwnParts()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (sentPartsResetRequested.exchange (false))
    {
        sentParts.clear();
        partsToResend.clear();
    }
    while (auto sent = net.popSentLoopChunk())
        keepSentPart (std::move (*sent));
    handoff.collect ([this] (const OwnChunkHandoff::Part& part) { buildAndQueueOwnChunk (part.meta, part.left.data(), part.right.data()); },
                     net.isTransportStopped());
    resendAfterRejoin();
    prepareRoom();
    // One line whenever more parts were given up, per reason.
    const auto logGivenUp = [] (int total, int& logged, const char* reason) {
        if (total == logged)
            return;
        appendTimestampedLog ("korvalune_processor.log", juce::String (" own part not sent: ") + reason + " ("
                                                             + juce::String (total - logged) + " more, " + juce::String (total) + " in all)");
        logged = total;
    };
    logGivenUp (handoff.getLostParts(), loggedLostParts, "no buffer was ready before the recording came back over it");
    logGivenUp (handoff.getDiscardedParts(), loggedDiscardedParts, "the loop was recorded over or cleared before it was copied off");
    logGivenUp (takeCycle.getPartsCutOff(), loggedCutOffParts, "a new take or a device restart cut off the take's last samples");
    logGivenUp (handoff.getStoppedParts(), loggedStoppedParts, "its take was stopped before it was sent");
}

void OwnPartSender::buildAndQueueOwnChunk (const LoopChunkView& v, const float* left, const float* right)
{
    LoopChunk chunk;
    chunk.senderId = roster.getSenderId();
    chunk.loopId = static_cast<uint32_t> (v.loopId);
    chunk.partIndex = static_cast<uint32_t> (v.partIndex);
    chunk.partCount = static_cast<uint32_t> (v.partCount);
    chunk.slot = v.slot;
    chunk.sampleRate = static_cast<uint32_t> (v.sampleRate);
    chunk.channels = 2;
    chunk.frames = static_cast<uint32_t> (v.frames);
    chunk.startSample = static_cast<uint64_t> (std::max<int64_t> (0, v.startSample));
    chunk.codec = ChunkCodec::Pcm;
    chunk.frameMs = 0;
    chunk.samples.resize ((size_t) v.frames * 2);
    for (int k = 0; k < v.frames; ++k)
    {
        chunk.samples[(size_t) k * 2] = left[k];
        chunk.samples[(size_t) k * 2 + 1] = right[k];
    }

    auto overview = makeChunkOverview (chunk.samples, 2, chunk.frames, 48);
    {
        std::lock_guard<std::mutex> lock (ownOverviewMutex);
        if (ownOverviewsResetRequested.exchange (false))
            ownChunkOverviews.clear();
        if (ownChunkOverviews.size() != (size_t) std::max (0, v.partCount))
            ownChunkOverviews.resize ((size_t) std::max (0, v.partCount));
        if (v.partIndex >= 0 && (size_t) v.partIndex < ownChunkOverviews.size())
            ownChunkOverviews[(size_t) v.partIndex] = std::move (overview);
    }
    const auto senderId = chunk.senderId;
    // This version reaches the room now (or is lost with the connection, and then kept for the next
    // rejoin, once the network hands back its coded form): an older one must not follow it.
    partsToResend.erase (std::remove (partsToResend.begin(), partsToResend.end(), v.partIndex), partsToResend.end());
    net.queueLoopChunk (std::move (chunk));
    chunkLog.log (ChunkEventKind::Send, senderId, v.loopId, 0, v.partIndex, v.partCount, 0, takeCycle.getEventContext());
}

void OwnPartSender::keepSentPart (LoopChunk&& chunk)
{
    // A receiver starts a sender's loop afresh when the part count changes, and keeps the parts of
    // earlier takes with the same count until each is replaced: so do the parts kept here.
    if (! sentParts.empty() && sentParts.size() != (size_t) chunk.partCount)
        sentParts.clear();
    if (chunk.partIndex >= chunk.partCount)
        return;
    sentParts.resize (chunk.partCount);
    const auto index = chunk.partIndex;
    sentParts[index] = { std::make_shared<const LoopChunk> (std::move (chunk)), ++sentSequence };
    partsToResend.erase (std::remove (partsToResend.begin(), partsToResend.end(), (int) index), partsToResend.end());
}

size_t OwnPartSender::getKeptPartCount() const noexcept
{
    return (size_t) std::count_if (sentParts.begin(), sentParts.end(), [] (const SentPart& s) { return s.chunk != nullptr; });
}

size_t OwnPartSender::getKeptBytes() const noexcept
{
    size_t bytes = 0;
    for (const auto& s : sentParts)
        if (s.chunk != nullptr)
            bytes += s.chunk->samples.size() * sizeof (float) + s.chunk->opusData.size()
                     + s.chunk->opusPacketSizes.size() * sizeof (uint16_t);
    return bytes;
}

void OwnPartSender::resendAfterRejoin()
{
    // The members that came back to the room before this player got a list without it and let its
    // loop go. Each part goes once more, as it was sent and in the order it was sent (so a receiver
    // ends with the same loop as before), one at a time: the network sends it only while no new part
    // waits and the link has room, so new parts never wait behind the loop sent again.
    if (const auto rejoins = net.getRoomRejoinCount(); rejoins != rejoinsSeen)
    {
        rejoinsSeen = rejoins;
        partsToResend.clear();
        for (size_t i = 0; i < sentParts.size(); ++i)
            if (sentParts[i].chunk != nullptr)
                partsToResend.push_back ((int) i);
        std::sort (partsToResend.begin(), partsToResend.end(),
                   [this] (int x, int y) { return sentParts[(size_t) x].sequence < sentParts[(size_t) y].sequence; });
        if (! partsToResend.empty())
            pushNetLog ("Own loop sent again after rejoining the room: " + juce::String ((int) partsToResend.size()) + " parts");
    }
    if (partsToResend.empty() || net.hasResentLoopChunkWaiting())
        return;
    const auto index = (size_t) partsToResend.front();
    partsToResend.pop_front();
    if (index < sentParts.size() && sentParts[index].chunk != nullptr)
        net.queueResentLoopChunk (sentParts[index].chunk);
}

std::vector<std::vector<float>> OwnPartSender::copyOwnChunkOverviews() const
{
    std::lock_guard<std::mutex> lock (ownOverviewMutex);
    if (ownOverviewsResetRequested.load())
        return {};
    return ownChunkOverviews;
}
} // namespace korvalune
