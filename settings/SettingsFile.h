#pragma once
#include "base/FileReplacement.h"
#include "base/JuceIncludes.h"

#include <cstdint>
#include <functional>

namespace korvalune
{
// What the location choice needs to know about the machine. Tests replace it: they run as a user for
// whom every folder is writable.
struct SettingsEnvironment
{
    juce::File executableFile;  // the running executable (a folder is taken as it is)
    juce::File appDataFolder;   // the user application-data folder
    std::function<bool (const juce::File& folder)> canWriteFolder;

    static SettingsEnvironment system();
    // Replaces the environment for as long as it is set; empty means the system's.
    static std::function<SettingsEnvironment()>& override();
    static SettingsEnvironment current();

    bool isWritableFolder (const juce::File& folder) const;
};

inline constexpr const char* settingsFileName = "client_identity.json";
inline constexpr const char* settingsAppFolderName = "Korvalune";

struct SettingsLocation
{
    juce::File readFile; // the file the load reads
    juce::File saveFile; // where every save of this run goes
    // The file beside the executable cannot be saved there (read-only folder): it is read once and
    // saved under the application-data folder from then on.
    bool savesMovedToAppData = false;
    // Something that is not a file (a folder) holds the name beside the executable: nothing can be
    // saved there, so the application-data location serves as for a read-only folder.
    bool besideExecutableIsFolder = false;
};

// Beside the executable when the file is there and the folder is writable, or when the folder is
// writable; otherwise (or when a folder holds the file's name there) in "Korvalune" under the
// application-data folder (created here). A file beside the executable in a read-only folder is read
// until the application-data copy exists.
SettingsLocation chooseSettingsLocation (const SettingsEnvironment& env);

// Files over this size are not read.
inline constexpr int64_t maxSettingsFileBytes = 2097152;

struct SettingsFileText
{
    bool exists = false;
    int64_t size = 0;
    bool tooLarge = false;
    bool readFailed = false;
    bool notUtf8 = false;   // neither UTF-8 nor UTF-16 with a byte-order mark: not read
    juce::String text;
};

// Reads at most maxSettingsFileBytes bytes of the file as text. Bytes that are not well-formed UTF-8
// are not read as another encoding (saving them back would change them): the file counts as unreadable.
SettingsFileText readSettingsFileText (const juce::File& file);

// The text as UTF-8 without byte-order mark, through replaceFileAtomically.
bool writeSettingsText (const juce::File& target, const juce::String& text);

// "client_identity.bak.json" beside "client_identity.json".
juce::File settingsBackupFile (const juce::File& settingsFile);

// Copies the current file to its backup sibling through a temporary file and a rename, so a failed copy
// never leaves a half backup or loses the previous one.
bool backupSettingsFile (const juce::File& settingsFile);
} // namespace korvalune
