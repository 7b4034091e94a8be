#pragma once
#include "engine/RemoteLoopStore.h"

#include <array>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <limits>

namespace korvalune
{
// The block's copy of the peer gains: a flat table with a fixed capacity, so copying it on the audio
// thread never allocates. A sender that is not listed plays at 1.0.
struct PeerGains
{
    static constexpr int capacity = 64;
    int count = 0;
    std::array<uint32_t, capacity> ids {};
    std::array<float, capacity> gains {};

    void clear() noexcept { count = 0; }
    bool set (uint32_t senderId, float gain) noexcept;
    float gainFor (uint32_t senderId) const noexcept;
};

// The remote playback's values for the timing report: the last remote entry it evaluated.
struct RemotePlaybackDebugValues
{
    uint32_t sender = 0;
    int32_t localOffset = 0, remoteOffset = 0;
    int cycleBars = 0;
    int64_t baseSample = 0, relSamples = 0, loopLenFrames = 0, offsetSamples = 0, globalBar = 0;
    bool hasBuffer = false, hasParts = false, remoteDuring = false;
    int partCount = 0, mode = 0, activePart = 0, activePartBar = 0, chunkStartBar = 0, chunkBars = 0;
};

// Told, on the audio thread, when a remote part starts to sound (its frame 0).
class RemotePartListener
{
public:
    virtual ~RemotePartListener() = default;
    virtual void remotePartStarted (uint32_t senderId, int32_t loopId, uint64_t cycle, int partIndex,
                                    uint32_t partCount, uint16_t slot) = 0;
};

// Mixes the other players' loops into the output, one sample at a time, with the playback rule of the
// cyclic engine. Which part (and which frame of it) each remote loop plays is worked out when the bar
// changes, when the snapshot or the take anchor changes and at each block start, not per sample; the
// snapshot is loaded once per block. Audio thread only.
class RemoteLoopPlayback
{
public:
    static constexpr int maxEntries = 64;

    struct Geometry
    {
        int64_t samplesPerBar = 0;
        int cycleBars = 0;
        int chunkBars = 0;
        int64_t ownOffset = 0;
    };

    void setListener (RemotePartListener* newListener) noexcept { listener = newListener; }

    void beginBlock (std::shared_ptr<const RemoteLoopMap> publishedSnapshot, const PeerGains* blockGains,
                     const Geometry& geometry) noexcept;
    // elapsed: samples since the take anchor for this sample. useLatched: the take cycle's choice of the
    // latched snapshot (ignored while none is latched).
    inline void mix (bool useLatched, int64_t elapsed, float& left, float* right) noexcept;
    void endBlock() noexcept;

    void latchPublished() noexcept { latched = blockPublished; }
    void clearLatched() noexcept { latched.reset(); }
    bool hasLatched() const noexcept { return latched != nullptr; }
    const RemoteLoopMap* latchedMap() const noexcept { return latched.get(); }

    // Source of the last remote part that started (for the remote playback line).
    uint32_t getLastSourceSender() const noexcept { return lastSourceSender.load (std::memory_order_relaxed); }
    int32_t getLastSourceLoopId() const noexcept { return lastSourceLoopId.load (std::memory_order_relaxed); }
    // Any thread: what the playback rule gave for the last remote entry it evaluated (the fields the
    // playback knows; the caller adds offsets, anchor and mode).
    RemotePlaybackDebugValues getDebugValues() const noexcept;

private:
    struct Cursor
    {
        const float* data = nullptr;
        int64_t size = 0;
        int64_t frame = 0;
        int64_t channels = 1;
        float gain = 1.0f;
    };

    void recompute (int64_t elapsed) noexcept;

    RemotePartListener* listener = nullptr;
    std::shared_ptr<const RemoteLoopMap> blockPublished;
    std::shared_ptr<const RemoteLoopMap> latched;
    const RemoteLoopMap* activeMap = nullptr;
    const PeerGains* gains = nullptr;
    Geometry geometry;

    std::array<Cursor, maxEntries> cursors {};
    int cursorCount = 0;
    bool dirty = true;
    int64_t lastElapsed = std::numeric_limits<int64_t>::min();
    int64_t nextBoundary = 0;

    std::atomic<uint32_t> lastSourceSender { 0 };
    std::atomic<int32_t> lastSourceLoopId { 0 };

    // Display copy for the timing report, written where the rule is evaluated (not per sample).
    struct DebugCopy
    {
        std::atomic<int64_t> ownOffset { 0 }, relSamples { 0 }, loopLenFrames { 0 }, offsetSamples { 0 }, globalBar { 0 };
        std::atomic<int> cycleBars { 0 }, chunkBars { 0 }, partCount { 0 }, activePart { 0 }, activePartBar { 0 };
        std::atomic<bool> hasBuffer { false }, hasParts { false };
    } debugCopy;
    void noteEvaluated (const RemoteLoop& loop, int part, int64_t elapsed, int64_t localBar, int64_t frame) noexcept;
};

inline void RemoteLoopPlayback::mix (bool useLatched, int64_t elapsed, float& left, float* right) noexcept
{
    const RemoteLoopMap* wanted = (useLatched && latched != nullptr) ? latched.get() : blockPublished.get();
    if (wanted != activeMap || dirty || elapsed != lastElapsed + 1 || elapsed >= nextBoundary)
    {
        activeMap = wanted;
        recompute (elapsed);
    }
    lastElapsed = elapsed;

    for (int i = 0; i < cursorCount; ++i)
    {
        auto& c = cursors[static_cast<size_t> (i)];
        const int64_t index = c.frame * c.channels;
        float l = 0.0f, r = 0.0f;
        if (index + (c.channels > 1 ? 1 : 0) < c.size)
        {
            l = c.gain * c.data[index];
            r = c.channels > 1 ? c.gain * c.data[index + 1] : l;
        }
        left = std::tanh (l + left);
        if (right != nullptr)
            *right = std::tanh (r + *right);
        ++c.frame;
    }
}
} // namespace korvalune
