/*
 * Holds the cyclic preset list as a shared, immutable snapshot and applies presets to a
 * CyclicEngine. Each replacement builds a new list and swaps the pointer under listMutex. It then
 * applies a preset while selectionMutex is still held, so selections and installs run one after
 * another, while readers only copy the pointer. applyCyclicPreset writes the preset values, then
 * the cycle, then the section into the engine, and reports whether any of them differed.
 */
#include "engine/CyclicPresetLibrary.h"

#include <algorithm>

CyclicPresetLibrary::CyclicPresetLibrary()
    : list (std::make_shared<const List> (List { getBuiltInCyclicPreset() }))
{
}

std::shared_ptr<const CyclicPresetLibrary::List> CyclicPresetLibrary::getPresets() const
{
    std::lock_guard<std::mutex> lock (listMutex);
    // A caller keeps its snapshot alive even after a later install swaps the list.
    return list;
}

size_t CyclicPresetLibrary::size() const
{
    return getPresets()->size();
}

void CyclicPresetLibrary::loadBuiltInPreset (CyclicEngine& engine)
{
    std::lock_guard<std::mutex> selection (selectionMutex);
    auto builtIn = std::make_shared<const List> (List { getBuiltInCyclicPreset() });
    {
        std::lock_guard<std::mutex> lock (listMutex);
        list = builtIn;
    }
    // listMutex is already released here, so readers are not blocked while the engine is updated.
    applyCyclicPreset (engine, builtIn->front());
}

bool CyclicPresetLibrary::installPresets (CyclicEngine& engine, List presets)
{
    if (presets.empty())
        return false;
    std::lock_guard<std::mutex> selection (selectionMutex);
    auto fresh = std::make_shared<const List> (std::move (presets));
    {
        std::lock_guard<std::mutex> lock (listMutex);
        list = fresh;
    }
    const auto currentId = engine.getPresetId();
    auto it = std::find_if (fresh->begin(), fresh->end(), [&] (const CyclicPreset& p) { return p.id == currentId; });
    // The engine stays on its current preset when the new list still has that id; otherwise the
    // first entry is applied.
    applyCyclicPreset (engine, it != fresh->end() ? *it : fresh->front());
    return true;
}

bool CyclicPresetLibrary::selectPreset (CyclicEngine& engine, const juce::String& id)
{
    std::lock_guard<std::mutex> selection (selectionMutex);
    const auto current = getPresets();
    auto it = std::find_if (current->begin(), current->end(), [&] (const CyclicPreset& p) { return p.id == id; });
    if (it == current->end())
        return false;
    return applyCyclicPreset (engine, *it);
}

bool applyCyclicPreset (CyclicEngine& engine, const CyclicPreset& preset)
{
    bool changed = false;
    const int cycle = cyclicPresetCycleBars (preset);

    if (engine.getPresetId() != preset.id || engine.getBpm() != preset.bpm
        || engine.getBeatsPerBar() != preset.beatsPerBar || engine.getChords() != preset.chords)
    {
        engine.setCurrentPresetValues (preset.id, preset.bpm, preset.beatsPerBar, preset.chords);
        changed = true;
    }
    // The cycle first: the section length is limited by it, and a cycle change reduces every offset.
    if (engine.getCycleBars() != cycle)
    {
        engine.setCycleBars (cycle);
        changed = true;
    }
    // The cycle is read back from the engine after it is set. A preset with sectionBars 8 and a
    // 4-bar cycle gets 4, and 0 gets 1.
    const int section = std::max (1, std::min ((int) preset.sectionBars, engine.getCycleBars()));
    if (engine.getSectionBars() != section)
    {
        engine.setSectionBars (section);
        changed = true;
    }
    // Offsets are kept inside the cycle and sized to the order; neither counts as a change.
    engine.getOffsets();
    return changed;
}

bool readCyclicPresets (CyclicEngine& engine, CyclicPresetLibrary& library, const juce::String& text)
{
    auto parsed = parseCyclicPresets (text);
    if (! parsed.ok())
        return false;
    return library.installPresets (engine, std::move (parsed.presets));
}
