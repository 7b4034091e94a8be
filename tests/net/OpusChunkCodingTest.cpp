/*
 * Tests the Opus path for loop chunks: linear resampling to 48 kHz, encoding into 20 ms packets
 * with a size table, decoding with per-sender decoders kept in capped maps, and the check that
 * refuses malformed or oversize chunks before decoding. makeTone builds a repeatable two-partial
 * signal with a 3 Hz tremolo. encoded() wraps encodeOpusChunk with a fresh encoder state.
 * bestMatch compares decoded audio to its source across small lags, because the codec delays the
 * signal. Kept coder state is shown by comparing output from kept encoders or decoders with output
 * from fresh ones.
 */
#include "net/ChunkValidation.h"
#include "net/ChunkWireFormat.h"
#include "net/Base64.h"
#include "net/OpusChunkCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace korvalune;

namespace
{
    // A stereo (or mono) test signal with some movement: two partials and a slow tremolo.
    LoopChunk makeTone (std::uint32_t rate, std::uint32_t channels, std::uint32_t frames, std::uint32_t sender = 42,
                        std::uint64_t firstFrame = 0)
    {
        LoopChunk c;
        c.senderId = sender;
        c.loopId = 9;
        c.partIndex = 1;
        c.partCount = 3;
        c.slot = 4;
        c.sampleRate = rate;
        c.channels = channels;
        c.frames = frames;
        // Fixed at 44100 so the resampling tests can check that it is scaled by 48000 / rate.
        c.startSample = 44100;
        c.samples.resize (std::size_t (frames) * channels);
        const double twoPi = 2.0 * std::numbers::pi;
        for (std::uint32_t f = 0; f < frames; ++f)
        {
            // Time counts from firstFrame, so a block made with firstFrame 960 at 48 kHz continues
            // the waveform at t = 0.02 s. The encoder reuse test depends on this.
            const double t = double (firstFrame + f) / rate;
            // The tremolo swings between 0.2 and 1.0. The peak is 0.4 x 1.0 x 1.3 = 0.52, so
            // samples never clip.
            const double env = 0.6 + 0.4 * std::sin (twoPi * 3.0 * t);
            for (std::uint32_t ch = 0; ch < channels; ++ch)
            {
                // Channel 0 gets 440 Hz and every other channel 660 Hz, each with a quieter
                // partial at 3.1 times the base frequency, so the channels are distinguishable.
                const double base = ch == 0 ? 440.0 : 660.0;
                c.samples[std::size_t (f) * channels + ch]
                    = float (0.4 * env * (std::sin (twoPi * base * t) + 0.3 * std::sin (twoPi * 3.1 * base * t)));
            }
        }
        return c;
    }

    // Best normalised correlation of one channel of `decoded` against `original`, over the lags a
    // codec's look-ahead may add, and the energy ratio at that lag.
    struct Match { double correlation = 0; double energyRatio = 0; int lag = 0; };

