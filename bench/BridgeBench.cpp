// The studio bridge. On the audio thread: pushAudio per 128- and 512-frame block as a fraction of the
// block period and against a memcpy of one 7712-byte packet timed in the same run (target under 1% of
// the period, 0 heap calls). Sustained: 60 s of 48 kHz stereo pushed in real time to the companion
// program on loopback (tests/net/bridge_companion.js over TLS) must arrive at 50 packets/s with no
// drop; the bridge thread's CPU time is reported as a fraction of one core.
#include "bench/AllocationCounter.h"
#include "bench/BenchFailure.h"
#include "bench/BenchTiming.h"
#include "net/StudioBridge.h"
#include "support/SessionServerLauncher.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace korvalune;

namespace
{
// Both benchmarks run the bridge at 48 kHz, and the push benchmark derives its block period from
// this rate.
constexpr double rate = 48000.0;

// Times pushAudio alone under manual timing: the period is 128 / 48000 ≈ 2.67 ms at 128 frames and
// ≈ 10.67 ms at 512 frames, and each counter is a mean per block.
void BM_BridgePushAudio (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    const double period = frames / rate;
    StudioBridge bridge; // not prepared: no thread, so the ring is full and every packet drops the oldest
    bridge.setEnabled (true);
    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        left[(size_t) i] = 0.1f * std::sin (0.01f * (float) i);
        right[(size_t) i] = -left[(size_t) i];
    }
    BridgePacket source, copy;
    source.samples[7] = 0.5f;

    double pushSeconds = 0.0, pushCpu = 0.0, copySeconds = 0.0;
    uint64_t allocations = 0, position = 0;
    for (auto _ : state)
    {
        // The allocation count, CPU clock and wall clock bracket only the push, so the copy below
        // adds nothing to them.
        const auto before = bench::threadAllocationCount();
        const double cpu0 = bench::threadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        bridge.pushAudio (left.data(), right.data(), frames, position);
        const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        pushCpu += bench::threadCpuSeconds() - cpu0;
        allocations += bench::threadAllocationCount() - before;
        pushSeconds += s;
        position += (uint64_t) frames;
        // Only the push's wall time becomes the iteration time; the memcpy is timed separately for
        // the ratio.
        state.SetIterationTime (s);

        const auto c0 = std::chrono::steady_clock::now();
        std::memcpy (&copy, &source, sizeof copy);
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the otherwise unused
        // copy.
        benchmark::DoNotOptimize (copy);
        benchmark::ClobberMemory();
        copySeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - c0).count();
    }
    const double n = (double) state.iterations();
    state.counters["period_fraction"] = pushSeconds / n / period;
    state.counters["cpu_period_fraction"] = pushCpu / n / period;
    // Push time over copy time, so 4 means a push took as long as four packet copies; it is 0 when
    // the copies summed to no measurable time.
    state.counters["vs_packet_memcpy"] = copySeconds > 0.0 ? pushSeconds / copySeconds : 0.0;
    state.counters["allocs_per_block"] = (double) allocations / n;
    state.counters["drops"] = (double) bridge.getDroppedTotal();
}

// CPU seconds of this process's thread with the given name (user and system time), or -1.
double namedThreadCpuSeconds (const std::string& name)
{
    // Each entry under /proc/self/task is one thread of this process; the first whose comm equals
    // name is read.
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string n;
        std::getline (comm, n);
        if (n != name)
            continue;
        std::ifstream stat (task.path() / "stat");
        std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
        // The thread name inside the parentheses may hold spaces or ')', so fields are parsed
        // after the last ')'.
        const auto close = text.rfind (')');
        if (close == std::string::npos)
            return -1.0;
        // close + 2 skips ") ", so the first token is field 3, the state; utime and stime are
        // fields 14 and 15, in clock ticks.
        std::istringstream fields (text.substr (close + 2));
        std::string f;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i)
        {
            if (i == 14)
                utime = std::stoll (f);
            if (i == 15)
                stime = std::stoll (f);
        }
        // Ticks become seconds through the kernel's tick rate: 250 ticks at 100 per second give
        // 2.5 s.
        return (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
    }
    return -1.0;
}

