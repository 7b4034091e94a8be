#include "support/ProcessorHarness.h"
#include "engine/CyclicPresets.h"
#include "engine/EmbeddedResources.h"
#include <gtest/gtest.h>

using korvalune::test::ProcessorHarness;

namespace
{
// Points the preset search at two temporary folders (a working folder and an executable folder inside
// a small tree of ancestors) for as long as it lives.
struct ScopedPresetFolders
{
    ScopedPresetFolders()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("korvalune-presets-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()))),
          working (root.getChildFile ("work")),
          executable (root.getChildFile ("install").getChildFile ("bin").getChildFile ("x64")),
          previousWorking (korvalune::CyclicPresetFolders::workingFolder()),
          previousExecutable (korvalune::CyclicPresetFolders::executableFolder())
    {
        working.createDirectory();
        executable.createDirectory();
        korvalune::CyclicPresetFolders::workingFolder() = [w = working] { return w; };
        korvalune::CyclicPresetFolders::executableFolder() = [e = executable] { return e; };
    }
    ~ScopedPresetFolders()
    {
        korvalune::CyclicPresetFolders::workingFolder() = previousWorking;
        korvalune::CyclicPresetFolders::executableFolder() = previousExecutable;
        root.deleteRecursively();
    }
    static void write (const juce::File& folder, const juce::String& text)
    {
        folder.getChildFile ("Resources").createDirectory();
        folder.getChildFile ("Resources").getChildFile ("cyclic_presets_barlines.json").replaceWithText (text);
    }

    juce::File root, working, executable;
    std::function<juce::File()> previousWorking, previousExecutable;
};

juce::String presetFile (std::initializer_list<const char*> presetObjects)
{
    juce::StringArray objects;
    for (auto* o : presetObjects)
        objects.add (o);
    return "{\"version\": 1, \"presets\": [" + objects.joinIntoString (",") + "]}";
}

juce::String cyclicLogLine()
{
    for (const auto& line : korvalune::test::readLogEvents ("korvalune_processor.log"))
        if (line.startsWith (" ctor step: cyclic presets loaded="))
            return line;
    return {};
}

const char* const songA = R"({"id": "song_a", "name": "Song A", "bpm": 126, "beatsPerBar": 4, "bars": 16, "sectionBars": 4})";
const char* const songB = R"({"id": "song_b", "name": "Song B", "bpm": 90, "beatsPerBar": 3, "bars": 8, "sectionBars": 2, "totalBars": 24})";
const char* const songC = R"({"id": "song_c", "name": "Song C"})";
} // namespace

TEST (CyclicPresetSearch, CandidatesInOrder)
{
    ScopedPresetFolders folders;
    const auto candidates = korvalune::cyclicPresetFileCandidates (folders.working, folders.executable);
    ASSERT_GE (candidates.size(), 5);
    EXPECT_EQ (candidates[0].getParentDirectory().getParentDirectory(), folders.working);
    EXPECT_EQ (candidates[1].getParentDirectory().getParentDirectory(), folders.executable);
    EXPECT_EQ (candidates[2].getParentDirectory().getParentDirectory(), folders.executable.getParentDirectory());
    EXPECT_LE (candidates.size(), 9); // the working folder and at most 8 along the executable's path
    for (const auto& c : candidates)
        EXPECT_EQ (c.getFileName(), "cyclic_presets_barlines.json");

    // The walk stops at the first folder that does not exist.
    const auto missing = folders.root.getChildFile ("gone").getChildFile ("bin");
    EXPECT_EQ (korvalune::cyclicPresetFileCandidates (folders.working, missing).size(), 1);
}

TEST (CyclicPresetSearch, WorkingFolderWins)
{
    ScopedPresetFolders folders;
    ScopedPresetFolders::write (folders.working, presetFile ({ songA, songB }));
    ScopedPresetFolders::write (folders.executable.getParentDirectory(), presetFile ({ songC }));
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    EXPECT_EQ (cyclicLogLine(), " ctor step: cyclic presets loaded=1 count=2");
    const auto infos = h.processor().cyclicSession().getCyclicPresetInfos();
    ASSERT_EQ (infos.size(), 2u);
    EXPECT_EQ (infos[0].id, "song_a");
    EXPECT_EQ (h.processor().cyclicEngine().getPresetId(), "song_a");
    // The cycle follows the record bars after the presets are read.
    EXPECT_EQ (h.processor().cyclicEngine().getCycleBars(), 1);
}

TEST (CyclicPresetSearch, UnusableFilesAreSkippedAndLogged)
{
    ScopedPresetFolders folders;
    ScopedPresetFolders::write (folders.working, "{\"presets\": [{\"id\": \"\", \"name\": \"x\"}]}");
    ScopedPresetFolders::write (folders.executable, "not json at all");
    ScopedPresetFolders::write (folders.executable.getParentDirectory().getParentDirectory(),
                                presetFile ({ songC, "7", songB }));
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    EXPECT_EQ (cyclicLogLine(), " ctor step: cyclic presets loaded=1 count=2");
    const auto events = korvalune::test::readLogEvents ("korvalune_processor.log");
    int rejected = 0, skipped = 0;
    for (const auto& e : events)
    {
        rejected += e.startsWith (" cyclic presets rejected: ") ? 1 : 0;
        skipped += e.startsWith (" cyclic presets skipped=1 ") ? 1 : 0;
    }
    EXPECT_EQ (rejected, 2) << events.joinIntoString ("\n");
    EXPECT_EQ (skipped, 1);
}

TEST (CyclicPresetSearch, NothingFoundUsesTheBuiltInResource)
{
    ScopedPresetFolders folders;
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });

    int size = 0;
    const char* data = lookupEmbeddedResource ("cyclic_presets_barlines_json", size);
    const auto builtIn = parseCyclicPresets (data, (size_t) size);
    ASSERT_TRUE (builtIn.ok());
    EXPECT_EQ (cyclicLogLine(), " ctor step: cyclic presets loaded=1 count=" + juce::String ((int) builtIn.presets.size()));
    EXPECT_EQ (h.processor().cyclicSession().getCyclicPresetInfos().size(), builtIn.presets.size());
}

