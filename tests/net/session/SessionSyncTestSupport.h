// Helpers shared by the session-sync tests: crafted chunks, a transport that records what the engine
// hands it, and a view of the network log from a mark on.
#pragma once
#include "net/ITransport.h"
#include "net/NetLog.h"
#include "net/NetRecords.h"
#include "support/WaitFor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvalune::test
{
// The network log keeps only its newest lines; a mark lets a test read what came after it.
class NetLogMark
{
public:
    NetLogMark()
    {
        static std::atomic<int> counter { 0 };
        marker = "-- test mark " + juce::String (++counter) + " --";
        pushNetLog (marker);
    }

    juce::StringArray linesSince() const
    {
        const auto all = juce::StringArray::fromLines (getNetLogText());
        const int at = all.indexOf (marker);
        juce::StringArray out;
        for (int i = at + 1; i < all.size(); ++i)
            out.add (all[i]);
        return out;
    }

    int countStartingWith (const juce::String& prefix) const
    {
        int n = 0;
        for (const auto& l : linesSince())
            if (l.startsWith (prefix))
                ++n;
        return n;
    }

private:
    juce::String marker;
};

// A part of `frames` stereo frames whose samples are value(frame, channel).
inline LoopChunk makePart (uint32_t sender, uint32_t loopId, uint32_t partIndex, uint32_t partCount, uint32_t frames,
                           uint32_t rate = 48000, std::function<float (uint32_t, uint32_t)> value = {})
{
    LoopChunk c;
    c.senderId = sender;
    c.loopId = loopId;
    c.partIndex = partIndex;
    c.partCount = partCount;
    c.sampleRate = rate;
    c.channels = 2;
    c.frames = frames;
    c.samples.resize ((size_t) frames * 2);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t ch = 0; ch < 2; ++ch)
            c.samples[(size_t) f * 2 + ch] = value ? value (f, ch) : 0.25f;
    return c;
}

// Accepts every connect and records what the engine's worker hands it.
class RecordingTransport final : public ITransport
{
public:
    void setOpusEnabled (bool) override {}
    bool isDummy() const override { return false; }
    bool connect (const std::string&, const std::string&, uint32_t, const std::string&, const std::string&) override
    {
        ++connects;
        if (refuseConnects.load())
            return false;
        if (connectionCallback)
            connectionCallback (true);
        return true;
    }
    void disconnect() override {}
    bool sendChunk (const LoopChunk& c) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        chunks.push_back (c);
        return true;
    }
    bool sendLiveChunk (const LoopChunk&) override { return true; }
    bool sendControl (const ControlChunk& m) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        controls.push_back (m);
        return true;
    }
    bool sendPeerUpdate (uint32_t id, const std::string& nick, const std::string& cid) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        peerUpdates.push_back ({ id, nick, cid });
        return true;
    }

    // The server went away (a normal close reported by the transport).
    void dropConnection()
    {
        if (connectionCallback)
            connectionCallback (false);
    }

    std::vector<ControlChunk> sentControls()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return controls;
    }
    std::vector<LoopChunk> sentChunks()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return chunks;
    }
    // The chunks sent so far are forgotten (a test that runs several takes from loop id 0).
    void forgetChunks()
    {
        std::lock_guard<std::mutex> lock (mutex);
        chunks.clear();
    }
    std::vector<PeerIdentity> sentPeerUpdates()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return peerUpdates;
    }
    int countControls (ControlType type)
    {
        int n = 0;
        for (const auto& m : sentControls())
            n += m.type == type ? 1 : 0;
        return n;
    }

    std::atomic<bool> refuseConnects { false };
    std::atomic<int> connects { 0 };

private:
    std::mutex mutex;
    std::vector<ControlChunk> controls;
    std::vector<PeerIdentity> peerUpdates;
    std::vector<LoopChunk> chunks;
};

} // namespace korvalune::test
