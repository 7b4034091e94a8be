#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvalune
{
// One block of a sender's live audio, at the local rate.
struct LiveBlock
{
    int64_t start = 0;
    int channels = 0;
    int frames = 0;
    std::vector<float> samples; // interleaved
};

// A received block ready for the store: checked, resampled to the local rate, its start rescaled.
struct LiveArrival
{
    uint32_t senderId = 0;
    int sampleRate = 0;       // the local rate the block is held at
    int senderSampleRate = 0; // the rate the sender cut it at
    LiveBlock block;
};

// Takes back the sample buffers the store lets go of, so that they are freed on another thread. The
// store hands each buffer over by swapping it out; the sink must take every one without allocating.
class LiveBufferSink
{
public:
    virtual ~LiveBufferSink() = default;
    virtual void giveBack (std::vector<float>& samples) noexcept = 0;
};

// One sender's stream.
struct LiveStream
{
    static constexpr int maxHeldBlocks = 4;

    bool inUse = false;
    uint32_t senderId = 0;
    int sampleRate = 0;
    int senderSampleRate = 0;
    int channels = 0;
    int frames = 0;
    bool playing = false;
    bool blockActive = false;
    int64_t nextStart = 0;
    int readOffset = 0;
    int64_t waitedFrames = 0; // while waiting: frames played since its last block arrived
    LiveBlock currentBlock;
    std::array<LiveBlock, maxHeldBlocks> blocks; // ascending by start
    int blockCount = 0;
};

// The newest blocks of each sender, played one after the other about a block late. Audio thread only:
// a fixed table of streams; buffers come in with the arrivals and leave through the sink, so the
// audio thread neither allocates nor frees.
class LiveStore
{
public:
    static constexpr int maxStreams = 16;

    explicit LiveStore (LiveBufferSink& sink) : sink (sink) {}

    // A waiting stream that gets no block for this many frames of played audio is removed.
    void setWaitingLimitFrames (int64_t frames) noexcept { waitingLimitFrames = frames; }

    enum class Result { Stored, NoRoom };
    // Stores one arrival. NoRoom: a new sender while every stream is in use (its buffer is given back).
    Result accept (LiveArrival& arrival) noexcept;

    // Mixes every playing stream into the output with tanh saturation, at each sender's gain
    // (gainFor (senderId) -> float). right may be null.
    template <typename GainFor>
    void play (float* left, float* right, int frames, int outputChannels, GainFor&& gainFor) noexcept
    {
        if (frames < 1 || outputChannels < 1 || left == nullptr)
        {
            clear();
            return;
        }
        for (auto& s : streams)
            if (s.inUse)
                playStream (s, left, outputChannels > 1 ? right : nullptr, frames, gainFor (s.senderId));
    }

    // Everything held is given back.
    void clear() noexcept;
    void removeSender (uint32_t senderId) noexcept;

    int streamCount() const noexcept;
    const LiveStream* find (uint32_t senderId) const noexcept;
    const std::array<LiveStream, maxStreams>& table() const noexcept { return streams; }
    // Sample values held by all streams (blocks and the block being played).
    std::size_t heldSamples() const noexcept;
    // Playing streams that found no block to go on with, since construction.
    uint64_t runEmptyCount() const noexcept { return runEmpties; }

private:
    void playStream (LiveStream& s, float* left, float* right, int frames, float gain) noexcept;
    void resetStream (LiveStream& s) noexcept;
    void removeStream (LiveStream& s) noexcept;
    void giveBack (LiveBlock& b) noexcept;
    void dropHeld (LiveStream& s, int index) noexcept;

    LiveBufferSink& sink;
    std::array<LiveStream, maxStreams> streams;
    int64_t waitingLimitFrames = 61440; // 1.28 s at 48 kHz
    uint64_t runEmpties = 0;
};
} // namespace korvalune
