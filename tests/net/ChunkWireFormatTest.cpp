/*
 * Checks the chunk wire format and the received-chunk checks against fixed byte images and
 * hand-built records. Small helpers build headers by writing fields at fixed offsets into zeroed
 * buffers. Golden records are packed and compared byte for byte with hex dumps, and table-driven
 * cases feed malformed or boundary inputs to unpackChunk, checkReceivedChunk and admitLoopChunk.
 * The tests rely on this layout: magic at 0 and version at 4, then fixed fields up to offset 64
 * (40 for version 2), then the payload. For PCM the payload is floats; for Opus it is 16-bit
 * packet sizes followed by the packet bytes.
 */
#include "net/ChunkValidation.h"
#include "net/ChunkWireFormat.h"

#include <gtest/gtest.h>

#include <cfloat>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using namespace korvalune;

namespace
{
    // Reads hex text such as "50 4F 4F 4C". Every non-hex character is skipped, so spaces and
    // joined string literals do not matter, and the digits are taken two at a time.
    std::vector<std::uint8_t> fromHex (const std::string& hex)
    {
        std::vector<std::uint8_t> out;
        std::string digits;
        for (char ch : hex)
            if (std::isxdigit (static_cast<unsigned char> (ch)))
                digits += ch;
        // The i + 1 bound drops a final unpaired digit instead of reading past the end, so "ABC"
        // gives the single byte 0xAB.
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            out.push_back (static_cast<std::uint8_t> (std::stoul (digits.substr (i, 2), nullptr, 16)));
        return out;
    }

    // Copies the value's bytes in host order at the offset with no bounds check, so callers must
    // keep offset + sizeof (T) within the buffer.
    template <typename T>
    void poke (std::vector<std::uint8_t>& bytes, std::size_t offset, T value)
    {
        std::memcpy (bytes.data() + offset, &value, sizeof (T));
    }

    // n bytes with the magic and the given version, the rest zero.
    std::vector<std::uint8_t> header (std::uint32_t version, std::size_t n)
    {
        // Fields are written only when the buffer can hold them, so short lengths such as 39 still
        // yield a buffer for the truncation cases. Anything not poked stays zero, which unpacks as
        // PCM with no samples.
        std::vector<std::uint8_t> bytes (n, 0);
        if (n >= 4) poke<std::uint32_t> (bytes, 0, kChunkMagic);
        if (n >= 8) poke<std::uint32_t> (bytes, 4, version);
        return bytes;
    }

    std::vector<std::uint8_t> opusHeader (std::uint32_t packetCount, std::uint32_t opusBytes, std::size_t n)
    {
        auto bytes = header (5, n);
        // Sets the codec field at 48 to 1, the value the Opus golden bytes carry there. The packet
        // count at 56 and the Opus byte count at 60 then decide how long the buffer must be.
        poke<std::uint32_t> (bytes, 48, 1);
        poke<std::uint32_t> (bytes, 56, packetCount);
        poke<std::uint32_t> (bytes, 60, opusBytes);
        return bytes;
    }

    LoopChunk goldenPcmChunk()
    {
        LoopChunk c;
        // The room is set only to show that it is not packed: the round trip reads it back empty.
        c.room = "not on the wire";
        c.senderId = 0x11223344u;
        c.loopId = 7;
        c.partIndex = 1;
        c.partCount = 4;
        // 0xABCD fills both bytes of the 16-bit slot, so the golden dump shows CD AB at 36 with
        // the reserved bytes 38 and 39 still zero.
        c.slot = 0xABCD;
        c.sampleRate = 48000;
        c.channels = 2;
        c.frames = 2;
        // Eight distinct bytes make the dump show the start sample's byte order: 08 comes first
        // and 01 last.
        c.startSample = 0x0102030405060708ull;
        c.samples = { 1.0f, -1.0f, 0.5f, 0.0f };
        return c;
    }

    // Two packets of 3 and 2 bytes sum to the five data bytes, so the header carries a packet
    // count of 2 and an Opus byte count of 5.
    LoopChunk goldenOpusChunk()
    {
        LoopChunk c;
        c.senderId = 0xDEADBEEFu;
        c.loopId = 0x01020304u;
        c.partIndex = 0;
        c.partCount = 2;
        c.slot = 3;
        c.sampleRate = 48000;
        c.channels = 1;
        c.frames = 1000;
        c.startSample = 96000;
        c.codec = ChunkCodec::Opus;
        c.frameMs = 20;
        c.opusPacketSizes = { 3, 2 };
        c.opusData = { 0xAA, 0xBB, 0xCC, 0xDD, 0xEE };
        return c;
    }

