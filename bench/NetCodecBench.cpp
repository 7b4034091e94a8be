// The chunk data plane: wire format, Base64, resampling and Opus coding, each against a baseline
// measured in the same run (memcpy of the same bytes; bare libopus with the same settings).
#include "bench/BareOpus.h"
#include "bench/BenchLoops.h"
#include "net/Base64.h"
#include "net/ChunkValidation.h"
#include "net/ChunkWireFormat.h"
#include "net/OpusChunkCoding.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

using namespace korvalune;

namespace
{
    LoopChunk makeMusic (std::uint32_t rate, std::uint32_t frames)
    {
        auto c = bench::makeMusicChunk (rate, frames);
        c.senderId = 77;
        return c;
    }

    // Seconds per call of fn: the best of several timed batches, so that the baseline is as
    // undisturbed as the benchmark's own figure.
    template <typename Fn>
    double secondsPerCall (Fn&& fn, int callsPerBatch, int batches = 7)
    {
        double best = 1e30;
        for (int b = 0; b < batches; ++b)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < callsPerBatch; ++i)
                fn();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min (best, took.count() / callsPerBatch);
        }
        return best;
    }
}

// 10 s of 48 kHz stereo PCM packed and unpacked. x_memcpy: speed relative to one memcpy of the
// packed bytes into a buffer of their size; pack and unpack each copy the bytes once, so 0.5 is the
// ceiling. x_memcpy_per_step: relative to one memcpy per step (1.0 = each step as fast as memcpy). Arg 0: fresh vectors every time, as the transport does; the allocator's page faults
// for two live 3.8 MB blocks dominate. Arg 1: buffers reused, the copying alone.
static void BM_ChunkPackUnpack10sStereo (benchmark::State& state)
{
    const bool reuse = state.range (0) != 0;
    const auto chunk = makeMusic (48000, 480000);
    const auto packed = packChunk (chunk);

    std::vector<std::uint8_t> target (packed.size());
    const double memcpySeconds = secondsPerCall ([&] {
        std::memcpy (target.data(), packed.data(), packed.size());
        benchmark::ClobberMemory();
    }, 20);

    std::vector<std::uint8_t> bytes;
    LoopChunk back;
    auto packUnpack = [&] {
        if (reuse)
        {
            packChunk (chunk, bytes);
            benchmark::DoNotOptimize (unpackChunk (bytes, back));
            benchmark::DoNotOptimize (back.samples.data());
        }
        else
        {
            auto freshBytes = packChunk (chunk);
            LoopChunk fresh;
            benchmark::DoNotOptimize (unpackChunk (freshBytes, fresh));
            benchmark::DoNotOptimize (fresh.samples.data());
        }
    };

    for (auto _ : state)
        packUnpack();

    const double seconds = secondsPerCall (packUnpack, 5);
    state.counters["x_memcpy"] = memcpySeconds / seconds;
    state.counters["x_memcpy_per_step"] = 2.0 * memcpySeconds / seconds;
    state.counters["memcpy_us"] = memcpySeconds * 1e6;
    state.counters["MB"] = double (packed.size()) / 1e6;
    state.SetBytesProcessed (std::int64_t (state.iterations()) * std::int64_t (packed.size()));
}
BENCHMARK (BM_ChunkPackUnpack10sStereo)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// A 2 s stereo loop part through the whole send path (44.1 -> 48 kHz, Opus, pack, Base64) and the
// receive path (Base64, unpack, Opus, validate), against bare libopus encode + decode of the same
// 48 kHz audio with the same settings. overhead = our time / bare time - 1; overhead_vs_resampled
// against a baseline that also resamples the 44.1 kHz part first, as any sender must.
static void BM_ChunkSendReceive2sStereo (benchmark::State& state)
{
    const auto part = makeMusic (44100, 88200);
    LoopChunk at48k;
    resampleChunkTo48k (part, at48k);

    bench::BareOpus opus;
    auto decoded = bench::BareOpus::decodedRoom (at48k.frames);
    auto bare = [&] { opus.roundTrip (at48k.samples.data(), at48k.frames, decoded); };
    // The part is taken at 44.1 kHz and Opus codes 48 kHz: the resampling is work any sender does. The
    // second baseline does it too (the same linear resampler into a fresh buffer), then bare libopus.
    auto bareResampled = [&] {
        std::vector<float> resampled;
        std::uint32_t frames = 0;
        resampleLinear (part.samples, 44100, 48000, 2, part.frames, resampled, frames);
        opus.roundTrip (resampled.data(), frames, decoded);
    };

    OpusChunkCoders sender, receiver;
    auto roundTrip = [&] {
        LoopChunk wire48k, coded, received;
        resampleChunkTo48k (part, wire48k);
        sender.encodeOpusChunk (wire48k, coded, false);
        const auto text = base64Encode (packChunk (coded));

        std::vector<std::uint8_t> bytes;
        base64Decode (text, bytes);
        unpackChunk (bytes, received);
        receiver.decodeOpusChunk (received, false);
        benchmark::DoNotOptimize (validateReceivedChunk (received));
    };

    for (auto _ : state)
        roundTrip();

    // The three are timed in turn, batch by batch, and the best batch of each counts: a machine busy
    // with other work slows all three alike rather than whichever happened to run then.
    double bareSeconds = 1e30, bareResampledSeconds = 1e30, oursSeconds = 1e30;
    for (int round = 0; round < 15; ++round)
    {
        bareSeconds = std::min (bareSeconds, secondsPerCall (bare, 2, 1));
        bareResampledSeconds = std::min (bareResampledSeconds, secondsPerCall (bareResampled, 2, 1));
        oursSeconds = std::min (oursSeconds, secondsPerCall (roundTrip, 2, 1));
    }
    state.counters["bare_ms"] = bareSeconds * 1e3;
    state.counters["ours_ms"] = oursSeconds * 1e3;
    state.counters["overhead_pct"] = (oursSeconds / bareSeconds - 1.0) * 100.0;
    state.counters["bare_resampled_ms"] = bareResampledSeconds * 1e3;
    state.counters["overhead_vs_resampled_pct"] = (oursSeconds / bareResampledSeconds - 1.0) * 100.0;
    state.counters["x_realtime"] = 2.0 / oursSeconds;
}
BENCHMARK (BM_ChunkSendReceive2sStereo)->Unit (benchmark::kMillisecond);

