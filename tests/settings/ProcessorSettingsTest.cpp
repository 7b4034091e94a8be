/*
 * Drives the processor's settings start-up end to end. Each test lays out a settings file, or
 * none, beside a fake executable, constructs a processor and checks what it loaded, where it
 * saves, how many saves ran, the backup, kept unreadable copies and the identity log lines. The
 * SettingsStart fixture isolates HOME and the command line. It also installs a settings
 * environment whose executable-folder writability a test can flip before starting. Processors are
 * made on demand, so a second start in one test reads the files the first left, as a restart
 * would. The plain TEST cases use ProcessorHarness instead.
 */
#include "net/session/ClientIdentity.h"
#include "settings/IdentitySettings.h"
#include "settings/SettingsTestRecords.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>

#include <algorithm>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
// A HOME of its own, an executable folder that may be read-only, and processors constructed on demand
// (two in a row see the same files, as two starts of the program would).
class SettingsStart : public ::testing::Test
{
protected:
    // Declared first because exeFolder's initializer below reads home's folder, and members are
    // initialized in declaration order; moving it down would use home before it exists.
    ScopedTempHome home;
    // Each fixture test starts with no arguments, unlike the switched-off test further down, which
    // passes --no-identity.
    ScopedCommandLine commandLine { juce::StringArray {} };
    juce::File exeFolder = home.folder().getChildFile ("bin");
    // Read at call time through the captured this, so a test may set it false after construction
    // and before start() to make the executable folder read-only.
    bool exeWritable = true;
    // Built from the system environment with two changes. The executable path points into the
    // temporary HOME, and that file itself is never created. Write access is real for every folder
    // except the executable folder, whose answer comes from exeWritable.
    ScopedSettingsEnvironment environment { [this] {
        auto env = SettingsEnvironment::system();
        env.executableFile = exeFolder.getChildFile ("KorvaluneStudio");
        env.canWriteFolder = [this] (const juce::File& f) { return f != exeFolder ? f.hasWriteAccess() : exeWritable; };
        return env;
    } };

    // Creates bin up front so a test can write a file beside the executable before any start;
    // tests that delete the folder recreate it themselves.
    SettingsStart() { exeFolder.createDirectory(); }

    juce::File besideExe() const { return exeFolder.getChildFile ("client_identity.json"); }
    // The fallback location, used when the executable folder cannot take the file.
    juce::File inAppData() const { return home.appDataFolder().getChildFile ("Korvalune").getChildFile ("client_identity.json"); }

    // Each call constructs a new processor, which runs the whole load and its start-up saves
    // against the fixture's files.
    std::unique_ptr<RaduzOruvAdiduzProcessor> start() { return std::make_unique<RaduzOruvAdiduzProcessor>(); }

    // A parse failure records a non-fatal test failure naming the file and still returns root, so
    // later lookups see whatever root was left holding.
    static juce::var parse (const juce::File& f)
    {
        juce::var root;
        EXPECT_TRUE (parseSettingsJson (f.loadFileAsString(), root)) << f.getFullPathName();
        return root;
    }
    // The log is not cleared between starts within a test, so lines from an earlier processor
    // remain; the malformed-file test deletes it per case for that reason.
    static juce::StringArray identityLog() { return readLogEvents ("korvalune_identity.log"); }
    juce::Array<juce::File> unreadableCopies() const
    {
        // A non-recursive search of the executable folder; the part after the dash varies, hence
        // the wildcard.
        return besideExe().getParentDirectory().findChildFiles (juce::File::findFiles, false, "client_identity.unreadable-*");
    }
};

// Accepts only lowercase hex digits; an uppercase id, or one of any other length, fails.
bool isHex32 (const juce::String& s) { return s.length() == 32 && s.containsOnly ("0123456789abcdef"); }
} // namespace

