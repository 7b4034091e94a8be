#pragma once
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace korvalune
{
// An immutable value published by non-real-time threads and read by the audio thread.
//
// The audio thread only loads (and may store a value that is already kept, such as a permanent empty
// value). Every value that was ever published stays referenced by the keep list until nobody else
// holds it, and the keep list is pruned by the publishing side, so the last reference to a snapshot is
// never dropped on the audio thread and no memory is freed there.
template <typename T>
class PublishedSnapshot
{
public:
    using Ptr = std::shared_ptr<const T>;

    PublishedSnapshot() = default;
    explicit PublishedSnapshot (Ptr initial) { publish (std::move (initial)); }

    // Any thread, real-time safe: no allocation, no free (the keep list holds what the slot held).
    Ptr load() const noexcept { return slot.load (std::memory_order_acquire); }

    // Not for the audio thread (allocates, may free old snapshots).
    void publish (Ptr value)
    {
        std::lock_guard<std::mutex> lock (keepMutex);
        // Publishing the same value twice keeps it once; a duplicate would never look unreferenced.
        if (value != nullptr && std::find (keep.begin(), keep.end(), value) == keep.end())
            keep.push_back (value);
        slot.store (std::move (value), std::memory_order_release);
        pruneLocked();
    }

    // Not for the audio thread: keeps a value that is published later (by storeIfNewer), so that
    // whatever thread lets go of it last, it is freed here and never on the audio thread.
    void keepForLater (Ptr value)
    {
        std::lock_guard<std::mutex> lock (keepMutex);
        if (value != nullptr && std::find (keep.begin(), keep.end(), value) == keep.end())
            keep.push_back (std::move (value));
        pruneLocked();
    }

    // Real-time safe: stores a value given to keepForLater unless isNewer (current, value) is false
    // for what the slot holds; returns whether it was stored.
    template <typename IsNewer>
    bool storeIfNewer (const Ptr& keptValue, IsNewer isNewer) noexcept
    {
        Ptr current = slot.load (std::memory_order_acquire);
        while (isNewer (current, keptValue))
            if (slot.compare_exchange_weak (current, keptValue, std::memory_order_acq_rel, std::memory_order_acquire))
                return true;
        return false;
    }

    // Real-time safe store of a value the caller keeps alive elsewhere for the slot's whole life
    // (for example a permanent empty value). What the slot held stays in the keep list.
    void storeKept (const Ptr& keptValue) noexcept { slot.store (keptValue, std::memory_order_release); }

    // Not for the audio thread: frees snapshots that only the keep list still refers to.
    void collectGarbage()
    {
        std::lock_guard<std::mutex> lock (keepMutex);
        pruneLocked();
    }

    size_t keptCount() const
    {
        std::lock_guard<std::mutex> lock (keepMutex);
        return keep.size();
    }

private:
    void pruneLocked()
    {
        // use_count 1: only the keep list refers to it, and it is no longer in the slot, so no reader
        // can pick it up again.
        for (size_t i = 0; i < keep.size();)
        {
            if (keep[i].use_count() == 1)
            {
                keep[i] = std::move (keep.back());
                keep.pop_back();
            }
            else
            {
                ++i;
            }
        }
    }

    std::atomic<Ptr> slot;
    mutable std::mutex keepMutex;
    std::vector<Ptr> keep;
};
} // namespace korvalune
