#pragma once
// The receive-side check every chunk from a peer passes, after unpacking and Opus decoding and
// before anything else reads it. unpackChunk only checks that the bytes are well formed; this
// checks that the numbers describe audio the rest of the system can read without going out of
// bounds.

#include "net/NetRecords.h"

#include <cstddef>
#include <cstdint>

namespace korvalune
{

inline constexpr std::uint32_t kMinChunkSampleRate = 8000;
inline constexpr std::uint32_t kMaxChunkSampleRate = 384000;

// Largest number of sample values (frames x channels) a received chunk may carry: a little over
// 87 s of stereo at 192 kHz, 128 MiB of floats. Longer parts are not produced by any sender.
inline constexpr std::uint64_t kMaxChunkSamples = std::uint64_t (1) << 25;

enum class ChunkDefect
{
    None,
    BadChannels,       // channels not 1 or 2
    BadSampleRate,     // outside kMinChunkSampleRate .. kMaxChunkSampleRate
    TooManySamples,    // frames x channels above kMaxChunkSamples
    ShortSamples,      // frames x channels above the samples held
    NonFiniteSample    // NaN or infinity among the samples
};

// Short text for the log line of a rejected chunk, e.g. "channels".
const char* chunkDefectText (ChunkDefect defect) noexcept;

ChunkDefect checkReceivedChunk (const LoopChunk& chunk) noexcept;

inline bool validateReceivedChunk (const LoopChunk& chunk) noexcept
{
    return checkReceivedChunk (chunk) == ChunkDefect::None;
}

} // namespace korvalune
