#pragma once
#include "base/JuceIncludes.h"
#include "base/PublishedSnapshot.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

// One row of the participant list.
struct CyclicParticipant
{
    uint32_t senderId = 0;
    juce::String name;
    bool isSelf = false;
};

namespace korvalune::cyclic
{
// Non-negative remainder in 64 bits; offsets come from peers unreduced and may be negative or huge.
inline int64_t positiveMod (int64_t value, int64_t modulus) noexcept
{
    if (modulus <= 0)
        return value;
    const int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// Slot rule: the bar of the sender's shifted cycle at which part `partIndex` begins, as carried on the
// wire (16 bits).
inline uint16_t slotForPart (int64_t ownOffset, int activeChunkBars, int64_t partIndex, int cycleBars) noexcept
{
    const int64_t chunkBars = activeChunkBars > 1 ? activeChunkBars : 1;
    const int64_t s = ownOffset + chunkBars * partIndex;
    return static_cast<uint16_t> (cycleBars > 0 ? positiveMod (s, cycleBars) : s);
}

// Playback rule, step 1: the receiver's shifted bar for a position (samples since the take anchor).
inline int64_t localBar (int64_t pos, int64_t samplesPerBar, int cycleBars, int64_t ownOffset) noexcept
{
    const int64_t cycleLength = samplesPerBar * cycleBars;
    const int64_t q = positiveMod (pos < 0 ? 0 : pos, cycleLength);
    return positiveMod (ownOffset + q / samplesPerBar, cycleBars);
}

// Playback rule, step 2: how many bars into a part with this slot the local bar lies (0 .. C-1).
inline int64_t barsIntoSlot (int64_t localBarIndex, uint32_t slot, int cycleBars) noexcept
{
    return positiveMod (localBarIndex - positiveMod (slot, cycleBars), cycleBars);
}

// Playback rule as a whole, for one remote loop: the first present part (in index order) whose slot
// covers the local bar, or -1. `barsInto` receives d; the frame played is (pos mod bar) + d x bar.
// Indexes are bounded by the shortest of the two vectors.
// The colour map keeps what every peer ever sent and travels whole in each session state; beyond this
// many entries the oldest kinds go: ids outside the order first.
constexpr size_t maxColourEntries = 256;
// Drops entries until at most `cap` remain: ids outside the order first (ascending), then ids of the
// order from its last position backwards. Returns how many were dropped.
size_t pruneColours (std::unordered_map<uint32_t, uint32_t>& colours, const std::vector<uint32_t>& order,
                     size_t cap = maxColourEntries);

int findPlayingPart (int64_t localBarIndex, const std::vector<uint16_t>& slots, const std::vector<bool>& present,
                     int cycleBars, int activeChunkBars, int64_t& barsInto) noexcept;
} // namespace korvalune::cyclic

// The shared state of cyclic mode: cycle length, section length, chunk size, the current preset's
// values, the participant order with a bar offset per position, and a colour per participant.
// The cycle, the order, the offsets and the colours form one immutable state. Every change makes the
// next state from the newest one under the mutex; the message thread's changes are published at once,
// while a received session state is made on the receiving thread and published by the audio thread
// when it applies the message. The audio thread only loads states and publishes prepared ones: it never
// waits on the mutex behind the user interface, and never allocates or frees.
class CyclicEngine
{
public:
    struct SharedState
    {
        int cycleBars = 16;
        int sectionBars = 4;
        std::vector<uint32_t> order;
        std::vector<int32_t> offsets;
        std::unordered_map<uint32_t, uint32_t> colours;
        uint64_t sequence = 0; // later states are higher; a state includes every lower one's changes
    };
    using OrderAndOffsets = SharedState;

    // The cyclic part of a received session state, in the order it is applied: cycle (the record
    // bars), order (when not empty), offsets by position, colours (when both lists are as long).
    struct ReceivedState
    {
        int recordBars = 1;
        const int32_t* order = nullptr;
        size_t orderCount = 0;
        const int32_t* offsets = nullptr;
        size_t offsetCount = 0;
        const int32_t* colourIds = nullptr;
        const int32_t* colourValues = nullptr;
        size_t colourIdCount = 0, colourValueCount = 0;
    };