    // Compares every packed field; room is left out because it never reaches the wire.
    void expectSameFields (const LoopChunk& a, const LoopChunk& b)
    {
        EXPECT_EQ (a.senderId, b.senderId);
        EXPECT_EQ (a.loopId, b.loopId);
        EXPECT_EQ (a.partIndex, b.partIndex);
        EXPECT_EQ (a.partCount, b.partCount);
        EXPECT_EQ (a.slot, b.slot);
        EXPECT_EQ (a.sampleRate, b.sampleRate);
        EXPECT_EQ (a.channels, b.channels);
        EXPECT_EQ (a.frames, b.frames);
        EXPECT_EQ (a.startSample, b.startSample);
        EXPECT_EQ (a.codec, b.codec);
        EXPECT_EQ (a.frameMs, b.frameMs);
        EXPECT_EQ (a.samples, b.samples);
        EXPECT_EQ (a.opusPacketSizes, b.opusPacketSizes);
        EXPECT_EQ (a.opusData, b.opusData);
    }
}

// Pins the defaults; the version 2 and 3 images below read back with these same part count 2 and
// slot 0 values.
TEST (ChunkRecords, DefaultsOfFreshRecords)
{
    const LoopChunk c;
    EXPECT_EQ (c.partCount, 2u);
    EXPECT_EQ (c.channels, 2u);
    EXPECT_EQ (c.codec, ChunkCodec::Pcm);
    EXPECT_EQ (c.sampleRate, 0u);

    const ControlChunk m;
    EXPECT_EQ (m.type, ControlType::Start);
    EXPECT_EQ (m.bpm, 120.0);
    EXPECT_EQ (m.beatsPerBar, 4);
    EXPECT_EQ (m.recordBars, 1);
    EXPECT_TRUE (m.remoteDuringRecord);
    EXPECT_EQ (m.cyclicChunkBars, 1);
    EXPECT_FALSE (m.cyclicEnabled);
    EXPECT_FALSE (m.hasCyclicEnabled);
    // ChunkCodec is four bytes, matching the 32-bit codec field at offset 48; ControlType is a
    // single byte.
    static_assert (sizeof (ControlType) == 1 && sizeof (ChunkCodec) == 4);

    EXPECT_STREQ (chunkCodecText (ChunkCodec::Opus), "opus");
    // An unknown codec value is named "pcm", in line with unpackChunk reading codec 7 as PCM
    // below.
    EXPECT_STREQ (chunkCodecText (static_cast<ChunkCodec> (7)), "pcm");
}

TEST (ChunkWireFormat, GoldenBytesOfVersion5Pcm)
{
    const auto expected = fromHex (
        "50 4F 4F 4C  05 00 00 00  44 33 22 11  07 00 00 00"     // magic "POOL", version, sender, loop
        "80 BB 00 00  02 00 00 00  02 00 00 00  01 00 00 00"     // 48000 Hz, 2 ch, 2 frames, part 1
        "04 00 00 00  CD AB 00 00  08 07 06 05  04 03 02 01"     // part count 4, slot, reserved, start
        "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"     // pcm, frameMs, no packets, no bytes
        "00 00 80 3F  00 00 80 BF  00 00 00 3F  00 00 00 00");   // 1, -1, 0.5, 0

    // The four floats follow the 64-byte header directly because a PCM chunk writes a packet count
    // and Opus byte count of zero.
    EXPECT_EQ (packChunk (goldenPcmChunk()), expected);
}

TEST (ChunkWireFormat, GoldenBytesOfVersion5Opus)
{
    // 1000 frames is E8 03, start 96000 is 00 77 01 00 and frameMs 20 is 14. With 2 packets and 5
    // bytes the image is 64 + 2 * 2 + 5 = 73 bytes long.
    const auto expected = fromHex (
        "50 4F 4F 4C  05 00 00 00  EF BE AD DE  04 03 02 01"
        "80 BB 00 00  01 00 00 00  E8 03 00 00  00 00 00 00"
        "02 00 00 00  03 00 00 00  00 77 01 00  00 00 00 00"
        "01 00 00 00  14 00 00 00  02 00 00 00  05 00 00 00"
        "03 00 02 00  AA BB CC DD  EE");                        // sizes 3 and 2, then the data

    EXPECT_EQ (packChunk (goldenOpusChunk()), expected);
}

