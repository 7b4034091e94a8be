#pragma once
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
// buffers in slices (far faster than recording refills them), and the message thread then builds the
// chunk, its overview and queues it. The buffers are sized by the message thread ahead of time, so the
// audio thread neither allocates nor frees nor waits.
class OwnChunkHandoff
{
public:
    static constexpr int bufferCount = 4;
    static constexpr int framesPerSlice = 8192;

    struct Part
    {
        LoopChunkView meta;          // what the part is (its sample pointers are not used)
        std::vector<float> left, right;
        int64_t copied = 0;
        bool aborted = false;        // the loop buffers changed before the copy finished
        uint64_t sequence = 0;
    };

    // Message thread: every idle buffer becomes ready for parts of up to `frames` frames.
    void provide (int64_t frames);

    // Message thread: hands each finished part to `deliver`, oldest first, and frees its buffer.
    template <typename Deliver>
    void collect (Deliver&& deliver)
    {
        for (;;)
        {
            Slot* next = nullptr;
            for (auto& s : slots)
                if (s.state.load (std::memory_order_acquire) == done && (next == nullptr || s.part.sequence < next->part.sequence))
                    next = &s;
            if (next == nullptr)
                return;
            if (! next->part.aborted)
                deliver (next->part);
            next->state.store (idle, std::memory_order_release);
        }
    }

    // Audio thread: reserves a buffer for a completed part; false when none is ready and big enough.
    // The first `copyNowFrames` frames are copied at once: the recording may write over the part's
    // start in the rest of this block, before the next advance.
    bool begin (const LoopChunkView& part, const std::vector<float>& loopLeft, const std::vector<float>& loopRight,
                int64_t copyNowFrames = 0) noexcept;
    // Audio thread, once per block: copies the next slices of the waiting parts (several times what a
    // block of `blockFrames` records, so the copy always stays ahead of the recording).
    void advance (const std::vector<float>& loopLeft, const std::vector<float>& loopRight, int blockFrames) noexcept;
    bool hasWaitingParts() const noexcept { return waitingCount > 0; }
    // Audio thread: the loop buffers were cleared for a new take; the parts still being copied are
    // dropped (what is left of them is gone).
    void abortWaiting() noexcept;

private:
    enum State : int { idle = 0, ready = 1, filling = 2, done = 3 };
    struct Slot
    {
        std::atomic<int> state { idle };
        Part part;
        const float* sourceLeft = nullptr; // the loop buffers as they were when the part completed
        const float* sourceRight = nullptr;
        size_t sourceSize = 0;
    };
    std::array<Slot, bufferCount> slots;

    // Audio thread only: parts being copied, in completion order.
    std::array<Slot*, bufferCount> waiting {};
    int waitingHead = 0, waitingCount = 0;
    uint64_t nextSequence = 1;
};
} // namespace korvalune