TEST_F (SettingsStart, FirstStartCreatesTheFileBesideTheExecutable)
{
    auto p = start();
    // A writable executable folder gets the file, and nothing is written under app data.
    ASSERT_TRUE (besideExe().existsAsFile());
    EXPECT_FALSE (inAppData().exists());
    EXPECT_EQ (p->settingsStore().getSettingsPath(), besideExe());

    const auto root = parse (besideExe());
    const auto id = root["clientId"].toString();
    EXPECT_TRUE (isHex32 (id)) << id;
    // The default nickname is built from the id's first four characters, e.g. an id starting 3fa9
    // gives Player-3fa9.
    EXPECT_EQ (root["nickname"].toString(), "Player-" + id.substring (0, 4));
    EXPECT_EQ (root["mixerStrips"].size(), 3);
    EXPECT_EQ (root["arrangementSections"].size(), 9);
    // Counts every top-level key the default save writes, so adding or dropping a saved setting
    // changes this number.
    EXPECT_EQ (root.getDynamicObject()->getProperties().size(), 78);
    EXPECT_EQ (p->identity().getClientId(), id);
    EXPECT_EQ (p->mixerStripBank().count(), 3);
    // The load creates the file and the start-up save after the drum step rewrites it; there was no
    // file at the start, so there is nothing to back up.
    EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), 2);
    EXPECT_FALSE (settingsBackupFile (besideExe()).exists());

    // Each entry carries the logger's leading space; the list also pins the order of the apply
    // steps, so reordering them fails here.
    const juce::StringArray expected { " loadIdentity begin", " identity apply begin", " identity basic set",
                                       " identity monitor eq begin", " identity monitor eq done", " identity mixer names",
                                       " identity mixer ids done", " identity mixer values", " identity split curve",
                                       " identity bindings", " identity apply end" };
    EXPECT_EQ (identityLog(), expected);

    // The next start keeps the identity; its saves leave a backup of the same identity.
    auto second = start();
    EXPECT_EQ (second->identity().getClientId(), id);
    EXPECT_EQ (parse (settingsBackupFile (besideExe()))["clientId"].toString(), id);
}

TEST_F (SettingsStart, EveryLoadedValueIsWrittenBackUnchanged)
{
    auto record = makeNonDefaultRecord();
    record.cyclicPresetId = "slow_tide_blues"; // an unknown id would be replaced by the engine's own
    const auto text = identitySettingsToJsonText (record);
    besideExe().replaceWithText (text);
    auto p = start();
    EXPECT_EQ (p->identity().getNickname(), makeNonDefaultRecord().identity.nickname);
    EXPECT_EQ (p->identity().getPreferredSessionId(), "room-7");
    EXPECT_EQ (p->mixerStripBank().count(), 5);
    EXPECT_EQ (p->mixerStripBank().getStripMonitorLevel (3), 1.5f);
    EXPECT_EQ (p->mixerStripBank().getInputGain(), 2.5f);
    EXPECT_EQ (p->monitorEq().getMonitorEqStrength(), 0.5f);
    EXPECT_EQ (p->monitorEq().getMonitorEqBandGain (3), -6.0f);
    EXPECT_EQ (p->monitorEq().getMonitorEqRangeHighHz(), 12000);
    // Byte-for-byte equality: the start-up saves rewrote the file with exactly the text it was
    // given, so no value, key order or formatting drifted.
    EXPECT_EQ (besideExe().loadFileAsString(), text);

    const auto log = identityLog();
    ASSERT_GE (log.size(), 3);
    // size counts the UTF-8 bytes on disk, while len on the next line counts characters, so the
    // two differ when the text holds non-ASCII characters.
    EXPECT_EQ (log[1], " identity file=" + besideExe().getFullPathName() + " size=" + juce::String (text.getNumBytesAsUTF8()));
    EXPECT_EQ (log[2], " identity loaded len=" + juce::String (text.length()));
    EXPECT_EQ (log[3], " identity apply begin");
    EXPECT_FALSE (log.contains (" identity parse failed"));
}

