// Writes the fuzzer's seed corpus: real packed chunks of each version and codec, raw and as
// Base64 text. Usage: make-seed-corpus <directory>
#include "net/Base64.h"
#include "net/ChunkWireFormat.h"
#include "net/OpusChunkCoding.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace korvalune;

namespace
{
    // Builds a fixed header and a sine per channel, interleaved frame by frame. The sine's rate
    // grows with the channel number so channels differ, and the same arguments always give the
    // same chunk.
    LoopChunk makePcm (std::uint32_t rate, std::uint32_t channels, std::uint32_t frames)
    {
        LoopChunk c;
        c.senderId = 0x5EED0001u;
        c.loopId = 3;
        c.partIndex = 1;
        c.partCount = 4;
        c.slot = 2;
        c.sampleRate = rate;
        c.channels = channels;
        c.frames = frames;
        c.startSample = 123456;
        c.samples.resize (std::size_t (frames) * channels);
        for (std::uint32_t f = 0; f < frames; ++f)
            for (std::uint32_t ch = 0; ch < channels; ++ch)
                c.samples[f * channels + ch] = 0.5f * std::sin (0.05f * float (f) * float (ch + 1));
        return c;
    }

    // True only when the stream opened and took every byte.
    bool write (const std::string& path, const void* data, std::size_t size)
    {
        std::ofstream f (path, std::ios::binary);
        f.write (static_cast<const char*> (data), std::streamsize (size));
        return bool (f);
    }

    bool writeBytes (const std::string& dir, const char* name, const std::vector<std::uint8_t>& bytes)
    {
        return write (dir + "/" + name, bytes.data(), bytes.size());
    }

    // Overwrites bytes 4 .. 7 with the version in host byte order; the vector must hold at least 8
    // bytes.
    std::vector<std::uint8_t> withVersion (std::vector<std::uint8_t> bytes, std::uint32_t version)
    {
        std::memcpy (bytes.data() + 4, &version, 4);
        return bytes;
    }

    // The 40-byte header of version 2: magic to partIndex, then startSample, then PCM.
    std::vector<std::uint8_t> asVersion2 (const std::vector<std::uint8_t>& v5)
    {
        // Keeps bytes 0 .. 31 and 40 .. 47, then everything from 64 on, dropping bytes 32 .. 39
        // and 48 .. 63 of the packed chunk.
        std::vector<std::uint8_t> out (v5.begin(), v5.begin() + 32);
        const std::uint32_t version = 2;
        std::memcpy (out.data() + 4, &version, 4);
        out.insert (out.end(), v5.begin() + 40, v5.begin() + 48);
        out.insert (out.end(), v5.begin() + 64, v5.end());
        return out;
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;

    // The v4, v3 and v2 seeds are built from these same stereo bytes, so they differ only in
    // version and header.
    const auto pcmStereo = packChunk (makePcm (48000, 2, 64));
    ok &= writeBytes (dir, "pcm_v5_stereo_48k.pool", pcmStereo);
    ok &= writeBytes (dir, "pcm_v5_mono_44k.pool", packChunk (makePcm (44100, 1, 100)));
    ok &= writeBytes (dir, "pcm_v4_stereo_48k.pool", withVersion (pcmStereo, 4));
    ok &= writeBytes (dir, "pcm_v3_stereo_48k.pool", withVersion (pcmStereo, 3));
    ok &= writeBytes (dir, "pcm_v2_stereo_48k.pool", asVersion2 (pcmStereo));

    OpusEncoderState encoder;
    LoopChunk opusStereo, opusMono;
    // A failed Opus encode ends the run with status 1 before any Opus seed is written; each chunk
    // gets its own encoder state.
    if (! encodeOpusChunk (encoder, makePcm (48000, 2, 1000), opusStereo))
        return 1;
    OpusEncoderState monoEncoder;
    if (! encodeOpusChunk (monoEncoder, makePcm (48000, 1, 960), opusMono))
        return 1;

    const auto opusStereoBytes = packChunk (opusStereo);
    ok &= writeBytes (dir, "opus_v5_stereo_48k.pool", opusStereoBytes);
    ok &= writeBytes (dir, "opus_v5_mono_48k.pool", packChunk (opusMono));

    // Base64 seeds reach the decode branch of runChunkFuzzInput.
    const auto text = base64Encode (opusStereoBytes);
    ok &= write (dir + "/opus_v5_stereo_48k.b64", text.data(), text.size());
    const auto pcmText = base64Encode (packChunk (makePcm (48000, 1, 16)));
    ok &= write (dir + "/pcm_v5_mono_48k.b64", pcmText.data(), pcmText.size());

    // ok collects every write with &=, so all seeds are attempted and any failure gives status 1.
    return ok ? 0 : 1;
}
