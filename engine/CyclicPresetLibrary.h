#pragma once
#include "engine/CyclicEngine.h"
#include "engine/CyclicPresets.h"

#include <memory>
#include <mutex>
#include <vector>

// The preset list of cyclic mode. Readers get the list as an immutable shared value, so copying it
// for the user interface costs a pointer copy and never holds a lock while presets are copied.
// Selecting and replacing presets is serialised here; the engine's own mutex is taken only inside
// the engine's calls, never while this one is held by anybody else's code.
class CyclicPresetLibrary
{
public:
    using List = std::vector<CyclicPreset>;

    CyclicPresetLibrary();

    std::shared_ptr<const List> getPresets() const;
    size_t size() const;

    // The list becomes the built-in default preset alone, and it is applied.
    void loadBuiltInPreset (CyclicEngine& engine);
    // Replaces the list (when not empty) and applies the preset whose id is current, else the first.
    bool installPresets (CyclicEngine& engine, List presets);
    // Applies the first preset with this id; false when there is none or nothing changed.
    bool selectPreset (CyclicEngine& engine, const juce::String& id);

private:
    mutable std::mutex listMutex;   // guards `list` (held only for a pointer copy)
    std::mutex selectionMutex;      // serialises whole selections and replacements
    std::shared_ptr<const List> list;
};

// Makes a preset current in the engine: its id, tempo, metre and chords, a cycle of its total length
// (else its bars) and its section length. Returns whether any of these changed.
bool applyCyclicPreset (CyclicEngine& engine, const CyclicPreset& preset);

// Parses a preset text and installs what it keeps; false leaves engine and library unchanged.
bool readCyclicPresets (CyclicEngine& engine, CyclicPresetLibrary& library, const juce::String& text);
