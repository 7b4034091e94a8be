// Bare libopus with the transport's settings (48 kHz stereo, its bit rate and complexity, 20 ms
// packets): the baseline the codec benchmarks measure the transport's own coding against.
#pragma once
#include "net/OpusChunkCoding.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvalune::bench
{
class BareOpus
{
public:
    BareOpus()
    {
        int error = 0;
        enc = opus_encoder_create (48000, 2, OPUS_APPLICATION_AUDIO, &error);
        opus_encoder_ctl (enc, OPUS_SET_BITRATE (kOpusBitrate));
        opus_encoder_ctl (enc, OPUS_SET_COMPLEXITY (kOpusComplexity));
        dec = opus_decoder_create (48000, 2, &error);
    }
    ~BareOpus()
    {
        opus_encoder_destroy (enc);
        opus_decoder_destroy (dec);
    }
    BareOpus (const BareOpus&) = delete;
    BareOpus& operator= (const BareOpus&) = delete;

    // Room for `frames` decoded as whole packets.
    static std::vector<float> decodedRoom (uint32_t frames) { return std::vector<float> (std::size_t ((frames + 959) / 960) * 960 * 2); }

    // `frames` of interleaved 48 kHz stereo encoded and decoded packet by packet into `decoded`
    // (decodedRoom), the last packet padded with silence.
    void roundTrip (const float* pcm48k, uint32_t frames, std::vector<float>& decoded)
    {
        unsigned char packet[kOpusMaxPacketBytes];
        for (uint32_t f = 0; f < frames; f += 960)
        {
            const float* src = pcm48k + std::size_t (f) * 2;
            if (frames - f < 960)
            {
                std::fill (pad.begin(), pad.end(), 0.0f);
                std::memcpy (pad.data(), src, std::size_t (frames - f) * 2 * sizeof (float));
                src = pad.data();
            }
            const int bytes = opus_encode_float (enc, src, 960, packet, kOpusMaxPacketBytes);
            benchmark::DoNotOptimize (opus_decode_float (dec, packet, bytes, decoded.data() + std::size_t (f) * 2, 960, 0));
        }
    }

private:
    OpusEncoder* enc = nullptr;
    OpusDecoder* dec = nullptr;
    std::vector<float> pad = std::vector<float> (960 * 2);
};
} // namespace korvalune::bench
