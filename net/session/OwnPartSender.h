#pragma once
#include "engine/TakeCycle.h"
#include "net/NetEngine.h"
#include "net/session/OwnChunkHandoff.h"
#include "net/session/Roster.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace korvalune
{
// Sends the parts of the own loop to the room. The take cycle reports completed parts on the audio
// thread; they are copied off the loop buffers in slices (OwnChunkHandoff) and built into chunks and
// queued on the message thread. Keeps each sent part's overview for the cyclic views, and the parts
// as last sent, in the coded form the network sent them: when the player joins its room again (after
// a drop or a server restart), the room may have let the own loop go, so those parts go out once more,
// behind anything new. Nothing of a take stopped is sent or kept after the stop.
class OwnPartSender
{
public:
    OwnPartSender (const TakeCycle& takeCycle, NetEngine& net, const Roster& roster, ChunkEventLog& chunkLog);

    // Where completed parts go instead of the room (tests). Message thread, before audio runs.
    using LoopChunkSink = std::function<void (const LoopChunkView&)>;
    void setLoopChunkSink (LoopChunkSink sink) { loopChunkSink = std::move (sink); }
    // Message thread, before audio runs: the device block size (a part's first slice is at least one).
    void setBlockSize (int frames) noexcept { blockSize.store (frames); }

    // Audio thread: one completed part of the own loop (to the sink when one is set).
    void loopChunkCompleted (const LoopChunkView& part);
    // Audio thread: one completed part is queued for the room.
    void queueOwnLoopChunk (const LoopChunkView& part);
    // Audio thread, end of every block: copies the next slices of completed parts off the loop buffers.
    void advance (int blockFrames) noexcept;
    // Audio thread: a new take begins; parts still being copied off stay while their audio is intact.
    void takeBegun() noexcept;
    // Audio thread: the loop buffers were cleared; parts still being copied off would carry silence,
    // and the loop kept for a rejoin is gone from the player too.
    void abortWaiting() noexcept
    {
        handoff.abortWaiting();
        sentPartsResetRequested.store (true);
    }
    // Any thread: a stop was asked for (a local stop, carried out by the audio thread's next block).
    // From now on nothing of the take running goes out: parts completed, collected or queued are given up.
    void stopAsked() noexcept;
    // Audio thread: the take cycle stopped (a local or a received stop). Parts still being copied off,
    // collected or queued are given up, and the overviews and the parts kept for a rejoin dropped.
    void takeStopped() noexcept;
    bool hasOwnPartsInFlight() const noexcept { return handoff.hasWaitingParts(); }

    // Message thread (timer): sends the parts copied off, and readies buffers for the next ones. After
    // the room was joined again, also the parts last sent, one at a time while no own chunk waits.
    void sendOwnParts();
    // Message thread, also before audio runs: readies buffers for the parts of the take running and
    // of the one the settings ask for.
    void prepareRoom();
    // Parts that waited for a buffer until the recording came back over them (any thread).
    int getLostParts() const noexcept { return handoff.getLostParts(); }
    // Parts given up because the loop was written over them, cleared or replaced before they were
    // copied off (any thread).
    int getDiscardedParts() const noexcept { return handoff.getDiscardedParts(); }
    // Parts given up because their take was stopped before they were sent (any thread).
    int getStoppedParts() const noexcept { return handoff.getStoppedParts(); }
    // Message thread: the parts kept for a rejoin and the bytes their audio takes (samples, packets).
    size_t getKeptPartCount() const noexcept;
    size_t getKeptBytes() const noexcept;

    // Per-part overviews of the own take (empty after a transport reset until the next part is sent).
    std::vector<std::vector<float>> copyOwnChunkOverviews() const;
    // Any thread, also the audio thread (a transport reset): the overviews and the parts kept for a
    // rejoin are dropped by their next user on the message thread.
    void requestTakeReset() noexcept
    {
        ownOverviewsResetRequested.store (true);
        sentPartsResetRequested.store (true);
    }

private:
    void buildAndQueueOwnChunk (const LoopChunkView& part, const float* left, const float* right);
    void keepSentPart (LoopChunk&& chunk);
    void resendAfterRejoin();
    int64_t largestPart() const noexcept;

    const TakeCycle& takeCycle;
    NetEngine& net;
    const Roster& roster;
    ChunkEventLog& chunkLog;
    LoopChunkSink loopChunkSink;
    std::atomic<int> blockSize { 512 };
    OwnChunkHandoff handoff;
    int loggedLostParts = 0, loggedDiscardedParts = 0, loggedCutOffParts = 0, loggedStoppedParts = 0; // message thread

    // Message thread: the own loop as the room was last sent it, as the network coded it, one chunk per
    // part index (all of one part count, as a receiver holds them) with when it was sent, and the parts
    // still to go again after a rejoin, in the order they were sent.
    struct SentPart
    {
        std::shared_ptr<const LoopChunk> chunk;
        uint64_t sequence = 0;
    };
    std::vector<SentPart> sentParts;
    uint64_t sentSequence = 0;
    std::deque<int> partsToResend;
    uint64_t rejoinsSeen = 0;
    std::atomic<bool> sentPartsResetRequested { false };

    mutable std::mutex ownOverviewMutex;
    std::vector<std::vector<float>> ownChunkOverviews; // under ownOverviewMutex
    std::atomic<bool> ownOverviewsResetRequested { false };
};
} // namespace korvalune
