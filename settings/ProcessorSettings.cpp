#include "engine/RaduzOruvAdiduzProcessor.h"
#include "engine/TimestampedLog.h"
#include "settings/ClientIdentity.h"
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

    const auto environment = SettingsEnvironment::current();
    settingsFolderWritable = [environment] (const juce::File& folder) { return environment.isWritableFolder (folder); };
    const auto location = chooseSettingsLocation (environment);
    settingsPath = location.saveFile;
    removeStaleTemporaries (settingsPath);
    removeStaleTemporaries (settingsBackupFile (settingsPath));
    if (location.besideExecutableIsFolder)
        logIdentity (" identity file beside the executable is a folder, saving to " + settingsPath.getFullPathName());
    else if (location.savesMovedToAppData)
        logIdentity (" identity folder not writable, saving to " + settingsPath.getFullPathName());

    IdentitySettings record;
    bool saveAtEnd = ! location.readFile.existsAsFile();
    const auto file = readSettingsFileText (location.readFile);
    if (file.exists)
    {
        logIdentity (" identity file=" + location.readFile.getFullPathName() + " size=" + juce::String (file.size));
        bool readAsObject = false;
        if (file.tooLarge)
        {
            logIdentity (" identity too large, skipping");
        }
        else
        {
            if (file.notUtf8)
                logIdentity (" identity file is not UTF-8 text");
            else if (! file.readFailed)
                logIdentity (" identity loaded len=" + juce::String (file.text.length()));
            juce::var root;
            int refusedNumbers = 0;
            const bool parsed = ! file.readFailed && ! file.notUtf8 && parseSettingsJson (file.text, root, &refusedNumbers);
            if (refusedNumbers > 0)
                logIdentity (" identity refused " + juce::String (refusedNumbers) + " numbers out of range");
            if (parsed)
            {
                readIdentitySettings (root, record);
                readAsObject = true;
                saveAtEnd = true;
            }
            else
            {
                logIdentity (" identity parse failed");
            }
        }

        // The next save turns this file into the backup and the one after overwrites that: keep the
        // unreadable content where saves never write, so the player's data can still be recovered.
        if (! readAsObject && location.readFile == settingsPath)
        {
            bool alreadyKept = false;
            const auto kept = keepUnreadableSettingsFile (location.readFile, alreadyKept);
            if (kept == juce::File())
                logIdentity (" identity unreadable file could not be kept");
            else
                logIdentity ((alreadyKept ? " identity unreadable file already kept as " : " identity unreadable file kept as ")
                             + kept.getFullPathName());
        }
    }

    applyLoadedSettings (record);

    logIdentity (" identity apply end");
    if (saveAtEnd)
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
    inputStage.requestDuckerReset (0xFFu);         // the audio thread restarts every ducker

    logIdentity (" identity split curve");
    drumUnit.applyArrangementSections (loaded.arrangement.sections);

    logIdentity (" identity bindings");
    midiUnit->applyLoadedSettings (loaded.midi);

    applyCyclicPresetSelection (loaded.cyclicPresetId);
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
    live.monitorEnabled = liveStreaming.isEnabled();
    live.chunkMs = liveStreaming.getChunkMs();
}

// The stored preset is selected with its settings applied, as if a received session state were being
// applied, so nothing is broadcast; a successful selection saves the file itself. An unknown id selects
// nothing, and the next save writes the engine's current preset in its place.
void RaduzOruvAdiduzProcessor::applyCyclicPresetSelection (const juce::String& presetId)
{
    if (presetId.isEmpty())
        return;
    const bool previous = transportUnit.isApplyingRemoteState();
    transportUnit.setApplyingRemoteState (true);
    selectCyclicPreset (presetId, true);
    transportUnit.setApplyingRemoteState (previous);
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
    if (settingsPath == juce::File())
        return;
    const auto folder = settingsPath.getParentDirectory();
    if (! (settingsFolderWritable ? settingsFolderWritable (folder) : folder.hasWriteAccess()))
        return;

    const auto text = identitySettingsToJsonText (gatherSettingsForSave());
    // One backup per run, of the file as this run found it: several saves follow every start, and a
    // backup per save would hold only what this run wrote. A failed backup keeps the previous one.
    if (! std::exchange (settingsBackupTaken, true) && settingsPath.existsAsFile())
        backupSettingsFile (settingsPath);
    if (writeSettingsText (settingsPath, text))
        settingsSaveCount.fetch_add (1);
}

void RaduzOruvAdiduzProcessor::saveIfDirty()
{
    if (settingsDirty.exchange (false))
        saveIdentity();
}

void RaduzOruvAdiduzProcessor::markSettingsDirty()
{
    settingsDirty.store (true);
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
