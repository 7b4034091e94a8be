#include "net/ChunkValidation.h"

#include <cmath>

namespace korvalune
{

const char* chunkDefectText (ChunkDefect defect) noexcept
{
    switch (defect)
    {
        case ChunkDefect::None:            return "ok";
        case ChunkDefect::BadChannels:     return "channels";
        case ChunkDefect::BadSampleRate:   return "sample rate";
        case ChunkDefect::TooManySamples:  return "too many samples";
        case ChunkDefect::ShortSamples:    return "fewer samples than frames";
        case ChunkDefect::NonFiniteSample: return "non-finite sample";
    }
    return "unknown";
}

ChunkDefect checkReceivedChunk (const LoopChunk& chunk) noexcept
{
    if (chunk.channels != 1 && chunk.channels != 2)
        return ChunkDefect::BadChannels;

    if (chunk.sampleRate < kMinChunkSampleRate || chunk.sampleRate > kMaxChunkSampleRate)
        return ChunkDefect::BadSampleRate;

    const std::uint64_t needed = std::uint64_t (chunk.frames) * chunk.channels;

    if (needed > kMaxChunkSamples)
        return ChunkDefect::TooManySamples;

    if (needed > chunk.samples.size())
        return ChunkDefect::ShortSamples;

    // A NaN in a loop would poison every mix it is added to. All values are checked, not only
    // frames x channels, because a consumer may keep the whole vector.
    for (const float v : chunk.samples)
        if (! std::isfinite (v))
            return ChunkDefect::NonFiniteSample;

    return ChunkDefect::None;
}

} // namespace korvalune
