#include "net/ChunkValidation.h"
#include "net/OpusChunkCoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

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
        case ChunkDefect::PartTooLong:     return "longer than a part";
        case ChunkDefect::BadOpusFrame:    return "opus frame length";
        case ChunkDefect::NoPackets:       return "no packets";
        case ChunkDefect::EmptyPacket:     return "empty packet";
        case ChunkDefect::PacketsPastData: return "packets past the data";
        case ChunkDefect::DecodeTooLong:   return "decodes longer than a part";
        case ChunkDefect::DecodeTooDense:  return "more audio than its bytes carry";
        case ChunkDefect::ShortSamples:    return "fewer samples than frames";
        case ChunkDefect::NonFiniteSample: return "non-finite sample";
        case ChunkDefect::BadPartCount:    return "part count";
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

    if (chunk.frames > kMaxPartSeconds * chunk.sampleRate)
        return ChunkDefect::PartTooLong;

    if (needed > chunk.samples.size())
        return ChunkDefect::ShortSamples;

    // A NaN in a loop would poison every mix it is added to. All values are checked, not only
    // frames x channels, because a consumer may keep the whole vector.
    // A value is not finite when its exponent bits are all set; the largest magnitude of a block, as
    // bits, shows it without a branch per value, so the scan runs in vector registers.
    const float* values = chunk.samples.data();
    const std::size_t count = chunk.samples.size();
    constexpr std::size_t block = 4096;
    for (std::size_t start = 0; start < count; start += block)
    {
        const std::size_t end = std::min (count, start + block);
        std::uint32_t largest = 0;
        for (std::size_t i = start; i < end; ++i)
            largest = std::max (largest, std::bit_cast<std::uint32_t> (values[i]) & 0x7FFFFFFFu);
        if (largest >= 0x7F800000u)
            return ChunkDefect::NonFiniteSample;
    }

    return ChunkDefect::None;
}

ChunkDefect checkReceivedLoopChunk (const LoopChunk& chunk) noexcept
{
    const auto defect = checkReceivedChunk (chunk);
    if (defect != ChunkDefect::None)
        return defect;
    // The count sizes the receiver's per-part tables.
    if (chunk.partCount == 0 || chunk.partCount > kMaxRemotePartCount)
        return ChunkDefect::BadPartCount;
    return ChunkDefect::None;
}

std::optional<AdmittedLoopChunk> admitLoopChunk (LoopChunk&& chunk, ChunkDefect& defect) noexcept
{
    defect = checkReceivedLoopChunk (chunk);
    if (defect != ChunkDefect::None)
        return std::nullopt;
    return AdmittedLoopChunk (std::move (chunk));
}

std::uint64_t declaredChunkFrames (const ChunkHeaderFields& header) noexcept
{
    if (header.codec != ChunkCodec::Opus || header.frameMs == 0 || header.frameMs > kOpusMaxFrameMs)
        return header.frames;
    // As decodeOpusChunk keeps them: at most one frame of frameMs per packet, cut to the header's count.
    const std::uint64_t decoded = std::uint64_t (header.packetCount) * header.frameMs * (kOpusSampleRate / 1000);
    return header.frames != 0 ? std::min<std::uint64_t> (header.frames, decoded) : decoded;
}

ChunkDefect checkOpusChunkBeforeDecode (const LoopChunk& chunk) noexcept
{
    if (chunk.channels != 1 && chunk.channels != 2)
        return ChunkDefect::BadChannels;

    // Opus is only ever sent at 48 kHz.
    if (chunk.sampleRate != kOpusSampleRate)
        return ChunkDefect::BadSampleRate;

    if (chunk.frameMs == 0 || chunk.frameMs > kOpusMaxFrameMs)
        return ChunkDefect::BadOpusFrame;

    if (chunk.opusPacketSizes.empty())
        return ChunkDefect::NoPackets;

    std::uint64_t dataNeeded = 0;
    for (const auto size : chunk.opusPacketSizes)
    {
        if (size == 0)
            return ChunkDefect::EmptyPacket;
        dataNeeded += size;
    }
    if (dataNeeded > chunk.opusData.size())
        return ChunkDefect::PacketsPastData;

    // Each packet decodes to at most one frame of frameMs: the decode buffer is sized from this.
    const std::uint64_t longestPart = kMaxPartSeconds * kOpusSampleRate;
    const std::uint64_t decodedFrames = std::uint64_t (chunk.frameMs) * (kOpusSampleRate / 1000)
                                        * chunk.opusPacketSizes.size();
    if (decodedFrames > longestPart || chunk.frames > longestPart)
        return ChunkDefect::DecodeTooLong;

    if (decodedFrames > kMaxOpusFramesPerDataByte * dataNeeded)
        return ChunkDefect::DecodeTooDense;

    return ChunkDefect::None;
}

} // namespace korvalune