int countPcmLines (const std::string& log)
{
    int n = 0;
    // Counts each occurrence of the quoted tag anywhere in the log, searching on from one past
    // every match.
    for (size_t p = log.find ("\"bridge:pcm\""); p != std::string::npos; p = log.find ("\"bridge:pcm\"", p + 1))
        ++n;
    return n;
}

// Starts the companion, connects over TLS, pushes audio in real time, then checks the arrivals; a
// setup failure fails the whole run through failBenchmark.
void BM_BridgeSustained (benchmark::State& state)
{
    const int seconds = (int) state.range (0);
    for (auto _ : state)
    {
        if (! test::trustTestCertificate())
        {
            bench::failBenchmark (state, "BM_BridgeSustained", "no test certificate (openssl missing?)");
            return;
        }
        test::SessionServerLauncher companion;
        companion.setScript (test::sourceDir() + "/tests/net/bridge_companion.js");
        if (! companion.start())
        {
            bench::failBenchmark (state, "BM_BridgeSustained", companion.failure());
            return;
        }
        StudioBridge bridge (companion.port());
        bridge.prepare (rate);
        bridge.setEnabled (true);
        if (! test::waitFor ([&] { return bridge.isNamespaceUp(); }, 15000))
        {
            bench::failBenchmark (state, "BM_BridgeSustained", "no connection: " + bridge.getStatusText());
            return;
        }

        constexpr int block = 480; // 10 ms
        std::vector<float> left (block), right (block);
        for (int i = 0; i < block; ++i)
            left[(size_t) i] = right[(size_t) i] = 0.1f * std::sin (0.02f * (float) i);
        // With 60 seconds this gives 60 × 48000 / 480 = 6000 blocks.
        const int blocks = seconds * (int) rate / block;
        // Baseline CPU time of the bridge's named thread, or -1 if no thread has that name.
        const double cpuBefore = namedThreadCpuSeconds ("studio-bridge");
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            // Each block waits for its own deadline counted from the start, so a late push
            // shortens the next wait instead of accumulating drift.
            std::this_thread::sleep_until (start + std::chrono::milliseconds (10 * b));
            bridge.pushAudio (left.data(), right.data(), block, (uint64_t) b * block);
        }
        // Integer division counts only the whole packets that the pushed frames fill.
        const int expected = blocks * block / BridgePacket::framesPerPacket;
        // This wait lets queued packets drain, and it falls inside wall, so the core fraction
        // covers the drain too.
        test::waitFor ([&] { return countPcmLines (companion.readLog()) >= expected; }, 15000);
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const double cpu = namedThreadCpuSeconds ("studio-bridge") - cpuBefore;
        const int arrived = countPcmLines (companion.readLog());
        bridge.stop();

        state.counters["packets"] = arrived;
        state.counters["packets_per_s"] = arrived / (double) seconds;
        state.counters["drops"] = (double) bridge.getDroppedTotal();
        // Reported as -1 when no baseline was found, since the difference would then mean nothing.
        state.counters["bridge_thread_core_fraction"] = cpuBefore >= 0.0 ? cpu / wall : -1.0;
        // A shortfall or surplus of packets, or any drop, fails the run.
        if (arrived != expected || bridge.getDroppedTotal() != 0)
            bench::failBenchmark (state, "BM_BridgeSustained", std::to_string (arrived) + " of " + std::to_string (expected)
                                                                + " packets arrived, " + std::to_string (bridge.getDroppedTotal()) + " dropped");
    }
}
} // namespace

// Each block size runs 100000 iterations, timed through SetIterationTime.
BENCHMARK (BM_BridgePushAudio)->Arg (128)->Arg (512)->UseManualTime()->Iterations (100000);
// A single 60-second pass, reported in seconds.
BENCHMARK (BM_BridgeSustained)->Arg (60)->Iterations (1)->Unit (benchmark::kSecond);