    Match bestMatch (const std::vector<float>& original, const std::vector<float>& decoded,
                     std::uint32_t channels, std::uint32_t channel, std::uint32_t frames)
    {
        Match best;
        // Lags run from 0 to 1000 inclusive. A lag of 1000 in the result therefore means no better
        // alignment was found inside the range.
        for (int lag = 0; lag <= 1000; ++lag)
        {
            double xy = 0, xx = 0, yy = 0;
            // Skips the first 2000 frames, where the codec is still settling, and compares at most
            // 20000 frames. The window also ends early once f + lag reaches the decoded length.
            for (std::uint32_t f = 2000; f + lag < frames && f < 22000; ++f)
            {
                const double x = original[std::size_t (f) * channels + channel];
                const double y = decoded[std::size_t (f + lag) * channels + channel];
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
            // The 1e-30 term keeps a silent channel from dividing by zero; r is then 0.
            const double r = xy / std::sqrt (xx * yy + 1e-30);
            // Only a strictly higher r replaces the result, which starts at correlation 0 and lag
            // 0. Negative correlations are never reported.
            if (r > best.correlation)
                best = { r, yy / (xx + 1e-30), lag };
        }
        return best;
    }

    LoopChunk encoded (const LoopChunk& pcm)
    {
        OpusEncoderState encoder;
        LoopChunk out;
        // EXPECT rather than ASSERT: a failed encode is recorded, and the possibly empty chunk is
        // still returned to the caller.
        EXPECT_TRUE (encodeOpusChunk (encoder, pcm, out));
        return out;
    }
}

TEST (Resampler, LinearInterpolationTable)
{
    const struct
    {
        const char* name;
        std::vector<float> in;
        // src and dst are the sample rates and frames is the input length. ok is the expected
        // return value and out the expected samples.
        std::uint32_t src, dst, channels, frames;
        bool ok;
        std::vector<float> out;
    } cases[] = {
        { "3 frames 48 kHz to 8 kHz give the first frame", { 1, 2, 3 }, 48000, 8000, 1, 3, true, { 1 } },
        { "equal rates copy", { 1, 2, 3, 4 }, 44100, 44100, 2, 2, true, { 1, 2, 3, 4 } },
        { "source rate 0 copies", { 1, 2 }, 0, 48000, 1, 2, true, { 1, 2 } },
        { "target rate 0 copies", { 1, 2 }, 48000, 0, 1, 2, true, { 1, 2 } },
        { "single frame repeats", { 0.5f, -0.5f }, 48000, 96000, 2, 1, true, { 0.5f, -0.5f, 0.5f, -0.5f } },
        { "doubling interpolates, end repeats", { 0, 1 }, 48000, 96000, 1, 2, true, { 0, 0.5f, 1, 1 } },
        { "stereo stays interleaved", { 0, 10, 1, 11 }, 1, 2, 2, 2, true, { 0, 10, 0.5f, 10.5f, 1, 11, 1, 11 } },
        { "halving takes every other frame", { 0, 1, 2, 3 }, 2, 1, 1, 4, true, { 0, 2 } },
        { "no channels", { 1, 2 }, 48000, 44100, 0, 2, false, {} },
        { "no frames", { 1, 2 }, 48000, 44100, 1, 0, false, {} },
        { "empty input", {}, 48000, 44100, 1, 2, false, {} },
        { "input shorter than frames x channels", { 1, 2, 3, 4, 5, 6 }, 48000, 44100, 2, 4, false, {} },
        { "result beyond 32-bit frames", { 1, 2 }, 1, 4000000000u, 1, 2, false, {} },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        // Filled with 99s so the checks prove that a failing call clears the output and zeroes
        // outFrames, instead of leaving old values.
        std::vector<float> out { 99.0f };
        std::uint32_t outFrames = 99;
        EXPECT_EQ (resampleLinear (tc.in, tc.src, tc.dst, tc.channels, tc.frames, out, outFrames), tc.ok);
        EXPECT_EQ (out, tc.out);
        // The ternary only divides by channels when ok is true, so the zero-channel case never
        // divides by zero.
        EXPECT_EQ (outFrames, tc.ok ? tc.out.size() / tc.channels : 0u);
    }

    // Too large a result is refused before anything is allocated.
    std::vector<float> big (200000, 0.0f), out;
    std::uint32_t outFrames = 0;
    // 200000 frames from 1 Hz to 1000 Hz would give 2 x 10^8 frames. That fits in 32 bits, so this
    // refusal is separate from the 32-bit case in the table.
    EXPECT_FALSE (resampleLinear (big, 1, 1000, 1, 200000, out, outFrames));
}

TEST (Resampler, ChunkTo48kScalesFramesAndStart)
{
    const auto in = makeTone (44100, 2, 44100);
    LoopChunk out;
    ASSERT_TRUE (resampleChunkTo48k (in, out));
    EXPECT_EQ (out.sampleRate, 48000u);
    EXPECT_EQ (out.frames, 48000u);
    EXPECT_EQ (out.samples.size(), 96000u);
    EXPECT_EQ (out.startSample, 48000u);                 // 44100 x 48000 / 44100
    EXPECT_EQ (out.senderId, in.senderId);
    EXPECT_EQ (out.slot, in.slot);

    auto odd = makeTone (44100, 1, 10);
    odd.startSample = 1000;
    ASSERT_TRUE (resampleChunkTo48k (odd, out));
    EXPECT_EQ (out.startSample, 1088u);                   // llround (1088.435)

    // A source rate of 0 is copied by resampleLinear, but resampleChunkTo48k refuses it, along
    // with 3 channels and zero frames.
    for (auto bad : { makeTone (44100, 3, 10), makeTone (0, 2, 10), makeTone (44100, 2, 0) })
        EXPECT_FALSE (resampleChunkTo48k (bad, out));

    // At 48 kHz the samples come back unchanged.
    auto same = makeTone (48000, 2, 10);
    ASSERT_TRUE (resampleChunkTo48k (same, out));
    EXPECT_EQ (out.samples, same.samples);
}

TEST (OpusCoding, PacketsAndPaddingOfAnEncodedChunk)
{
    // 1000 frames need two 960-frame packets, and the second one is padded to full length.
    const auto at48k = makeTone (48000, 2, 1000);
    const auto opus = encoded (at48k);
    EXPECT_EQ (opus.codec, ChunkCodec::Opus);
    EXPECT_EQ (opus.frameMs, 20u);
    EXPECT_EQ (opus.frames, 1000u);                       // unpadded
    EXPECT_TRUE (opus.samples.empty());
    ASSERT_EQ (opus.opusPacketSizes.size(), 2u);
    std::size_t sum = 0;
    for (auto s : opus.opusPacketSizes)
        sum += s;
    // The packet sizes sum to the data length, so the data is the packets placed back to back.
    EXPECT_EQ (sum, opus.opusData.size());

    // The padded second packet decodes to 960 more frames; the header cuts them back to 1000.
    OpusDecoderMap decoders;
    auto cut = opus;
    ASSERT_TRUE (decodeOpusChunk (decoders, cut));
    EXPECT_EQ (cut.frames, 1000u);
    EXPECT_EQ (cut.samples.size(), 2000u);
    EXPECT_EQ (cut.opusPacketSizes, opus.opusPacketSizes);   // packets stay

    auto whole = opus;
    // frames 0 means no length cut, so both packets decode in full: 2 x 960 = 1920 frames, or 3840
    // stereo values.
    whole.frames = 0;
    ASSERT_TRUE (decodeOpusChunk (decoders, whole));
    EXPECT_EQ (whole.frames, 1920u);
    EXPECT_EQ (whole.samples.size(), 3840u);

    // 44.1 kHz: one second becomes 48000 frames in 50 packets.
    LoopChunk resampled;
    ASSERT_TRUE (resampleChunkTo48k (makeTone (44100, 2, 44100), resampled));
    // 48000 frames / 960 frames per packet = 50 packets.
    EXPECT_EQ (encoded (resampled).opusPacketSizes.size(), 50u);

    // Encoding refuses what Opus cannot carry here.
    OpusEncoderState encoder;
    LoopChunk out;
    // Refused in turn: a non-48 kHz rate, 3 channels, and a header claiming 961 frames with
    // samples for only 960.
    EXPECT_FALSE (encodeOpusChunk (encoder, makeTone (44100, 2, 960), out));
    EXPECT_FALSE (encodeOpusChunk (encoder, makeTone (48000, 3, 960), out));
    auto shortSamples = makeTone (48000, 2, 960);
    shortSamples.frames = 961;
    EXPECT_FALSE (encodeOpusChunk (encoder, shortSamples, out));
}

TEST (OpusCoding, RoundTripThroughTheWireKeepsTheSignal)
{
    // The whole send and receive path: resample, encode, pack, Base64, and back.
    const auto original = makeTone (44100, 2, 88200);
    LoopChunk at48k, opus;
    ASSERT_TRUE (resampleChunkTo48k (original, at48k));
    OpusChunkCoders coders;
    // false selects the loop path; the decoder reuse test shows live (true) keeps separate coders.
    ASSERT_TRUE (coders.encodeOpusChunk (at48k, opus, false));

    std::vector<std::uint8_t> bytes;
    // Packs to bytes, Base64-encodes, then decodes the text back to bytes, as a chunk travels on
    // the wire.
    ASSERT_TRUE (base64Decode (base64Encode (packChunk (opus)), bytes));
    LoopChunk received;
    ASSERT_TRUE (unpackChunk (bytes, received));
    ASSERT_TRUE (coders.decodeOpusChunk (received, false));
    ASSERT_TRUE (validateReceivedChunk (received));
    EXPECT_EQ (received.frames, at48k.frames);

    for (std::uint32_t ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        const auto m = bestMatch (at48k.samples, received.samples, 2, ch, at48k.frames);
        EXPECT_GT (m.correlation, 0.98);
        EXPECT_GT (m.energyRatio, 0.8);
        // The energy ratio must lie within about ±1 dB-ish bounds of 0.8 to 1.25, so the level
        // survives coding as well as the shape.
        EXPECT_LT (m.energyRatio, 1.25);
        EXPECT_LT (m.lag, 1000);
    }

    // Mono too.
    const auto mono = makeTone (48000, 1, 48000);
    auto monoOpus = encoded (mono);
    OpusDecoderMap decoders;
    ASSERT_TRUE (decodeOpusChunk (decoders, monoOpus));
    EXPECT_GT (bestMatch (mono.samples, monoOpus.samples, 1, 0, mono.frames).correlation, 0.98);
}

TEST (OpusCoding, DecoderIsReusedPerSenderAndRemadeOnFormatChange)
{
    // Two consecutive live blocks of one stream. Decoding them with the sender's kept decoder gives
    // exactly what decoding all packets in one go gives; a fresh decoder for the second block
    // does not (it has lost the stream's state).
    const auto stream = encoded (makeTone (48000, 2, 9600));
    ASSERT_EQ (stream.opusPacketSizes.size(), 10u);

    // Builds a chunk holding packets [fromPacket, toPacket). Its data starts at the summed sizes
    // of the earlier packets. frames is 0 so every packet decodes in full.
    auto split = [&] (std::size_t fromPacket, std::size_t toPacket) {
        LoopChunk c = stream;
        c.frames = 0;
        c.opusPacketSizes.assign (stream.opusPacketSizes.begin() + long (fromPacket), stream.opusPacketSizes.begin() + long (toPacket));
        std::size_t begin = 0, length = 0;
        for (std::size_t i = 0; i < toPacket; ++i)
            (i < fromPacket ? begin : length) += stream.opusPacketSizes[i];
        c.opusData.assign (stream.opusData.begin() + long (begin), stream.opusData.begin() + long (begin + length));
        return c;
    };

    OpusChunkCoders oneGo;
    auto whole = split (0, 10);
    ASSERT_TRUE (oneGo.decodeOpusChunk (whole, true));

    OpusChunkCoders kept;
    auto first = split (0, 5), second = split (5, 10);
    ASSERT_TRUE (kept.decodeOpusChunk (first, true));
    ASSERT_TRUE (kept.decodeOpusChunk (second, true));
    EXPECT_EQ (kept.decoderCount (true), 1u);
    EXPECT_EQ (kept.decoderCount (false), 0u);            // live and loop keep separate decoders
    // Five stereo packets of 960 frames are 5 x 960 x 2 = 9600 values, so this is where the second
    // half starts.
    const std::vector<float> secondHalf (whole.samples.begin() + 9600, whole.samples.end());
    EXPECT_EQ (second.samples, secondHalf);

    kept.clearOpusCoders();
    EXPECT_EQ (kept.decoderCount (true), 0u);
    auto secondAgain = split (5, 10);
    ASSERT_TRUE (kept.decodeOpusChunk (secondAgain, true));   // made again on demand
    // The remade decoder starts without the stream's earlier state, so its output differs from the
    // continuous decode.
    EXPECT_NE (secondAgain.samples, secondHalf);

    // Same sender switching to mono gets a new decoder for the new format.
    OpusDecoderMap decoders;
    auto stereo = split (0, 1);
    ASSERT_TRUE (decodeOpusChunk (decoders, stereo));
    // The pointer is kept only to compare identity after the next decode.
    const OpusDecoder* stereoDecoder = decoders.find (stream.senderId)->decoder;
    auto stereo2 = split (1, 2);
    ASSERT_TRUE (decodeOpusChunk (decoders, stereo2));
    EXPECT_EQ (decoders.find (stream.senderId)->decoder, stereoDecoder);

    auto mono = encoded (makeTone (48000, 1, 960));
    mono.senderId = stream.senderId;
    ASSERT_TRUE (decodeOpusChunk (decoders, mono));
    EXPECT_EQ (decoders.find (stream.senderId)->channels, 1);
    EXPECT_EQ (mono.samples.size(), 960u);
    // One entry: the format change replaced the sender's decoder instead of adding a second one.
    EXPECT_EQ (decoders.size(), 1u);
}

TEST (OpusCoding, DecoderMapsEvictTheLeastRecentlyUsedSender)
{
    const auto packet = encoded (makeTone (48000, 1, 960));
    auto from = [&] (std::uint32_t sender) { auto c = packet; c.senderId = sender; return c; };

    // Capacity of three senders.
    OpusDecoderMap decoders (3);
    // Sender 1 is used again before 4 arrives, which leaves 2 as the least recently used entry
    // when the map overflows.
    for (std::uint32_t s : { 1u, 2u, 3u, 1u, 4u })
    {
        auto c = from (s);
        ASSERT_TRUE (decodeOpusChunk (decoders, c));
    }
    EXPECT_EQ (decoders.size(), 3u);
    EXPECT_NE (decoders.find (1), nullptr);               // used again before 4 came
    EXPECT_EQ (decoders.find (2), nullptr);               // the least recently used one went
    EXPECT_NE (decoders.find (3), nullptr);
    EXPECT_NE (decoders.find (4), nullptr);

    // A peer cycling through sender ids never grows the transport's maps past their cap.
    OpusChunkCoders coders;
    for (std::uint32_t s = 1; s <= 1000; ++s)
    {
        auto c = from (s);
        ASSERT_TRUE (coders.decodeOpusChunk (c, false));
    }
    // After 1000 distinct senders the map holds exactly its cap.
    EXPECT_EQ (coders.decoderCount (false), kMaxOpusDecodersPerPath);
}

namespace
{
    // An Opus chunk whose packets all have `packetBytes` bytes, as a peer could make it up.
    LoopChunk packetTable (std::uint32_t channels, std::uint32_t frameMs, std::size_t packets, std::uint16_t packetBytes,
                           std::uint32_t frames = 0)
    {
        LoopChunk c;
        c.senderId = 5;
        c.sampleRate = 48000;
        c.channels = channels;
        c.frames = frames;
        c.codec = ChunkCodec::Opus;
        c.frameMs = frameMs;
        // frames defaults to 0, so only the packet table decides the claimed length.
        c.opusPacketSizes.assign (packets, packetBytes);
        // TOC 0xFB: CELT full band 20 ms, stereo, code 3 (several frames in one packet).
        c.opusData.assign (packets * packetBytes, 0xFB);
        return c;
    }
}

TEST (OpusCoding, DecodeRefusesChunksItCannotSafelyDecode)
{
    const auto good = encoded (makeTone (48000, 2, 1920));
    auto with = [&] (auto change) { auto c = good; change (c); return c; };
    const auto longestPart = std::size_t (kMaxPartSeconds * 48000);

    // Worked sizes for the bombs. 2913 packets x 5760 frames (120 ms) x 2 channels = 33,557,760
    // values, just above 2^25. 17477 x 960 x 2 = 33,555,840 is also just above. For the wrap case,
    // 89479 x 48000 = 4,294,992,000 exceeds 2^32 by 24,704.
    const struct
    {
        const char* name;
        LoopChunk chunk;
        ChunkDefect expected;   // None: passes the gate, libopus itself refuses
    } cases[] = {
        { "frameMs 0", with ([] (LoopChunk& c) { c.frameMs = 0; }), ChunkDefect::BadOpusFrame },
        { "frameMs above 120", with ([] (LoopChunk& c) { c.frameMs = 121; }), ChunkDefect::BadOpusFrame },
        { "frameMs that wraps 32 bits", with ([] (LoopChunk& c) { c.frameMs = 89479; }), ChunkDefect::BadOpusFrame },
        { "44.1 kHz", with ([] (LoopChunk& c) { c.sampleRate = 44100; }), ChunkDefect::BadSampleRate },
        { "3 channels", with ([] (LoopChunk& c) { c.channels = 3; }), ChunkDefect::BadChannels },
        { "no packets", with ([] (LoopChunk& c) { c.opusPacketSizes.clear(); c.opusData.clear(); }), ChunkDefect::NoPackets },
        { "empty packet", with ([] (LoopChunk& c) { c.opusPacketSizes.push_back (0); }), ChunkDefect::EmptyPacket },
        { "data shorter than the packets", with ([] (LoopChunk& c) { c.opusData.pop_back(); }), ChunkDefect::PacketsPastData },
        // Decode bombs: a few kilobytes that claim minutes of audio.
        { "2-byte 120 ms stereo packets to 2^25 values", packetTable (2, 120, 2913, 2), ChunkDefect::DecodeTooLong },
        { "1-byte 20 ms packets, more than a part", packetTable (2, 20, 17477, 1), ChunkDefect::DecodeTooLong },
        { "one packet more than the longest part", packetTable (2, 20, longestPart / 960 + 1, 3), ChunkDefect::DecodeTooLong },
        { "header frames above the longest part", packetTable (1, 20, 2, 200, std::uint32_t (longestPart + 1)), ChunkDefect::DecodeTooLong },
        { "2-byte 120 ms packets within a part", packetTable (2, 120, 1000, 2), ChunkDefect::DecodeTooDense },
        { "1-byte 20 ms packets", packetTable (1, 20, 100, 1), ChunkDefect::DecodeTooDense },
        { "2-byte 20 ms packets", packetTable (2, 20, 100, 2), ChunkDefect::DecodeTooDense },
        { "packet too long for frameMs 10", with ([] (LoopChunk& c) { c.frameMs = 10; }), ChunkDefect::None },
    };

    OpusChunkCoders coders;
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        auto chunk = tc.chunk;
        // Starts as a defect none of the cases expect. A call that never writes it would fail the
        // case that expects None.
        auto why = ChunkDefect::BadChannels;
        EXPECT_FALSE (coders.decodeOpusChunk (chunk, false, &why));
        EXPECT_EQ (why, tc.expected) << chunkDefectText (why);
        if (tc.expected != ChunkDefect::None)
        {
            // A refusal must leave no decoded samples and create no decoder.
            EXPECT_TRUE (chunk.samples.empty()) << "refused before anything was allocated";
            EXPECT_EQ (coders.decoderCount (false), 0u) << "refusals leave the decoder map alone";
        }
    }

