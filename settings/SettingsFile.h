#pragma once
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

// Writes a new file content through a temporary sibling: the body writes, the stream is flushed to disk
// and checked, the size compared, and only then is the temporary file renamed over the target. On any
// failure the target is left as it was and the temporary file removed.
bool replaceFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeBody);

// Removes temporary files that an interrupted replacement of `target` left beside it.
void removeStaleTemporaries (const juce::File& target);

// The text as UTF-8 without byte-order mark, through replaceFileAtomically.
bool writeSettingsText (const juce::File& target, const juce::String& text);

// "client_identity.bak.json" beside "client_identity.json".
juce::File settingsBackupFile (const juce::File& settingsFile);

// Copies the current file to its backup sibling through a temporary file and a rename, so a failed copy
// never leaves a half backup or loses the previous one.
bool backupSettingsFile (const juce::File& settingsFile);

// Keeps a file that could not be read under a name that saves never touch
// ("client_identity.unreadable-<date>.json", a rack file's ".xml" likewise). Nothing is copied when a kept file with the same content
// exists already. Returns the kept file, or an empty File when nothing was copied.
juce::File keepUnreadableSettingsFile (const juce::File& settingsFile, bool& alreadyKept);
} // namespace korvalune
