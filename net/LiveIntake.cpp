/*
 * Checks a received live chunk against the live limits and turns an accepted one into a
 * LiveArrival held at the device's rate. liveChunkRefusal tests frames, rate, block length,
 * channels, start and sample count in that order and returns a short reason, or nullptr when all
 * pass. makeLiveArrival expects a chunk that passed that check: when the rates differ it resamples
 * linearly and rescales the start; otherwise it takes over the chunk's own sample vector.
 */
#include "net/LiveIntake.h"
#include "net/LiveBlockCutter.h"
#include "net/OpusChunkCoding.h"

#include <algorithm>
#include <cmath>

namespace korvalune
{
int longestLiveBlockFrames (std::uint32_t sampleRate) noexcept
{
    // Rounds ms × rate / 1000 to frames and adds one frame of rounding; the cap keeps the result
    // inside maxLiveBlockFrames at high rates.
    const auto frames = (std::int64_t) std::llround ((double) longestLiveBlockMs / 1000.0 * (double) sampleRate) + 1;
    return (int) std::min<std::int64_t> (frames, maxLiveBlockFrames);
}

const char* liveChunkRefusal (const LoopChunk& c) noexcept
{
    // Frames and channels are bounded before the sample count is tested, so the product there
    // cannot overflow size_t.
    if (c.frames < 1 || c.frames > (std::uint32_t) maxLiveBlockFrames)
        return "frames";
    if (c.sampleRate == 0)
        return "rate"; // the longest block is known only at a rate
    if (c.frames > (std::uint32_t) longestLiveBlockFrames (c.sampleRate))
        return "block too long";
    if (c.channels < 1 || c.channels > (std::uint32_t) maxLiveChannels)
        return "channels";
    if (c.startSample >= maxLiveStartSample)
        return "start";
    if (c.samples.size() < (std::size_t) c.frames * c.channels)
        return "samples";
    return nullptr;
}

bool makeLiveArrival (LoopChunk& c, int localRate, LiveArrival& out)
{
    if (localRate <= 0)
        return false;
    out.senderId = c.senderId;
    out.sampleRate = localRate;
    out.senderSampleRate = (int) c.sampleRate;
    out.block.channels = (int) c.channels;
    auto start = (std::int64_t) c.startSample;
    // A rate of 0 or an equal rate skips resampling and keeps the start as it is.
    if (c.sampleRate != 0 && c.sampleRate != (std::uint32_t) localRate)
    {
        std::uint32_t frames = 0;
        std::vector<float> resampled;
        // A failed resample, an empty result or more than 8 × maxLiveBlockFrames frames refuses
        // the arrival.
        if (! resampleLinear (c.samples, c.sampleRate, (std::uint32_t) localRate, c.channels, c.frames, resampled, frames)
            || frames == 0 || frames > (std::uint32_t) maxLiveBlockFrames * 8)
            return false;
        out.block.samples = std::move (resampled);
        out.block.frames = (int) frames;
        // Both factors are bounded (start below 2^52, rates 8 kHz .. 384 kHz): the result fits.
        start = std::llround ((double) start * (double) localRate / (double) c.sampleRate);
    }
    else
    {
        // Trims or zero-pads to exactly frames × channels values, so the block's size matches its
        // frame count; the chunk's vector is left moved-from.
        c.samples.resize ((std::size_t) c.frames * c.channels);
        out.block.samples = std::move (c.samples);
        out.block.frames = (int) c.frames;
    }
    out.block.start = start;
    return true;
}
} // namespace korvalune
