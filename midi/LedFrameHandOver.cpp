/*
 * Passes LED frames from the message-thread builder to a sender through three buffers and one
 * atomic word. The word holds published + 1 in its low byte and in-use + 1 in the next byte, so -1
 * packs as 0: pack (2, -1) is 3. The builder calls beginBuild, fills the frame and publishes it. A
 * sender claims it with takePublished or consume, and only consume marks it in use until it
 * returns.
 */
#include "midi/LedFrameHandOver.h"

namespace korvalune
{
// Two excluded indices still leave at least one of the three frames, so the lowest remaining index
// comes back.
int LedFrameHandOver::chooseFreeIndex (int published, int inUse) noexcept
{
    for (int i = 0; i < numFrames; ++i)
        if (i != published && i != inUse)
            return i;
    return -1;
}

void LedFrameHandOver::reserve (int bytes)
{
    reservedBytes = bytes;
    for (auto& f : frames)
        f.ensureSize ((size_t) bytes);
}

int LedFrameHandOver::beginBuild()
{
    const uint32_t word = state.load (std::memory_order_acquire);
    // Only the published frame can become in use from here on, and it is not chosen.
    const int index = chooseFreeIndex (publishedOf (word), inUseOf (word));
    frames[(size_t) index].clear();
    // Restores the room that a consumer may have swapped away along with the frame's storage.
    frames[(size_t) index].ensureSize ((size_t) reservedBytes);
    return index;
}

void LedFrameHandOver::publish (int index) noexcept
{
    uint32_t word = state.load (std::memory_order_relaxed);
    while (! state.compare_exchange_weak (word, pack (index, inUseOf (word)), std::memory_order_acq_rel, std::memory_order_relaxed))
    {
    }
}

int LedFrameHandOver::takePublished() noexcept
{
    uint32_t word = state.load (std::memory_order_acquire);
    int index = -1;
    do
    {
        index = publishedOf (word);
        if (index < 0)
            return -1;
    } while (! state.compare_exchange_weak (word, pack (-1, inUseOf (word)), std::memory_order_acq_rel, std::memory_order_acquire));
    return index;
}

void LedFrameHandOver::setInUse (int index) noexcept
{
    uint32_t word = state.load (std::memory_order_relaxed);
    while (! state.compare_exchange_weak (word, pack (publishedOf (word), index), std::memory_order_acq_rel, std::memory_order_relaxed))
    {
    }
}
} // namespace korvalune