TEST (ChunkWireFormat, PackedChunksReadBackTheSameExceptRoom)
{
    auto pcm = goldenPcmChunk();
    // Adds a denormal and a negative zero to the round trip. Frames goes to 3 so that the six
    // values still equal 3 frames of 2 channels.
    pcm.samples.push_back (std::numeric_limits<float>::denorm_min());
    pcm.samples.push_back (-0.0f);
    pcm.frames = 3;

    for (const auto& original : { pcm, goldenOpusChunk() })
    {
        LoopChunk back;
        ASSERT_TRUE (unpackChunk (packChunk (original), back));
        expectSameFields (original, back);
        EXPECT_TRUE (back.room.empty());
    }

    // An Opus chunk without packets is a bare header; a PCM chunk never writes its Opus vectors.
    auto empty = goldenOpusChunk();
    empty.opusPacketSizes.clear();
    empty.opusData.clear();
    const auto bytes = packChunk (empty);
    // 64 bytes is the header alone: with no packets nothing follows it, and the counts at 56 and
    // 60 are written as zero.
    ASSERT_EQ (bytes.size(), 64u);
    EXPECT_EQ (bytes[56] | bytes[57] | bytes[58] | bytes[59] | bytes[60] | bytes[61] | bytes[62] | bytes[63], 0);
    // Bytes 38 and 39, just after the 16-bit slot, are written as zero.
    EXPECT_EQ (bytes[38] | bytes[39], 0);
}

// One unpack input, holding a name for the trace, the bytes, whether unpackChunk should accept
// them, and an optional check run only on accepted output.
struct UnpackCase
{
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
    std::function<void (const LoopChunk&)> check = {};
};

