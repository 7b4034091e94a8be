#pragma once
#include "base/PublishedSnapshot.h"
#include "engine/RemoteLoopPlayback.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace korvalune
{
// Per-peer playback gains (0..2; 1 when a peer has none), neither saved nor shared. The user interface
// edits the map under the peer-gain mutex; every edit publishes a fixed-size flat copy that the audio
// thread takes once per block without locking, copying or allocating.
class PeerGainTable
{
public:
    PeerGainTable();

    // The gain is clamped to 0..2; a non-finite gain changes nothing.
    void set (uint32_t senderId, float gain);
    float get (uint32_t senderId) const;
    void clear();
    // Drops the gains of every peer for which keep returns false (roster pruning).
    template <typename Keep>
    void retainPeers (Keep keep)
    {
        std::lock_guard<std::mutex> lock (mutex);
        bool changed = false;
        for (auto it = gains.begin(); it != gains.end();)
        {
            if (keep (it->first))
                ++it;
            else
            {
                it = gains.erase (it);
                changed = true;
            }
        }
        if (changed)
            publishLocked();
    }

    // Audio thread: the block's copy (never null). Real-time safe. Beyond the flat copy's capacity the
    // peers with the highest sender ids are the ones left out (they play at 1.0).
    std::shared_ptr<const PeerGains> loadForBlock() const noexcept { return published.load(); }

    // Frees copies the audio thread no longer holds (message thread).
    void collectGarbage() { published.collectGarbage(); }

private:
    void publishLocked();

    mutable std::mutex mutex; // the peer-gain mutex
    std::unordered_map<uint32_t, float> gains;
    PublishedSnapshot<PeerGains> published;
};
} // namespace korvalune
