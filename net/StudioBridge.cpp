#include "net/StudioBridge.h"
#include "net/Transport_SocketIO.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include <pthread.h>

namespace korvalune
{
namespace
{
void logBridge (const juce::String& line)
{
    juce::Logger::writeToLog ("Bridge: " + line);
}

int64_t wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

// Only handshake, ping and namespace packets are expected from the companion; anything larger closes
// the connection (which is then retried).
constexpr std::size_t maxReceivedMessageBytes = 64 * 1024;
} // namespace

StudioBridge::StudioBridge (int companionPort) : port (companionPort), client (std::make_unique<ClientHolder>())
{
}

StudioBridge::~StudioBridge()
{
    stop();
    client.reset();
}

void StudioBridge::prepare (double rate)
{
    sampleRate.store (bridge::announcedSampleRate (rate));
    timeBaseMs.store (wallClockMs());
    accumulatorFill = 0;
    packetStartSample = 0;
    packetStartFrame = 0;
    framesSincePrepare = 0;
    nextSeq = 0;
    ring.discardWaiting();

    bool expected = false;
    if (running.compare_exchange_strong (expected, true))
    {
        if (thread.joinable())
            thread.join();
        thread = std::thread ([this] { threadLoop(); });
    }
}

void StudioBridge::setEnabled (bool on) noexcept
{
    // The audio thread drops its partly filled packet itself at its next call (it sees the change
    // count move, even when the switch went off and on again between two of its blocks).
    enabled.store (on);
    switchChanges.fetch_add (1);
    wakeThread();
}

void StudioBridge::wakeThread() noexcept
{
    {
        std::lock_guard<std::mutex> lock (wakeMutex);
    }
    wake.notify_all();
}

void StudioBridge::pause (int ms, uint64_t seen)
{
    // Woken early only by a change of the switch since the pass began (seen) or by stop.
    const auto changed = [this, seen] { return switchChanges.load() != seen || ! running.load(); };
    std::unique_lock<std::mutex> lock (wakeMutex);
    if (ms < 0)
        wake.wait (lock, changed);
    else
        wake.wait_for (lock, std::chrono::milliseconds (ms), changed);
}

void StudioBridge::skipFrames (int numFrames) noexcept
{
    if (numFrames > 0)
        framesSincePrepare += static_cast<uint64_t> (numFrames);
}

void StudioBridge::pushAudio (const float* left, const float* right, int numFrames, uint64_t blockStartSample) noexcept
{
    const uint64_t blockStartFrame = framesSincePrepare;
    skipFrames (numFrames);
    // Blocks that were not pushed while the switch was off never reach here, and the switch may go off
    // and on between two blocks: any switch since the last push drops the partly filled packet, so
    // frames from before it never share a packet with later ones. The switch is read first: a change
    // whose new value is seen has its count seen too (setEnabled stores, then counts).
    const bool on = enabled.load();
    const uint64_t changes = switchChanges.load();
    if (changes != switchChangesSeen)
    {
        switchChangesSeen = changes;
        accumulatorFill = 0;
    }
    if (! on)
    {
        accumulatorFill = 0;
        return;
    }
    if (left == nullptr || numFrames <= 0)
        return;
    if (right == nullptr)
        right = left;

    const int32_t rate = sampleRate.load (std::memory_order_relaxed);
    const int64_t baseMs = timeBaseMs.load (std::memory_order_relaxed);
    int i = 0;
    while (i < numFrames)
    {
        if (accumulatorFill == 0)
        {
            packetStartSample = blockStartSample + static_cast<uint64_t> (i);
            packetStartFrame = blockStartFrame + static_cast<uint64_t> (i);
        }
        const int take = std::min (numFrames - i, BridgePacket::framesPerPacket - accumulatorFill);
        float* dest = accumulator + accumulatorFill * BridgePacket::channelCount;
        for (int f = 0; f < take; ++f)
        {
            dest[2 * f] = left[i + f];
            dest[2 * f + 1] = right[i + f];
        }
        accumulatorFill += take;
        i += take;
        if (accumulatorFill == BridgePacket::framesPerPacket)
            emitPacket (rate, baseMs);
    }
}

void StudioBridge::emitPacket (int32_t rate, int64_t baseMs) noexcept
{
    BridgePacket packet; // on the audio thread's stack
    packet.seq = nextSeq++;
    packet.captureSamplePos = packetStartSample;
    packet.captureTsMs = bridge::captureTimeMs (baseMs, packetStartFrame, rate);
    packet.sampleRate = rate;
    std::memcpy (packet.samples, accumulator, sizeof accumulator);
    if (ring.push (packet))
    {
        droppedSinceSent.fetch_add (1);
        droppedTotal.fetch_add (1);
    }
    accumulatorFill = 0;
}

void StudioBridge::stop()
{
    running.store (false);
    wakeThread();
    if (thread.joinable())
        thread.join();
    stopClient();
    ring.discardWaiting();
    accumulatorFill = 0;
    packetStartSample = 0;
}

void StudioBridge::threadLoop()
{
    pthread_setname_np (pthread_self(), "studio-bridge");
    BridgePacket packet;
    int offPasses = 0; // consecutive passes with the switch off
    while (running.load())
    {
        threadPasses.fetch_add (1);
        const auto seen = switchChanges.load();
        if (! enabled.load())
        {
            ring.discardWaiting();
            if (client->connected.load())
                stopClient();
            // A packet the audio thread was completing as the switch went off lands after the first
            // emptying; the second one takes it, and then the thread sleeps until the switch is on.
            pause (++offPasses < 2 ? 25 : -1, seen);
            continue;
        }
        offPasses = 0;
        if (! client->connected.load())
        {
            startClient();
            pause (10, seen);
            continue;
        }
        if (! namespaceUp.load())
        {
            pause (10, seen);
            continue;
        }
        if (helloPending.exchange (false))
            sendHello();

        // A companion that stops reading: what waits in the client stays bounded, the rest waits in
        // the ring (which drops the oldest).
        const std::size_t backlog = client->client.send_backlog();
        sendBacklog.store (backlog);
        if (backlog > maxSendBacklogBytes)
        {
            pause (2, seen);
            continue;
        }
        if (ring.pop (packet) == BridgeRing::ReadResult::taken)
        {
            sendPcm (packet);
            continue;
        }
        pause (2, seen);
    }
}

void StudioBridge::startClient()
{
    if (client->connected.load())
        return;
    transportUp.store (false);
    namespaceUp.store (false);
    helloPending.store (true);
    try
    {
        auto& c = client->client;
        c.set_reconnect_attempts (0x7fffffff);
        c.set_reconnect_delay (250);
        c.set_reconnect_delay_max (1000);
        c.set_max_message_size (maxReceivedMessageBytes);
        c.set_logs_default();
        // The client's own lines (a refused certificate, a connection made without verification).
        c.set_log_handler ([] (const std::string& line) { logBridge ("client " + juce::String (line)); });
        c.set_open_listener ([this] { onOpen(); });
        c.set_fail_listener ([this] { onFail(); });
        c.set_close_listener ([this] (const sio::client::close_reason&) { onClose(); });
        c.set_socket_open_listener ([this] (const std::string& nsp) { onSocketOpen (nsp); });
        c.set_socket_close_listener ([this] (const std::string& nsp) { onSocketClose (nsp); });
        // Packets are live: none made while the namespace is down may go out after the next hello.
        c.socket (bridge::namespaceName)->set_live_only (true);
        c.connect ("http://127.0.0.1:" + std::to_string (port));
        client->connected.store (true);
    }
    catch (const std::exception& e)
    {
        logBridge ("start failed: " + juce::String (e.what()));
        transportUp.store (false);
        namespaceUp.store (false);
    }
    catch (...)
    {
        transportUp.store (false);
        namespaceUp.store (false);
    }
}

void StudioBridge::stopClient()
{
    if (! client->connected.load())
        return;
    try
    {
        client->client.sync_close();
    }
    catch (...)
    {
    }
    try
    {
        client->client.clear_con_listeners();
        client->client.clear_socket_listeners();
    }
    catch (...)
    {
    }
    // The next start begins with a client of its own (nothing of this connection is left in it).
    client = std::make_unique<ClientHolder>();
    transportUp.store (false);
    namespaceUp.store (false);
    sendBacklog.store (0);
}

void StudioBridge::sendHello()
{
    try
    {
        if (const auto& s = client->client.socket (bridge::namespaceName))
            s->emit (bridge::helloEvent, sio::message::list (bridge::makeHelloMessage (sampleRate.load())));
    }
    catch (...)
    {
    }
}

void StudioBridge::sendPcm (const BridgePacket& packet)
{
    try
    {
        if (const auto& s = client->client.socket (bridge::namespaceName))
        {
            sio::message::list args (bridge::makePcmMessage (packet, droppedSinceSent.exchange (0)));
            args.push (std::make_shared<const std::string> (bridge::sampleBytesLittleEndian (packet)));
            s->emit (bridge::pcmEvent, args);
            lastSentSeq.store (packet.seq);
            sentCount.fetch_add (1);
        }
    }
    catch (...)
    {
    }
}

void StudioBridge::onOpen()
{
    transportUp.store (true);
    logBridge ("connected");
}

void StudioBridge::onFail()
{
    transportUp.store (false);
    namespaceUp.store (false);
    logBridge ("connect failed");
}

void StudioBridge::onClose()
{
    transportUp.store (false);
    namespaceUp.store (false);
    logBridge ("disconnected");
}

void StudioBridge::onSocketOpen (const std::string& nsp)
{
    if (nsp != bridge::namespaceName)
        return;
    namespaceUp.store (true);
    helloPending.store (true);
    logBridge ("namespace open " + juce::String (nsp));
}

void StudioBridge::onSocketClose (const std::string& nsp)
{
    if (nsp != bridge::namespaceName)
        return;
    namespaceUp.store (false);
    logBridge ("namespace closed " + juce::String (nsp));
}

std::string StudioBridge::getStatusText() const
{
    if (! enabled.load())
        return "Bridge: disabled";
    return std::string ("Bridge: ") + (running.load() ? "on " : "off ") + (transportUp.load() ? "transport=up " : "transport=down ")
           + (namespaceUp.load() ? "nsp=up " : "nsp=down ") + "seq=" + std::to_string (lastSentSeq.load()) + " drop="
           + std::to_string (droppedTotal.load());
}
} // namespace korvalune