TEST (ChunkWireFormat, MalformedAndEdgeCases)
{
    // Version 2 images have a 40-byte header with the part index at 28. Bytes past 40 must form
    // whole 4-byte floats, so 41 to 43 bytes fail and 44 bytes give one sample.
    auto v2With = [] (std::size_t n) { auto b = header (2, n); if (n >= 40) poke<std::uint32_t> (b, 28, 5); return b; };

    // Puts 9 at 32 and 0xFFFFFFFF at 36, a part count and slot that version 3 must not read. v4
    // and v5 copy this image and change only the version and, for v5, the slot.
    auto v3 = header (3, 64);
    poke<std::uint32_t> (v3, 32, 9);
    poke<std::uint32_t> (v3, 36, 0xFFFFFFFF);
    auto v4 = v3;
    poke<std::uint32_t> (v4, 4, 4);
    auto v5 = v3;
    poke<std::uint32_t> (v5, 4, 5);
    // Writing 6 as 16 bits leaves bytes 38 and 39 at 0xFF. The slot still reads as 6, so only the
    // low two bytes belong to it.
    poke<std::uint16_t> (v5, 36, 6);

    auto badMagic = header (5, 64);
    badMagic[0] = 'Q';

    // Codec 7 with 8 payload bytes: the two floats at 64 and 68 are expected back as samples.
    auto codec7 = header (5, 72);
    poke<std::uint32_t> (codec7, 48, 7);
    poke<float> (codec7, 64, 0.25f);
    poke<float> (codec7, 68, -2.0f);

    // Needs 64 + 3 * 2 + 100 = 170 bytes, with sizes at 64 to 69 and data at 70 to 169. The first
    // size is set to 40, and bytes 70 and 169 are marked so the data's bounds show.
    auto opus200 = opusHeader (3, 100, 200);
    poke<std::uint16_t> (opus200, 64, 40);
    opus200[70] = 0x11;
    opus200[169] = 0x22;   // the last data byte
    opus200[170] = 0x33;   // beyond the data

    // The 169 and 170 byte Opus cases sit on the exact length 64 + packets * 2 + data. With counts
    // at their maximum, or with 0x80000000 packets (whose size table is 0 bytes once 0x80000000 *
    // 2 wraps in 32 bits), the image must still be refused. A 70-byte PCM image fails because 6
    // payload bytes are not whole floats.
    const std::vector<UnpackCase> cases = {
        { "empty", {}, false },
        { "39 bytes of version 2", header (2, 39), false },
        { "40 bytes of version 2: PCM, no samples", v2With (40), true, [] (const LoopChunk& c) {
              EXPECT_TRUE (c.samples.empty());
              EXPECT_EQ (c.partCount, 2u);
              EXPECT_EQ (c.slot, 0u);
              EXPECT_EQ (c.partIndex, 5u);
              EXPECT_EQ (c.codec, ChunkCodec::Pcm);
          } },
        { "41 bytes of version 2", v2With (41), false },
        { "42 bytes of version 2", v2With (42), false },
        { "43 bytes of version 2", v2With (43), false },
        { "44 bytes of version 2: one sample", v2With (44), true, [] (const LoopChunk& c) { EXPECT_EQ (c.samples.size(), 1u); } },
        { "bad magic", badMagic, false },
        { "63 bytes of version 3", header (3, 63), false },
        { "63 bytes of version 4", header (4, 63), false },
        { "63 bytes of version 5", header (5, 63), false },
        { "64 bytes of version 5: PCM, no samples", header (5, 64), true, [] (const LoopChunk& c) {
              EXPECT_TRUE (c.samples.empty());
              EXPECT_EQ (c.codec, ChunkCodec::Pcm);
          } },
        { "version 0", header (0, 64), false },
        { "version 1", header (1, 64), false },
        { "version 6", header (6, 64), false },
        { "version 0xFFFFFFFF", header (0xFFFFFFFF, 64), false },
        { "version 3 ignores part count and slot", v3, true, [] (const LoopChunk& c) {
              EXPECT_EQ (c.partCount, 2u);
              EXPECT_EQ (c.slot, 0u);
          } },
        { "version 4 reads part count, ignores slot", v4, true, [] (const LoopChunk& c) {
              EXPECT_EQ (c.partCount, 9u);
              EXPECT_EQ (c.slot, 0u);
          } },
        { "version 5 reads both", v5, true, [] (const LoopChunk& c) {
              EXPECT_EQ (c.partCount, 9u);
              EXPECT_EQ (c.slot, 6u);
          } },
        { "Opus 3 packets, 100 bytes: 169 bytes", opusHeader (3, 100, 169), false },
        { "Opus 3 packets, 100 bytes: 170 bytes", opusHeader (3, 100, 170), true, [] (const LoopChunk& c) {
              EXPECT_EQ (c.opusPacketSizes.size(), 3u);
              EXPECT_EQ (c.opusData.size(), 100u);
              EXPECT_TRUE (c.samples.empty());
          } },
        { "Opus 3 packets, 100 bytes: 200 bytes, tail ignored", opus200, true, [] (const LoopChunk& c) {
              ASSERT_EQ (c.opusPacketSizes.size(), 3u);
              EXPECT_EQ (c.opusPacketSizes[0], 40u);
              ASSERT_EQ (c.opusData.size(), 100u);
              EXPECT_EQ (c.opusData[0], 0x11);
              EXPECT_EQ (c.opusData[99], 0x22);
          } },
        { "Opus counts at their maximum do not wrap", opusHeader (0xFFFFFFFF, 0xFFFFFFFF, 64), false },
        { "Opus count claiming 0x80000000 packets", opusHeader (0x80000000u, 0, 200), false },
        { "PCM payload of 6 bytes", header (5, 70), false },
        { "codec 7 reads as PCM and keeps its value", codec7, true, [] (const LoopChunk& c) {
              EXPECT_EQ (static_cast<std::uint32_t> (c.codec), 7u);
              EXPECT_EQ (c.samples, (std::vector<float> { 0.25f, -2.0f }));
          } },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        LoopChunk out;
        const bool ok = unpackChunk (tc.bytes, out);
        EXPECT_EQ (ok, tc.ok);
        // The check runs only on accepted output; a case that should fail but is accepted is
        // already caught by the EXPECT above.
        if (ok && tc.check)
            tc.check (out);
    }
}