TEST_F (SettingsStart, StoredCyclicPresetIsSelectedWithoutBroadcast)
{
    besideExe().replaceWithText (R"({"cyclicPresetId": "slow_tide_blues", "clickEnabled": false, "clickVolume": 0.5})");
    auto p = start();
    EXPECT_EQ (p->cyclicEngine().getPresetId(), "slow_tide_blues");
    // Selecting the stored preset during the load announces no session state change, and the
    // transport is not left in its remote-apply mode afterwards.
    EXPECT_EQ (p->sessionTransport().getSessionStateBroadcastCount(), 0);
    EXPECT_FALSE (p->sessionTransport().isApplyingRemoteState());
    EXPECT_FALSE (p->sessionTransport().isClickEnabled());
    EXPECT_EQ (p->sessionTransport().getClickVolume(), 0.5f);
    EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), 3); // the selection's, the load's and the start-up save
    EXPECT_EQ (parse (besideExe())["cyclicPresetId"].toString(), "slow_tide_blues");

    // An unknown id selects nothing; the engine's own preset is written in its place.
    besideExe().replaceWithText (R"({"cyclicPresetId": "no-such-preset"})");
    auto q = start();
    // One save fewer than the three above: the unknown id selects nothing, so there is no
    // selection save.
    EXPECT_EQ (q->settingsStore().getSettingsSaveCount(), 2);
    EXPECT_EQ (parse (besideExe())["cyclicPresetId"].toString(), q->cyclicEngine().getPresetId());
    EXPECT_NE (q->cyclicEngine().getPresetId(), "no-such-preset");
}

TEST_F (SettingsStart, StripIdsAndNextIdFollowTheFile)
{
    besideExe().replaceWithText (R"({"mixerStrips": [{"id": 5}, {"id": 7, "liveWhilePlaying": true, "sendLoop": true}]})");
    auto p = start();
    EXPECT_EQ (p->mixerStripBank().count(), 2);
    EXPECT_EQ (p->mixerStripBank().getStripId (0), 5);
    EXPECT_EQ (p->mixerStripBank().getStripId (1), 7);
    // Slots past the two loaded strips keep default ids of index plus one, e.g. index 2 gives 3
    // and index 7 gives 8, which is why the next free id is 9 rather than 8, one past the file's
    // highest id 7.
    for (unsigned int i = 2; i < 8; ++i)
        EXPECT_EQ (p->mixerStripBank().getStripId (i), (int) i + 1);
    EXPECT_EQ (p->mixerStripBank().peekNextId(), 9);
    EXPECT_FALSE (p->mixerStripBank().isStripSendLoop (1));
    EXPECT_TRUE (p->mixerStripBank().isStripLiveWhilePlaying (1));
}

TEST_F (SettingsStart, MalformedFilesApplyDefaultsAndAreKept)
{
    // Each case defeats the parser differently: empty text, a list or a number as the root, an
    // unterminated object, 100000 open brackets, and an object nested 3000 levels deep after a
    // readable nickname, which is still not used.
    const juce::String cases[] = { "", "[]", "{", "42", juce::String::repeatedString ("[", 100000),
                                   "{\"nickname\": \"Zed\", \"x\": " + juce::String::repeatedString ("{\"a\":", 3000) + "1"
                                       + juce::String::repeatedString ("}", 3000) + "}" };
    for (const auto& content : cases)
    {
        // Labels failures with the case's first 20 characters, enough to tell the cases apart
        // without printing the huge ones.
        SCOPED_TRACE (content.substring (0, 20));
        // A fresh folder and log for each case, so the single kept copy and the log lines checked
        // below belong to this case alone.
        exeFolder.deleteRecursively();
        exeFolder.createDirectory();
        home.appDataFolder().getChildFile ("korvalune_identity.log").deleteFile();
        besideExe().replaceWithText (content);

        auto p = start();
        EXPECT_TRUE (isHex32 (p->identity().getClientId()));
        EXPECT_TRUE (p->identity().getNickname().startsWith ("Player-"));
        EXPECT_EQ (p->mixerStripBank().count(), 3);
        // The load leaves the file alone; the start-up save then makes it the backup and rewrites
        // the file with the defaults in memory. A copy is kept aside where saves never reach.
        EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), 1);
        EXPECT_EQ (settingsBackupFile (besideExe()).loadFileAsString(), content);
        EXPECT_EQ (parse (besideExe())["clientId"].toString(), p->identity().getClientId());

        const auto log = identityLog();
        EXPECT_TRUE (log.contains (" identity parse failed")) << log.joinIntoString ("\n");
        EXPECT_TRUE (log.contains (" identity save skipped due to parse failure"));
        ASSERT_EQ (unreadableCopies().size(), 1);
        const auto kept = unreadableCopies()[0];
        EXPECT_EQ (kept.loadFileAsString(), content);

        // Later saves rewrite the file; the backup keeps the file as this run found it, and the
        // kept copy is never touched.
        p->saveIdentity();
        p->saveIdentity();
        EXPECT_EQ (parse (besideExe())["clientId"].toString(), p->identity().getClientId());
        EXPECT_EQ (settingsBackupFile (besideExe()).loadFileAsString(), content);
        EXPECT_EQ (kept.loadFileAsString(), content);

        // A later start reads the rewritten file and keeps nothing more.
        auto again = start();
        EXPECT_EQ (again->identity().getClientId(), p->identity().getClientId());
        EXPECT_EQ (unreadableCopies().size(), 1);
    }
}

