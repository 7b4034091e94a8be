#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace korvalune
{
// Three LED frames between the timer that builds them and whoever sends the last one published: the
// timer itself (open outputs) or the audio thread (the processor's MIDI output). The published and
// the in-use index share one atomic word, so the audio thread takes the published frame and marks it
// in use in one step, and the builder never clears a frame that is published or being read.
class LedFrameHandOver
{
public:
    static constexpr int numFrames = 3;

    // The lowest index that is neither published nor in use (-1: none).
    static int chooseFreeIndex (int published, int inUse) noexcept;

    // Message thread: every frame can hold `bytes` without growing.
    void reserve (int bytes);
    // Message thread: picks a free frame, clears it and gives it its reserved room again; returns its
    // index.
    int beginBuild();
    juce::MidiBuffer& frame (int index) noexcept { return frames[(size_t) index]; }
    const juce::MidiBuffer& frame (int index) const noexcept { return frames[(size_t) index]; }
    // Message thread: the frame becomes the one to send (a frame nobody took is replaced).
    void publish (int index) noexcept;
    // Message thread: takes the published frame (-1: none). The builder runs on the same thread, so
    // the frame stays intact while the caller reads it.
    int takePublished() noexcept;

    // Audio thread: takes the published frame, marks it in use, hands it to `use` and releases it.
    // Returns false when none was published. While in use the frame is the caller's alone: it may
    // even swap its storage away (the builder clears the frame before it fills it again).
    template <typename Use>
    bool consume (Use&& use) noexcept
    {
        uint32_t word = state.load (std::memory_order_acquire);
        int index = -1;
        do
        {
            index = publishedOf (word);
            if (index < 0)
                return false;
        } while (! state.compare_exchange_weak (word, pack (-1, index), std::memory_order_acq_rel, std::memory_order_acquire));
        use (frames[(size_t) index]);
        setInUse (-1);
        return true;
    }

    int getPublishedIndex() const noexcept { return publishedOf (state.load()); }
    int getInUseIndex() const noexcept { return inUseOf (state.load()); }
    // Tests: puts the word in a given state.
    void setStateForTesting (int published, int inUse) noexcept { state.store (pack (published, inUse)); }

private:
    static uint32_t pack (int published, int inUse) noexcept { return (uint32_t) (published + 1) | ((uint32_t) (inUse + 1) << 8); }
    static int publishedOf (uint32_t word) noexcept { return (int) (word & 0xFFu) - 1; }
    static int inUseOf (uint32_t word) noexcept { return (int) ((word >> 8) & 0xFFu) - 1; }
    void setInUse (int index) noexcept;

    std::array<juce::MidiBuffer, numFrames> frames;
    int reservedBytes = 0;
    std::atomic<uint32_t> state { pack (-1, -1) };
};
} // namespace korvalune
