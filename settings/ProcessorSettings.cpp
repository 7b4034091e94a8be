#include "engine/RaduzOruvAdiduzProcessor.h"
#include "engine/TimestampedLog.h"
#include "settings/SettingsFile.h"

#include <utility>

using namespace korvalune;

namespace
{
void logIdentity (const juce::String& text)
{
    appendTimestampedLog ("korvalune_identity.log", text);
}
} // namespace

// ---- load --------------------------------------------------------------------------------------------

void RaduzOruvAdiduzProcessor::loadIdentity()
{
    logIdentity (" loadIdentity begin");

    const auto loaded = settingsFile.load();
    applyLoadedSettings (loaded.record);

    logIdentity (" identity apply end");
    if (loaded.saveAtEnd)
        saveIdentity();
    else
        logIdentity (" identity save skipped due to parse failure");
}

void RaduzOruvAdiduzProcessor::applyLoadedSettings (const IdentitySettings& loaded)
{
    heldSettings = loaded;

    logIdentity (" identity apply begin");
    playerIdentity.apply (loaded.identity);

    logIdentity (" identity basic set");
    drumUnit.applySettings (loaded.drums);
    transportUnit.applyClickSettings (loaded.click);
    drumUnit.applyArrangementSettings (loaded.arrangement); // fill switches here; the section list in step 8
    midiUnit->applySplitSettings (loaded.split);
    applyLiveSettings (loaded.live);
    bridgeLink.applySettings (loaded.live);
    calibration.applySettings (loaded.sync);
    mixerStrips.applyInputSettings (loaded.input);

    logIdentity (" identity monitor eq begin");
    monitorEqualiser.applySettings (loaded.monitorEq);
    logIdentity (" identity monitor eq done");

    mixerStrips.applyMixerSettings (loaded.mixer); // logs its three steps
    inputMix.getInputStage().requestDuckerReset (0xFFu);         // the audio thread restarts every ducker

    logIdentity (" identity split curve");
    drumUnit.applyArrangementSections (loaded.arrangement.sections);

    logIdentity (" identity bindings");
    midiUnit->applyLoadedSettings (loaded.midi);

    cyclic.applyCyclicPresetSelection (loaded.cyclicPresetId);
}

// ---- per-part apply and gather --------------------------------------------------------------------------
// Parts that keep their values themselves are written directly (no setter runs, so nothing is saved or
// broadcast while applying); units with settings of their own (drums and song sections, split, MIDI,
// calibration, monitor equaliser) apply and gather them themselves. Values no part keeps yet stay in
// heldSettings and are saved back as they are.

// Live monitor switch, chunk length and bridge switch: live streaming and the bridge.
void RaduzOruvAdiduzProcessor::applyLiveSettings (const LiveSettings& live)
{
    heldSettings.live = live;
    liveStreaming.loadSettings (live.monitorEnabled, live.chunkMs);
}
void RaduzOruvAdiduzProcessor::gatherLiveSettings (LiveSettings& live) const
{
    live = heldSettings.live;
    live.monitorEnabled = liveStreaming.isLiveMonitorEnabled();
    live.chunkMs = liveStreaming.getLiveMonitorChunkMs();
}

// ---- save ----------------------------------------------------------------------------------------------

IdentitySettings RaduzOruvAdiduzProcessor::gatherSettingsForSave() const
{
    IdentitySettings s;
    s.identity = playerIdentity.gather();
    transportUnit.gatherClickSettings (s.click);
    s.cyclicPresetId = cyclicEngine.getPresetId();
    drumUnit.gatherArrangementSettings (s.arrangement);
    midiUnit->gatherSettings (s.midi);
    drumUnit.gatherSettings (s.drums);
    midiUnit->gatherSplitSettings (s.split);
    gatherLiveSettings (s.live);
    bridgeLink.gatherSettings (s.live);
    calibration.gatherSettings (s.sync);
    mixerStrips.gatherInputSettings (s.input);
    monitorEqualiser.gatherSettings (s.monitorEq);
    mixerStrips.gatherMixerSettings (s.mixer);
    return s;
}

void RaduzOruvAdiduzProcessor::saveIdentity()
{
    if (settingsFile.canSave())
        settingsFile.write (identitySettingsToJsonText (gatherSettingsForSave()));
}

void RaduzOruvAdiduzProcessor::saveIfDirty()
{
    if (settingsFile.takeDirty())
        saveIdentity();
}

void RaduzOruvAdiduzProcessor::markSettingsDirty()
{
    settingsFile.markSettingsDirty();
}

void RaduzOruvAdiduzProcessor::requestSettingsSave()
{
    saveIdentity();
}

void RaduzOruvAdiduzProcessor::requestDeferredSettingsSave()
{
    if (! deferredSaveRequested.exchange (true))
        triggerAsyncUpdate();
}
