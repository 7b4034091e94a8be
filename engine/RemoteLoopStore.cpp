#include "engine/RemoteLoopStore.h"
#include "engine/JuceIncludes.h"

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

std::vector<float> RemoteLoopStore::makeOverview (const std::vector<float>& interleaved, uint32_t channels, int points)
{
    std::vector<float> result (static_cast<size_t> (std::max (0, points)), 0.0f);
    if (channels == 0 || points <= 0)
        return result;
    const int64_t frames = static_cast<int64_t> (interleaved.size() / channels);
    if (frames == 0)
        return result;
    for (int i = 0; i < points; ++i)
    {
        const int64_t begin = frames * i / points;
        const int64_t end = frames * (i + 1) / points;
        float peak = 0.0f;
        // The frames of a point are one contiguous run of interleaved values: the largest magnitude
        // is found with the vectorised minimum and maximum of the run.
        const auto first = static_cast<size_t> (begin) * channels;
        auto count = static_cast<size_t> (end - begin) * channels;
        for (const float* p = interleaved.data() + first; count > 0;)
        {
            const int n = static_cast<int> (std::min<size_t> (count, 1u << 30));
            const auto range = juce::FloatVectorOperations::findMinAndMax (p, n);
            peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
            p += n;
            count -= (size_t) n;
        }
        result[static_cast<size_t> (i)] = std::min (peak, 1.0f);
    }
    return result;
}
} // namespace korvalune
