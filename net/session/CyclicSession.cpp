/*
 * Carries out cyclic-mode actions through references to other units: start-up preset loading with
 * logging, preset selection with optional transport settings, and setters that change the cyclic
 * engine and then broadcast session state. The read-only views assemble rows from the preset
 * library, roster, identity, part-status table and take cycle. The transport's
 * applying-remote-state flag is what holds back broadcasts while a selection is applied.
 */
#include "net/session/CyclicSession.h"
#include "engine/CyclicPresets.h"
#include "base/TimestampedLog.h"
#include "engine/TransportParams.h"

#include <algorithm>

namespace korvalune
{
bool CyclicSession::loadCyclicPresetsAtStartup (int& presetCount)
{
    engine.setEnabled (true);
    // The built-in preset is loaded before any file is searched, so it stands when no candidate
    // parses.
    presets.loadBuiltInPreset (engine);

    const auto candidates = cyclicPresetFileCandidates (CyclicPresetFolders::workingFolder()(),
                                                        CyclicPresetFolders::executableFolder()());
    auto found = searchCyclicPresets (candidates);
    // Rejected candidates are logged whether or not a later one loaded.
    for (const auto& line : found.rejected)
        appendTimestampedLog ("korvalune_processor.log", " cyclic presets rejected: " + line);
    if (found.loaded)
    {
        if (found.skippedEntries > 0)
            appendTimestampedLog ("korvalune_processor.log", " cyclic presets skipped=" + juce::String (found.skippedEntries)
                                                                 + " source=" + found.source);
        presets.installPresets (engine, std::move (found.presets));
    }

    // The cycle length follows the transport's record bars, whatever preset was installed.
    engine.setCycleBars (transport.getRecordBars());
    presetCount = (int) presets.size();
    // Reports whether a file parsed, not whether any preset is held; presetCount may be nonzero
    // either way.
    return found.loaded;
}

std::vector<CyclicPresetInfo> CyclicSession::getCyclicPresetInfos() const
{
    // Holding the shared pointer keeps this list alive for the loop even if another list is
    // installed meanwhile.
    const auto list = presets.getPresets();
    std::vector<CyclicPresetInfo> infos;
    infos.reserve (list->size());
    for (const auto& preset : *list)
        infos.push_back (makeCyclicPresetInfo (preset));
    return infos;
}

std::vector<CyclicParticipant> CyclicSession::getCyclicParticipants() const
{
    const auto peers = roster.copyPeerNames();
    return CyclicEngine::buildParticipantRows (roster.getSenderId(), identity.getNickname(), peers);
}

std::vector<PartStatus> CyclicSession::getPartStatusSnapshot()
{
    auto rows = partStatus.copyRemoteRows();
    const uint32_t ownId = roster.getSenderId();
    // With no sender id yet there is no own row; only the remote rows are returned.
    if (ownId == 0)
        return rows;
    const auto state = takeCycle.getState();
    rows.push_back (cyclic::buildOwnPartStatus (ownId, state.loopId, state.chunkCount, takeCycle.getChunkSentFlags(),
                                                ownParts.copyOwnChunkOverviews()));
    return rows;
}

void CyclicSession::setCyclicOrder (const std::vector<uint32_t>& ids)
{
    engine.setOrder (ids);
    transport.broadcastSessionState();
}

void CyclicSession::setCyclicOffset (int position, int32_t bars)
{
    engine.setOffset (position, bars);
    transport.broadcastSessionState();
}

void CyclicSession::setCyclicSlot (uint32_t senderId, uint32_t colour)
{
    engine.setColour (senderId, colour);
    transport.broadcastSessionState();
}

void CyclicSession::setCyclicSlots (const std::vector<std::pair<uint32_t, uint32_t>>& colours)
{
    // An empty list changes nothing and sends no broadcast.
    if (colours.empty())
        return;
    engine.setColours (colours);
    transport.broadcastSessionState();
}

void CyclicSession::setCyclicChunkBars (int bars)
{
    // Any other value falls back to 1, e.g. 3 or 8 gives 1.
    const int value = (bars == 1 || bars == 2 || bars == 4) ? bars : 1;
    engine.setRequestedChunkBars (value);
    // A running take keeps its chunk size until the transport stops.
    if (takeCycle.getMode() == LooperMode::Idle)
        engine.applyPendingChunkBars();
    transport.broadcastSessionState();
}

void CyclicSession::enableCyclic (bool)
{
    // The argument is ignored; cyclic mode is always switched on.
    engine.setEnabled (true);
    transport.broadcastSessionState();
}

bool CyclicSession::selectCyclicPreset (const juce::String& id, bool apply)
{
    // A refused selection applies, broadcasts and saves nothing.
    if (! presets.selectPreset (engine, id))
        return false;

    if (apply)
    {
        // One broadcast for the whole selection, not one per setter.
        const bool previous = transport.isApplyingRemoteState();
        transport.setApplyingRemoteState (true);
        // The metre first, so the tempo is snapped to whole 20 ms bars of the preset's metre.
        transport.setBeatsPerBar (engine.getBeatsPerBar());
        transport.setTempo (engine.getBpm());
        transport.setRecordBars (engine.getCycleBars());
        transport.setPlayLoops (0);
        // The previous value is restored rather than false, so a caller that was already applying
        // remote state keeps that flag set.
        transport.setApplyingRemoteState (previous);
    }
    else
    {
        // Without apply, the cycle takes the record bars, clamped to the transport's allowed
        // range.
        engine.setCycleBars (korvalune::transport::clampRecordBars (transport.getRecordBars()));
    }

    // Called from applyCyclicPresetSelection, the applying flag is still set here, which is how
    // that path broadcasts nothing.
    transport.broadcastSessionState();
    // Fires the save hook so the new selection reaches the settings file.
    hooks.fromAnyThread();
    return true;
}

// The stored preset is selected with its settings applied, as if a received session state were being
// applied, so nothing is broadcast; a successful selection saves the file itself. An unknown id selects
// nothing, and the next save writes the engine's current preset in its place.
void CyclicSession::applyCyclicPresetSelection (const juce::String& presetId)
{
    if (presetId.isEmpty())
        return;
    // The flag is saved and restored around the call so the caller's state is back afterwards; the
    // result of the selection is not used.
    const bool previous = transport.isApplyingRemoteState();
    transport.setApplyingRemoteState (true);
    selectCyclicPreset (presetId, true);
    transport.setApplyingRemoteState (previous);
}
} // namespace korvalune