    CyclicEngine();

    void setEnabled (bool flag) noexcept { enabled.store (flag); }
    bool isEnabled() const noexcept { return enabled.load(); }

    void setCycleBars (int bars);
    int getCycleBars() const noexcept { return cycleBars.load (std::memory_order_relaxed); }
    int getSectionBars() const noexcept { return sectionBars.load (std::memory_order_relaxed); }
    void setSectionBars (int bars); // the preset's section length; at least 1 and at most the cycle

    void setRequestedChunkBars (int bars) noexcept;
    int getRequestedChunkBars() const noexcept { return requestedChunkBars.load (std::memory_order_relaxed); }
    void applyPendingChunkBars() noexcept { activeChunkBars.store (requestedChunkBars.load()); }
    int getActiveChunkBars() const noexcept { return activeChunkBars.load (std::memory_order_relaxed); }

    void setOrder (const std::vector<uint32_t>& ids);
    void resizeOffsets (int count);
    void setOffset (int position, int32_t bars);
    void setColour (uint32_t senderId, uint32_t colour);
    // Several colours as one change (sender id 0 ignored).
    void setColours (const std::vector<std::pair<uint32_t, uint32_t>>& colours);

    std::vector<uint32_t> getOrder() const;
    std::vector<int32_t> getOffsets(); // first sizes the offsets to the order
    std::unordered_map<uint32_t, uint32_t> getColourMap() const;

    // Lock-free; real-time safe (reads the published state).
    int32_t getOffsetForParticipant (uint32_t senderId) const noexcept;
    std::shared_ptr<const SharedState> getOrderSnapshot() const noexcept { return published.load(); }

    // Receiving thread: the state after a received session state, made from the newest one; it
    // becomes the newest at once (later changes build on it) and is published by publishPrepared.
    std::shared_ptr<const SharedState> prepareReceivedState (const ReceivedState& received);
    // Audio thread: publishes a prepared state unless a later one is already published. Real-time
    // safe: the state stays referenced by the engine until the message thread retires it.
    void publishPrepared (const std::shared_ptr<const SharedState>& prepared) noexcept;

    // The current preset's values (the preset list itself is kept by the preset code).
    void setCurrentPresetValues (const juce::String& id, int bpm, int beatsPerBar, std::vector<juce::String> chords);
    juce::String getPresetId() const;
    int getBpm() const;
    int getBeatsPerBar() const;
    std::vector<juce::String> getChords() const;

    // Own row first (when selfId is not 0), then the peers other than self by ascending id.
    static std::vector<CyclicParticipant> buildParticipantRows (uint32_t selfId, const juce::String& selfName,
                                                                const std::map<uint32_t, juce::String>& peers);

    // Frees states nobody reads any more (message thread).
    void collectGarbage() { published.collectGarbage(); }

    // Guards the preset values and the newest shared state.
    mutable std::mutex cyclicMutex;

private:
    // Under the mutex: next = a copy of the newest state, changed by the caller, then made newest.
    SharedState copyNewestLocked() const { return *newest; }
    std::shared_ptr<const SharedState> commitLocked (SharedState next, bool publishNow);
    static void setCycleBarsIn (SharedState& state, int bars);
    static void resizeOffsetsIn (SharedState& state, size_t count);
    static void logPrunedColours (size_t dropped);

    std::atomic<bool> enabled { false };
    std::atomic<int> cycleBars { 16 };   // of the newest state
    std::atomic<int> sectionBars { 4 };  // of the newest state
    std::atomic<int> requestedChunkBars { 1 };
    std::atomic<int> activeChunkBars { 1 };

    std::vector<juce::String> chords;
    juce::String presetId;
    int bpm = 120;
    int beatsPerBar = 4;
    std::shared_ptr<const SharedState> newest;
    uint64_t nextSequence = 1;

    korvalune::PublishedSnapshot<SharedState> published;
};
