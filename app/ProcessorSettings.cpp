/*
 * Loads the settings file and applies each section to its unit, and gathers the units' state back
 * into one IdentitySettings, which is written as JSON text. Loading writes the file back only when
 * the load reports saveAtEnd. Saves come three ways: saveIdentity writes at once, saveIfDirty
 * writes only when the dirty flag was set, and requestDeferredSettingsSave sets a flag that the
 * next queue drain acts on. Each step of loading is logged to korvalune_identity.log.
 */
#include "app/RaduzOruvAdiduzProcessor.h"
#include "base/TimestampedLog.h"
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
    // When saveAtEnd is false, the file on disk is left as it was instead of being replaced by the
    // applied values.
    if (loaded.saveAtEnd)
        saveIdentity();
    else
        logIdentity (" identity save skipped due to parse failure");
}

void RaduzOruvAdiduzProcessor::applyLoadedSettings (const IdentitySettings& loaded)
{
    logIdentity (" identity apply begin");
    playerIdentity.apply (loaded.identity);

    logIdentity (" identity basic set");
    drumUnit.applySettings (loaded.drums);
    transportUnit.applyClickSettings (loaded.click);
    drumUnit.applyArrangementSettings (loaded.arrangement); // fill switches here; the section list in step 8
    midiUnit->applySplitSettings (loaded.split);
    liveStreaming.applySettings (loaded.live);
    // The bridge link reads its settings from the same live section as live streaming.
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

    // The cyclic preset selection is applied last.
    cyclic.applyCyclicPresetSelection (loaded.cyclicPresetId);
}

// ---- save ----------------------------------------------------------------------------------------------

IdentitySettings RaduzOruvAdiduzProcessor::gatherSettingsForSave() const
{
    IdentitySettings s;
    // The gathered fields match the sections that applyLoadedSettings reads.
    s.identity = playerIdentity.gather();
    transportUnit.gatherClickSettings (s.click);
    s.cyclicPresetId = cyclicEngineUnit.getPresetId();
    drumUnit.gatherArrangementSettings (s.arrangement);
    midiUnit->gatherSettings (s.midi);
    drumUnit.gatherSettings (s.drums);
    midiUnit->gatherSplitSettings (s.split);
    liveStreaming.gatherSettings (s.live);
    bridgeLink.gatherSettings (s.live);
    calibration.gatherSettings (s.sync);
    mixerStrips.gatherInputSettings (s.input);
    monitorEqualiser.gatherSettings (s.monitorEq);
    mixerStrips.gatherMixerSettings (s.mixer);
    return s;
}

void RaduzOruvAdiduzProcessor::saveIdentity()
{
    // When canSave is false, nothing is gathered or written.
    if (settingsFile.canSave())
        settingsFile.write (identitySettingsToJsonText (gatherSettingsForSave()));
}

void RaduzOruvAdiduzProcessor::saveIfDirty()
{
    // takeDirty clears the flag, so two calls in a row save at most once.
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
    // As with click saves, only the first request since the last drain triggers the update.
    if (! deferredSaveRequested.exchange (true))
        triggerAsyncUpdate();
}
