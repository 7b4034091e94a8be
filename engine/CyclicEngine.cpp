/*
 * Implements cyclic mode's state handling: every setter copies the newest immutable SharedState
 * under cyclicMutex, changes the copy and commits it with a fresh sequence number, which also
 * mirrors cycle and section bars into atomics. Message-thread commits are published at once;
 * prepareReceivedState commits without publishing, and publishPrepared later publishes that state
 * on the audio thread only if its sequence is higher than the published one.
 * getOffsetForParticipant reads only the published snapshot, while the locked getters read the
 * newest. The free functions prune the colour map and pick the part that sounds at a given local
 * bar.
 */
#include "engine/CyclicEngine.h"
#include "base/TimestampedLog.h"

#include <algorithm>
#include <unordered_set>

namespace korvalune::cyclic
{
// Example with cap 2 and ids {3, 5, 7, 9}: order [9, 3] drops 5 then 7; order [9, 3, 5, 7] has no
// outsiders, so 7 then 5 go from the back.
size_t pruneColours (std::unordered_map<uint32_t, uint32_t>& colours, const std::vector<uint32_t>& order, size_t cap)
{
    if (colours.size() <= cap)
        return 0;
    const size_t before = colours.size();
    const std::unordered_set<uint32_t> inOrder (order.begin(), order.end());
    std::vector<uint32_t> outside;
    for (const auto& entry : colours)
        if (inOrder.count (entry.first) == 0)
            outside.push_back (entry.first);
    // Sorting makes the choice of dropped ids independent of the hash map's iteration order.
    std::sort (outside.begin(), outside.end());
    for (size_t i = 0; i < outside.size() && colours.size() > cap; ++i)
        colours.erase (outside[i]);
    for (size_t i = order.size(); i > 0 && colours.size() > cap; --i)
        colours.erase (order[i - 1]);
    return before - colours.size();
}

// A part covers the local bar when d = barsIntoSlot is below the chunk length. Example: cycle 16,
// slot 14, local bar 1 gives d = (1 - 14) mod 16 = 3, inside a 4-bar chunk, so barsInto is 3.
int findPlayingPart (int64_t localBarIndex, const std::vector<uint16_t>& slots, const std::vector<bool>& present,
                     int cycleBars, int activeChunkBars, int64_t& barsInto) noexcept
{
    const size_t count = std::min (slots.size(), present.size());
    for (size_t p = 0; p < count; ++p)
    {
        if (! present[p])
            continue;
        const int64_t d = barsIntoSlot (localBarIndex, slots[p], cycleBars);
        if (d < activeChunkBars)
        {
            barsInto = d;
            return static_cast<int> (p);
        }
    }
    // barsInto is reset so callers never read a stale value when nothing plays.
    barsInto = 0;
    return -1;
}
} // namespace korvalune::cyclic

// Commits a default state at once, so newest and the published snapshot are set before any getter
// dereferences them.
CyclicEngine::CyclicEngine()
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    commitLocked (SharedState {}, true);
}

std::shared_ptr<const CyclicEngine::SharedState> CyclicEngine::commitLocked (SharedState next, bool publishNow)
{
    // Sequences rise under the mutex, starting at 1; publishPrepared relies on them to order
    // states.
    next.sequence = nextSequence++;
    auto state = std::make_shared<const SharedState> (std::move (next));
    newest = state;
    // The atomics follow the newest state, which may be ahead of the published one.
    cycleBars.store (state->cycleBars);
    sectionBars.store (state->sectionBars);
    if (publishNow)
        published.publish (state);
    else
        published.keepForLater (state);
    return state;
}

void CyclicEngine::setCycleBarsIn (SharedState& state, int bars)
{
    // Offsets are reduced into the new cycle: with 16 bars, 20 becomes 4 and -3 becomes 13; the
    // section length is clamped to the cycle.
    const int n = std::clamp (bars, 1, 512);
    if (n == state.cycleBars)
        return;
    state.cycleBars = n;
    state.sectionBars = std::max (1, std::min (state.sectionBars, n));
    for (auto& offset : state.offsets)
        offset = static_cast<int32_t> (korvalune::cyclic::positiveMod (offset, n));
}

