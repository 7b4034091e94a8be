#pragma once
#include "net/BridgePacket.h"
#include "net/BridgeRing.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace korvalune
{
struct ClientHolder;

// Streams the program mix to a companion program on this machine: the audio thread cuts the output
// into 960-frame packets and puts them into a ring; the bridge thread sends them as "bridge:pcm" over a
// socket.io client of its own to the namespace "/bridge-audio-local" on 127.0.0.1, after a
// "bridge:hello" at every namespace connection. The audio thread never waits for the companion: when
// it is absent or slow the ring drops its oldest packets and counts them. The bridge only sends; it
// handles nothing the companion sends. Log lines begin with "Bridge: " and go to JUCE's logger.
class StudioBridge
{
public:
    // The companion's port on 127.0.0.1 (tests use their own). No thread and no connection yet.
    explicit StudioBridge (int port = bridge::defaultPort);
    ~StudioBridge();
    StudioBridge (const StudioBridge&) = delete;
    StudioBridge& operator= (const StudioBridge&) = delete;

    // Message thread, while no audio runs: the device rate, the time base and the packet count start
    // again, waiting packets are discarded, and the bridge thread starts when it is not running.
    void prepare (double sampleRate);
    // Message thread: the user's switch. Off closes the connection at the thread's next pass; the
    // partly filled packet is dropped by the audio thread's next call.
    void setEnabled (bool on) noexcept;
    bool isEnabled() const noexcept { return enabled.load(); }

    // Audio thread, for every output block while the switch is on: left and right are the output
    // channels (right null for a one-channel output, left null when there is none); blockStartSample
    // is the processor's sample position of the block's first frame. No lock, no allocation.
    void pushAudio (const float* left, const float* right, int numFrames, uint64_t blockStartSample) noexcept;
    // Audio thread, for every block that is not pushed: the frame count since prepare, from which the
    // packets' wall-clock times are derived, goes on.
    void skipFrames (int numFrames) noexcept;

    // Message thread: the thread ends (within the client's close time when a connection is open), the
    // connection is closed and the ring is emptied. Never called on the bridge thread.
    void stop();

    // Any thread.
    std::string getStatusText() const;
    bool isRunning() const noexcept { return running.load(); }
    bool isTransportUp() const noexcept { return transportUp.load(); }
    bool isNamespaceUp() const noexcept { return namespaceUp.load(); }
    uint64_t getLastSentSeq() const noexcept { return lastSentSeq.load(); }
    uint64_t getDroppedTotal() const noexcept { return droppedTotal.load(); }
    uint64_t getSentCount() const noexcept { return sentCount.load(); }
    uint32_t getWaitingPackets() const noexcept { return ring.waitingCount(); }
    // Passes the bridge thread has made since the bridge was made.
    uint64_t getThreadPassCount() const noexcept { return threadPasses.load(); }
    int32_t getSampleRate() const noexcept { return sampleRate.load(); }
    // The most bytes that may wait in the client for the operating system before packets stay in
    // the ring: about one second of packets.
    static constexpr std::size_t maxSendBacklogBytes = 50 * (BridgePacket::sampleBytes + 512);
    // Bytes waiting in the client now (bridge thread's last look).
    std::size_t getSendBacklog() const noexcept { return sendBacklog.load(); }

    // The oldest waiting packet, taken as the bridge thread takes it (tests, while no thread streams).
    BridgeRing::ReadResult takePacket (BridgePacket& out) noexcept { return ring.pop (out); }

    // The bridge thread's body and steps, and the client's listeners (public for tests).
    void threadLoop();
    void startClient();
    void stopClient();
    void sendHello();
    void sendPcm (const BridgePacket& packet);
    void onOpen();
    void onFail();
    void onClose();
    void onSocketOpen (const std::string& nsp);
    void onSocketClose (const std::string& nsp);

private:
    const int port;
    BridgeRing ring;

    std::atomic<bool> enabled { false };
    std::atomic<bool> running { false };
    std::atomic<bool> transportUp { false };
    std::atomic<bool> namespaceUp { false };
    std::atomic<bool> helloPending { false };
    std::atomic<int32_t> sampleRate { 48000 };
    std::atomic<int64_t> timeBaseMs { 0 };
    std::atomic<uint64_t> droppedSinceSent { 0 };
    std::atomic<uint64_t> droppedTotal { 0 };
    std::atomic<uint64_t> lastSentSeq { 0 };
    std::atomic<uint64_t> sentCount { 0 };
    std::atomic<std::size_t> sendBacklog { 0 };

    // Audio thread (prepare and stop reset them while no audio runs).
    float accumulator[BridgePacket::sampleCount] {};
    int32_t accumulatorFill = 0;
    uint64_t packetStartSample = 0;
    uint64_t packetStartFrame = 0;
    uint64_t framesSincePrepare = 0;
    uint64_t nextSeq = 0;
    uint64_t switchChangesSeen = 0; // switchChanges as the audio thread last saw it

    std::thread thread;
    // Bridge thread only (and the destructor after the thread ended).
    std::unique_ptr<ClientHolder> client;
    // The bridge thread sleeps on this between passes; the switch and stop wake it.
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::atomic<uint64_t> threadPasses { 0 };
    std::atomic<uint64_t> switchChanges { 0 };

    void emitPacket (int32_t rate, int64_t baseMs) noexcept;
    // Bridge thread: sleeps ms milliseconds (forever when negative), or less when the switch changed
    // since switchChanges read `seen`, or stop was asked.
    void pause (int ms, uint64_t seen);
    void wakeThread() noexcept;
};
} // namespace korvalune
