/*
 * Finds, reads and writes the settings file. SettingsEnvironment supplies the executable path, the
 * application-data folder and a write check, either from the system or from an installed override
 * provider. chooseSettingsLocation turns that environment into the file a load reads and the file
 * every save writes. readSettingsFileText loads the text within the size and encoding limits and
 * reports why it could not. writeSettingsText and backupSettingsFile write only through
 * replaceFileAtomically and copyThroughTemporary.
 */
#include "settings/SettingsFile.h"
#include "base/FileReplacement.h"
#include "base/OutsideJson.h"


namespace korvalune
{
SettingsEnvironment SettingsEnvironment::system()
{
    SettingsEnvironment env;
    env.executableFile = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    env.appDataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    env.canWriteFolder = [] (const juce::File& folder) { return folder.hasWriteAccess(); };
    return env;
}

// The provider is a function-local static, so one override serves the whole process and every call
// to current(); assigning an empty function restores the system environment.
std::function<SettingsEnvironment()>& SettingsEnvironment::override()
{
    static std::function<SettingsEnvironment()> provider;
    return provider;
}

SettingsEnvironment SettingsEnvironment::current()
{
    if (auto& provider = override())
        return provider();
    return system();
}

bool SettingsEnvironment::isWritableFolder (const juce::File& folder) const
{
    if (! folder.isDirectory())
        return false;
    // An environment built without canWriteFolder falls back to the file system's own write-access
    // check, so a folder only counts as writable when it also exists.
    return canWriteFolder ? canWriteFolder (folder) : folder.hasWriteAccess();
}

SettingsLocation chooseSettingsLocation (const SettingsEnvironment& env)
{
    const auto exeFolder = env.executableFile.isDirectory() ? env.executableFile : env.executableFile.getParentDirectory();
    const auto besideExecutable = exeFolder.getChildFile (settingsFileName);
    const auto appFolder = env.appDataFolder.getChildFile (settingsAppFolderName);
    const auto inAppData = appFolder.getChildFile (settingsFileName);
    const bool exeFolderWritable = env.isWritableFolder (exeFolder);

    SettingsLocation location;
    location.besideExecutableIsFolder = besideExecutable.isDirectory();
    // A writable executable folder wins even when no settings file exists there yet; only a folder
    // occupying the file's name sends saves elsewhere.
    if (exeFolderWritable && ! location.besideExecutableIsFolder)
    {
        location.readFile = location.saveFile = besideExecutable;
        return location;
    }

    appFolder.createDirectory(); // failure shows later as a save that does nothing
    location.saveFile = inAppData;
    // The file beside the executable is read only until an application-data copy exists; from then
    // on that copy is read, and savesMovedToAppData still reports the leftover file.
    if (besideExecutable.existsAsFile() && ! inAppData.existsAsFile())
    {
        location.readFile = besideExecutable;
        location.savesMovedToAppData = true;
    }
    else
    {
        location.readFile = inAppData;
        location.savesMovedToAppData = besideExecutable.existsAsFile();
    }
    return location;
}

SettingsFileText readSettingsFileText (const juce::File& file)
{
    SettingsFileText result;
    result.exists = file.existsAsFile();
    if (! result.exists)
        return result;
    result.size = file.getSize();
    if (result.size > maxSettingsFileBytes)
    {
        result.tooLarge = true;
        return result;
    }
    juce::FileInputStream in (file);
    if (! in.openedOk())
    {
        result.readFailed = true;
        return result;
    }
    // The file may have grown since its size was taken; never read past the limit.
    juce::MemoryBlock data;
    in.readIntoMemoryBlock (data, (juce::int64) maxSettingsFileBytes);
    // readIntoMemoryBlock stops at the limit, so a full block from a stream that still has bytes
    // means the file grew past it; it is refused rather than cut short.
    if (! in.isExhausted() && data.getSize() >= (size_t) maxSettingsFileBytes)
    {
        result.tooLarge = true;
        return result;
    }
    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    const auto size = data.getSize();
    // Only a UTF-16 byte-order mark skips the UTF-8 check; UTF-16 without a mark is judged as
    // UTF-8 and refused.
    const bool utf16 = size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
    if (! utf16 && ! isWellFormedUtf8 (bytes, size))
    {
        result.notUtf8 = true;
        return result;
    }
    // Byte-order marks and UTF-16 are recognised.
    result.text = juce::String::createStringFromData (data.getData(), (int) data.getSize());
    return result;
}

bool writeSettingsText (const juce::File& target, const juce::String& text)
{
    return replaceFileAtomically (target, [&text] (juce::OutputStream& out) {
        const auto utf8 = text.toUTF8();
        // sizeInBytes counts the terminating null, so one byte less is written and the file
        // carries no trailing null.
        return out.write (utf8.getAddress(), utf8.sizeInBytes() - 1);
    });
}

juce::File settingsBackupFile (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile (settingsFile.getFileNameWithoutExtension() + ".bak.json");
}

bool backupSettingsFile (const juce::File& settingsFile)
{
    if (! settingsFile.existsAsFile())
        return false;
    return copyThroughTemporary (settingsFile, settingsBackupFile (settingsFile));
}

} // namespace korvalune