void CyclicEngine::resizeOffsetsIn (SharedState& state, size_t count)
{
    if (count == state.offsets.size())
        return;
    // Existing positions keep their offsets; shrinking drops the tail.
    const size_t old = state.offsets.size();
    state.offsets.resize (count);
    const int64_t c = state.cycleBars;
    const int64_t section = state.sectionBars;
    for (size_t i = old; i < count; ++i)
    {
        // New positions get i x section mod cycle: section 4, cycle 16 gives 0, 4, 8, 12, 0, 4 for
        // positions 0..5.
        const int64_t value = static_cast<int64_t> (i) * section;
        state.offsets[i] = static_cast<int32_t> (c > 0 ? value % c : value);
    }
}

void CyclicEngine::setCycleBars (int bars)
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    // An unchanged value commits nothing and uses no sequence number.
    if (std::clamp (bars, 1, 512) == newest->cycleBars)
        return;
    auto next = copyNewestLocked();
    setCycleBarsIn (next, bars);
    commitLocked (std::move (next), true);
}

void CyclicEngine::setSectionBars (int bars)
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    auto next = copyNewestLocked();
    // Unlike setCycleBars, this commits a new state even when the value is unchanged.
    next.sectionBars = std::max (1, std::min (bars, next.cycleBars));
    commitLocked (std::move (next), true);
}

void CyclicEngine::setRequestedChunkBars (int bars) noexcept
{
    // Takes effect only when applyPendingChunkBars copies it to the active value.
    requestedChunkBars.store (std::clamp (bars, 1, 16));
}

namespace
{
template <typename Id>
std::vector<uint32_t> cleanOrder (const Id* ids, size_t count)
{
    // Drops id 0 and repeats, keeping first occurrences: [3, 0, 5, 3] becomes [3, 5]. Received
    // signed ids are cast to unsigned first.
    std::vector<uint32_t> cleaned;
    cleaned.reserve (count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto id = static_cast<uint32_t> (ids[i]);
        if (id != 0 && std::find (cleaned.begin(), cleaned.end(), id) == cleaned.end())
            cleaned.push_back (id);
    }
    return cleaned;
}
} // namespace

void CyclicEngine::setOrder (const std::vector<uint32_t>& ids)
{
    // The cleaning runs before the mutex is taken, so the lock covers only the copy and commit.
    auto cleaned = cleanOrder (ids.data(), ids.size());
    std::lock_guard<std::mutex> lock (cyclicMutex);
    auto next = copyNewestLocked();
    next.order = std::move (cleaned);
    // Offsets stay matched to positions, not ids: a reordered participant takes the offset of its
    // new position.
    resizeOffsetsIn (next, next.order.size());
    commitLocked (std::move (next), true);
}

void CyclicEngine::resizeOffsets (int count)
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    if (static_cast<size_t> (std::max (0, count)) == newest->offsets.size())
        return;
    auto next = copyNewestLocked();
    resizeOffsetsIn (next, static_cast<size_t> (std::max (0, count)));
    commitLocked (std::move (next), true);
}

void CyclicEngine::setOffset (int position, int32_t bars)
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    // Out-of-range positions are ignored; the bars are stored as given, not reduced into the
    // cycle.
    if (position < 0 || static_cast<size_t> (position) >= newest->offsets.size())
        return;
    auto next = copyNewestLocked();
    next.offsets[static_cast<size_t> (position)] = bars;
    commitLocked (std::move (next), true);
}

void CyclicEngine::setColour (uint32_t senderId, uint32_t colour)
{
    if (senderId == 0)
        return;
    setColours ({ { senderId, colour } });
}

void CyclicEngine::setColours (const std::vector<std::pair<uint32_t, uint32_t>>& colours)
{
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock (cyclicMutex);
        auto next = copyNewestLocked();
        for (const auto& [id, colour] : colours)
            if (id != 0)
                next.colours[id] = colour;
        // Pruning runs after the new colours are added, so a just-set colour outside the order can
        // itself be dropped.
        dropped = korvalune::cyclic::pruneColours (next.colours, next.order);
        commitLocked (std::move (next), true);
    }
    // Logged after the lock is released, so file output never holds the mutex.
    logPrunedColours (dropped);
}

void CyclicEngine::logPrunedColours (size_t dropped)
{
    if (dropped > 0)
        korvalune::appendTimestampedLog ("korvalune_processor.log", " cyclic colours pruned=" + juce::String ((int64_t) dropped)
                                                                         + " kept=" + juce::String ((int64_t) korvalune::cyclic::maxColourEntries));
}

