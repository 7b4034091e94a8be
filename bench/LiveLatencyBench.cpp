// Live latency through the real session server on loopback over TLS, Opus on: two processors driven in
// real time at 48 kHz / 128 frames, A streaming its input in blocks of the length given (40 or 160 ms).
//  - per block: the block completed at A (its audio callback) to the same block (by its start
//    position) held at B (B's callback took it into its store); blocks A dropped before sending, and
//    blocks B took several at once in one callback (only the newest is timed), are left out;
//  - per stream start: a tone's onset at A's input to its first output at B, minus two block lengths
//    (the block's own fill and the store's two-block start);
//  - baseline, same run and server: a bare socket.io client alone in a room emitting "live_chunk_b64"
//    with a payload of the same Base64 length and timing the relay back to itself.
// Reported as p50 / p95 in ms, the added latency (per block minus the baseline) also in audio blocks;
// target under 3 blocks at p50 and 6 at p95; B's stream must not run empty during the steady minute.
// Also reported: the blocks A cut and dropped during the run (two were waiting for the worker).
#include "bench/BenchFailure.h"
#include "bench/BenchProcessor.h"
#include "bench/BenchTiming.h"
#include "net/Base64.h"
#include "net/ChunkWireFormat.h"
#include "net/OpusChunkCoding.h"
#include "net/SessionEventForms.h"
#include "net/sio/sio_client.h"
#include "support/SessionServerLauncher.h"
#include "support/WaitFor.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <map>
#include <mutex>

using namespace korvalune;
using bench::percentile;
using Clock = std::chrono::steady_clock;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockFrames = 128;
constexpr double blockMs = 1000.0 * blockFrames / rate;

double ms (Clock::duration d) { return std::chrono::duration<double, std::milli> (d).count(); }

struct Player
{
    explicit Player (const char* name) : processor (juce::String ("korvalune-live-latency-") + name)
    {
        auto& p = this->p();
        p.sessionTransport().setClickEnabled (false);
        p.mixerStripBank().setStripInputEnabled (0, false);
        p.mixerStripBank().setStripSendLoop (0, false);
        processor.prepare (rate, blockFrames);
        p.sessionJoin().ensureSenderId();
        buffer.setSize (2, blockFrames);
    }
    ~Player() { p().netEngine().stop(); }
    RaduzOruvAdiduzProcessor& p() { return processor.proc(); }

    bench::BenchProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// The bare client: joins a room of its own and times "live_chunk_b64" relayed back to itself.
std::vector<double> bareRelayMs (const std::string& url, size_t payloadLength, int count)
{
    sio::client c;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int received = 0;
    c.set_open_listener ([&] {
        std::lock_guard<std::mutex> lock (m);
        open = true;
        cv.notify_all();
    });
    auto socket = c.socket();
    socket->on ("live_chunk_b64", [&] (sio::event&) {
        std::lock_guard<std::mutex> lock (m);
        ++received;
        cv.notify_all();
    });
    c.connect (url);
    std::vector<double> out;
    {
        std::unique_lock<std::mutex> lock (m);
        if (! cv.wait_for (lock, std::chrono::seconds (10), [&] { return open; }))
            return out;
    }
    const std::string room = "bare-live-relay";
    socket->emit ("join", makeJoinMessage (room, 4242, "bare", "bare"));
    const std::string payload (payloadLength, 'A');
    // The join is taken before the first relay: one untimed round first.
    for (int i = -1; i < count; ++i)
    {
        sio::message::list args;
        args.push (sio::string_message::create (room));
        args.push (sio::string_message::create (payload));
        const auto start = Clock::now();
        int before = 0;
        {
            std::lock_guard<std::mutex> lock (m);
            before = received;
        }
        socket->emit ("live_chunk_b64", args);
        std::unique_lock<std::mutex> lock (m);
        if (! cv.wait_for (lock, std::chrono::seconds (i < 0 ? 10 : 5), [&] { return received > before; }))
        {
            if (i < 0)
                continue; // the join had not been taken yet
            break;
        }
        if (i >= 0)
            out.push_back (ms (Clock::now() - start));
    }
    c.sync_close();
    return out;
}

// Base64 length of one live block of the given length as the transport sends it.
size_t liveMessageLength (int frames)
{
    LoopChunk c;
    c.senderId = 1;
    c.sampleRate = (uint32_t) rate;
    c.channels = 2;
    c.frames = (uint32_t) frames;
    c.samples.resize ((size_t) frames * 2);
    for (int i = 0; i < frames; ++i)
        c.samples[(size_t) i * 2] = c.samples[(size_t) i * 2 + 1] = 0.3f * (float) std::sin (2.0 * 3.14159265 * 750.0 * i / rate);
    OpusChunkCoders coders;
    LoopChunk coded;
    if (! coders.encodeOpusChunk (c, coded, true))
        coded = c;
    return base64Encode (packChunk (coded)).size();
}
} // namespace