// checkReceivedChunk names one defect per chunk, and validateReceivedChunk must be true exactly
// when that defect is None.
TEST (ChunkValidation, ReceivedChunkChecks)
{
    // held sets the sample count apart from frames and channels, so cases can hold fewer or more
    // values than frames * channels.
    auto chunk = [] (std::uint32_t rate, std::uint32_t channels, std::uint32_t frames, std::size_t held) {
        LoopChunk c;
        c.sampleRate = rate;
        c.channels = channels;
        c.frames = frames;
        c.samples.assign (held, 0.1f);
        return c;
    };
    // Replaces the last held value. In "infinity past frames" that value lies beyond frames *
    // channels, and it is still expected to be found.
    auto withValue = [] (LoopChunk c, float v) { c.samples.back() = v; return c; };

    const struct
    {
        const char* name;
        LoopChunk chunk;
        ChunkDefect expected;
    } cases[] = {
        { "stereo 48 kHz", chunk (48000, 2, 100, 200), ChunkDefect::None },
        { "mono 44.1 kHz", chunk (44100, 1, 100, 100), ChunkDefect::None },
        { "decoded chunk may hold more", chunk (48000, 2, 100, 260), ChunkDefect::None },
        { "no frames", chunk (48000, 2, 0, 0), ChunkDefect::None },
        { "lowest rate", chunk (kMinChunkSampleRate, 1, 1, 1), ChunkDefect::None },
        { "highest rate", chunk (kMaxChunkSampleRate, 1, 1, 1), ChunkDefect::None },
        { "0 channels", chunk (48000, 0, 100, 200), ChunkDefect::BadChannels },
        { "3 channels", chunk (48000, 3, 100, 300), ChunkDefect::BadChannels },
        { "rate 0", chunk (0, 2, 100, 200), ChunkDefect::BadSampleRate },
        { "rate below range", chunk (kMinChunkSampleRate - 1, 2, 1, 2), ChunkDefect::BadSampleRate },
        { "rate above range", chunk (kMaxChunkSampleRate + 1, 2, 1, 2), ChunkDefect::BadSampleRate },
        { "one value short", chunk (48000, 2, 100, 199), ChunkDefect::ShortSamples },
        { "frames claim without samples", chunk (48000, 1, 10, 0), ChunkDefect::ShortSamples },
        { "frames x channels wraps 32 bits", chunk (48000, 2, 0x80000000u, 4), ChunkDefect::TooManySamples },
        { "above the cap", chunk (48000, 1, std::uint32_t (kMaxChunkSamples + 1), 4), ChunkDefect::TooManySamples },
        { "longer than a part at 8 kHz", chunk (8000, 1, std::uint32_t (kMaxPartSeconds * 8000 + 1), 4), ChunkDefect::PartTooLong },
        { "NaN", withValue (chunk (48000, 2, 10, 20), std::nanf ("")), ChunkDefect::NonFiniteSample },
        { "infinity past frames", withValue (chunk (48000, 2, 10, 30), INFINITY), ChunkDefect::NonFiniteSample },
        // Values are scanned in blocks: the last value of a part longer than one block, both signs.
        { "minus infinity last of many", withValue (chunk (48000, 2, 5000, 10000), -INFINITY), ChunkDefect::NonFiniteSample },
        { "negative NaN last of many", withValue (chunk (48000, 2, 5000, 10000), -std::nanf ("")), ChunkDefect::NonFiniteSample },
        { "largest finite", withValue (chunk (48000, 2, 5000, 10000), -FLT_MAX), ChunkDefect::None },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        // 0x80000000 frames of 2 channels is 2^32 values, which is zero in 32-bit arithmetic, yet
        // that case expects TooManySamples. The 8 kHz case is one frame longer than
        // kMaxPartSeconds allows.
        EXPECT_EQ (checkReceivedChunk (tc.chunk), tc.expected) << chunkDefectText (checkReceivedChunk (tc.chunk));
        EXPECT_EQ (validateReceivedChunk (tc.chunk), tc.expected == ChunkDefect::None);
    }
}