std::vector<uint32_t> CyclicEngine::getOrder() const
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    return newest->order;
}

std::vector<int32_t> CyclicEngine::getOffsets()
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    // Commits a repaired state when the lengths differ, which is why this getter is not const.
    if (newest->offsets.size() != newest->order.size())
    {
        auto next = copyNewestLocked();
        resizeOffsetsIn (next, next.order.size());
        commitLocked (std::move (next), true);
    }
    return newest->offsets;
}

std::unordered_map<uint32_t, uint32_t> CyclicEngine::getColourMap() const
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    return newest->colours;
}

int32_t CyclicEngine::getOffsetForParticipant (uint32_t senderId) const noexcept
{
    if (senderId == 0)
        return 0;
    // Reads the published snapshot, which may lag the newest; an unknown sender, or a position
    // without an offset, yields 0.
    const auto snapshot = published.load();
    if (snapshot == nullptr)
        return 0;
    const auto& ids = snapshot->order;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == senderId)
            return i < snapshot->offsets.size() ? snapshot->offsets[i] : 0;
    return 0;
}

std::shared_ptr<const CyclicEngine::SharedState> CyclicEngine::prepareReceivedState (const ReceivedState& r)
{
    std::vector<uint32_t> order;
    if (r.orderCount > 0)
        order = cleanOrder (r.order, r.orderCount);
    std::unique_lock<std::mutex> lock (cyclicMutex);
    auto next = copyNewestLocked();
    // Record bars go through the same clamp and offset reduction as setCycleBars.
    setCycleBarsIn (next, r.recordBars);
    if (r.orderCount > 0)
    {
        next.order = std::move (order);
        resizeOffsetsIn (next, next.order.size());
    }
    // Offsets are copied by position into existing positions only; extra values are ignored and
    // none are reduced into the cycle.
    for (size_t i = 0; i < r.offsetCount && i < next.offsets.size(); ++i)
        next.offsets[i] = r.offsets[i];
    // Colours apply only when both lists have the same length.
    if (r.colourIdCount > 0 && r.colourIdCount == r.colourValueCount)
        for (size_t i = 0; i < r.colourIdCount; ++i)
            if (const auto id = static_cast<uint32_t> (r.colourIds[i]); id != 0)
                next.colours[id] = static_cast<uint32_t> (r.colourValues[i]);
    const size_t dropped = korvalune::cyclic::pruneColours (next.colours, next.order);
    // The state becomes newest at once, so later local changes build on it even before it is
    // published.
    auto state = commitLocked (std::move (next), false);
    lock.unlock();
    logPrunedColours (dropped);
    return state;
}

void CyclicEngine::publishPrepared (const std::shared_ptr<const SharedState>& prepared) noexcept
{
    if (prepared == nullptr)
        return;
    // The sequence test keeps a prepared state from replacing a later message-thread commit that
    // was already published.
    published.storeIfNewer (prepared, [] (const std::shared_ptr<const SharedState>& current,
                                          const std::shared_ptr<const SharedState>& candidate) {
        return current == nullptr || current->sequence < candidate->sequence;
    });
}

void CyclicEngine::setCurrentPresetValues (const juce::String& id, int newBpm, int newBeatsPerBar,
                                           std::vector<juce::String> newChords)
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    presetId = id;
    bpm = newBpm;
    beatsPerBar = newBeatsPerBar;
    chords = std::move (newChords);
}

juce::String CyclicEngine::getPresetId() const
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    return presetId;
}

int CyclicEngine::getBpm() const
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    return bpm;
}

int CyclicEngine::getBeatsPerBar() const
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    return beatsPerBar;
}

std::vector<juce::String> CyclicEngine::getChords() const
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    return chords;
}

std::vector<CyclicParticipant> CyclicEngine::buildParticipantRows (uint32_t selfId, const juce::String& selfName,
                                                                   const std::map<uint32_t, juce::String>& peers)
{
    std::vector<CyclicParticipant> rows;
    // A selfId of 0 gives no own row; a peer with the own id is skipped, and a peer with an empty
    // name shows as "#" plus its id.
    if (selfId != 0)
        rows.push_back ({ selfId, selfName, true });
    for (const auto& [id, name] : peers) // std::map iterates by ascending unsigned id
    {
        if (id == selfId)
            continue;
        rows.push_back ({ id, name.isEmpty() ? "#" + juce::String (id) : name, false });
    }
    return rows;
}
