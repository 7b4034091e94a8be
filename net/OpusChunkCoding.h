#pragma once
// Opus coding of chunks (48 kHz, 20 ms packets, libopus float API) and the linear resampler that
// brings chunks to 48 kHz on the way out and to the device rate on the way in.
//
// The free functions take the coder state explicitly and lock nothing; OpusChunkCoders bundles the
// loop and live coder pairs with their mutexes for the socket.io transport.

#include "net/ChunkValidation.h"
#include "net/NetRecords.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace korvalune
{

inline constexpr std::uint32_t kOpusSampleRate = 48000;
inline constexpr std::uint32_t kOpusFrameMs = 20;
inline constexpr int kOpusFrameSize = 960;              // samples per channel per packet
inline constexpr int kOpusApplicationAudio = 2049;      // libopus OPUS_APPLICATION_AUDIO
inline constexpr int kOpusBitrate = 96000;
inline constexpr int kOpusComplexity = 3;
inline constexpr int kOpusMaxPacketBytes = 4000;
inline constexpr std::uint32_t kOpusMaxFrameMs = 120;   // longest frame Opus has
inline constexpr std::size_t kMaxOpusDecodersPerPath = 64;

// The resampler refuses to produce more values than this: room for the largest accepted chunk
// brought from 48 kHz up to 192 kHz.
inline constexpr std::uint64_t kMaxResampleOutputSamples = std::uint64_t (1) << 27;

// Frames that resampleLinear makes of `frames` frames at srcRate for dstRate (frames itself when
// either rate is 0 or they are equal); 0 when it would make more than 32 bits can count.
std::uint64_t resampledFrameCount (std::uint32_t srcRate, std::uint32_t dstRate, std::uint32_t frames) noexcept;

// Linear interpolation between neighbouring frames, interleaved in and out. False when channels or
// frames is 0, in is empty or holds fewer than frames x channels values, or the result would be
// too large. A zero rate on either side or equal rates copy in unchanged.
bool resampleLinear (const std::vector<float>& in, std::uint32_t srcRate, std::uint32_t dstRate,
                     std::uint32_t channels, std::uint32_t frames,
                     std::vector<float>& out, std::uint32_t& outFrames);

// out = in at 48 kHz (startSample scaled too). False unless in has 1 or 2 channels, frames and
// samples, and a non-zero rate. in and out may be the same record.
bool resampleChunkTo48k (const LoopChunk& in, LoopChunk& out);

// One encoder per path, reused while rate, channels and frame size stay the same.
struct OpusEncoderState
{
    OpusEncoder* encoder = nullptr;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t frameSize = 0;
    std::int32_t bitrate = kOpusBitrate;

    OpusEncoderState() = default;
    ~OpusEncoderState() { destroy(); }
    OpusEncoderState (const OpusEncoderState&) = delete;
    OpusEncoderState& operator= (const OpusEncoderState&) = delete;

    void destroy() noexcept;   // the bit rate is kept
};

struct OpusDecoderState
{
    OpusDecoder* decoder = nullptr;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t frameSize = 0;

    OpusDecoderState() = default;
    ~OpusDecoderState() { destroy(); }
    OpusDecoderState (OpusDecoderState&& other) noexcept;
    OpusDecoderState& operator= (OpusDecoderState&& other) noexcept;
    OpusDecoderState (const OpusDecoderState&) = delete;
    OpusDecoderState& operator= (const OpusDecoderState&) = delete;

    void destroy() noexcept;
};

// Decoders by sender id. A peer can make up any number of sender ids, so the map holds at most
// `capacity` entries and a new sender pushes out the one used least recently.
class OpusDecoderMap
{
public:
    explicit OpusDecoderMap (std::size_t capacity = kMaxOpusDecodersPerPath);

    // The sender's entry (created empty when absent), marked as used most recently.
    OpusDecoderState& entryFor (std::uint32_t senderId);

    // Looks without marking the entry as used; null when absent.
    const OpusDecoderState* find (std::uint32_t senderId) const;

    std::size_t size() const noexcept { return index.size(); }
    std::size_t capacity() const noexcept { return maxEntries; }
    void clear();

private:
    using Entries = std::list<std::pair<std::uint32_t, OpusDecoderState>>;   // front: used most recently
    Entries entries;
    std::unordered_map<std::uint32_t, Entries::iterator> index;
    std::size_t maxEntries;
};

// Encodes a 48 kHz chunk of 1 or 2 channels into 20 ms packets (the last one padded with silence;
// frames stays the unpadded count). out gets the chunk's fields with codec Opus, frameMs 20, the
// packets and no samples. False leaves out unchanged. The caller guards state.
bool encodeOpusChunk (OpusEncoderState& state, const LoopChunk& in, LoopChunk& out);

// Decodes an Opus chunk's packets into its samples with the sender's decoder. Refuses (false, the
// chunk's samples unspecified) what checkOpusChunkBeforeDecode refuses, before anything is decoded
// (refused, when given, says why; None when libopus itself failed). On success samples hold
// exactly frames x channels values, cut to the header's frame count when that is smaller. The
// caller guards decoders.
bool decodeOpusChunk (OpusDecoderMap& decoders, LoopChunk& chunk, ChunkDefect* refused = nullptr);

// The transport's coders: one encoder and one decoder map each for loop and live chunks, each
// pair under its own mutex so loop and live coding never wait for each other.
class OpusChunkCoders
{
public:
    OpusChunkCoders() = default;
    ~OpusChunkCoders() { clearOpusCoders(); }
    OpusChunkCoders (const OpusChunkCoders&) = delete;
    OpusChunkCoders& operator= (const OpusChunkCoders&) = delete;

    bool encodeOpusChunk (const LoopChunk& in, LoopChunk& out, bool live);
    bool decodeOpusChunk (LoopChunk& chunk, bool live, ChunkDefect* refused = nullptr);

    // Destroys every encoder and decoder; they are made again on demand.
    void clearOpusCoders();

    // For tests and diagnostics.
    std::size_t decoderCount (bool live);
    bool hasEncoder (bool live);

private:
    std::mutex loopCoderMutex;
    std::mutex liveCoderMutex;
    OpusEncoderState loopEncoder;
    OpusEncoderState liveEncoder;
    OpusDecoderMap loopDecoders;
    OpusDecoderMap liveDecoders;
};

} // namespace korvalune