// A loop part passes the gate only with a part count the receiver can size its tables by; what the
// gate lets through is the chunk itself, and what it refuses is left as it was.
TEST (ChunkValidation, LoopPartsPassTheGateWithAPartCountInRange)
{
    // Builds a valid 10-frame stereo part whose value at index 7 can be made non-finite, so only
    // the part count or that one value decides the verdict.
    auto part = [] (std::uint32_t count, float value = 0.1f) {
        LoopChunk c;
        c.senderId = 9;
        c.sampleRate = 48000;
        c.channels = 2;
        c.frames = 10;
        c.partCount = count;
        c.samples.assign (20, 0.1f);
        c.samples[7] = value;
        return c;
    };
    const struct
    {
        const char* name;
        LoopChunk chunk;
        ChunkDefect expected;
    } cases[] = {
        { "one part", part (1), ChunkDefect::None },
        { "as many parts as the cap", part (kMaxRemotePartCount), ChunkDefect::None },
        { "no parts", part (0), ChunkDefect::BadPartCount },
        { "one part above the cap", part (kMaxRemotePartCount + 1), ChunkDefect::BadPartCount },
        { "every count", part (0xFFFFFFFFu), ChunkDefect::BadPartCount },
        { "the samples' defect is named first", part (0, std::nanf ("")), ChunkDefect::NonFiniteSample },
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        EXPECT_EQ (checkReceivedLoopChunk (tc.chunk), tc.expected) << chunkDefectText (checkReceivedLoopChunk (tc.chunk));
        auto copy = tc.chunk;
        auto defect = ChunkDefect::None;
        // Takes the chunk by move and reports the defect through its second argument. On refusal
        // the local copy must still hold its samples, which the checks below read.
        const auto admitted = admitLoopChunk (std::move (copy), defect);
        EXPECT_EQ (defect, tc.expected);
        EXPECT_EQ (admitted.has_value(), tc.expected == ChunkDefect::None);
        // Reads the admitted chunk through get() or, when refused, the local copy. Either way its
        // part count and sample count must match the original.
        const auto& seen = admitted ? admitted->get() : copy;
        EXPECT_EQ (seen.partCount, tc.chunk.partCount);
        EXPECT_EQ (seen.samples.size(), tc.chunk.samples.size()) << "the samples stay with the chunk either way";
    }
    EXPECT_STREQ (chunkDefectText (ChunkDefect::BadPartCount), "part count");
}

// An admitted part is moved, never copied (a by-value parameter must not copy megabytes silently),
// and whatever it was moved or released from claims no audio any more.
static_assert (! std::is_copy_constructible_v<AdmittedLoopChunk> && ! std::is_copy_assignable_v<AdmittedLoopChunk>);
static_assert (std::is_nothrow_move_constructible_v<AdmittedLoopChunk> && std::is_nothrow_move_assignable_v<AdmittedLoopChunk>);
// After move construction, move assignment or release, the source shows zero channels and frames
// and empty audio vectors.
TEST (ChunkValidation, AnAdmittedPartIsEmptyOnceMovedOrReleased)
{
    const auto admit = [] (std::uint32_t frames) {
        LoopChunk c;
        c.senderId = 9;
        c.sampleRate = 48000;
        c.channels = 2;
        c.frames = frames;
        c.partCount = 1;
        c.samples.assign (std::size_t (frames) * 2, 0.1f);
        auto defect = ChunkDefect::None;
        auto admitted = admitLoopChunk (std::move (c), defect);
        EXPECT_TRUE (admitted.has_value());
        // Returns the admitted wrapper by move, since it cannot be copied out of the optional.
        return std::move (*admitted);
    };
    const auto isEmpty = [] (const AdmittedLoopChunk& a) {
        return a->channels == 0 && a->frames == 0 && a->samples.empty() && a->opusData.empty() && a->opusPacketSizes.empty();
    };

    auto a = admit (100);
    auto moved = std::move (a);
    EXPECT_TRUE (isEmpty (a)) << "moved from by construction";
    EXPECT_EQ (moved->frames, 100u);
    EXPECT_EQ (moved->samples.size(), 200u);

    auto assigned = admit (5);
    // The 5-frame part held by assigned is replaced, so only the 100-frame part remains, and moved
    // is left empty.
    assigned = std::move (moved);
    EXPECT_TRUE (isEmpty (moved)) << "moved from by assignment";
    EXPECT_EQ (assigned->frames, 100u);

    // release is called on an rvalue; it hands the plain LoopChunk out by value and leaves
    // assigned empty.
    const auto chunk = std::move (assigned).release();
    EXPECT_TRUE (isEmpty (assigned)) << "released";
    EXPECT_EQ (chunk.frames, 100u);
    EXPECT_EQ (chunk.samples.size(), 200u);
}