// A processor whose preset list is songA, songB, songC, with a settings file in use.
struct CyclicProcessor : testing::Test
{
    ScopedPresetFolders folders;
    std::unique_ptr<ProcessorHarness> harness;
    RaduzOruvAdiduzProcessor* p = nullptr;

    void SetUp() override
    {
        ScopedPresetFolders::write (folders.working, presetFile ({ songA, songB, songC }));
        harness = std::make_unique<ProcessorHarness> (juce::StringArray { "--no-leds" });
        p = &harness->processor();
        // The first broadcast derives the sender id, which saves once; get that out of the way.
        p->sessionJoin().ensureSenderId();
    }
};

TEST_F (CyclicProcessor, SelectingAPresetWithApplyBroadcastsAndSavesOnce)
{
    p->sessionJoin().ensureSenderId(); // the first broadcast would otherwise also save the new sender's identity
    const int broadcasts = p->sessionTransport().getSessionStateBroadcastCount();
    const int saves = p->settingsStore().getSettingsSaveCount();

    ASSERT_TRUE (p->cyclicSession().selectCyclicPreset ("song_b", true));
    EXPECT_EQ (p->sessionTransport().getSessionStateBroadcastCount(), broadcasts + 1);
    EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), saves + 1);
    EXPECT_FALSE (p->sessionTransport().isApplyingRemoteState());
    EXPECT_EQ (p->cyclicEngine().getPresetId(), "song_b");
    EXPECT_EQ (p->sessionTransport().getBeatsPerBar(), 3);
    EXPECT_NEAR (p->sessionTransport().getTempo(), 9000.0 / 100.0, 1e-9); // 90 is a whole 20 ms bar grid in 3/4
    EXPECT_EQ (p->sessionTransport().getRecordBars(), 24);
    EXPECT_EQ (p->cyclicEngine().getCycleBars(), 24);
    EXPECT_EQ (p->sessionTransport().getPlayLoops(), 0);

    // The current preset again: nothing.
    EXPECT_FALSE (p->cyclicSession().selectCyclicPreset ("song_b", true));
    EXPECT_FALSE (p->cyclicSession().selectCyclicPreset ("unknown", true));
    EXPECT_EQ (p->sessionTransport().getSessionStateBroadcastCount(), broadcasts + 1);
    EXPECT_EQ (p->settingsStore().getSettingsSaveCount(), saves + 1);
}

