#pragma once
// The live check a received live chunk passes after the edge check, and its preparation for the
// store: resampled to the local rate and its start rescaled. Runs off the audio thread.
#include "net/LiveStore.h"
#include "net/NetRecords.h"

#include <cstdint>

namespace korvalune
{
// Largest start position taken: far beyond any real stream, and small enough that rescaling it to any
// rate and adding a block's frames stays exact and inside 64 bits.
inline constexpr std::uint64_t maxLiveStartSample = std::uint64_t (1) << 52;

// Why a live chunk is refused, or nullptr when it is fine: a rate, frames 1 .. maxLiveBlockFrames and no longer
// than the longest block a sender makes at the chunk's rate (one frame of rounding), the start below
// maxLiveStartSample. Channels, rate and sample count have passed the edge check already.
const char* liveChunkRefusal (const LoopChunk& chunk) noexcept;

// Frames of the longest block a sender makes at `sampleRate`, with one frame of rounding.
int longestLiveBlockFrames (std::uint32_t sampleRate) noexcept;

// Fills `out` from an accepted chunk for a device at `localRate`: samples resampled linearly (the
// chunk's samples are taken over when no resampling is needed), start rescaled. False when the
// result would be empty or too large.
bool makeLiveArrival (LoopChunk& chunk, int localRate, LiveArrival& out);
} // namespace korvalune
