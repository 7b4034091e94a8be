#pragma once
// What the receive path does with bytes from a peer, as one function: Base64 decode, unpack,
// Opus decode, the gate and resampling. The libFuzzer target calls it with generated input and
// net_tests replays the seed corpus through it. JUCE-free, so clang can build it on its own.
// Broken invariants trap, which both the fuzzer and the test runner report.

#include "net/Base64.h"
#include "net/ChunkValidation.h"
#include "net/ChunkWireFormat.h"
#include "net/OpusChunkCoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace korvalune::fuzz
{

inline bool sameBytes (const void* a, const void* b, std::size_t n)
{
    return n == 0 || std::memcmp (a, b, n) == 0;
}

// Field-by-field, samples by their bits (NaN compares unequal to itself as a float).
inline bool sameChunk (const LoopChunk& a, const LoopChunk& b)
{
    return a.senderId == b.senderId && a.loopId == b.loopId && a.partIndex == b.partIndex
        && a.partCount == b.partCount && a.slot == b.slot && a.sampleRate == b.sampleRate
        && a.channels == b.channels && a.frames == b.frames && a.startSample == b.startSample
        && a.codec == b.codec && a.frameMs == b.frameMs
        && a.samples.size() == b.samples.size()
        && sameBytes (a.samples.data(), b.samples.data(), a.samples.size() * sizeof (float))
        && a.opusPacketSizes == b.opusPacketSizes && a.opusData == b.opusData;
}

inline void exerciseChunkBytes (const std::uint8_t* data, std::size_t size)
{
    LoopChunk chunk;
    if (! unpackChunk (data, size, chunk))
        return;

    // Whatever was read must survive being written and read again.
    {
        const auto again = packChunk (chunk);
        LoopChunk copy;
        if (! unpackChunk (again, copy) || ! sameChunk (chunk, copy))
            __builtin_trap();
    }

    if (chunk.isOpus())
    {
        OpusDecoderMap decoders (2);
        if (! decodeOpusChunk (decoders, chunk))
            return;
        if (chunk.samples.size() != std::size_t (chunk.frames) * chunk.channels)
            __builtin_trap();
    }

    // The gate the transport puts every received loop part through.
    auto defect = ChunkDefect::None;
    const auto admitted = admitLoopChunk (std::move (chunk), defect);
    if (! admitted)
        return;

    // What the processor does next with an accepted chunk.
    const LoopChunk& accepted = admitted->get();
    std::vector<float> resampled;
    std::uint32_t resampledFrames = 0;
    if (resampleLinear (accepted.samples, accepted.sampleRate, 44100, accepted.channels, accepted.frames, resampled, resampledFrames)
        && resampled.size() != std::size_t (resampledFrames) * accepted.channels
        && accepted.sampleRate != 44100)
        __builtin_trap();

    LoopChunk at48k;
    if (resampleChunkTo48k (accepted, at48k) && at48k.samples.size() < std::size_t (at48k.frames) * at48k.channels)
        __builtin_trap();
}

inline int runChunkFuzzInput (const std::uint8_t* data, std::size_t size)
{
    exerciseChunkBytes (data, size);

    std::vector<std::uint8_t> decoded;
    if (base64Decode (std::string_view (reinterpret_cast<const char*> (data), size), decoded))
        exerciseChunkBytes (decoded.data(), decoded.size());

    const auto text = base64Encode (data, size);
    if (! base64Decode (text, decoded) || decoded.size() != size || ! sameBytes (decoded.data(), data, size))
        __builtin_trap();

    return 0;
}

} // namespace korvalune::fuzz
