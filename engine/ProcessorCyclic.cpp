#include "engine/RaduzOruvAdiduzProcessor.h"
#include "engine/TimestampedLog.h"

#include <algorithm>

// The processor's cyclic-mode operations: the preset list found at start-up, preset selection, the
// shared order, offsets, colours and chunk size, and the part status of the cyclic views.

bool RaduzOruvAdiduzProcessor::loadCyclicPresetsAtStartup (int& presetCount)
{
    cyclicEngine.setEnabled (true);
    cyclicPresets.loadBuiltInPreset (cyclicEngine);

    const auto candidates = korvalune::cyclicPresetFileCandidates (korvalune::CyclicPresetFolders::workingFolder()(),
                                                                   korvalune::CyclicPresetFolders::executableFolder()());
    auto found = korvalune::searchCyclicPresets (candidates);
    for (const auto& line : found.rejected)
        korvalune::appendTimestampedLog ("korvalune_processor.log", " cyclic presets rejected: " + line);
    if (found.loaded)
    {
        if (found.skippedEntries > 0)
            korvalune::appendTimestampedLog ("korvalune_processor.log",
                                             " cyclic presets skipped=" + juce::String (found.skippedEntries)
                                                 + " source=" + found.source);
        cyclicPresets.installPresets (cyclicEngine, std::move (found.presets));
    }

    cyclicEngine.setCycleBars (getRecordBars());
    presetCount = (int) cyclicPresets.size();
    return found.loaded;
}

std::vector<CyclicPresetInfo> RaduzOruvAdiduzProcessor::getCyclicPresetInfos() const
{
    const auto list = cyclicPresets.getPresets();
    std::vector<CyclicPresetInfo> infos;
    infos.reserve (list->size());
    for (const auto& preset : *list)
        infos.push_back (makeCyclicPresetInfo (preset));
    return infos;
}

std::vector<CyclicParticipant> RaduzOruvAdiduzProcessor::getCyclicParticipants()
{
    const auto peers = copyPeerNames();
    return CyclicEngine::buildParticipantRows (getOwnSenderIdForAudio(), getNickname(), peers);
}

void RaduzOruvAdiduzProcessor::servicePartStatusResetLocked() const
{
    if (partStatusResetRequested.exchange (false))
    {
        remotePartStatus.clear();
        partStatusUpdated.clear();
    }
}

void RaduzOruvAdiduzProcessor::noteRemotePartStored (uint32_t senderId, int32_t loopId, int32_t partCount,
                                                     int32_t partIndex, const std::vector<float>& overview)
{
    if (senderId == 0)
        return;
    std::lock_guard<std::mutex> lock (partStatusMutex);
    servicePartStatusResetLocked();
    PartStatus* row = nullptr;
    PartStatus fresh;
    if (auto it = remotePartStatus.find (senderId); it != remotePartStatus.end())
        row = &it->second;
    else
        row = &fresh;
    row->senderId = senderId;
    if (! korvalune::cyclic::notePartStored (*row, loopId, partCount, partIndex, overview))
        return;

    if (row == &fresh)
    {
        // Sender ids come from the network: keep the table bounded, dropping the stalest row.
        if (remotePartStatus.size() >= korvalune::cyclic::maxStatusSenders)
        {
            auto stalest = std::min_element (partStatusUpdated.begin(), partStatusUpdated.end(),
                                             [] (const auto& a, const auto& b) { return a.second < b.second; });
            if (stalest != partStatusUpdated.end())
            {
                remotePartStatus.erase (stalest->first);
                partStatusUpdated.erase (stalest);
            }
        }
        remotePartStatus.emplace (senderId, std::move (fresh));
    }
    partStatusUpdated[senderId] = ++partStatusSequence;
}

std::vector<PartStatus> RaduzOruvAdiduzProcessor::getPartStatusSnapshot()
{
    std::vector<PartStatus> rows;
    {
        std::lock_guard<std::mutex> lock (partStatusMutex);
        servicePartStatusResetLocked();
        rows.reserve (remotePartStatus.size() + 1);
        for (const auto& [id, row] : remotePartStatus)
            rows.push_back (row);
    }
    const uint32_t ownId = getOwnSenderIdForAudio();
    if (ownId == 0)
        return rows;
    const auto state = getTakeCycleState();
    rows.push_back (korvalune::cyclic::buildOwnPartStatus (ownId, state.loopId, state.chunkCount, getChunkSentFlags(),
                                                           copyOwnChunkOverviews()));
    return rows;
}

void RaduzOruvAdiduzProcessor::setCyclicOrder (const std::vector<uint32_t>& ids)
{
    cyclicEngine.setOrder (ids);
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setCyclicOffset (int position, int32_t bars)
{
    cyclicEngine.setOffset (position, bars);
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setCyclicSlot (uint32_t senderId, uint32_t colour)
{
    cyclicEngine.setColour (senderId, colour);
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setCyclicChunkBars (int bars)
{
    const int value = (bars == 1 || bars == 2 || bars == 4) ? bars : 1;
    cyclicEngine.setRequestedChunkBars (value);
    // A running take keeps its chunk size until the transport stops.
    if (getLooperMode() == LooperMode::Idle)
        cyclicEngine.applyPendingChunkBars();
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::enableCyclic (bool)
{
    cyclicEngine.setEnabled (true);
    broadcastSessionState();
}

bool RaduzOruvAdiduzProcessor::selectCyclicPreset (const juce::String& id, bool apply)
{
    if (! cyclicPresets.selectPreset (cyclicEngine, id))
        return false;

    if (apply)
    {
        // One broadcast for the whole selection, not one per setter.
        const bool previous = isApplyingRemoteState();
        setApplyingRemoteState (true);
        // The metre first, so the tempo is snapped to whole 20 ms bars of the preset's metre.
        setBeatsPerBar (cyclicEngine.getBeatsPerBar());
        setTempo (cyclicEngine.getBpm());
        setRecordBars (cyclicEngine.getCycleBars());
        setPlayLoops (0);
        setApplyingRemoteState (previous);
    }
    else
    {
        cyclicEngine.setCycleBars (korvalune::transport::clampRecordBars (getRecordBars()));
    }

    broadcastSessionState();
    if (juce::MessageManager::existsAndIsCurrentThread())
        saveIdentity();
    else
        requestDeferredSettingsSave();
    return true;
}