TEST_F (CyclicProcessor, ReceivedSelectionKeepsTheLoopLengthAndDoesNotEcho)
{
    p->sessionTransport().setRecordBars (6);
    const int broadcasts = p->sessionTransport().getSessionStateBroadcastCount();
    p->sessionTransport().setApplyingRemoteState (true);
    ASSERT_TRUE (p->cyclicSession().selectCyclicPreset ("song_b", false));
    p->sessionTransport().setApplyingRemoteState (false);
    EXPECT_EQ (p->sessionTransport().getSessionStateBroadcastCount(), broadcasts);
    EXPECT_EQ (p->cyclicEngine().getPresetId(), "song_b");
    EXPECT_EQ (p->cyclicEngine().getCycleBars(), 6);
    EXPECT_EQ (p->sessionTransport().getRecordBars(), 6);
    EXPECT_NE (p->sessionTransport().getBeatsPerBar(), 3); // the preset's metre is not taken over
}

TEST_F (CyclicProcessor, OrderOffsetsAndChunkSize)
{
    // song_a is current after start-up; going through song_b makes selecting it apply its values.
    ASSERT_TRUE (p->cyclicSession().selectCyclicPreset ("song_b", true));
    ASSERT_TRUE (p->cyclicSession().selectCyclicPreset ("song_a", true)); // 16 bars, sections of 4
    ASSERT_EQ (p->cyclicEngine().getCycleBars(), 16);

    p->cyclicSession().setCyclicOrder ({ 7, 0, 5, 7 });
    EXPECT_EQ (p->cyclicEngine().getOrder(), (std::vector<uint32_t> { 7, 5 }));
    EXPECT_EQ (p->cyclicEngine().getOffsets(), (std::vector<int32_t> { 0, 4 }));

    // Moving a participant up keeps the offsets by position.
    p->cyclicSession().setCyclicOrder ({ 5, 7 });
    EXPECT_EQ (p->cyclicEngine().getOffsetForParticipant (5), 0);
    EXPECT_EQ (p->cyclicEngine().getOffsetForParticipant (7), 4);
    EXPECT_EQ (p->cyclicEngine().getOffsetForParticipant (99), 0);

    // An offset beyond the cycle is stored as given.
    p->cyclicSession().setCyclicOffset (0, 20);
    EXPECT_EQ (p->cyclicEngine().getOffsetForParticipant (5), 20);

    // Shorter record bars bring the offsets into the cycle.
    p->cyclicSession().setCyclicOffset (0, 0);
    p->cyclicSession().setCyclicOffset (1, 12);
    p->sessionTransport().setRecordBars (8);
    EXPECT_EQ (p->cyclicEngine().getCycleBars(), 8);
    EXPECT_EQ (p->cyclicEngine().getOffsets(), (std::vector<int32_t> { 0, 4 }));

    struct Case { int requested, expected; };
    for (const Case c : { Case { 3, 1 }, Case { 2, 2 }, Case { 4, 4 }, Case { 0, 1 }, Case { 16, 1 }, Case { 1, 1 } })
    {
        p->cyclicSession().setCyclicChunkBars (c.requested);
        EXPECT_EQ (p->cyclicEngine().getRequestedChunkBars(), c.expected) << c.requested;
        EXPECT_EQ (p->cyclicEngine().getActiveChunkBars(), c.expected) << "idle: applies at once";
    }

    p->cyclicSession().setCyclicSlot (5, 0xff112233u);
    p->cyclicSession().setCyclicSlot (0, 0xff445566u); // no sender
    EXPECT_EQ (p->cyclicEngine().getColourMap().size(), 1u);
    EXPECT_EQ (p->cyclicEngine().getColourMap().at (5), 0xff112233u);
}

TEST_F (CyclicProcessor, ChunkSizeWaitsForTheNextStopWhileATakeRuns)
{
    p->sessionTransport().setRecordBars (1);
    harness->prepare (48000.0, 512);
    p->takeCycle().requestStart();
    harness->runSilence (2048, 512);
    ASSERT_TRUE (p->isRunning());

    p->cyclicSession().setCyclicChunkBars (2);
    EXPECT_EQ (p->cyclicEngine().getRequestedChunkBars(), 2);
    EXPECT_EQ (p->cyclicEngine().getActiveChunkBars(), 1);

    p->requestStopFromControl();
    harness->runSilence (512, 512);
    EXPECT_FALSE (p->isRunning());
    EXPECT_EQ (p->cyclicEngine().getActiveChunkBars(), 2);
}

