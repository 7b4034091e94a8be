#include "engine/CyclicEngine.h"

#include <algorithm>

namespace korvalune::cyclic
{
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
    barsInto = 0;
    return -1;
}
} // namespace korvalune::cyclic

CyclicEngine::CyclicEngine()
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    publishOrderLocked();
}

void CyclicEngine::setCycleBars (int bars)
{
    const int n = std::clamp (bars, 1, 512);
    std::lock_guard<std::mutex> lock (cyclicMutex);
    if (n == cycleBars.load())
        return;
    cycleBars.store (n);
    sectionBars.store (std::max (1, std::min (sectionBars.load(), n)));
    for (auto& offset : offsets)
        offset = static_cast<int32_t> (korvalune::cyclic::positiveMod (offset, n));
    publishOrderLocked();
}

void CyclicEngine::setSectionBars (int bars)
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    sectionBars.store (std::max (1, std::min (bars, cycleBars.load())));
}

void CyclicEngine::setRequestedChunkBars (int bars) noexcept
{
    requestedChunkBars.store (std::clamp (bars, 1, 16));
}

void CyclicEngine::setOrder (const std::vector<uint32_t>& ids)
{
    std::vector<uint32_t> cleaned;
    cleaned.reserve (ids.size());
    for (auto id : ids)
        if (id != 0 && std::find (cleaned.begin(), cleaned.end(), id) == cleaned.end())
            cleaned.push_back (id);

    std::lock_guard<std::mutex> lock (cyclicMutex);
    order = std::move (cleaned);
    resizeOffsetsLocked (order.size());
    publishOrderLocked();
}

void CyclicEngine::resizeOffsets (int count)
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    resizeOffsetsLocked (static_cast<size_t> (std::max (0, count)));
    publishOrderLocked();
}

void CyclicEngine::resizeOffsetsLocked (size_t count)
{
    if (count == offsets.size())
        return;
    const size_t old = offsets.size();
    offsets.resize (count);
    const int64_t c = cycleBars.load();
    const int64_t section = sectionBars.load();
    for (size_t i = old; i < count; ++i)
    {
        const int64_t value = static_cast<int64_t> (i) * section;
        offsets[i] = static_cast<int32_t> (c > 0 ? value % c : value);
    }
}

void CyclicEngine::setOffset (int position, int32_t bars)
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    if (position < 0 || static_cast<size_t> (position) >= offsets.size())
        return;
    offsets[static_cast<size_t> (position)] = bars;
    publishOrderLocked();
}

void CyclicEngine::setColour (uint32_t senderId, uint32_t colour)
{
    if (senderId == 0)
        return;
    std::lock_guard<std::mutex> lock (cyclicMutex);
    colours[senderId] = colour;
}

std::vector<uint32_t> CyclicEngine::getOrder() const
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    return order;
}

std::vector<int32_t> CyclicEngine::getOffsets()
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    if (offsets.size() != order.size())
    {
        resizeOffsetsLocked (order.size());
        publishOrderLocked();
    }
    return offsets;
}

std::unordered_map<uint32_t, uint32_t> CyclicEngine::getColourMap() const
{
    std::lock_guard<std::mutex> lock (cyclicMutex);
    return colours;
}

int32_t CyclicEngine::getOffsetForParticipant (uint32_t senderId) const noexcept
{
    if (senderId == 0)
        return 0;
    const auto snapshot = orderSnapshot.load();
    if (snapshot == nullptr)
        return 0;
    const auto& ids = snapshot->order;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == senderId)
            return i < snapshot->offsets.size() ? snapshot->offsets[i] : 0;
    return 0;
}

void CyclicEngine::publishOrderLocked()
{
    orderSnapshot.publish (std::make_shared<const OrderAndOffsets> (OrderAndOffsets { order, offsets }));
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
