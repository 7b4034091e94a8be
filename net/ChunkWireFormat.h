#pragma once
// The binary form of a LoopChunk ("POOL" chunks). Version 5 is written; versions 2 to 5 are read.
// All multi-byte values are little-endian; samples are IEEE 754 binary32.

#include "net/NetRecords.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvalune
{

inline constexpr std::uint32_t kChunkMagic = 0x4C4F4F50u;   // the bytes "POOL"
inline constexpr std::uint32_t kChunkVersionWritten = 5;
inline constexpr std::size_t kChunkHeaderBytesV2 = 40;
inline constexpr std::size_t kChunkHeaderBytes = 64;           // versions 3 to 5

// The version-5 bytes of the chunk. Never fails.
std::vector<std::uint8_t> packChunk (const LoopChunk& chunk);

// The same into out, reusing its capacity (for a sender that packs chunk after chunk).
void packChunk (const LoopChunk& chunk, std::vector<std::uint8_t>& out);

// Fills out from the bytes; false on any defect (nothing thrown, nothing logged). out should be a
// freshly constructed record: room (and, for version 2, slot) are left as they are. After false the
// content of out is unspecified and the caller discards it.
bool unpackChunk (const std::vector<std::uint8_t>& bytes, LoopChunk& out);
bool unpackChunk (const std::uint8_t* data, std::size_t size, LoopChunk& out);
// A record reused from an earlier unpack keeps its vectors' capacity, which saves the allocations
// (its room, and for version 2 its slot, then keep their old values).

// The sender id in the header of packed bytes, read without unpacking anything else (so that work
// can be ordered by sender before it is done); 0 when the bytes do not begin with a chunk header's
// magic and sender id.
std::uint32_t peekChunkSenderId (const std::uint8_t* data, std::size_t size) noexcept;

// What a chunk's header declares, as unpackChunk would read it, without its payload.
struct ChunkHeaderFields
{
    std::uint32_t senderId = 0;
    std::uint32_t loopId = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    std::uint32_t partIndex = 0;
    std::uint32_t partCount = 0;
    ChunkCodec codec = ChunkCodec::Pcm;
    std::uint32_t frameMs = 0;
    std::uint32_t packetCount = 0;   // Opus packets
};
// False unless the bytes begin with a whole header of a version unpackChunk reads (the payload need
// not follow: a chunk's first bytes are enough).
bool peekChunkHeader (const std::uint8_t* data, std::size_t size, ChunkHeaderFields& out) noexcept;

} // namespace korvalune
