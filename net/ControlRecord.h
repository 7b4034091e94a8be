#pragma once
#include "net/NetRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvalune
{
// A list held in place with a fixed capacity: a record that carries it is copied without the heap.
template <typename T, std::size_t N>
struct FixedList
{
    static constexpr std::size_t capacity = N;
    std::array<T, N> items {};
    std::uint32_t count = 0;

    bool push_back (T value) noexcept
    {
        if (count >= N)
            return false;
        items[count++] = value;
        return true;
    }
    void clear() noexcept { count = 0; }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    const T* begin() const noexcept { return items.data(); }
    const T* end() const noexcept { return items.data() + count; }
    const T& operator[] (std::size_t i) const noexcept { return items[i]; }
    std::vector<T> toVector() const { return std::vector<T> (begin(), end()); }
};

// A received control message as the audio thread applies it: the same values as a ControlChunk, with
// the lists and the preset id in fixed capacity, so that taking one from the queue and letting it go
// never touches the heap on the audio thread.
struct ControlRecord
{
    static constexpr std::size_t listCapacity = 256;     // as many as the message parse keeps
    static constexpr std::size_t presetIdCapacity = 256; // bytes of UTF-8

    std::uint32_t senderId = 0;
    ControlType type = ControlType::Start;
    double bpm = 120.0;
    std::int32_t beatsPerBar = 4;
    std::int32_t recordBars = 1;
    std::int32_t playLoops = 0;
    std::int32_t countInBeats = 0;
    bool remoteDuringRecord = true;
    FixedList<std::int32_t, listCapacity> cyclicOrder;
    FixedList<std::int32_t, listCapacity> cyclicOffsets;
    FixedList<std::int32_t, listCapacity> cyclicColourIds; // pairs with cyclicColourValues by index
    FixedList<std::int32_t, listCapacity> cyclicColourValues;
    std::array<char, presetIdCapacity + 1> cyclicPresetIdBytes {}; // NUL-terminated
    std::int32_t cyclicChunkBars = 1;
    bool cyclicEnabled = false;
    bool hasCyclicEnabled = false;
    // State the receiving side worked out from this message before it was queued (a settings
    // message's shared state, ready to publish); null when nothing was prepared.
    std::shared_ptr<const void> prepared;

    std::string_view cyclicPresetId() const noexcept { return std::string_view (cyclicPresetIdBytes.data()); }
};

// Fills `out` from a parsed message (the prepared state is cleared). False, with the reason in `why`,
// when a list or the preset id does not fit; `out` is then unusable.
bool makeControlRecord (const ControlChunk& message, ControlRecord& out, std::string& why);
} // namespace korvalune
