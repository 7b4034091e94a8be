#pragma once
#include "net/LiveBlockCutter.h"
#include "net/LiveStore.h"
#include "net/NetEngine.h"
#include "net/session/LiveSettings.h"
#include "base/SpscQueue.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace juce
{
template <typename> class AudioBuffer;
}

namespace korvalune
{
struct PeerGains;

// Live streaming of the player's input to the room and playback of the other players' live input.
//
// The audio thread cuts the live-send mix into blocks and hands each completed block to the live
// worker through preallocated slots; the worker builds the chunk and queues it with NetEngine.
// The worker also takes the received live chunks off NetEngine, checks them, resamples them to the
// device rate and passes them to the audio thread, which keeps them in a fixed table of streams and
// plays them; the buffers it lets go of go back to the worker to be freed. So the audio thread never
// allocates, frees, waits or logs here. Stops, the roster and prepare ask for changes of the store
// through requests the audio thread carries out at its next block.
class LiveAudio
{
public:
    // Blocks completed on the audio thread wait for the worker in slots: at most two wait (then the
    // oldest makes room), a third is the one being read.
    static constexpr int maxWaitingBlocks = 2;
    static constexpr int outSlotCount = maxWaitingBlocks + 1;
    // Received blocks taken into the store per audio block; the rest wait in NetEngine's queue.
    static constexpr int maxArrivalsPerBlock = 8;
    // Receive buffers alive at once (waiting, held, on their way back); far above what the store holds.
    static constexpr int maxLiveBuffers = 192;
    // A waiting stream that gets nothing for this long (of played audio) is removed.
    static constexpr double waitingLimitSeconds = 1.28;

    // ownSenderId: the sender id outgoing blocks carry and received echoes are recognised by (called on
    // the worker; may derive the id). saveSettings writes the settings file (message thread).
    LiveAudio (NetEngine& net, std::function<uint32_t()> ownSenderId, const std::atomic<double>& deviceSampleRate,
               std::function<void()> saveSettings = {});
    ~LiveAudio();
    // Message thread: the worker ends (before what ownSenderId reaches goes away).
    void stop();

    // ---- settings (any thread) ----
    bool isLiveMonitorEnabled() const noexcept { return enabled.load(); }
    int getLiveMonitorChunkMs() const noexcept { return snapLiveMonitorChunkMs (chunkMs.load()); }
    // Message thread: true when the value changed; a change is saved.
    bool setLiveMonitorEnabled (bool on);
    bool setLiveMonitorChunkMs (int ms);
    // The values read from the settings file (nothing is saved).
    void loadSettings (bool on, int ms) noexcept;
    // The live monitor switch and chunk length of the settings file (the bridge switch is the bridge's).
    void applySettings (const LiveSettings& live) noexcept { loadSettings (live.monitorEnabled, live.chunkMs); }
    void gatherSettings (LiveSettings& live) const noexcept
    {
        live.monitorEnabled = isLiveMonitorEnabled();
        live.chunkMs = getLiveMonitorChunkMs();
    }

    // Message thread, while no audio runs: sizes the send buffers for the longest block at the rate
    // and asks the audio thread to empty the store; starts the worker.
    void prepare (double sampleRate);
    // Message thread: departed senders' streams are removed at the next audio block.
    template <typename Kept>
    void retainSenders (Kept kept)
    {
        for (size_t i = 0; i < streamIds.size(); ++i)
        {
            const auto id = streamIds[i].load (std::memory_order_relaxed);
            if (id != 0 && ! kept (id))
                removeRequests[i].store (id, std::memory_order_release);
        }
    }

    // ---- audio thread ----
    // The block's send flag: live on and (a strip sent live this block, or the flag was set in the
    // previous block and a strip in use still has live send on).
    bool updateSendFlag (bool stripWasLiveSending, bool stripHasLiveSend) noexcept;
    bool getSendFlag() const noexcept { return sendFlag; }
    // Carries out the requests, then takes up to maxArrivalsPerBlock received blocks into the store.
    void processLiveChunks() noexcept;
    template <typename GainFor>
    void playLiveChunks (float* left, float* right, int frames, int outputChannels, GainFor&& gainFor) noexcept
    {
        store.play (left, right, frames, outputChannels, gainFor);
        mirrorStreams();
    }
    // The same into the output buffer, each peer at its gain (gains null: every gain 1.0).
    void playLiveChunks (juce::AudioBuffer<float>& output, const PeerGains* gains) noexcept;
    // Cuts the block's live-send mix (right may be null) with the block's send flag.
    void streamLiveChunk (const float* left, const float* right, int frames, int channels) noexcept;
    // The same for a whole mix that has room for every device channel: a mono input sends one
    // channel, anything wider two.
    void streamLiveChunk (const juce::AudioBuffer<float>& mix, int inputChannels) noexcept;
    // A stop: the store and the partly filled block are kept only while live is on and a strip in use
    // has live send on.
    void transportStopped (bool stripHasLiveSend) noexcept;

