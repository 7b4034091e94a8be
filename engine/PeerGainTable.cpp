/*
 * Keeps per-sender gains in a map under the mutex; set, clear and retainPeers each rebuild a flat
 * PeerGains copy and publish it for the audio thread, while get reads the map directly and answers
 * 1.0 for a sender with no entry.
 */
#include "engine/PeerGainTable.h"
#include "engine/TransportParams.h"

#include <algorithm>
#include <vector>

namespace korvalune
{
PeerGainTable::PeerGainTable()
{
    // An empty copy is published up front so loadForBlock has something to hand out before the
    // first edit.
    published.publish (std::make_shared<const PeerGains>());
}

void PeerGainTable::set (uint32_t senderId, float gain)
{
    const auto clamped = transport::clampPeerGain (gain);
    if (! clamped)
        return;
    std::lock_guard<std::mutex> lock (mutex);
    gains[senderId] = *clamped;
    publishLocked();
}

float PeerGainTable::get (uint32_t senderId) const
{
    std::lock_guard<std::mutex> lock (mutex);
    const auto it = gains.find (senderId);
    return it != gains.end() ? it->second : 1.0f;
}

void PeerGainTable::clear()
{
    std::lock_guard<std::mutex> lock (mutex);
    gains.clear();
    publishLocked();
}

void PeerGainTable::publishLocked()
{
    // Sorted by id so the copy does not depend on the map's order.
    std::vector<std::pair<uint32_t, float>> sorted (gains.begin(), gains.end());
    std::sort (sorted.begin(), sorted.end());
    auto copy = std::make_shared<PeerGains>();
    for (const auto& [id, gain] : sorted)
        if (! copy->set (id, gain))
            break;
    published.publish (std::move (copy));
}
} // namespace korvalune
