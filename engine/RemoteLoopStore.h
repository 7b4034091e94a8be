#pragma once
#include "base/PublishedSnapshot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace korvalune
{
// One remote sender's loop, assembled from its parts. Sample buffers are immutable once stored and
// shared between map copies, so cloning the map for an edit does not copy every peer's audio.
struct RemoteLoop
{
    using Samples = std::shared_ptr<const std::vector<float>>;

    uint32_t senderId = 0;
    int32_t loopId = 0;
    int32_t sampleRate = 0;
    uint32_t channels = 0;            // interleaved channels of the stored samples; 0: nothing playable
    int64_t startSample = 0;
    int64_t assembledAtSample = 0;
    int32_t assembledLoopId = 0;
    int32_t expectedFrames = 0;
    uint32_t partCount = 0;
    std::vector<int32_t> partFrames;
    std::vector<bool> partsPresent;
    std::vector<Samples> partSamples; // per part, interleaved, at the local sample rate
    std::vector<uint16_t> partSlots;
    std::vector<uint64_t> partCycle;
    std::vector<Samples> partPeaks;   // per part, the peak of each run of peakBlockFrames frames
    bool complete = false;            // every part is present: the loop was ready
    // When the sender was first stored, counted up across the map: the store gives room in this order.
    uint64_t storedOrder = 0;

    // Frames of the loop the parts make when joined in part order.
    int64_t joinedFrames() const noexcept
    {
        int64_t total = 0;
        for (const auto frames : partFrames)
            total += frames > 0 ? frames : 0;
        return total;
    }
};

using RemoteLoopMap = std::unordered_map<uint32_t, RemoteLoop>;

// Copy-on-write store of the remote loops. The message thread edits a working map and publishes it;
// the audio thread loads the published snapshot without a lock.
class RemoteLoopStore
{
public:
    using MapPtr = std::shared_ptr<const RemoteLoopMap>;
    static constexpr int overviewPoints = 200;

    RemoteLoopStore();

    // Message thread. The returned map may be changed freely until the next publish; it is cloned
    // first whenever anybody else (a snapshot reader) refers to it.
    RemoteLoopMap& edit();
    void publish();

    // Any thread, real-time safe.
    MapPtr load() const noexcept { return published.load(); }

    // Any thread, real-time safe: nothing remote sounds from the next load on; the timer starts the
    // working map again from empty.
    void requestReset() noexcept;
    bool isResetRequested() const noexcept { return resetRequested.load(); }

    // Message thread (timer): carries out a requested reset; frees snapshots nobody reads any more.
    // Returns whether a reset was carried out.
    bool serviceResetRequest();

    const MapPtr& emptyMap() const noexcept { return empty; }
    size_t keptSnapshotCount() const { return published.keptCount(); }

    // The overview of the last remote loop that became complete (200 points, 0..1).
    std::vector<float> getOverview() const;
    void setOverview (std::vector<float> points);
    void clearOverview();
    // A part's peaks: the largest magnitude over all channels of each run of peakBlockFrames frames
    // (the last run may be shorter), each at most 1.
    static constexpr int64_t peakBlockFrames = 64;
    static std::vector<float> makePartPeaks (const std::vector<float>& interleaved, uint32_t channels);
    // The overview of a loop joined from its parts, from the parts' peaks: point i covers frames
    // [n*i/points, n*(i+1)/points) of the joined loop (n frames), widened to whole peak runs.
    static std::vector<float> makeOverview (const RemoteLoop& loop, int points);

private:
    std::shared_ptr<RemoteLoopMap> working;
    MapPtr empty;
    PublishedSnapshot<RemoteLoopMap> published;
    std::atomic<bool> resetRequested { false };

    mutable std::mutex overviewMutex;
    std::vector<float> overview;
};
} // namespace korvalune