TEST_F (SettingsStart, OversizedFileIsSkippedAndKept)
{
    juce::String text = "{\"nickname\": \"Big\", \"pad\": \"";
    // Pads so the whole text is one byte over the limit: for a prefix of n characters, n + (max +
    // 1 - n - 2) + 2 closing characters = max + 1. All of it is ASCII, so characters equal bytes.
    text += juce::String::repeatedString ("a", (int) (maxSettingsFileBytes + 1 - text.length() - 2)) + "\"}";
    besideExe().replaceWithText (text);
    ASSERT_EQ (besideExe().getSize(), maxSettingsFileBytes + 1);

    auto p = start();
    EXPECT_NE (p->identity().getNickname(), "Big");
    const auto log = identityLog();
    // 2097153 is maxSettingsFileBytes + 1, the size asserted above.
    EXPECT_TRUE (log[1].startsWith (" identity file=" + besideExe().getFullPathName() + " size=2097153")) << log[1];
    EXPECT_EQ (log[2], " identity too large, skipping");
    EXPECT_TRUE (log.contains (" identity save skipped due to parse failure"));
    ASSERT_EQ (unreadableCopies().size(), 1);
    EXPECT_EQ (unreadableCopies()[0].getSize(), maxSettingsFileBytes + 1);

    // One byte less is read.
    besideExe().replaceWithText (text.replaceFirstOccurrenceOf ("aa", "a"));
    auto q = start();
    EXPECT_EQ (q->identity().getNickname(), "Big");
}

TEST_F (SettingsStart, ReadOnlyExecutableFolderIsReadThenSavedUnderAppData)
{
    besideExe().replaceWithText (R"({"nickname": "Zed", "clientId": "abc"})");
    // Set before the start, so the processor reads the file beside the executable but cannot save
    // there.
    exeWritable = false;

    auto p = start();
    EXPECT_EQ (p->identity().getNickname(), "Zed");
    EXPECT_EQ (p->settingsStore().getSettingsPath(), inAppData());
    ASSERT_TRUE (inAppData().existsAsFile());
    EXPECT_EQ (parse (inAppData())["clientId"].toString(), "abc");
    EXPECT_EQ (besideExe().loadFileAsString(), R"({"nickname": "Zed", "clientId": "abc"})");
    EXPECT_TRUE (identityLog().contains (" identity folder not writable, saving to " + inAppData().getFullPathName()));

    // A change is saved there and found by the next start.
    p->mixerStripBank().setStripMonitorLevel (1, 0.5f);
    auto q = start();
    EXPECT_EQ (q->mixerStripBank().getStripMonitorLevel (1), 0.5f);
    EXPECT_EQ (q->identity().getClientId(), "abc");
}

