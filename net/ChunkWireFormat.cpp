/*
 * Converts a LoopChunk to and from bytes: a fixed header of little-endian fields at fixed offsets,
 * followed either by the Opus packet-size table and packet data or by the raw float samples.
 * packChunk always writes kChunkVersionWritten. peekChunkHeader reads the header of versions 2 to
 * 5 without touching the payload, and unpackChunk builds on it, then reads what depends on the
 * version and codec. Bytes move through memcpy, so no offset needs to be aligned.
 */
#include "net/ChunkWireFormat.h"

#include <bit>
#include <cstring>

namespace korvalune
{

// The format is little-endian and values are copied as they lie in memory.
static_assert (std::endian::native == std::endian::little, "chunk wire format code assumes a little-endian host");
static_assert (sizeof (float) == 4, "chunk samples are binary32");

namespace
{
    template <typename T>
    void put (std::uint8_t* base, std::size_t offset, T value) noexcept
    {
        std::memcpy (base + offset, &value, sizeof (T));
    }

    template <typename T>
    T get (const std::uint8_t* base, std::size_t offset) noexcept
    {
        T value;
        std::memcpy (&value, base + offset, sizeof (T));
        return value;
    }

    // Copies count values of T from the bytes at data. The vector is sized once.
    template <typename T>
    void copyOut (const std::uint8_t* data, std::size_t count, std::vector<T>& dest)
    {
        // resize sets the size in one step; memcpy is skipped for 0 values, where data() need not
        // point anywhere.
        dest.resize (count);
        if (count > 0)
            std::memcpy (dest.data(), data, count * sizeof (T));
    }
}

void packChunk (const LoopChunk& c, std::vector<std::uint8_t>& out)
{
    const bool opus = c.codec == ChunkCodec::Opus;
    // For a float chunk the size table is empty and the payload is the samples as binary32 bytes;
    // for Opus the samples are not written.
    const std::size_t sizesBytes = opus ? c.opusPacketSizes.size() * sizeof (std::uint16_t) : 0;
    const std::size_t dataBytes = opus ? c.opusData.size() : c.samples.size() * sizeof (float);

    std::uint8_t header[kChunkHeaderBytes] = {};
    put<std::uint32_t> (header, 0, kChunkMagic);
    put<std::uint32_t> (header, 4, kChunkVersionWritten);
    put<std::uint32_t> (header, 8, c.senderId);
    put<std::uint32_t> (header, 12, c.loopId);
    put<std::uint32_t> (header, 16, c.sampleRate);
    put<std::uint32_t> (header, 20, c.channels);
    put<std::uint32_t> (header, 24, c.frames);
    put<std::uint32_t> (header, 28, c.partIndex);
    put<std::uint32_t> (header, 32, c.partCount);
    put<std::uint32_t> (header, 36, static_cast<std::uint32_t> (c.slot));   // zero-extended: bytes 38 and 39 stay 0
    put<std::uint64_t> (header, 40, c.startSample);
    put<std::uint32_t> (header, 48, static_cast<std::uint32_t> (c.codec));
    put<std::uint32_t> (header, 52, c.frameMs);
    // Both counts come from the vectors even for a float chunk; unpackChunk reads them only when
    // the codec is Opus.
    put<std::uint32_t> (header, 56, static_cast<std::uint32_t> (c.opusPacketSizes.size()));
    put<std::uint32_t> (header, 60, static_cast<std::uint32_t> (c.opusData.size()));

    // Sized once; every block is one copy (no zero fill first: every byte is written).
    out.clear();
    out.reserve (kChunkHeaderBytes + sizesBytes + dataBytes);
    out.insert (out.end(), header, header + kChunkHeaderBytes);

    if (opus)
    {
        const auto* sizes = reinterpret_cast<const std::uint8_t*> (c.opusPacketSizes.data());
        out.insert (out.end(), sizes, sizes + sizesBytes);
        out.insert (out.end(), c.opusData.begin(), c.opusData.end());
    }
    else
    {
        const auto* samples = reinterpret_cast<const std::uint8_t*> (c.samples.data());
        out.insert (out.end(), samples, samples + dataBytes);
    }
}

std::vector<std::uint8_t> packChunk (const LoopChunk& c)
{
    std::vector<std::uint8_t> out;
    packChunk (c, out);
    return out;
}

bool unpackChunk (const std::vector<std::uint8_t>& bytes, LoopChunk& out)
{
    return unpackChunk (bytes.data(), bytes.size(), out);
}

std::uint32_t peekChunkSenderId (const std::uint8_t* p, std::size_t n) noexcept
{
    // The sender id sits at bytes 8..11, so 12 bytes and the magic are all this needs; anything
    // else yields 0.
    if (p == nullptr || n < 12 || get<std::uint32_t> (p, 0) != kChunkMagic)
        return 0;
    return get<std::uint32_t> (p, 8);
}

bool peekChunkHeader (const std::uint8_t* p, std::size_t n, ChunkHeaderFields& out) noexcept
{
    if (p == nullptr || n < kChunkHeaderBytesV2 || get<std::uint32_t> (p, 0) != kChunkMagic)
        return false;
    const auto version = get<std::uint32_t> (p, 4);
    // Cleared first, so a field the version does not carry (codec, frameMs and packetCount for
    // version 2) keeps its default.
    out = {};
    out.senderId = get<std::uint32_t> (p, 8);
    out.loopId = get<std::uint32_t> (p, 12);
    out.sampleRate = get<std::uint32_t> (p, 16);
    out.channels = get<std::uint32_t> (p, 20);
    out.frames = get<std::uint32_t> (p, 24);
    out.partIndex = get<std::uint32_t> (p, 28);
    // A version 2 header ends at kChunkHeaderBytesV2 and carries no part count, so 2 is assumed;
    // it is accepted before the full header length is checked.
    if (version == 2)
    {
        out.partCount = 2;
        return true;
    }
    if (n < kChunkHeaderBytes || version < 3 || version > 5)
        return false;
    // Version 3 also lacks the part count and gets 2; version 4 and later read it at offset 32.
    out.partCount = version >= 4 ? get<std::uint32_t> (p, 32) : 2u;
    out.codec = static_cast<ChunkCodec> (get<std::uint32_t> (p, 48));
    out.frameMs = get<std::uint32_t> (p, 52);
    // A float chunk has no packet table, so its count reads as 0 whatever offset 56 holds.
    out.packetCount = out.codec == ChunkCodec::Opus ? get<std::uint32_t> (p, 56) : 0u;
    return true;
}

bool unpackChunk (const std::uint8_t* p, std::size_t n, LoopChunk& out)
{
    ChunkHeaderFields header;
    if (! peekChunkHeader (p, n, header))
        return false;

    const auto version = get<std::uint32_t> (p, 4);

    // These fields are written before the checks below, so a false result can leave out partly
    // overwritten.
    out.senderId = header.senderId;
    out.loopId = header.loopId;
    out.sampleRate = header.sampleRate;
    out.channels = header.channels;
    out.frames = header.frames;
    out.partIndex = header.partIndex;
    out.partCount = header.partCount;
    out.codec = header.codec;
    out.frameMs = header.frameMs;

    if (version == 2)
    {
        // In version 2 every byte after its header is sample data, and startSample sits at offset
        // 32 instead of 40.
        const std::size_t payload = n - kChunkHeaderBytesV2;
        if (payload % sizeof (float) != 0)
            return false;

        out.startSample = get<std::uint64_t> (p, 32);
        out.opusPacketSizes.clear();
        out.opusData.clear();
        copyOut (p + kChunkHeaderBytesV2, payload / sizeof (float), out.samples);
        return true;
    }

    // Only version 5 carries the slot, in the low 16 bits at offset 36; older versions get slot 0.
    out.slot = version == 5 ? static_cast<std::uint16_t> (get<std::uint16_t> (p, 36)) : std::uint16_t (0);
    out.startSample = get<std::uint64_t> (p, 40);

    if (out.codec == ChunkCodec::Opus)
    {
        const std::uint64_t packetCount = header.packetCount;
        const std::uint64_t opusBytes = get<std::uint32_t> (p, 60);
        const std::uint64_t sizesBytes = packetCount * sizeof (std::uint16_t);

        // Both counts are 32-bit, so the sum cannot overflow 64 bits.
        if (static_cast<std::uint64_t> (n) < kChunkHeaderBytes + sizesBytes + opusBytes)
            return false;

        copyOut (p + kChunkHeaderBytes, static_cast<std::size_t> (packetCount), out.opusPacketSizes);
        copyOut (p + kChunkHeaderBytes + sizesBytes, static_cast<std::size_t> (opusBytes), out.opusData);
        out.samples.clear();
        return true;
    }

    // Any codec value other than Opus is read as floats: every byte after the header is sample
    // data, and it must come in whole 4-byte values.
    const std::size_t payload = n - kChunkHeaderBytes;
    if (payload % sizeof (float) != 0)
        return false;

    copyOut (p + kChunkHeaderBytes, payload / sizeof (float), out.samples);
    out.opusPacketSizes.clear();
    out.opusData.clear();
    return true;
}

} // namespace korvalune
