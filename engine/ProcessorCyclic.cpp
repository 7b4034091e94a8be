/*
 * Cyclic mode as the processor exposes it: presets are loaded at start-up, presets are selected,
 * the shared order, offsets, colours and chunk size are set, and snapshots are built for the
 * views. Each setter changes cyclicEngine first and then calls broadcastSessionState, so peers
 * receive state that already holds the change. Preset selection can also push the preset's metre,
 * tempo and length into the transport. It wraps that push in the applying-remote-state flag so
 * that only one broadcast goes out.
 */
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "engine/TimestampedLog.h"

#include <algorithm>

// The processor's cyclic-mode operations: the preset list found at start-up, preset selection, the
// shared order, offsets, colours and chunk size, and the part status of the cyclic views.

bool RaduzOruvAdiduzProcessor::loadCyclicPresetsAtStartup (int& presetCount)
{
    // The built-in preset is installed first, so the engine has a preset even when no file is
    // found.
    cyclicEngine.setEnabled (true);
    cyclicPresets.loadBuiltInPreset (cyclicEngine);

    const auto candidates = korvalune::cyclicPresetFileCandidates (korvalune::CyclicPresetFolders::workingFolder()(),
                                                                   korvalune::CyclicPresetFolders::executableFolder()());
    auto found = korvalune::searchCyclicPresets (candidates);
    // Each rejected candidate is logged, even when another candidate loads.
    for (const auto& line : found.rejected)
        korvalune::appendTimestampedLog ("korvalune_processor.log", " cyclic presets rejected: " + line);
    if (found.loaded)
    {
        if (found.skippedEntries > 0)
            korvalune::appendTimestampedLog ("korvalune_processor.log",
                                             " cyclic presets skipped=" + juce::String (found.skippedEntries)
                                                 + " source=" + found.source);
        // Found presets replace the list only when loading succeeded; otherwise the built-in
        // preset stays.
        cyclicPresets.installPresets (cyclicEngine, std::move (found.presets));
    }

    // Whatever was installed, the cycle length follows the transport's record bars. presetCount is
    // set in both cases, and the return value reports only whether a file loaded.
    cyclicEngine.setCycleBars (transportUnit.getRecordBars());
    presetCount = (int) cyclicPresets.size();
    return found.loaded;
}

std::vector<CyclicPresetInfo> RaduzOruvAdiduzProcessor::getCyclicPresetInfos() const
{
    // Works from one copy of the preset list, so the loop sees a single consistent list.
    const auto list = cyclicPresets.getPresets();
    std::vector<CyclicPresetInfo> infos;
    infos.reserve (list->size());
    for (const auto& preset : *list)
        infos.push_back (makeCyclicPresetInfo (preset));
    return infos;
}

std::vector<CyclicParticipant> RaduzOruvAdiduzProcessor::getCyclicParticipants()
{
    const auto peers = players.copyPeerNames();
    return CyclicEngine::buildParticipantRows (players.getSenderId(), playerIdentity.getNickname(), peers);
}

std::vector<PartStatus> RaduzOruvAdiduzProcessor::getPartStatusSnapshot()
{
    auto rows = partStatus.copyRemoteRows();
    const uint32_t ownId = players.getSenderId();
    // Before the player has a sender id, only remote rows are shown.
    if (ownId == 0)
        return rows;
    const auto state = takeCycle.getState();
    rows.push_back (korvalune::cyclic::buildOwnPartStatus (ownId, state.loopId, state.chunkCount, takeCycle.getChunkSentFlags(),
                                                           ownParts.copyOwnChunkOverviews()));
    return rows;
}

void RaduzOruvAdiduzProcessor::setCyclicOrder (const std::vector<uint32_t>& ids)
{
    cyclicEngine.setOrder (ids);
    transportUnit.broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setCyclicOffset (int position, int32_t bars)
{
    cyclicEngine.setOffset (position, bars);
    transportUnit.broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setCyclicSlot (uint32_t senderId, uint32_t colour)
{
    cyclicEngine.setColour (senderId, colour);
    transportUnit.broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setCyclicSlots (const std::vector<std::pair<uint32_t, uint32_t>>& colours)
{
    // An empty list changes nothing and sends no broadcast.
    if (colours.empty())
        return;
    cyclicEngine.setColours (colours);
    transportUnit.broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setCyclicChunkBars (int bars)
{
    // Only 1, 2 or 4 bars are accepted; anything else becomes 1 (3 gives 1, 4 gives 4).
    const int value = (bars == 1 || bars == 2 || bars == 4) ? bars : 1;
    cyclicEngine.setRequestedChunkBars (value);
    // A running take keeps its chunk size until the transport stops.
    if (takeCycle.getMode() == LooperMode::Idle)
        cyclicEngine.applyPendingChunkBars();
    transportUnit.broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::enableCyclic (bool)
{
    cyclicEngine.setEnabled (true);
    transportUnit.broadcastSessionState();
}

// An unknown preset id returns false with no broadcast and no save.
bool RaduzOruvAdiduzProcessor::selectCyclicPreset (const juce::String& id, bool apply)
{
    if (! cyclicPresets.selectPreset (cyclicEngine, id))
        return false;

    if (apply)
    {
        // One broadcast for the whole selection, not one per setter.
        const bool previous = transportUnit.isApplyingRemoteState();
        // The previous flag is restored afterwards rather than cleared, so a caller that already
        // set it keeps it set.
        transportUnit.setApplyingRemoteState (true);
        // The metre first, so the tempo is snapped to whole 20 ms bars of the preset's metre.
        transportUnit.setBeatsPerBar (cyclicEngine.getBeatsPerBar());
        transportUnit.setTempo (cyclicEngine.getBpm());
        transportUnit.setRecordBars (cyclicEngine.getCycleBars());
        // The number of play loops is reset to 0 for the new preset.
        transportUnit.setPlayLoops (0);
        transportUnit.setApplyingRemoteState (previous);
    }
    else
    {
        // When the preset is not applied, the transport keeps its settings and only the engine's
        // cycle length is brought to the clamped record bars.
        cyclicEngine.setCycleBars (korvalune::transport::clampRecordBars (transportUnit.getRecordBars()));
    }

    transportUnit.broadcastSessionState();
    // The save runs directly on the message thread; from any other thread it is deferred.
    if (juce::MessageManager::existsAndIsCurrentThread())
        saveIdentity();
    else
        requestDeferredSettingsSave();
    return true;
}