    // ---- observers (tests, the debug view) ----
    struct Counters
    {
        uint64_t blocksCut = 0;      // completed on the audio thread
        uint64_t blocksQueued = 0;   // handed to NetEngine
        uint64_t outDropped = 0;     // completed blocks dropped because two were waiting
        uint64_t arrivalsStored = 0;
        uint64_t refused = 0;        // failed the live check or could not be prepared
        uint64_t echoes = 0;         // own blocks the server sent back
        uint64_t noStreamRoom = 0;   // a sender beyond the stream table
        uint64_t noBuffer = 0;       // dropped because maxLiveBuffers were alive
        int64_t lastCutStart = -1;    // start of the newest block completed here (-1: none yet)
        int64_t lastStoredStart = -1; // start (at the local rate) of the newest block taken into the store
    };
    Counters getCounters() const noexcept;
    // Audio thread (or while no audio runs): the store.
    const LiveStore& getStore() const noexcept { return store; }
    const LiveBlockCutter& getCutter() const noexcept { return cutter; }
    int getLiveBufferCount() const noexcept { return liveBuffers.load(); }
    // Tests: where built chunks go instead of NetEngine (before audio runs).
    void setChunkSinkForTesting (std::function<void (LoopChunk&&)> sink) { chunkSink = std::move (sink); }
    // Tests: run the worker's passes by hand instead of on its thread (before prepare).
    void stepWorkerForTesting() { steppedByTest = true; }
    bool runWorkerPassForTesting() { return workerPass(); }
    // Passes the worker thread has made since it started.
    uint64_t getWorkerPassCount() const noexcept { return workerPasses.load(); }

private:
    struct OutSlot
    {
        std::atomic<int> state { 0 }; // idle, writing, ready, reading
        std::atomic<uint64_t> sequence { 0 }; // read by both sides while choosing the oldest
        int channels = 0, frames = 0, sampleRate = 0;
        int64_t start = 0;
        std::vector<float> samples;
    };
    enum { idle = 0, writing = 1, ready = 2, reading = 3 };

    struct Incoming
    {
        mutable LiveArrival arrival; // moved out by the audio thread
    };
    struct Returned
    {
        mutable std::vector<float> samples; // swapped in by the audio thread, freed by the worker
    };
    class ReturnSink : public LiveBufferSink
    {
    public:
        explicit ReturnSink (LiveAudio& o) : owner (o) {}
        void giveBack (std::vector<float>& samples) noexcept override;
        LiveAudio& owner;
    };

    void emitBlock (const float* interleaved, int channels, int frames, int64_t start) noexcept;
    void mirrorStreams() noexcept;
    void workerLoop();
    bool workerPass();
    void wakeWorker();
    bool sendWaitingBlocks();
    bool freeReturnedBuffers();
    bool takeReceivedChunks();
    void logCounterChanges();
    void logRefusal (uint32_t senderId, const char* why);

    NetEngine& net;
    std::function<uint32_t()> ownSenderId;
    const std::atomic<double>& deviceSampleRate;
    std::function<void()> saveSettings;

    std::atomic<bool> enabled { false };
    std::atomic<int> chunkMs { 160 };

    // Audio thread.
    bool sendFlag = false;
    std::atomic<bool> sendFlagShared { false }; // the audio thread's send flag, for the worker
    LiveBlockCutter cutter;
    uint64_t nextSequence = 1;
    ReturnSink returnSink { *this };
    LiveStore store { returnSink };

    std::array<OutSlot, outSlotCount> outSlots;
    SpscQueue<Incoming, 16> incoming;                 // worker -> audio thread
    SpscQueue<Returned, 256> returned;                // audio thread -> worker
    std::atomic<int> liveBuffers { 0 };               // receive buffers alive
    std::atomic<bool> clearRequested { false };
    std::array<std::atomic<uint32_t>, LiveStore::maxStreams> streamIds {};      // audio thread's table, mirrored
    std::array<std::atomic<uint32_t>, LiveStore::maxStreams> removeRequests {}; // senders to remove

    std::atomic<uint64_t> blocksCut { 0 }, blocksQueued { 0 }, outDropped { 0 }, arrivalsStored { 0 }, refused { 0 },
        echoes { 0 }, noStreamRoom { 0 }, noBuffer { 0 };
    std::atomic<int64_t> lastCutStart { -1 }, lastStoredStart { -1 };
    uint64_t loggedOutDropped = 0, loggedNoStreamRoom = 0; // worker

    std::thread worker;
    std::atomic<bool> running { false };
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool workPending = false; // guarded by wakeMutex
    std::atomic<uint64_t> workerPasses { 0 };
    bool steppedByTest = false;
    std::function<void (LoopChunk&&)> chunkSink;
    int64_t lastActivityMs = 0; // worker
};
} // namespace korvalune
