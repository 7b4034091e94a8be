#pragma once
#include "engine/CyclicEngine.h"
#include "engine/CyclicPartStatus.h"
#include "engine/CyclicPresetLibrary.h"
#include "engine/PartStatusTable.h"
#include "engine/SessionTransport.h"
#include "engine/TakeCycle.h"
#include "net/session/OwnPartSender.h"
#include "net/session/Roster.h"
#include "net/session/PlayerIdentity.h"
#include "base/SaveHooks.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace korvalune
{
// Cyclic mode as the room shares it: the preset list found at start-up, preset selection, the shared
// order, offsets, colours and chunk size (each change broadcast as session state), and the rows the
// cyclic views show. The cyclic engine keeps the values; this unit keeps the preset list.
class CyclicSession
{
public:
    // Holds references only; the units it reaches may be constructed after it.
    CyclicSession (CyclicEngine& engine, SessionTransport& transport, const TakeCycle& takeCycle, const Roster& roster,
                   const PlayerIdentity& identity, PartStatusTable& partStatus, const OwnPartSender& ownParts,
                   SaveHooks hooks)
        : engine (engine), transport (transport), takeCycle (takeCycle), roster (roster), identity (identity),
          partStatus (partStatus), ownParts (ownParts), hooks (std::move (hooks)) {}
    CyclicSession (const CyclicSession&) = delete;
    CyclicSession& operator= (const CyclicSession&) = delete;

    // Start-up: finds, reads and installs the presets; returns whether a parse succeeded and writes the
    // number of presets held.
    bool loadCyclicPresetsAtStartup (int& presetCount);
    // Every preset with its song laid out (message thread; built from a shared copy of the list).
    std::vector<CyclicPresetInfo> getCyclicPresetInfos() const;
    std::shared_ptr<const CyclicPresetLibrary::List> getCyclicPresets() const { return presets.getPresets(); }
    // Own row first, then the peers by ascending sender id.
    std::vector<CyclicParticipant> getCyclicParticipants() const;
    // Remote rows (sender order), then the own take's row when a sender id exists.
    std::vector<PartStatus> getPartStatusSnapshot();

    void setCyclicOrder (const std::vector<uint32_t>& ids);
    void setCyclicOffset (int position, int32_t bars);
    void setCyclicSlot (uint32_t senderId, uint32_t colour);
    void setCyclicSlots (const std::vector<std::pair<uint32_t, uint32_t>>& colours); // one broadcast for all
    void setCyclicChunkBars (int bars);      // 1, 2 or 4 (others give 1); applies at once while Idle
    void enableCyclic (bool flag);           // always on; broadcasts
    // Makes a preset current. With apply its tempo, metre and length become the session's (without a
    // broadcast per setter), else the cycle keeps the record bars. Broadcasts and saves when anything
    // changed; false for an unknown id or when nothing changed. Not real-time safe: a received
    // selection must be carried out off the audio thread.
    bool selectCyclicPreset (const juce::String& id, bool apply);
    // The stored selection of the settings file: selected with its settings applied and nothing
    // broadcast; an empty or unknown id selects nothing.
    void applyCyclicPresetSelection (const juce::String& presetId);

private:
    CyclicEngine& engine;
    SessionTransport& transport;
    const TakeCycle& takeCycle;
    const Roster& roster;
    const PlayerIdentity& identity;
    PartStatusTable& partStatus;
    const OwnPartSender& ownParts;
    SaveHooks hooks;
    CyclicPresetLibrary presets;
};
} // namespace korvalune