// Linear resampling of 10 s of stereo 44.1 -> 48 kHz; items are output sample values.
static void BM_ResampleLinear44kTo48kStereo (benchmark::State& state)
{
    const auto part = makeMusic (44100, 441000);
    std::vector<float> out;
    std::uint32_t outFrames = 0;
    for (auto _ : state)
    {
        resampleLinear (part.samples, 44100, 48000, 2, part.frames, out, outFrames);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed (std::int64_t (state.iterations()) * std::int64_t (outFrames) * 2);
    state.counters["x_realtime"] = benchmark::Counter (double (state.iterations()) * 10.0, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_ResampleLinear44kTo48kStereo)->Unit (benchmark::kMillisecond);

// Refusing a decode bomb (12 KB of 2-byte 120 ms packets claiming 2^25 values) and a dense chunk
// within a part's length, against the audio block budget (128 frames at 48 kHz).
static void BM_DecodeGateRefusesABomb (benchmark::State& state)
{
    LoopChunk bomb;
    bomb.senderId = 5;
    bomb.sampleRate = 48000;
    bomb.channels = 2;
    bomb.codec = ChunkCodec::Opus;
    bomb.frameMs = 120;
    const std::size_t packets = state.range (0) == 0 ? 2913 : 1000;
    bomb.opusPacketSizes.assign (packets, 2);
    bomb.opusData.assign (packets * 2, 0xFB);
    OpusDecoderMap decoders;
    for (auto _ : state)
    {
        auto chunk = bomb;
        benchmark::DoNotOptimize (decodeOpusChunk (decoders, chunk));
    }
    const double blockSeconds = 128.0 / 48000.0;
    const double perChunk = secondsPerCall ([&] { auto c = bomb; benchmark::DoNotOptimize (decodeOpusChunk (decoders, c)); }, 200);
    state.counters["refuse_us"] = perChunk * 1e6;
    state.counters["x_block_budget"] = perChunk / blockSeconds;
}
BENCHMARK (BM_DecodeGateRefusesABomb)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