TEST_F (SettingsStart, AFolderInPlaceOfTheFileSendsSavesToAppData)
{
    // A directory with the settings file's name makes that place unusable for both reading and
    // saving.
    besideExe().createDirectory();
    std::string id;
    {
        auto p = start();
        id = p->identity().getClientId().toStdString();
        EXPECT_EQ (p->settingsStore().getSettingsPath(), inAppData());
        ASSERT_TRUE (inAppData().existsAsFile());
        EXPECT_TRUE (identityLog().contains (" identity file beside the executable is a folder, saving to "
                                             + inAppData().getFullPathName()));
    }
    // The next start finds what the last one saved: the same client id.
    auto again = start();
    EXPECT_EQ (again->identity().getClientId().toStdString(), id);
    EXPECT_TRUE (besideExe().isDirectory());
}

TEST_F (SettingsStart, ATextThatIsNotUtf8IsUnreadableAndKept)
{
    // "Zoë" in Windows-1252: read as another encoding it would be written back changed.
    const char bytes[] = "{\"nickname\": \"Zo\xEB\"}";
    // sizeof minus one drops the array's terminating NUL, so the file holds exactly the literal's
    // bytes.
    ASSERT_TRUE (besideExe().replaceWithData (bytes, sizeof (bytes) - 1));

    auto p = start();
    EXPECT_TRUE (p->identity().getNickname().startsWith ("Player-"));
    const auto log = identityLog();
    EXPECT_TRUE (log.contains (" identity file is not UTF-8 text")) << log.joinIntoString ("\n");
    EXPECT_TRUE (log.contains (" identity parse failed"));
    ASSERT_EQ (unreadableCopies().size(), 1);
    juce::MemoryBlock kept;
    ASSERT_TRUE (unreadableCopies()[0].loadFileAsData (kept));
    // Compares raw bytes: the kept copy is the original file, not a converted text.
    EXPECT_EQ (kept, juce::MemoryBlock (bytes, sizeof (bytes) - 1));
}

TEST_F (SettingsStart, NumbersOutOfRangeAreRefusedWithALineAndTheRestIsRead)
{
    // 1e400 exceeds the double range and the 30-digit integer exceeds any 64-bit integer; both are
    // counted in one line while the nickname is still read.
    besideExe().replaceWithText (R"({"nickname": "Ann", "clickVolume": 1e400, "drumStyle": 123456789012345678901234567890})");
    auto p = start();
    EXPECT_EQ (p->identity().getNickname(), "Ann");
    EXPECT_TRUE (identityLog().contains (" identity refused 2 numbers out of range"));
}

