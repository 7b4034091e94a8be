/*
 * Turns a parsed ControlChunk into a fixed-capacity ControlRecord. Scalars are copied straight
 * across, each list goes through copyList, and the preset id is copied as NUL-terminated bytes.
 * The first thing that does not fit stops the conversion, with its reason left in why.
 */
#include "net/ControlRecord.h"

#include <cstring>

namespace korvalune
{
namespace
{
// Clears the target first, so a reused record keeps none of its old items. An oversized list fails
// before any item is copied: 300 items against N=256 gives "cyclicOrder size=300 max=256".
template <std::size_t N>
bool copyList (const std::vector<std::int32_t>& from, FixedList<std::int32_t, N>& to, const char* key, std::string& why)
{
    to.clear();
    if (from.size() > N)
    {
        why = std::string (key) + " size=" + std::to_string (from.size()) + " max=" + std::to_string (N);
        return false;
    }
    for (const auto v : from)
        to.push_back (v);
    return true;
}
} // namespace

bool makeControlRecord (const ControlChunk& m, ControlRecord& out, std::string& why)
{
    out.senderId = m.senderId;
    out.type = m.type;
    out.bpm = m.bpm;
    out.beatsPerBar = m.beatsPerBar;
    out.recordBars = m.recordBars;
    out.playLoops = m.playLoops;
    out.countInBeats = m.countInBeats;
    out.remoteDuringRecord = m.remoteDuringRecord;
    out.cyclicChunkBars = m.cyclicChunkBars;
    out.cyclicEnabled = m.cyclicEnabled;
    out.hasCyclicEnabled = m.hasCyclicEnabled;
    out.prepared.reset();
    if (! copyList (m.cyclicOrder, out.cyclicOrder, "cyclicOrder", why)
        || ! copyList (m.cyclicOffsets, out.cyclicOffsets, "cyclicOffsets", why)
        || ! copyList (m.cyclicColourIds, out.cyclicColourIds, "cyclicColourIds", why)
        || ! copyList (m.cyclicColourValues, out.cyclicColourValues, "cyclicColourValues", why))
        return false;
    // An embedded NUL is refused because cyclicPresetId() stops at the first NUL and would return
    // a shorter id.
    if (m.cyclicPresetId.size() > ControlRecord::presetIdCapacity || m.cyclicPresetId.find ('\0') != std::string::npos)
    {
        why = "cyclicPresetId length=" + std::to_string (m.cyclicPresetId.size());
        return false;
    }
    std::memcpy (out.cyclicPresetIdBytes.data(), m.cyclicPresetId.data(), m.cyclicPresetId.size());
    out.cyclicPresetIdBytes[m.cyclicPresetId.size()] = '\0';
    return true;
}
} // namespace korvalune
