#pragma once
#include "base/LargePageBuffer.h"
#include "engine/TakeCycle.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvalune
{
// Carries completed parts of the own loop off the audio thread. When a part completes, the audio
// thread only reserves a buffer; over the following blocks it copies the part out of the loop
// buffers in slices (far faster than recording refills them), starting where the recording will
// come back over it first, and the message thread then builds the chunk, its overview and queues it.
// The buffers are sized by the message thread ahead of time, so the audio thread neither allocates
// nor frees nor waits. A part that finds no buffer ready waits in the loop buffers, where it stays
// as recorded until the recording comes back over it, and takes the first buffer the message thread
// readies before then.
//
// What the recording writes is known as it writes: each recording of a take writes the loop again,
// one sample per sample from where the record offset it latched as it began puts its first, and a new
// take (a received "start") does the same after its count-in. A part stays for as long as the
// recording after the one that completed it (or a new take) has not written over what of it is still
// to be copied, and is given up (counted) once it has: the offset may have changed between the part's
// completion and that recording's start.
class OwnChunkHandoff
{
public:
    static constexpr int bufferCount = 4;
    static constexpr int framesPerSlice = 8192;
    // Parts that can wait for a buffer at once: every part of the longest take.
    static constexpr int maxWaitingForBuffer = TakeCycle::maxChunkCount;

    struct Part
    {
        LoopChunkView meta;          // what the part is (its sample pointers are not used)
        LargePageSamples left, right; // a part of up to four bars: a large page or so each
        int64_t copied = 0;          // frames copied, counted from meta.firstOverwrittenFrame on, wrapping
        bool aborted = false;        // the loop buffers changed before the copy finished
        uint64_t sequence = 0;
        uint32_t stops = 0;          // stops asked for or carried out before the part completed
    };

    OwnChunkHandoff();

    // Message thread: every idle buffer becomes ready for parts of up to `frames` frames.
    void provide (int64_t frames);

    // Message thread: hands each finished part to `deliver`, oldest first, and frees its buffer.
    // `stopped`: the room stopped and the audio thread has not carried it out yet; the parts are given
    // up (counted as stopped).
    template <typename Deliver>
    void collect (Deliver&& deliver, bool stopped = false)
    {
        for (;;)
        {
            Slot* next = nullptr;
            for (auto& s : slots)
                if (s.state.load (std::memory_order_acquire) == done && (next == nullptr || s.part.sequence < next->part.sequence))
                    next = &s;
            if (next == nullptr)
                return;
            // A part of a take stopped since it completed goes nowhere: the room has let that take go.
            if (! next->part.aborted && (stopped || next->part.stops != stops.load()))
                stoppedParts.fetch_add (1, std::memory_order_relaxed);
            else if (! next->part.aborted)
                deliver (next->part);
            next->state.store (idle, std::memory_order_release);
        }
    }

    // Audio thread: reserves a buffer for a completed part; false when none is ready and big enough.
    // The first `copyNowFrames` frames (from the part's first overwritten frame on) are copied at
    // once: the recording may write over them in the rest of this block, before the next advance.
    bool begin (const LoopChunkView& part, const LargePageSamples& loopLeft, const LargePageSamples& loopRight,
                int64_t copyNowFrames = 0) noexcept;
    // Audio thread: begin, or, when no buffer is ready (or parts already wait for one), the part
    // waits for a buffer in the loop buffers.
    void handOff (const LoopChunkView& part, const LargePageSamples& loopLeft, const LargePageSamples& loopRight,
                  int64_t copyNowFrames) noexcept;
    // Audio thread, once per block, after the block's recording: parts waiting for a buffer take the
    // ones ready, in order, then the next slices of the parts being copied are copied (several times
    // what a block of `blockFrames` records, so the copy always stays ahead of the recording).
    // `writes`: what the take begun last has recorded so far; parts it wrote over before they were
    // copied are given up.
    void advance (const LargePageSamples& loopLeft, const LargePageSamples& loopRight, int blockFrames,
                  const TakeWrites& writes = {}) noexcept;
    bool hasWaitingParts() const noexcept { return waitingCount > 0 || deferredCount > 0; }
    int partsWaitingForBuffer() const noexcept { return deferredCount; } // audio thread
    // Audio thread: a new take begins, recording a loop of `loopLength` with this record offset. Parts
    // already written over (by the take before, or by its next recording) are given up first; the
    // others stay while their audio is intact, and a part waiting for a buffer will be copied from
    // where the new take reaches it first.
    void takeBegun (int64_t loopLength, int64_t recordOffset) noexcept;
    // Audio thread: the loop buffers were cleared (the device restarted); the parts still being copied
    // or waiting for a buffer are given up.
    void abortWaiting() noexcept;
    // Any thread: a stop was asked for. Every part completed so far, and any the take completes before
    // the audio thread carries the stop out, is given up (counted as stopped).
    void stopAsked() noexcept;
    // Audio thread: the take cycle stopped. The parts still being copied or waiting for a buffer are
    // given up, and so is every part completed before, not yet collected.
    void takeStopped() noexcept;
    // Any thread: parts given up because their take was stopped before they were sent.
    int getStoppedParts() const noexcept { return stoppedParts.load (std::memory_order_relaxed); }
    // Any thread: parts that waited for a buffer until the recording came back over them.
    int getLostParts() const noexcept { return lostParts.load (std::memory_order_relaxed); }
    // Any thread: parts given up because the loop was written over them, cleared or replaced before
    // they were copied off.
    int getDiscardedParts() const noexcept { return discardedParts.load (std::memory_order_relaxed); }

private:
    enum State : int { idle = 0, ready = 1, filling = 2, done = 3 };
    struct Slot
    {
        std::atomic<int> state { idle };
        Part part;
        const float* sourceLeft = nullptr; // the loop buffers as they were when the part completed
        const float* sourceRight = nullptr;
        size_t sourceSize = 0;
        uint32_t take = 0; // takeBegun calls before the part completed
    };
    std::array<Slot, bufferCount> slots;

    static void copyFrames (Part& part, const float* loopLeft, const float* loopRight, int64_t frames) noexcept;
    void serviceDeferred (const LargePageSamples& loopLeft, const LargePageSamples& loopRight, int blockFrames) noexcept;
    // Gives up every part, waiting for a buffer or being copied, that was written over before it was
    // copied.
    void dropReachedParts() noexcept;
    // Gives a part up, counted in `given` (as discarded unless told otherwise).
    void giveUp (Slot& slot) noexcept { giveUp (slot, discardedParts); }
    void giveUp (Slot& slot, std::atomic<int>& given) noexcept;
    // Gives up every part being copied or waiting for a buffer, counted in `given`.
    void giveUpInFlight (std::atomic<int>& given) noexcept;
    // Audio thread: the frames of the part [start, start + frames) that `recorded` samples written from
    // the loop index -`offset` on, wrapping at `length`, cover, as up to two runs counted from the
    // part's start; returns how many.
    struct Run { int64_t from = 0, to = 0; };
    int writtenRuns (int64_t start, int64_t frames, int64_t length, int64_t offset, int64_t recorded, Run* runs) const noexcept;
    // The frames of a part of take `take` written over since it completed, as runs (above).
    int overwrittenRuns (uint32_t take, const LoopChunkView& meta, Run* runs) const noexcept;
    // Whether frames of the part not yet copied were written over.
    bool overwrittenBeforeCopied (uint32_t take, const Part& part) const noexcept;
    // Where the recording that writes over a part of take `take` next enters it.
    int64_t firstOverwrittenFrame (uint32_t take, const LoopChunkView& meta) const noexcept;

    // Audio thread only: parts waiting for a buffer, oldest first.
    struct Deferred
    {
        LoopChunkView meta;
        const float* sourceLeft = nullptr;
        const float* sourceRight = nullptr;
        size_t sourceSize = 0;
        uint32_t take = 0;
    };
    bool reached (const Deferred& d) const noexcept;
    std::unique_ptr<Deferred[]> deferred;
    int deferredHead = 0, deferredCount = 0;
    std::atomic<int> lostParts { 0 }, discardedParts { 0 }, stoppedParts { 0 };
    // Stops asked for or carried out so far (a part remembers the count as it completed), and whether
    // one was asked for that the audio thread has not carried out yet.
    std::atomic<uint32_t> stops { 0 };
    std::atomic<bool> stopPending { false };

    // Audio thread only: takeBegun calls so far, what the take begun last has written (the most it was
    // seen to have recorded: a stop sets its write position back, not the loop), and its recordings as
    // last reported.
    uint32_t takesBegun = 0;
    TakeWrites lastTake;
    TakeWrites now;

    // Audio thread only: parts being copied, in completion order.
    std::array<Slot*, bufferCount> waiting {};
    int waitingHead = 0, waitingCount = 0;
    uint64_t nextSequence = 1;
};
} // namespace korvalune