TEST_F (SettingsStart, ValuesOfTheWrongKindAreReadAsBeforeWithALineEach)
{
    // Each key holds a value of another kind than the one it is written with. The value is converted
    // as any other (a number in a text still counts), every other key is read, and the log names each
    // such key once.
    struct Case { const char* key; const char* json; const char* line; };
    // A null line marks a key whose problems sit inside its elements; those lines are listed in
    // nestedLines instead.
    const Case cases[] = {
        { "clickVolume", R"("0.5")", "clickVolume: a text where a number belongs" },
        { "clickEnabled", "0", "clickEnabled: a number where a boolean belongs" },
        { "midiSplitPoint", R"("48")", "midiSplitPoint: a text where a number belongs" },
        { "liveMonitorChunkMs", R"(["80"])", "liveMonitorChunkMs: a list where a number belongs" },
        { "preferredSessionId", "null", "preferredSessionId: null where a text belongs" },
        { "midiStartBindings", R"({"type": "note"})", "midiStartBindings: an object where a list belongs" },
        { "arrangementSections", R"("verse")", "arrangementSections: a text where a list belongs" },
        { "mixerStrips", R"([{"monitorLevel": "1.5", "name": 42}, {"sendLoop": "yes"}])", nullptr },
        { "monitorEqBands", R"([{"freq": "250"}])", "monitorEqBands[0].freq: a text where a number belongs" },
    };
    const char* nestedLines[] = { "mixerStrips[0].name: a number where a text belongs",
                                  "mixerStrips[0].monitorLevel: a text where a number belongs",
                                  "mixerStrips[1].sendLoop: a text where a boolean belongs" };
    // All cases go into one object after two well-typed keys, so every case is read from the same
    // file in a single start.
    juce::String text = R"({"nickname": "Ann", "inputGain": 2.5)";
    for (const auto& c : cases)
        text << ", \"" << c.key << "\": " << c.json;
    text << "}";
    ASSERT_TRUE (besideExe().replaceWithText (text));

    auto p = start();
    const auto log = identityLog();
    juce::StringArray expected;
    for (const auto& c : cases)
        if (c.line != nullptr)
            expected.add (juce::String (" identity key ") + c.line);
    for (const auto* line : nestedLines)
        expected.add (juce::String (" identity key ") + line);
    for (const auto& line : expected)
        EXPECT_EQ (std::count (log.begin(), log.end(), line), 1) << line << "\n" << log.joinIntoString ("\n");
    int keyLines = 0;
    for (const auto& line : log)
        keyLines += line.startsWith (" identity key ") ? 1 : 0;
    // Together with the per-line counts, this rules out any key line beyond the expected ones.
    EXPECT_EQ (keyLines, expected.size()) << log.joinIntoString ("\n");

    // Nothing lost: the other keys are read, convertible values are used, and the file as it was is
    // the backup.
    EXPECT_EQ (p->identity().getNickname(), "Ann");
    EXPECT_EQ (p->mixerStripBank().getInputGain(), 2.5f);
    // The text "1.5" on the first strip is converted and used.
    EXPECT_EQ (p->mixerStripBank().getStripMonitorLevel (0), 1.5f);
    EXPECT_EQ (p->mixerStripBank().count(), 2);
    const auto saved = parse (besideExe());
    EXPECT_EQ ((double) saved["clickVolume"], 0.5);
    EXPECT_FALSE ((bool) saved["clickEnabled"]);
    EXPECT_EQ ((int) saved["midiSplitPoint"], 48);
    EXPECT_EQ (saved["mixerStrips"][0]["name"].toString(), "42");
    EXPECT_EQ ((double) saved["monitorEqBands"][0]["freq"], 250.0);
    // The text in place of a list leaves the default sections, the same nine a first start writes.
    EXPECT_EQ (saved["arrangementSections"].size(), 9);
    EXPECT_EQ (settingsBackupFile (besideExe()).loadFileAsString(), text);

    // A file of the right kinds gives no such line.
    p.reset();
    auto again = start();
    int laterKeyLines = 0;
    for (const auto& line : identityLog())
        laterKeyLines += line.startsWith (" identity key ") ? 1 : 0;
    EXPECT_EQ (laterKeyLines, keyLines);
}

TEST_F (SettingsStart, ReadOnlyFolderWithoutFileWritesUnderAppData)
{
    exeWritable = false;
    auto p = start();
    EXPECT_FALSE (besideExe().exists());
    EXPECT_TRUE (inAppData().existsAsFile());
}

TEST_F (SettingsStart, BackupHoldsTheFileAsLoadedForTheWholeRunAndDirtyFlagSavesOnce)
{
    // A first start finds no file: nothing to back up, however often it saves.
    auto first = start();
    first->mixerStripBank().setStripMonitorLevel (0, 0.25f);
    EXPECT_FALSE (settingsBackupFile (besideExe()).exists());
    // Captures the file after the first run's last save, whatever that held, as the backup the
    // next run is expected to keep.
    const auto asLeft = besideExe().loadFileAsString();
    first.reset();

    // The next start's load, its start-up saves and every later save keep that one backup.
    auto p = start();
    EXPECT_GE (p->settingsStore().getSettingsSaveCount(), 2);
    p->mixerStripBank().setStripMonitorLevel (0, 0.5f);
    EXPECT_EQ (settingsBackupFile (besideExe()).loadFileAsString(), asLeft);
    // The parsed tree holds a double; casting back to float compares it the way the bank holds the
    // level.
    EXPECT_EQ ((float) (double) parse (besideExe())["mixerStrips"][0]["monitorLevel"], 0.5f);

    const int saves = p->settingsStore().getSettingsSaveCount();
    // Nothing is dirty, so this call must not save.
    p->saveIfDirty();
    EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), saves);
    p->settingsStore().markSettingsDirty();
    EXPECT_TRUE (p->settingsStore().isSettingsDirty());
    // Two calls, one save: the first save clears the dirty flag, and the second call finds nothing
    // to do.
    p->saveIfDirty();
    p->saveIfDirty();
    EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), saves + 1);
    EXPECT_FALSE (p->settingsStore().isSettingsDirty());
}