TEST_F (CyclicProcessor, EachSharedSetterBroadcastsOnce)
{
    struct Case { const char* what; std::function<void()> act; int broadcasts; };
    const Case cases[] = {
        { "order", [&] { p->cyclicSession().setCyclicOrder ({ 1, 2 }); }, 1 },
        { "offset", [&] { p->cyclicSession().setCyclicOffset (1, 3); }, 1 },
        { "slot", [&] { p->cyclicSession().setCyclicSlot (1, 0xff000000u); }, 1 },
        { "several slots at once", [&] { p->cyclicSession().setCyclicSlots ({ { 1, 0xff000001u }, { 2, 0xff000002u }, { 3, 0xff000003u } }); }, 1 },
        { "chunk", [&] { p->cyclicSession().setCyclicChunkBars (2); }, 1 },
        { "enable", [&] { p->cyclicSession().enableCyclic (false); }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int before = p->sessionTransport().getSessionStateBroadcastCount();
        c.act();
        EXPECT_EQ (p->sessionTransport().getSessionStateBroadcastCount(), before + c.broadcasts);
        EXPECT_TRUE (p->cyclicEngine().isEnabled());

        p->sessionTransport().setApplyingRemoteState (true);
        before = p->sessionTransport().getSessionStateBroadcastCount();
        c.act();
        EXPECT_EQ (p->sessionTransport().getSessionStateBroadcastCount(), before);
        p->sessionTransport().setApplyingRemoteState (false);
    }
}

TEST_F (CyclicProcessor, ChordsAndLayoutsComeAsCopies)
{
    ASSERT_TRUE (p->cyclicSession().selectCyclicPreset ("song_c", false));
    EXPECT_TRUE (p->cyclicEngine().getChords().empty());
    const auto infos = p->cyclicSession().getCyclicPresetInfos();
    ASSERT_EQ (infos.size(), 3u);
    EXPECT_EQ (infos[1].layoutBars, 24);
    EXPECT_EQ (infos[1].partCount, 0);
}

TEST_F (CyclicProcessor, RemotePartStatus)
{
    p->partStatusTable().noteRemotePartStored (9, 3, 4, 1, std::vector<float> (60, 0.5f));
    p->partStatusTable().noteRemotePartStored (9, 3, 4, 1, { 0.1f });   // the same part again
    p->partStatusTable().noteRemotePartStored (9, 3, 4, 0, {});
    p->partStatusTable().noteRemotePartStored (4, 1, 2, 5, { 0.2f });   // index beyond the count: a row without parts
    p->partStatusTable().noteRemotePartStored (6, 1, 0, 0, { 0.2f });   // no parts at all: ignored
    p->partStatusTable().noteRemotePartStored (0, 1, 2, 0, {});         // no sender: ignored

    auto rows = p->cyclicSession().getPartStatusSnapshot();
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0].senderId, 4u);
    EXPECT_EQ (rows[0].partCount, 2);
    EXPECT_TRUE (rows[0].seenParts.empty());
    EXPECT_EQ (rows[0].overviews.size(), 2u);
    rows.erase (rows.begin());
    // The own take's row comes last; nothing has been recorded.
    EXPECT_EQ (rows[1].senderId, p->roster().getSenderId());
    EXPECT_TRUE (rows[1].currentParts.empty());
    EXPECT_EQ (rows[0].senderId, 9u);
    EXPECT_EQ (rows[0].loopId, 3);
    EXPECT_EQ (rows[0].partCount, 4);
    EXPECT_EQ (rows[0].currentParts, (std::vector<int32_t> { 1, 0 }));
    ASSERT_EQ (rows[0].overviews.size(), 4u);
    EXPECT_EQ (rows[0].overviews[1], std::vector<float> { 0.1f });

    // A new loop clears the current parts but not the seen ones.
    p->partStatusTable().noteRemotePartStored (9, 4, 2, 1, {});
    rows = p->cyclicSession().getPartStatusSnapshot();
    ASSERT_EQ (rows[1].senderId, 9u);
    rows.erase (rows.begin());
    EXPECT_EQ (rows[0].currentParts, (std::vector<int32_t> { 1 }));
    EXPECT_EQ (rows[0].seenParts, (std::vector<int32_t> { 1, 0 }));
    EXPECT_EQ (rows[0].overviews.size(), 2u);

    p->partStatusTable().requestPartStatusReset();
    rows = p->cyclicSession().getPartStatusSnapshot();
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].senderId, p->roster().getSenderId());
}

