/*
 * Buffers each sender's live blocks on the audio thread and plays them in order. accept finds the
 * sender's stream or claims the first free slot, resets it when the rate or channel layout
 * changes, and inserts the block among at most four held blocks in ascending start order.
 * playStream starts once two blocks are held, then plays block after block, preferring the one
 * whose start continues the last, and mixes it in with tanh. Blocks move only by swapping, and
 * buffers with storage leave through the sink, so no vector is allocated or freed here.
 */
#include "net/LiveStore.h"

#include <utility>

namespace korvalune
{
void LiveStore::giveBack (LiveBlock& b) noexcept
{
    // Only a vector with storage goes to the sink; the fields are zeroed so the block reads as
    // empty.
    if (b.samples.capacity() > 0)
        sink.giveBack (b.samples);
    b.frames = 0;
    b.channels = 0;
    b.start = 0;
}

// Drops held block `index`; the later ones move down (by swapping, so no buffer is freed here).
void LiveStore::dropHeld (LiveStream& s, int index) noexcept
{
    giveBack (s.blocks[(size_t) index]);
    // The emptied block bubbles to the last used slot, which the decrement then marks unused.
    for (int i = index; i + 1 < s.blockCount; ++i)
        std::swap (s.blocks[(size_t) i], s.blocks[(size_t) i + 1]);
    --s.blockCount;
}

void LiveStore::resetStream (LiveStream& s) noexcept
{
    // Dropping from the end avoids any shifting.
    while (s.blockCount > 0)
        dropHeld (s, s.blockCount - 1);
    giveBack (s.currentBlock);
    s.playing = false;
    s.blockActive = false;
    s.nextStart = 0;
    s.readOffset = 0;
    s.waitedFrames = 0;
}

// Zeroing rate and channels lets the next sender claim the slot without its first arrival causing
// a reset.
void LiveStore::removeStream (LiveStream& s) noexcept
{
    resetStream (s);
    s.inUse = false;
    s.senderId = 0;
    s.sampleRate = 0;
    s.senderSampleRate = 0;
    s.channels = 0;
    s.frames = 0;
}

LiveStore::Result LiveStore::accept (LiveArrival& a) noexcept
{
    LiveStream* stream = nullptr;
    LiveStream* freeStream = nullptr;
    // One pass finds the sender's stream or, failing that, the first free slot.
    for (auto& s : streams)
    {
        if (s.inUse && s.senderId == a.senderId)
        {
            stream = &s;
            break;
        }
        if (! s.inUse && freeStream == nullptr)
            freeStream = &s;
    }
    if (stream == nullptr)
    {
        if (freeStream == nullptr)
        {
            // The refused buffer still goes to the sink rather than being freed here.
            giveBack (a.block);
            return Result::NoRoom;
        }
        stream = freeStream;
        stream->inUse = true;
        stream->senderId = a.senderId;
    }
    auto& s = *stream;
    // Positions from another rate or another channel layout do not line up with what is held.
    if ((s.sampleRate != 0 && s.sampleRate != a.sampleRate) || (s.senderSampleRate != 0 && s.senderSampleRate != a.senderSampleRate)
        || (s.channels != 0 && s.channels != a.block.channels))
        resetStream (s);

    s.sampleRate = a.sampleRate;
    s.senderSampleRate = a.senderSampleRate;
    s.channels = a.block.channels;
    s.frames = a.block.frames;
    // The waiting time counts from the latest arrival.
    s.waitedFrames = 0;

    auto& b = a.block;
    // A block with a start already held replaces it; the arrival is left holding an emptied block.
    for (int i = 0; i < s.blockCount; ++i)
        if (s.blocks[(size_t) i].start == b.start)
        {
            giveBack (s.blocks[(size_t) i]);
            std::swap (s.blocks[(size_t) i], b);
            return Result::Stored;
        }
    if (s.blockCount == LiveStream::maxHeldBlocks)
    {
        // Five blocks: the smallest start goes, which may be the new one.
        if (b.start < s.blocks[0].start)
        {
            giveBack (b);
            return Result::Stored;
        }
        // Drops the smallest start, keeping the rest ascending.
        dropHeld (s, 0);
    }
    int at = s.blockCount++;
    std::swap (s.blocks[(size_t) at], b);
    // Insertion step: held starts 0, 960, 1920 and a new 480 move back to index 1.
    while (at > 0 && s.blocks[(size_t) at - 1].start > s.blocks[(size_t) at].start)
    {
        std::swap (s.blocks[(size_t) at - 1], s.blocks[(size_t) at]);
        --at;
    }
    return Result::Stored;
}

void LiveStore::playStream (LiveStream& s, float* left, float* right, int frames, float gain) noexcept
{
    // A stream with no channel layout cannot be mixed, so it is removed.
    if (s.channels == 0)
    {
        removeStream (s);
        return;
    }
    if (! s.playing)
    {
        // Playback waits for two blocks, one block of lead; played frames count towards the
        // waiting limit.
        if (s.blockCount < 2)
        {
            s.waitedFrames += frames;
            if (s.waitedFrames >= waitingLimitFrames)
                removeStream (s);
            return;
        }
        s.playing = true;
        s.nextStart = s.blocks[0].start;
        s.blockActive = false;
        s.readOffset = 0;
    }

    int filled = 0;
    while (filled < frames)
    {
        if (! s.blockActive)
        {
            // The stream stops and is removed below, since it is neither playing nor holding
            // blocks.
            if (s.blockCount == 0)
            {
                s.playing = false; // ran empty
                ++runEmpties;
                break;
            }
            int pick = 0; // the expected block, or else the smallest start
            // The last exact match wins; with none, index 0 holds the smallest start.
            for (int i = 0; i < s.blockCount; ++i)
                if (s.blocks[(size_t) i].start == s.nextStart)
                    pick = i;
            giveBack (s.currentBlock);
            std::swap (s.currentBlock, s.blocks[(size_t) pick]);
            for (int i = pick; i + 1 < s.blockCount; ++i)
                std::swap (s.blocks[(size_t) i], s.blocks[(size_t) i + 1]);
            --s.blockCount;
            s.blockActive = true;
            s.readOffset = 0;
        }

        auto& b = s.currentBlock;
        const int c = b.channels;
        // A block with no frames or too few samples is given back unplayed and leaves nextStart
        // unchanged.
        if (b.frames > 0 && c > 0 && b.samples.size() >= (size_t) b.frames * (size_t) c)
        {
            const int m = std::min (frames - filled, b.frames - s.readOffset);
            const float* src = b.samples.data() + (size_t) s.readOffset * (size_t) c;
            for (int i = 0; i < m; ++i)
            {
                const float l = src[(size_t) i * (size_t) c];
                const int o = filled + i;
                left[o] = std::tanh (left[o] + gain * l);
                if (right != nullptr)
                    right[o] = std::tanh (right[o] + gain * (c > 1 ? src[(size_t) i * (size_t) c + 1] : l));
            }
            s.readOffset += m;
            filled += m;
            // readOffset and blockActive carry the rest of the block into the next call.
            if (s.readOffset < b.frames)
                break; // the block goes on in the next device block
            // Example: start 960 with 480 frames expects 1440 next.
            s.nextStart = b.start + b.frames;
        }
        giveBack (b);
        s.blockActive = false;
        s.readOffset = 0;
    }

    if (! s.blockActive && s.blockCount == 0 && ! s.playing)
        removeStream (s);
}

void LiveStore::clear() noexcept
{
    for (auto& s : streams)
        if (s.inUse)
            removeStream (s);
}

void LiveStore::removeSender (uint32_t senderId) noexcept
{
    for (auto& s : streams)
        if (s.inUse && s.senderId == senderId)
            removeStream (s);
}

int LiveStore::streamCount() const noexcept
{
    int n = 0;
    for (const auto& s : streams)
        n += s.inUse ? 1 : 0;
    return n;
}

const LiveStream* LiveStore::find (uint32_t senderId) const noexcept
{
    for (const auto& s : streams)
        if (s.inUse && s.senderId == senderId)
            return &s;
    return nullptr;
}

// Counts values in use (size), not capacity.
std::size_t LiveStore::heldSamples() const noexcept
{
    std::size_t n = 0;
    for (const auto& s : streams)
    {
        if (! s.inUse)
            continue;
        n += s.currentBlock.samples.size();
        for (int i = 0; i < s.blockCount; ++i)
            n += s.blocks[(size_t) i].samples.size();
    }
    return n;
}
} // namespace korvalune
