#include "engine/RemoteLoopStore.h"
#include "base/JuceIncludes.h"

#include <algorithm>
#include <cmath>

namespace korvalune
{
RemoteLoopStore::RemoteLoopStore()
{
    auto initial = std::make_shared<RemoteLoopMap>();
    empty = initial;
    working = std::move (initial);
    published.publish (empty);
}

RemoteLoopMap& RemoteLoopStore::edit()
{
    if (working == nullptr)
    {
        working = std::make_shared<RemoteLoopMap>();
    }
    else if (working.use_count() > 1)
    {
        auto copy = std::make_shared<RemoteLoopMap>();
        copy->max_load_factor (working->max_load_factor());
        copy->rehash (working->bucket_count());
        copy->insert (working->begin(), working->end());
        working = std::move (copy);
    }
    return *working;
}

void RemoteLoopStore::publish()
{
    if (working == nullptr)
        working = std::make_shared<RemoteLoopMap>();
    published.publish (working);
}

void RemoteLoopStore::requestReset() noexcept
{
    published.storeKept (empty);
    resetRequested.store (true);
}

bool RemoteLoopStore::serviceResetRequest()
{
    const bool reset = resetRequested.exchange (false);
    if (reset)
    {
        working = std::make_shared<RemoteLoopMap>();
        publish();
    }
    published.collectGarbage();
    return reset;
}

std::vector<float> RemoteLoopStore::getOverview() const
{
    std::lock_guard<std::mutex> lock (overviewMutex);
    return overview;
}

void RemoteLoopStore::setOverview (std::vector<float> points)
{
    std::lock_guard<std::mutex> lock (overviewMutex);
    overview = std::move (points);
}

void RemoteLoopStore::clearOverview()
{
    std::lock_guard<std::mutex> lock (overviewMutex);
    overview.clear();
}

std::vector<float> RemoteLoopStore::makePartPeaks (const std::vector<float>& interleaved, uint32_t channels)
{
    std::vector<float> peaks;
    if (channels == 0)
        return peaks;
    const int64_t frames = static_cast<int64_t> (interleaved.size() / channels);
    peaks.reserve (static_cast<size_t> ((frames + peakBlockFrames - 1) / peakBlockFrames));
    for (int64_t begin = 0; begin < frames; begin += peakBlockFrames)
    {
        // The frames of a run are one contiguous stretch of interleaved values: the largest magnitude
        // is found with the vectorised minimum and maximum.
        const auto count = static_cast<int> (std::min (peakBlockFrames, frames - begin) * channels);
        const auto range = juce::FloatVectorOperations::findMinAndMax (interleaved.data() + begin * channels, count);
        peaks.push_back (std::min (1.0f, std::max (std::abs (range.getStart()), std::abs (range.getEnd()))));
    }
    return peaks;
}

std::vector<float> RemoteLoopStore::makeOverview (const RemoteLoop& loop, int points)
{
    std::vector<float> result (static_cast<size_t> (std::max (0, points)), 0.0f);
    const int64_t n = loop.joinedFrames();
    if (loop.channels == 0 || points <= 0 || n == 0)
        return result;
    // Point i starts at frame pointStart (i); the last point whose range starts at or before frame f.
    const auto pointStart = [n, points] (int64_t i) { return i * n / points; };
    const auto pointFor = [n, points] (int64_t f) {
        return static_cast<size_t> (std::min<int64_t> (points - 1, ((f + 1) * points + n - 1) / n - 1));
    };
    // A peak run counts for every point from the one its first frame lies in to the one its last
    // frame lies in. Walked point by point, the runs of a part that count for a point are one
    // contiguous stretch of its peaks, so each point takes a vectorised maximum and no division is
    // made per run.
    int64_t partStart = 0;
    for (size_t p = 0; p < loop.partFrames.size(); ++p)
    {
        const int64_t frames = std::max<int32_t> (0, loop.partFrames[p]);
        const auto* peaks = p < loop.partPeaks.size() ? loop.partPeaks[p].get() : nullptr;
        // Only runs that begin inside the part count; a peaks list may be longer than the part.
        const int64_t runs = peaks != nullptr ? std::min<int64_t> (static_cast<int64_t> (peaks->size()),
                                                                   (frames + peakBlockFrames - 1) / peakBlockFrames)
                                              : 0;
        for (size_t i = runs > 0 ? pointFor (partStart) : 1, last = runs > 0 ? pointFor (partStart + frames - 1) : 0;
             i <= last; ++i)
        {
            // Runs whose last frame is at or after the point's start and whose first frame is before
            // the next point's start (a run straddling an empty point counts for it too).
            const int64_t from = pointStart (static_cast<int64_t> (i)) - partStart;
            const int64_t to = pointStart (static_cast<int64_t> (i) + 1) - partStart;
            const int64_t firstRun = from > 0 ? from / peakBlockFrames : 0;
            const int64_t lastRun = to > 0 ? std::min (runs - 1, (to - 1) / peakBlockFrames) : -1;
            if (lastRun >= firstRun)
                result[i] = std::max (result[i], juce::FloatVectorOperations::findMaximum (
                                                     peaks->data() + firstRun, static_cast<int> (lastRun - firstRun + 1)));
        }
        partStart += frames;
    }
    return result;
}
} // namespace korvalune
