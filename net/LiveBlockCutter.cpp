/*
 * Chooses live block lengths in 40 ms steps, converts them to frames, and sizes the cutter's
 * buffer for two channels.
 */
#include "net/LiveBlockCutter.h"

#include <cmath>
#include <limits>

namespace korvalune
{
int snapLiveMonitorChunkMs (int64_t ms) noexcept
{
    int best = 40;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int candidate = 40; candidate <= longestLiveBlockMs; candidate += 40)
    {
        const int64_t distance = ms > candidate ? ms - candidate : candidate - ms;
        // Example: 100 ms is 20 from both 80 and 120, so 80 is kept. Anything above 320 ms gives
        // 320.
        if (distance < bestDistance) // strict: a tie keeps the smaller
        {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

int liveBlockFrames (int ms, double sampleRate) noexcept
{
    const double frames = (double) ms / 1000.0 * sampleRate;
    // The negated test also catches a NaN rate, because every comparison with NaN is false.
    if (! (frames >= 1.0))
        return 1;
    if (frames >= (double) maxLiveBlockFrames)
        return maxLiveBlockFrames;
    return (int) std::llround (frames);
}

void LiveBlockCutter::prepare (int maxFrames)
{
    const auto wanted = (std::size_t) (maxFrames < 1 ? 1 : maxFrames) * (std::size_t) maxLiveChannels;
    // The buffer only ever grows; restart still clears the fill and the position.
    if (buffer.size() < wanted)
        buffer.assign (wanted, 0.0f);
    restart();
}
} // namespace korvalune