static void BM_LiveLatency (benchmark::State& state)
{
    const int chunkMs = (int) state.range (0);
    const int liveFrames = (int) std::llround (chunkMs * rate / 1000.0);
    const char* name = "LiveLatency";
    if (! test::trustTestCertificate())
        return bench::failBenchmark (state, name, "the test certificate could not be made");
    test::SessionServerLauncher server;
    if (! server.start())
        return bench::failBenchmark (state, name, server.failure());

    Player a ("a"), b ("b");
    a.p().liveAudio().setLiveMonitorEnabled (true);
    a.p().liveAudio().setLiveMonitorChunkMs (chunkMs);
    const std::string room = "live-latency-" + std::to_string (chunkMs);
    a.p().sessionJoin().connectToSession (server.url(), room);
    b.p().sessionJoin().connectToSession (server.url(), room);
    const uint32_t idA = a.p().roster().getSenderId();
    if (! test::waitFor ([&] {
            a.p().timerCallback();
            b.p().timerCallback();
            return a.p().sessionJoin().isConnected() && b.p().sessionJoin().isConnected() && b.p().roster().copyPeerNames().count (idA) != 0;
        }, 15000))
        return bench::failBenchmark (state, name, "the players did not meet in the room: " + server.readLog());

    // Real-time drive; A's input is a tone while `toneOn`.
    const auto start = Clock::now();
    int64_t blocks = 0;
    bool toneOn = false;
    double phase = 0.0;
    // Blocks are matched by their start position: a block A dropped (two were waiting) or B never
    // stored must not pair every later block with the one after it.
    std::map<int64_t, Clock::time_point> completedAtA, heldAtB;
    uint64_t lastCut = a.p().liveAudio().getCounters().blocksCut;
    uint64_t lastStored = b.p().liveAudio().getCounters().arrivalsStored;
    int64_t firstLoudBlock = -1;
    double driveLateMaxMs = 0.0;
    const auto runBlock = [&] {
        const auto due = start + std::chrono::microseconds ((int64_t) (blocks * blockMs * 1000.0));
        test::waitFor ([&] { return Clock::now() >= due; }, 1000, std::chrono::microseconds (100));
        // A drive that fell behind catches up with blocks back to back, which a sound card never does:
        // B then plays faster than the network delivers and may run empty.
        driveLateMaxMs = std::max (driveLateMaxMs, ms (Clock::now() - due));
        for (int i = 0; i < blockFrames; ++i)
        {
            float v = 0.0f;
            if (toneOn)
            {
                v = 0.3f * (float) std::sin (phase);
                phase += 2.0 * 3.14159265358979 * 750.0 / rate;
            }
            a.buffer.setSample (0, i, v);
            a.buffer.setSample (1, i, v);
        }
        a.midi.clear();
        a.p().processBlock (a.buffer, a.midi);
        // At most one live block completes per device block; B may store several in one block (then
        // only the newest is timed).
        const auto atA = a.p().liveAudio().getCounters();
        if (atA.blocksCut != lastCut)
            completedAtA.emplace (atA.lastCutStart, Clock::now());
        lastCut = atA.blocksCut;
        b.buffer.clear();
        b.midi.clear();
        b.p().processBlock (b.buffer, b.midi);
        const auto atB = b.p().liveAudio().getCounters();
        if (atB.arrivalsStored != lastStored)
            heldAtB.emplace (atB.lastStoredStart, Clock::now());
        lastStored = atB.arrivalsStored;
        if (firstLoudBlock < 0)
            for (int i = 0; i < blockFrames; ++i)
                if (std::abs (b.buffer.getSample (0, i)) > 0.02f)
                {
                    firstLoudBlock = blocks;
                    break;
                }
        if (++blocks % 12 == 0)
        {
            a.p().timerCallback();
            b.p().timerCallback();
        }
    };
    const auto runSeconds = [&] (double s) {
        const int64_t until = blocks + (int64_t) (s * 1000.0 / blockMs);
        while (blocks < until)
            runBlock();
    };

    std::vector<double> perBlock, startAdded;
    int64_t runEmpties = 0, blocksCutSteady = 0;
    const auto droppedBefore = a.p().liveAudio().getCounters().outDropped;
    for (auto _ : state)
    {
        // Stream starts: silence, then the strip starts sending with the tone from its first sample.
        for (int trial = 0; trial < 12; ++trial)
        {
            a.p().mixerStripBank().setStripSendLive (0, false);
            toneOn = false;
            if (! test::waitFor ([&] { runBlock(); return b.p().liveAudio().getStore().streamCount() == 0; }, 5000, std::chrono::microseconds (0)))
                return bench::failBenchmark (state, name, "B's stream of A did not end");
            runSeconds (0.1);
            firstLoudBlock = -1;
            const int64_t onsetBlock = blocks;
            a.p().mixerStripBank().setStripSendLive (0, true);
            toneOn = true;
            runSeconds (0.5 + 4.0 * chunkMs / 1000.0);
            if (firstLoudBlock < 0)
                return bench::failBenchmark (state, name, "B never heard the tone");
            startAdded.push_back ((double) (firstLoudBlock - onsetBlock) * blockMs - 2.0 * chunkMs);
        }

        // Steady streaming for a minute: per block latency, and B's stream never runs empty.
        completedAtA.clear();
        heldAtB.clear();
        lastCut = a.p().liveAudio().getCounters().blocksCut;
        lastStored = b.p().liveAudio().getCounters().arrivalsStored;
        const auto emptiesBefore = b.p().liveAudio().getStore().runEmptyCount();
        driveLateMaxMs = 0.0;
        runSeconds (60.0);
        runEmpties = b.p().liveAudio().getStore().runEmptyCount() - emptiesBefore;
        for (const auto& [startSample, held] : heldAtB)
            if (const auto cut = completedAtA.find (startSample); cut != completedAtA.end())
                perBlock.push_back (ms (held - cut->second));
        blocksCutSteady = (int64_t) completedAtA.size();
    }

    const auto relay = bareRelayMs (server.url(), liveMessageLength (liveFrames), 200);
    const double relay50 = percentile (relay, 0.5), relay95 = percentile (relay, 0.95);
    const double block50 = percentile (perBlock, 0.5), block95 = percentile (perBlock, 0.95);
    state.counters["block_p50_ms"] = block50;
    state.counters["block_p95_ms"] = block95;
    state.counters["relay_p50_ms"] = relay50;
    state.counters["relay_p95_ms"] = relay95;
    state.counters["added_p50_blocks"] = (block50 - relay50) / blockMs;
    state.counters["added_p95_blocks"] = (block95 - relay95) / blockMs;
    state.counters["start_minus_two_blocks_p50_ms"] = percentile (startAdded, 0.5);
    state.counters["start_minus_two_blocks_p95_ms"] = percentile (startAdded, 0.95);
    state.counters["run_empty_in_60s"] = (double) runEmpties;
    state.counters["blocks_measured"] = (double) perBlock.size();
    state.counters["blocks_cut"] = (double) blocksCutSteady;
    state.counters["steady_drive_late_max_ms"] = driveLateMaxMs;
    state.counters["out_dropped"] = (double) (a.p().liveAudio().getCounters().outDropped - droppedBefore);
}
BENCHMARK (BM_LiveLatency)->Arg (40)->Arg (160)->Iterations (1)->Unit (benchmark::kMillisecond);
