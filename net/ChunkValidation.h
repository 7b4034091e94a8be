#pragma once
// The receive-side check every chunk from a peer passes, after unpacking and Opus decoding and
// before anything else reads it. unpackChunk only checks that the bytes are well formed; this
// checks that the numbers describe audio the rest of the system can read without going out of
// bounds. It is the only check: what passes it is trusted from then on.

#include "net/ChunkWireFormat.h"
#include "net/NetRecords.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace korvalune
{

inline constexpr std::uint32_t kMinChunkSampleRate = 8000;
inline constexpr std::uint32_t kMaxChunkSampleRate = 384000;

// Largest number of sample values (frames x channels) a received chunk may carry: a little over
// 87 s of stereo at 192 kHz, 128 MiB of floats. Longer parts are not produced by any sender.
inline constexpr std::uint64_t kMaxChunkSamples = std::uint64_t (1) << 25;

// The longest part a sender's take settings can make: 4 bars per chunk of 16 beats at 30 BPM.
inline constexpr std::uint64_t kMaxPartSeconds = 128;

// Opus packs at most this much audio (frames per channel) into one byte of packet data: our encoder
// codes 20 ms of digital silence, its smallest output, into 3 bytes (960 frames). A chunk whose
// packets claim more audio than their bytes can carry is refused before anything is decoded.
inline constexpr std::uint64_t kMaxOpusFramesPerDataByte = 320;

// A take is at most 512 bars and a part at least one bar: no honest sender declares more parts.
inline constexpr std::uint32_t kMaxRemotePartCount = 512;

enum class ChunkDefect
{
    None,
    BadChannels,       // channels not 1 or 2
    BadSampleRate,     // outside kMinChunkSampleRate .. kMaxChunkSampleRate
    TooManySamples,    // frames x channels above kMaxChunkSamples
    PartTooLong,       // more frames than the longest part at the chunk's rate
    BadOpusFrame,      // frameMs outside 1..120
    NoPackets,         // an Opus chunk without packets
    EmptyPacket,       // a packet of 0 bytes (libopus would invent audio for it)
    PacketsPastData,   // packet sizes add up to more than the packet data
    DecodeTooLong,     // the packets would decode to more than the longest part
    DecodeTooDense,    // the packets claim more audio than their bytes can carry
    ShortSamples,      // frames x channels above the samples held
    NonFiniteSample,   // NaN or infinity among the samples
    BadPartCount       // a loop part's count 0 or above kMaxRemotePartCount
};

// Short text for the log line of a rejected chunk, e.g. "channels".
const char* chunkDefectText (ChunkDefect defect) noexcept;

ChunkDefect checkReceivedChunk (const LoopChunk& chunk) noexcept;

// The check of an Opus chunk before it is decoded, from its header and packet table alone, so that
// what one chunk may cost in memory and time is bounded by what a real sender can make.
ChunkDefect checkOpusChunkBeforeDecode (const LoopChunk& chunk) noexcept;

// The most frames (per channel, at the chunk's own rate) a chunk with this header holds once it is
// unpacked and decoded: the header's count, or for Opus what its packets decode to when that is less
// or the header says 0. It lets a receiver judge a chunk before spending anything on it.
std::uint64_t declaredChunkFrames (const ChunkHeaderFields& header) noexcept;

inline bool validateReceivedChunk (const LoopChunk& chunk) noexcept
{
    return checkReceivedChunk (chunk) == ChunkDefect::None;
}

// checkReceivedChunk, and for a part of a loop also its part count.
ChunkDefect checkReceivedLoopChunk (const LoopChunk& chunk) noexcept;

// A received loop part that passed the gate. Only admitLoopChunk makes one, so whoever holds one
// (the network queue, the remote-part intake, the assembly) reads its numbers without checking them
// again: channels 1 or 2, the rate within kMinChunkSampleRate .. kMaxChunkSampleRate, frames within
// the caps, at least frames x channels samples, every sample finite, 1 .. kMaxRemotePartCount parts.
// A part may hold many megabytes, so it is only ever moved, never copied; what it was moved from (or
// released) is left empty: no channels, no frames, no samples, so its numbers never describe audio
// it no longer holds.
class AdmittedLoopChunk
{
public:
    AdmittedLoopChunk (AdmittedLoopChunk&& other) noexcept : chunk (other.take()) {}
    AdmittedLoopChunk& operator= (AdmittedLoopChunk&& other) noexcept
    {
        if (this != &other)
            chunk = other.take();
        return *this;
    }
    AdmittedLoopChunk (const AdmittedLoopChunk&) = delete;
    AdmittedLoopChunk& operator= (const AdmittedLoopChunk&) = delete;

    const LoopChunk& get() const noexcept { return chunk; }
    const LoopChunk* operator->() const noexcept { return &chunk; }
    // The chunk itself, for the one consumer that keeps its samples.
    LoopChunk release() && noexcept { return take(); }

private:
    explicit AdmittedLoopChunk (LoopChunk&& checked) noexcept : chunk (std::move (checked)) {}
    friend std::optional<AdmittedLoopChunk> admitLoopChunk (LoopChunk&& chunk, ChunkDefect& defect) noexcept;

    LoopChunk take() noexcept
    {
        LoopChunk taken = std::move (chunk);
        chunk = LoopChunk {};
        chunk.channels = 0;
        return taken;
    }

    LoopChunk chunk;
};

// The gate for a received loop part: the chunk, taken over, when checkReceivedLoopChunk finds
// nothing; otherwise nothing (the chunk left as it was) and defect says why.
std::optional<AdmittedLoopChunk> admitLoopChunk (LoopChunk&& chunk, ChunkDefect& defect) noexcept;

} // namespace korvalune
