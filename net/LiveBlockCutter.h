#pragma once
#include <cstdint>
#include <vector>

namespace korvalune
{
// The longest block a sender makes, in milliseconds.
inline constexpr int longestLiveBlockMs = 320;

// Live block lengths: 40, 80, ..., 320 ms, the nearest to ms, the smaller on a tie.
int snapLiveMonitorChunkMs (int64_t ms) noexcept;

// Frames of one live block of `ms` milliseconds at `sampleRate`, limited to 1 .. maxLiveBlockFrames.
int liveBlockFrames (int ms, double sampleRate) noexcept;

inline constexpr int maxLiveBlockFrames = 200000;
inline constexpr int maxLiveChannels = 2;

// Cuts the live-send mix into blocks of a fixed length. Audio thread only (prepare excepted); the
// block buffer is sized ahead of time, so cutting neither allocates nor frees.
class LiveBlockCutter
{
public:
    // Message thread, while no audio runs: room for blocks of up to `maxFrames` frames of two channels.
    void prepare (int maxFrames);

    // Appends one device block. `blockFrames` is the wanted block length; left and right are the mix
    // (right may be null: the left one is used again); at most two channels are cut. Each completed
    // block goes to emit (const float* interleaved, int channels, int frames, int64_t startSample).
    // With send false (or no frames, or no channels) the cut restarts: nothing held, position 0. A
    // change of block length or channel count restarts it too.
    template <typename Emit>
    void push (const float* left, const float* right, int frames, int channels, bool send, int blockFrames, Emit&& emit)
    {
        if (! send || frames < 1 || channels < 1 || left == nullptr || blockFrames < 1)
        {
            restart();
            return;
        }
        channels = channels < maxLiveChannels ? channels : maxLiveChannels;
        if ((std::size_t) blockFrames * (std::size_t) channels > buffer.size())
        {
            // Longer than what prepare made room for: not sent (the device rate changed without prepare).
            restart();
            return;
        }
        if (blockFrames != frameCount || channels != channelCount)
        {
            frameCount = blockFrames;
            channelCount = channels;
            restart();
        }
        int done = 0;
        while (done < frames)
        {
            const int k = frames - done < frameCount - fill ? frames - done : frameCount - fill;
            float* out = buffer.data() + (std::size_t) fill * (std::size_t) channelCount;
            for (int i = 0; i < k; ++i)
            {
                const float l = left[done + i];
                out[0] = l;
                if (channelCount > 1)
                    out[1] = right != nullptr ? right[done + i] : l;
                out += channelCount;
            }
            fill += k;
            done += k;
            if (fill == frameCount)
            {
                emit (static_cast<const float*> (buffer.data()), channelCount, frameCount, position);
                position += frameCount;
                fill = 0;
            }
        }
    }

    // The partly filled block is dropped (a stop); the position keeps counting.
    void discardPartial() noexcept { fill = 0; }
    void restart() noexcept
    {
        fill = 0;
        position = 0;
    }

    int64_t getPosition() const noexcept { return position; }
    int getFill() const noexcept { return fill; }
    int getBlockFrames() const noexcept { return frameCount; }
    int getChannels() const noexcept { return channelCount; }

private:
    std::vector<float> buffer;
    int frameCount = 0, channelCount = 0, fill = 0;
    int64_t position = 0;
};
} // namespace korvalune
