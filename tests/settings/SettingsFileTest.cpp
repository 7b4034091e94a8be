/*
 * Tests the settings-file helpers directly, each in a fresh, randomly named temp folder that is
 * removed afterwards. The cases cover where settings are read and saved for each mix of a writable
 * or read-only executable folder and existing files, and the size limit on reading. They also
 * cover atomic replacement, which keeps the old file when the write or rename fails, the single
 * backup copy, and keeping each unreadable content once. No processor is involved; each helper
 * gets files the test lays out.
 */
#include "settings/SettingsFile.h"
#include <gtest/gtest.h>

using namespace korvalune;

namespace
{
struct TempFolder
{
    // A random 64-bit hex suffix keeps concurrent or leftover runs from sharing a folder.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("korvalune-settings-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    TempFolder() { folder.createDirectory(); }
    // Removes the folder and its contents when the scope ends, including after a failed ASSERT
    // returns early.
    ~TempFolder() { folder.deleteRecursively(); }
};

// Lists files and folders directly inside, sorted case-sensitively, so comparisons do not depend
// on directory order.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (SettingsLocation, ChoiceTable)
{
    struct Case
    {
        const char* name;
        bool exeWritable, fileBesideExe, fileInAppData;
        const char* read;   // "A" beside the executable, "B" under the application-data folder
        const char* save;
        bool moved;
    };
    // Read and save differ only when the executable folder is read-only but holds a file; saves
    // then move to app data. In that case the app-data file is read if it exists too, while a
    // writable folder ignores an app-data file.
    const Case cases[] = {
        { "first start, writable", true, false, false, "A", "A", false },
        { "file beside, writable", true, true, false, "A", "A", false },
        { "writable ignores an old app-data file", true, false, true, "A", "A", false },
        { "first start, read-only", false, false, false, "B", "B", false },
        { "app-data file, read-only", false, false, true, "B", "B", false },
        { "file beside, read-only: read once, save to B", false, true, false, "A", "B", true },
        { "file beside and B, read-only: B is the newer", false, true, true, "B", "B", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto exeFolder = temp.folder.getChildFile ("bin");
        const auto appData = temp.folder.getChildFile ("appdata");
        exeFolder.createDirectory();
        appData.createDirectory();
        const auto a = exeFolder.getChildFile ("client_identity.json");
        const auto b = appData.getChildFile ("Korvalune").getChildFile ("client_identity.json");
        if (c.fileBesideExe)
            a.replaceWithText ("{}");
        if (c.fileInAppData)
        {
            b.getParentDirectory().createDirectory();
            b.replaceWithText ("{}");
        }
        SettingsEnvironment env;
        env.executableFile = exeFolder.getChildFile ("KorvaluneStudio"); // not there: its folder is taken
        env.appDataFolder = appData;
        // Every folder counts as writable except the executable folder, which follows the case's
        // flag.
        env.canWriteFolder = [exeFolder, w = c.exeWritable] (const juce::File& f) { return f != exeFolder || w; };

        const auto location = chooseSettingsLocation (env);
        EXPECT_EQ (location.readFile, juce::String (c.read) == "A" ? a : b);
        EXPECT_EQ (location.saveFile, juce::String (c.save) == "A" ? a : b);
        EXPECT_EQ (location.savesMovedToAppData, c.moved);
        // A read-only case must create the app-data subfolder so saves can land there; a writable
        // case must not create it when no file was there.
        if (! c.exeWritable)
            EXPECT_TRUE (b.getParentDirectory().isDirectory());
        else
            EXPECT_FALSE (appData.getChildFile ("Korvalune").isDirectory() && ! c.fileInAppData);
    }
}

TEST (SettingsFileRead, TwoMebibytesAreReadOneByteMoreIsNot)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("client_identity.json");
    // Builds text of exactly size bytes from the prefix, the padding and the two closing
    // characters; all ASCII, so length equals bytes.
    const auto body = [] (int64_t size) {
        juce::String text = "{\"nickname\": \"x\", \"pad\": \"";
        text += juce::String::repeatedString ("a", (int) (size - text.length() - 2));
        return text + "\"}";
    };
    file.replaceWithText (body (maxSettingsFileBytes));
    ASSERT_EQ (file.getSize(), maxSettingsFileBytes);
    auto read = readSettingsFileText (file);
    EXPECT_TRUE (read.exists);
    EXPECT_FALSE (read.tooLarge);
    EXPECT_EQ (read.text.length(), (int) maxSettingsFileBytes);

    file.replaceWithText (body (maxSettingsFileBytes + 1));
    read = readSettingsFileText (file);
    // One byte over: reported too large with its true size, and no text is read.
    EXPECT_TRUE (read.tooLarge);
    EXPECT_EQ (read.size, maxSettingsFileBytes + 1);
    EXPECT_TRUE (read.text.isEmpty());

    EXPECT_FALSE (readSettingsFileText (temp.folder.getChildFile ("missing.json")).exists);
}

TEST (SettingsFileWrite, ReplacementKeepsTheOldFileOnAnyFailure)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("client_identity.json");
    ASSERT_TRUE (writeSettingsText (file, "{\"v\": 1}"));
    EXPECT_EQ (file.loadFileAsString(), "{\"v\": 1}");