    // A PCM chunk is refused by the Opus decoder.
    auto pcm = with ([] (LoopChunk& c) { c.codec = ChunkCodec::Pcm; });
    EXPECT_FALSE (coders.decodeOpusChunk (pcm, false));

    // The densest real chunk, digital silence for the whole longest part, passes the gate.
    EXPECT_EQ (checkOpusChunkBeforeDecode (packetTable (2, 20, longestPart / 960, 3)), ChunkDefect::None);

    // A longer frameMs than the sender used is fine: 20 ms packets fit a 40 ms buffer.
    auto longer = with ([] (LoopChunk& c) { c.frameMs = 40; });
    // A 40 ms frameMs only enlarges the decode buffer. The result is still cut to the real 1920
    // frames.
    ASSERT_TRUE (coders.decodeOpusChunk (longer, false));
    EXPECT_EQ (longer.frames, 1920u);
    EXPECT_EQ (longer.samples.size(), 3840u);             // no idle room left at the end
}

TEST (OpusCoding, SilenceOurEncoderMakesPassesTheDensityCheck)
{
    for (const std::uint32_t channels : { 1u, 2u })
    {
        SCOPED_TRACE (channels);
        // Three seconds of digital silence, in mono and in stereo.
        auto quiet = makeTone (48000, channels, 48000 * 3);
        std::fill (quiet.samples.begin(), quiet.samples.end(), 0.0f);
        auto coded = encoded (quiet);
        EXPECT_EQ (checkOpusChunkBeforeDecode (coded), ChunkDefect::None);
        OpusChunkCoders coders;
        ASSERT_TRUE (coders.decodeOpusChunk (coded, false));
        // Decoding restores the full 144000 frames.
        EXPECT_EQ (coded.frames, 48000u * 3);
    }
}