TEST (CyclicOwnPartStatus, SentOrOverviewCounts)
{
    const std::vector<uint8_t> sent { 1, 0, 1, 0 };
    std::vector<std::vector<float>> overviews { {}, { 0.5f }, {}, {}, {}, { 0.1f } };
    const auto row = korvalune::cyclic::buildOwnPartStatus (42, 7, 4, sent, overviews);
    EXPECT_EQ (row.senderId, 42u);
    EXPECT_EQ (row.loopId, 7);
    EXPECT_EQ (row.partCount, 4);
    EXPECT_EQ (row.currentParts, (std::vector<int32_t> { 0, 1, 2, 5 }));
    EXPECT_EQ (row.seenParts, row.currentParts);
    EXPECT_EQ (row.overviews.size(), 6u);
}

TEST (CyclicParticipantRows, SelfFirstThenPeersByIdWithNamesForTheUnnamed)
{
    const std::map<uint32_t, juce::String> peers { { 30, "Cleo" }, { 5, "" }, { 12, "Me again" }, { 4000000000u, "Big" } };
    struct Case { uint32_t self; std::vector<std::pair<uint32_t, juce::String>> rows; };
    const Case cases[] = {
        { 12, { { 12, "Me" }, { 5, "#5" }, { 30, "Cleo" }, { 4000000000u, "Big" } } },
        { 0, { { 5, "#5" }, { 12, "Me again" }, { 30, "Cleo" }, { 4000000000u, "Big" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.self);
        const auto rows = CyclicEngine::buildParticipantRows (c.self, "Me", peers);
        ASSERT_EQ (rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
        {
            EXPECT_EQ (rows[i].senderId, c.rows[i].first);
            EXPECT_EQ (rows[i].name, c.rows[i].second);
            EXPECT_EQ (rows[i].isSelf, c.self != 0 && i == 0);
        }
    }
}

TEST_F (CyclicProcessor, PartStatusStaysBoundedAgainstManySenders)
{
    // Sender 1 keeps sending while thousands of others come and go: the table keeps a bounded number
    // of rows and the active sender stays in it.
    for (uint32_t s = 100; s < 3100; ++s)
    {
        p->partStatusTable().noteRemotePartStored (s, 0, 1, 0, {});
        if (s % 10 == 0)
            p->partStatusTable().noteRemotePartStored (1, 0, 1, 0, {});
    }
    const auto rows = p->cyclicSession().getPartStatusSnapshot();
    EXPECT_LE (rows.size(), korvalune::cyclic::maxStatusSenders + 1);
    EXPECT_TRUE (std::any_of (rows.begin(), rows.end(), [] (const PartStatus& r) { return r.senderId == 1; }));
    EXPECT_TRUE (std::any_of (rows.begin(), rows.end(), [] (const PartStatus& r) { return r.senderId == 3099; }));
}

// Peers may send colours for ever new ids; the map travels whole in every session state, so it is
// capped, dropping ids outside the order first, with a log line.
TEST_F (CyclicProcessor, ColourMapIsCappedKeepingTheOrdersColours)
{
    p->cyclicSession().setCyclicOrder ({ 5000, 5001 });
    p->cyclicSession().setCyclicSlots ({ { 5000, 0xff0000aau }, { 5001, 0xff0000bbu } });
    std::vector<std::pair<uint32_t, uint32_t>> many;
    for (uint32_t id = 1; id <= 300; ++id)
        many.push_back ({ id, 0xff000000u | id });
    p->cyclicSession().setCyclicSlots (many);
    const auto map = p->cyclicEngine().getColourMap();
    EXPECT_EQ (map.size(), korvalune::cyclic::maxColourEntries);
    EXPECT_EQ (map.at (5000), 0xff0000aau);
    EXPECT_EQ (map.at (5001), 0xff0000bbu);
    EXPECT_EQ (map.count (1), 0u); // the lowest ids outside the order went first
    EXPECT_EQ (map.count (300), 1u);
    bool logged = false;
    for (const auto& line : korvalune::test::readLogEvents ("korvalune_processor.log"))
        logged = logged || line.contains ("cyclic colours pruned=46");
    EXPECT_TRUE (logged);

    // An order longer than the cap keeps the colours of its first positions.
    std::unordered_map<uint32_t, uint32_t> colours;
    std::vector<uint32_t> order;
    for (uint32_t id = 1; id <= 260; ++id)
    {
        colours[id] = id;
        order.push_back (id);
    }
    colours[9999] = 1;
    EXPECT_EQ (korvalune::cyclic::pruneColours (colours, order), 5u);
    EXPECT_EQ (colours.count (9999), 0u);
    EXPECT_EQ (colours.count (256), 1u);
    EXPECT_EQ (colours.count (257), 0u);
}

// A returning player's saved song sets the metre, tempo and bars while the processor is built: the
// loop for it is sized and cleared once, at prepare, and not again by the timer or a second prepare.
TEST (LoopStorage, ReturningPlayerClearsTheLoopOnce)
{
    ScopedPresetFolders folders;
    ScopedPresetFolders::write (folders.working, presetFile ({ songA, songB, songC }));
    const auto exeFolder = folders.root.getChildFile ("player");
    exeFolder.createDirectory();
    korvalune::test::ScopedSettingsEnvironment environment ([exeFolder] {
        auto env = korvalune::SettingsEnvironment::system();
        env.executableFile = exeFolder.getChildFile ("KorvaluneStudio");
        return env;
    });
    constexpr int64_t barsOfSongB = 24, beatsOfSongB = 3, framesPerBeat = 32000; // 90 BPM at 48 kHz

    {
        ProcessorHarness first ({ "--no-leds" });
        first.prepare();
        auto& cycle = first.processor().takeCycle();
        const int64_t oneBar = cycle.getState().loopLenSamples;
        EXPECT_EQ (cycle.getLoopFramesCleared(), oneBar) << "a new player: one bar, once";
        // Chosen while audio runs: the longer loop is made on the message thread, once.
        ASSERT_TRUE (first.processor().cyclicSession().selectCyclicPreset ("song_b", true));
        first.tick (3);
        EXPECT_EQ (cycle.getLoopFramesCleared(), oneBar + barsOfSongB * beatsOfSongB * framesPerBeat);
    }

    ProcessorHarness returning ({ "--no-leds" });
    auto& p = returning.processor();
    ASSERT_EQ (p.cyclicEngine().getPresetId(), "song_b");
    ASSERT_EQ (p.sessionTransport().getRecordBars(), barsOfSongB);
    EXPECT_EQ (p.takeCycle().getLoopFramesCleared(), 0) << "nothing is made before the rate is known";

    returning.prepare();
    const int64_t length = barsOfSongB * beatsOfSongB * framesPerBeat;
    EXPECT_EQ (p.takeCycle().getState().loopLenSamples, length);
    EXPECT_EQ (p.takeCycle().getLoopFramesCleared(), length);
    returning.tick (3);
    returning.prepare(); // the wrapper prepares again when it opens the device
    EXPECT_EQ (p.takeCycle().getLoopFramesCleared(), length);

    // A take that wrote the loop leaves it to be cleared by the next prepare once it has stopped; a
    // prepare at the same settings while it runs (a device restart) keeps the take and its loop.
    p.takeCycle().requestStart();
    returning.runSilence (4096, 512);
    ASSERT_NE (p.takeCycle().getMode(), LooperMode::Idle);
    returning.prepare();
    EXPECT_NE (p.takeCycle().getMode(), LooperMode::Idle);
    EXPECT_EQ (p.takeCycle().getLoopFramesCleared(), length);
    p.resetTransport();
    returning.runSilence (512, 512);
    ASSERT_EQ (p.takeCycle().getMode(), LooperMode::Idle);
    returning.prepare();
    EXPECT_EQ (p.takeCycle().getLoopFramesCleared(), 2 * length);
}