TEST (SettingsSwitchedOff, NoIdentityWritesNothing)
{
    // Starts with the switch that turns the identity file off.
    ProcessorHarness h ({ "--no-identity" });
    auto& p = h.processor();
    // An empty File means no settings path was chosen.
    EXPECT_EQ (p.settingsStore().getSettingsPath(), juce::File());
    EXPECT_TRUE (p.identity().getClientId().isEmpty());
    p.saveIdentity();
    p.settingsStore().markSettingsDirty();
    p.saveIfDirty();
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), 0);
    EXPECT_TRUE (h.home().findChildFiles (juce::File::findFiles, true, "client_identity*").isEmpty());
    // Checks the real user application-data folder, not the harness home, so a log written
    // anywhere outside the harness would also be caught.
    EXPECT_FALSE (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("korvalune_identity.log").exists());

    // An id is still made on request, and a second request returns the same one, though nothing is
    // saved.
    const auto id = p.identity().ensureClientId();
    EXPECT_TRUE (isHex32 (id));
    EXPECT_EQ (p.identity().ensureClientId(), id);
}

TEST (SettingsHarness, TwoProcessorsAliveAtOnceHaveTheirOwnFiles)
{
    ProcessorHarness a;
    ProcessorHarness b;
    // Each harness gives its processor its own home, so two live processors share neither a path
    // nor an id.
    EXPECT_NE (a.processor().settingsStore().getSettingsPath(), b.processor().settingsStore().getSettingsPath());
    EXPECT_NE (a.processor().identity().getClientId(), b.processor().identity().getClientId());
    EXPECT_TRUE (a.processor().settingsStore().getSettingsPath().isAChildOf (a.home()));
    EXPECT_TRUE (b.processor().settingsStore().getSettingsPath().isAChildOf (b.home()));
}

// The live switch and block length come from the file (the length snapped), are saved at once by
// their setters when they change, and not when they do not.
TEST_F (SettingsStart, LiveSwitchAndBlockLengthLoadSnappedAndSaveOnlyOnChange)
{
    besideExe().replaceWithText (R"({ "liveMonitorEnabled": true, "liveMonitorChunkMs": 100 })");
    auto p = start();
    EXPECT_TRUE (p->liveAudio().isLiveMonitorEnabled());
    // The file's 100 is snapped to 80.
    EXPECT_EQ (p->liveAudio().getLiveMonitorChunkMs(), 80);

    int saves = p->settingsStore().getSettingsSaveCount();
    p->liveAudio().setLiveMonitorChunkMs (90); // snaps to 80: unchanged
    // Already enabled, so this is no change and causes no save.
    p->liveAudio().setLiveMonitorEnabled (true);
    EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), saves);

    // 300 snaps to 280, a real change, so exactly one save runs at once.
    p->liveAudio().setLiveMonitorChunkMs (300);
    EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), ++saves);
    EXPECT_EQ (p->liveAudio().getLiveMonitorChunkMs(), 280);
    p->liveAudio().setLiveMonitorEnabled (false);
    EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), ++saves);
    const auto root = parse (besideExe());
    EXPECT_EQ (root["liveMonitorEnabled"], juce::var (false));
    EXPECT_EQ ((int) root["liveMonitorChunkMs"], 280);
}
