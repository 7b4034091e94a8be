#pragma once
#include "settings/IdentitySettings.h"

#include <atomic>
#include <functional>

namespace korvalune
{
// The settings file of this run: where it is, reading it at start-up (each step logged), and writing
// it with one backup copy per run. Message thread, but for the dirty flag (any thread).
class SettingsStore
{
public:
    struct Loaded
    {
        IdentitySettings record; // defaults for whatever the file did not hold
        bool saveAtEnd = false;  // false when a file exists that could not be read as settings
    };
    // Chooses the file, removes stale temporaries, reads and parses it; an unreadable file is kept
    // where saves never write.
    Loaded load();

    // Whether a save can be written: a path exists (not with the no-settings switch) and its folder
    // can be written.
    bool canSave() const;
    // Writes the text (call canSave first); the first write of a run keeps the file as it was loaded.
    void write (const juce::String& text);

    // Where saves go; empty with the no-settings switch.
    juce::File getSettingsPath() const { return path; }
    // Completed writes of the settings file in this run.
    int getSettingsSaveCount() const noexcept { return saveCount.load(); }
    bool isSettingsDirty() const noexcept { return dirty.load(); }
    void markSettingsDirty() noexcept { dirty.store (true); }
    // Clears the dirty flag; true when it was set.
    bool takeDirty() noexcept { return dirty.exchange (false); }

private:
    juce::File path;
    std::function<bool (const juce::File&)> folderWritable;
    std::atomic<bool> dirty { false };
    std::atomic<int> saveCount { 0 };
    bool backupTaken = false;
};
} // namespace korvalune
