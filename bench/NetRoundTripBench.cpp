// A 2 s stereo loop part from one network engine to another through the real session server on
// loopback over TLS: queue, worker, resample, Opus, pack, Base64, socket.io, relay, Base64, unpack,
// Opus, validate, incoming queue. Against bare libopus encode + decode of the same audio with the
// same settings, measured in the same run.
#include "net/NetEngine.h"
#include "net/OpusChunkCoding.h"
#include "net/Transport_SocketIO.h"
#include "bench/BenchFailure.h"
#include "bench/BareOpus.h"
#include "bench/BenchLoops.h"
#include "support/SessionServerLauncher.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace korvalune;

namespace
{
LoopChunk makePart (uint32_t sender, uint32_t rate, uint32_t frames)
{
    auto c = bench::makeMusicChunk (rate, frames);
    c.senderId = sender;
    c.loopId = 1;
    return c;
}

// Bare libopus: 20 ms packets of the 48 kHz part encoded and decoded with the transport's settings.
double bareEncodeDecodeSeconds (const LoopChunk& at48k)
{
    bench::BareOpus opus;
    auto decoded = bench::BareOpus::decodedRoom (at48k.frames);
    double best = 1e30;
    for (int batch = 0; batch < 5; ++batch)
    {
        const auto start = std::chrono::steady_clock::now();
        opus.roundTrip (at48k.samples.data(), at48k.frames, decoded);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min (best, took.count());
    }
    return best;
}

struct Player
{
    explicit Player (uint32_t id) : senderId (id)
    {
        auto t = std::make_unique<Transport_SocketIO>();
        engine.setTransport (std::move (t));
    }
    uint32_t senderId;
    NetEngine engine;
};

} // namespace

// Arg: the part's sample rate for a 2 s part (48000: no resampling; 44100: resampled to 48 kHz on the
// way out); below 8000 it is the frame count of a short 48 kHz part instead, to show the fixed cost of
// the path (480: a live-sized block).
static void BM_NetRoundTrip2sStereoThroughServer (benchmark::State& state)
{
    const auto rate = uint32_t (state.range (0));
    const char* name = "NetRoundTrip";
    test::SessionServerLauncher server;
    if (! server.start())
    {
        bench::failBenchmark (state, name, server.failure());
        return;
    }
    if (! test::trustTestCertificate())
    {
        bench::failBenchmark (state, name, "the test certificate could not be made");
        return;
    }

    Player a (1001), b (1002);
    const std::string room = "bench-room";
    if (! a.engine.connect (server.url(), room, a.senderId, "a", "A") || ! b.engine.connect (server.url(), room, b.senderId, "b", "B")
        || ! test::waitFor ([&] { return a.engine.isConnected() && b.engine.isConnected(); }, 8000))
    {
        bench::failBenchmark (state, name, "the engines did not connect");
        return;
    }
    // Both joins reach the server before timing.
    const auto joined = [&] (uint32_t id) { return server.readLog().find ("join " + room + " senderId=" + std::to_string (id)) != std::string::npos; };
    if (! test::waitFor ([&] { return joined (a.senderId) && joined (b.senderId); }, 8000))
    {
        bench::failBenchmark (state, name, "the server saw no join: " + server.readLog());
        return;
    }

    const auto part = rate < 8000 ? makePart (a.senderId, 48000, rate) : makePart (a.senderId, rate, rate * 2);
    LoopChunk at48k;
    resampleChunkTo48k (part, at48k);
    const double bare = bareEncodeDecodeSeconds (at48k);

    double best = 1e30, total = 0.0;
    int64_t trips = 0;
    std::optional<AdmittedLoopChunk> got;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        a.engine.queueLoopChunk (part);
        // Polled every 20 us: the poll interval is part of what is timed.
        const bool arrived = test::waitFor ([&] { return (got = b.engine.popLoopChunk()).has_value(); }, 10000, std::chrono::microseconds (20));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (! arrived || (*got)->senderId != a.senderId || (*got)->frames != at48k.frames)
        {
            bench::failBenchmark (state, name, "the part did not arrive");
            break;
        }
        best = std::min (best, took.count());
        total += took.count();
        ++trips;
        state.SetIterationTime (took.count());
        // The sender receives its own part too; keep its queue empty.
        test::waitFor ([&] { return a.engine.popLoopChunk().has_value(); }, 10000);
    }

    if (trips > 0)
    {
        state.counters["bare_enc_dec_ms"] = bare * 1e3;
        state.counters["round_trip_best_ms"] = best * 1e3;
        state.counters["round_trip_mean_ms"] = total / double (trips) * 1e3;
        state.counters["x_bare_best"] = best / bare;
        state.counters["x_bare_mean"] = (total / double (trips)) / bare;
        state.counters["x_realtime"] = (total / double (trips)) / 2.0;
    }
    a.engine.stop();
    b.engine.stop();
}
BENCHMARK (BM_NetRoundTrip2sStereoThroughServer)->Arg (48000)->Arg (44100)->Arg (480)->UseManualTime()->Iterations (30)->Unit (benchmark::kMillisecond);