    // The body fails half way, as on a full disk.
    EXPECT_FALSE (replaceFileAtomically (file, [] (juce::OutputStream& out) {
        out.writeString ("{\"v\": 2, \"trunc");
        return false;
    }));
    EXPECT_EQ (file.loadFileAsString(), "{\"v\": 1}");

    // The rename fails (a folder stands where the file should go).
    const auto blocked = temp.folder.getChildFile ("blocked.json");
    // Creating a child makes blocked.json a non-empty folder, so renaming the finished temporary
    // file onto it fails.
    blocked.getChildFile ("inside").create();
    EXPECT_FALSE (writeSettingsText (blocked, "{}"));
    EXPECT_TRUE (blocked.isDirectory());

    // No temporary file is left behind.
    EXPECT_EQ (namesIn (temp.folder), (juce::StringArray { "blocked.json", "client_identity.json" }));

    // A temporary file left by an interrupted save is cleared away; nothing else is touched.
    const auto stale = temp.folder.getChildFile (".client_identity.json.tmp-dead");
    stale.replaceWithText ("{\"v\": 3, \"half");
    removeStaleTemporaries (file);
    EXPECT_FALSE (stale.exists());
    EXPECT_EQ (file.loadFileAsString(), "{\"v\": 1}");

    // A missing folder is a failure, not a crash, and creates nothing.
    EXPECT_FALSE (writeSettingsText (temp.folder.getChildFile ("gone").getChildFile ("x.json"), "{}"));
    EXPECT_FALSE (temp.folder.getChildFile ("gone").exists());
}

TEST (SettingsFileWrite, BackupHoldsThePreviousContent)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("client_identity.json");
    EXPECT_FALSE (backupSettingsFile (file)); // nothing to back up yet
    ASSERT_TRUE (writeSettingsText (file, "first"));
    ASSERT_TRUE (backupSettingsFile (file));
    ASSERT_TRUE (writeSettingsText (file, "second"));
    EXPECT_EQ (settingsBackupFile (file).getFileName(), "client_identity.bak.json");
    EXPECT_EQ (settingsBackupFile (file).loadFileAsString(), "first");
    // A second backup overwrites the first, so the folder still holds a single backup file.
    ASSERT_TRUE (backupSettingsFile (file));
    EXPECT_EQ (settingsBackupFile (file).loadFileAsString(), "second");
    EXPECT_EQ (namesIn (temp.folder), (juce::StringArray { "client_identity.bak.json", "client_identity.json" }));
}

TEST (SettingsFileWrite, UnreadableFileIsKeptOncePerContent)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("client_identity.json");
    file.replaceWithText ("{ broken");
    // Starts true to show that the call clears it when a new copy is made.
    bool already = true;
    const auto kept = keepUnreadableFile (file, already);
    EXPECT_FALSE (already);
    ASSERT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (kept.getFileName().startsWith ("client_identity.unreadable-")) << kept.getFileName();
    EXPECT_EQ (kept.loadFileAsString(), "{ broken");

    // The same content again is not copied a second time.
    const auto again = keepUnreadableFile (file, already);
    EXPECT_TRUE (already);
    EXPECT_EQ (again, kept);

    // Other unreadable content is kept beside the first.
    file.replaceWithText ("[]");
    const auto second = keepUnreadableFile (file, already);
    EXPECT_FALSE (already);
    EXPECT_NE (second, kept);
    EXPECT_EQ (second.loadFileAsString(), "[]");
    EXPECT_EQ (kept.loadFileAsString(), "{ broken");
}