TEST (OpusCoding, EncoderIsReusedUntilTheFormatChanges)
{
    OpusChunkCoders coders;
    LoopChunk out;
    // No encoder exists until the first encode on that path, and the live path stays without one.
    EXPECT_FALSE (coders.hasEncoder (false));
    ASSERT_TRUE (coders.encodeOpusChunk (makeTone (48000, 2, 960), out, false));
    EXPECT_TRUE (coders.hasEncoder (false));
    EXPECT_FALSE (coders.hasEncoder (true));

    // A sequence encoded with one kept encoder differs from encoding each block afresh, which
    // shows the state is carried over.
    OpusEncoderState kept;
    LoopChunk a, b, fresh;
    ASSERT_TRUE (encodeOpusChunk (kept, makeTone (48000, 2, 960, 1, 0), a));
    // Kept to check that the second block reuses the same encoder.
    const OpusEncoder* handle = kept.encoder;
    ASSERT_TRUE (encodeOpusChunk (kept, makeTone (48000, 2, 960, 1, 960), b));
    EXPECT_EQ (kept.encoder, handle);
    OpusEncoderState other;
    ASSERT_TRUE (encodeOpusChunk (other, makeTone (48000, 2, 960, 1, 960), fresh));
    // Different bytes for the same block show that the kept encoder carried state from the first
    // block.
    EXPECT_NE (b.opusData, fresh.opusData);

    // Switching to mono remakes the encoder for one channel at the fixed bitrate.
    ASSERT_TRUE (encodeOpusChunk (kept, makeTone (48000, 1, 960), a));
    EXPECT_EQ (kept.channels, 1);
    EXPECT_EQ (kept.bitrate, kOpusBitrate);

    // Clearing drops the loop-path encoder too.
    coders.clearOpusCoders();
    EXPECT_FALSE (coders.hasEncoder (false));
}
