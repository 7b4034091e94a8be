#include "settings/SettingsStore.h"
#include "base/TimestampedLog.h"
#include "settings/SettingsFile.h"

#include <utility>

namespace korvalune
{
namespace
{
void logIdentity (const juce::String& text)
{
    appendTimestampedLog ("korvalune_identity.log", text);
}
} // namespace

SettingsStore::Loaded SettingsStore::load()
{
    const auto environment = SettingsEnvironment::current();
    folderWritable = [environment] (const juce::File& folder) { return environment.isWritableFolder (folder); };
    const auto location = chooseSettingsLocation (environment);
    path = location.saveFile;
    removeStaleTemporaries (path);
    removeStaleTemporaries (settingsBackupFile (path));
    if (location.besideExecutableIsFolder)
        logIdentity (" identity file beside the executable is a folder, saving to " + path.getFullPathName());
    else if (location.savesMovedToAppData)
        logIdentity (" identity folder not writable, saving to " + path.getFullPathName());

    Loaded loaded;
    auto& record = loaded.record;
    loaded.saveAtEnd = ! location.readFile.existsAsFile();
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
                juce::StringArray wrongKinds;
                readIdentitySettings (root, record, &wrongKinds);
                for (const auto& key : wrongKinds)
                    logIdentity (" identity key " + key);
                readAsObject = true;
                loaded.saveAtEnd = true;
            }
            else
            {
                logIdentity (" identity parse failed");
            }
        }

        // The next save turns this file into the backup and the one after overwrites that: keep the
        // unreadable content where saves never write, so the player's data can still be recovered.
        if (! readAsObject && location.readFile == path)
        {
            bool alreadyKept = false;
            const auto kept = keepUnreadableFile (location.readFile, alreadyKept);
            if (kept == juce::File())
                logIdentity (" identity unreadable file could not be kept");
            else
                logIdentity ((alreadyKept ? " identity unreadable file already kept as " : " identity unreadable file kept as ")
                             + kept.getFullPathName());
        }
    }

    return loaded;
}

bool SettingsStore::canSave() const
{
    if (path == juce::File())
        return false;
    const auto folder = path.getParentDirectory();
    return folderWritable ? folderWritable (folder) : folder.hasWriteAccess();
}

void SettingsStore::write (const juce::String& text)
{
    // One backup per run, of the file as this run found it: several saves follow every start, and a
    // backup per save would hold only what this run wrote. A failed backup keeps the previous one.
    if (! std::exchange (backupTaken, true) && path.existsAsFile())
        backupSettingsFile (path);
    if (writeSettingsText (path, text))
        saveCount.fetch_add (1);
}
} // namespace korvalune
