// The drum and section keys of the settings file reach their owner and come back unchanged.
#include "settings/IdentitySettings.h"
#include "support/DrumFixtures.h"
#include "support/ProcessorHarness.h"
#include "support/SettingsBesideExecutable.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
class DrumSettingsFile : public ::testing::Test, protected SettingsBesideExecutable
{
protected:
    juce::File file = settingsFile();

    juce::var saved() const
    {
        juce::var root;
        EXPECT_TRUE (parseSettingsJson (file.loadFileAsString(), root));
        return root;
    }
};
} // namespace

TEST_F (DrumSettingsFile, StyleIsClampedWithALibraryAndKeptWithout)
{
    const char* text = R"({ "drumEnabled": true, "drumStyle": 99, "drumGroove": 3, "drumPattern": 1 })";
    {
        file.replaceWithText (text);
        ScopedDrumLibraryFolders none ({});
        RaduzOruvAdiduzProcessor p;
        EXPECT_TRUE (p.drums().isDrumEnabled());
        EXPECT_EQ (p.drums().getDrumStyleIndex(), 99);
        EXPECT_EQ ((int) saved()["drumStyle"], 99);
        EXPECT_EQ ((int) saved()["drumGroove"], 3);
    }
    {
        file.replaceWithText (text);
        ScopedDrumLibraryFolders folders ({ drumFixtureParent ("markers", markerLibrary()) });
        RaduzOruvAdiduzProcessor p;
        EXPECT_EQ (p.drums().getDrumStyleIndex(), 1);
        EXPECT_EQ (p.drums().getDrumGrooveIndex(), 1);
        EXPECT_EQ (p.drums().getDrumPatternIndex(), 0);
        EXPECT_TRUE (p.drums().drumPlayer().isEnabled());
        EXPECT_EQ ((int) saved()["drumStyle"], 1);
        EXPECT_EQ (p.sessionTransport().getBeatsPerBar(), 8);
    }
}

TEST_F (DrumSettingsFile, SectionsAndFillSwitchesRoundTrip)
{
    file.replaceWithText (R"({ "arrangementFillQuantized": false, "arrangementFillTriggerAtBeatFive": true,
        "arrangementSections": [ { "name": "", "type": "Pre-Chorus", "lengthBars": 2, "lengthBeats": 6, "enabled": false },
                                 { "name": "Big", "type": "fill", "lengthBars": 3 }, 17,
                                 { "type": "something" } ] })");
    ScopedDrumLibraryFolders none ({});
    {
        RaduzOruvAdiduzProcessor p;
        EXPECT_FALSE (p.drums().getArrangementFillQuantized());
        EXPECT_TRUE (p.drums().getArrangementFillTriggerAtBeatFive());
        const auto sections = p.drums().arrangementState().getSections();
        EXPECT_EQ (sections, (std::vector<ArrangementSection> { { "pre_chorus", sectionPreChorus, 2, 6, false },
                                                                 { "Big", sectionFill, 3, 0, true },
                                                                 { "custom", sectionCustom, 4, 0, true } }));
        EXPECT_EQ (p.drums().getArrangementState().currentName, "Big") << "the first enabled section";
        p.drums().setArrangementFillQuantized (true);
    }
    const auto root = saved();
    EXPECT_TRUE ((bool) root["arrangementFillQuantized"]);
    EXPECT_TRUE ((bool) root["arrangementFillTriggerAtBeatFive"]);
    ASSERT_EQ (root["arrangementSections"].size(), 3);
    EXPECT_EQ (root["arrangementSections"][0]["type"].toString(), "pre_chorus");
    EXPECT_EQ ((int) root["arrangementSections"][1]["lengthBars"], 3);

    RaduzOruvAdiduzProcessor again;
    EXPECT_TRUE (again.drums().getArrangementFillQuantized());
    EXPECT_EQ (again.drums().arrangementState().getSections().size(), 3u);
}

namespace
{
// Groove 1, pattern 1 chosen, fills unquantised (a fill starts at the next block), and the looper running.
void startOnGrooveOne (ProcessorHarness& h)
{
    auto& p = h.processor();
    h.prepare();
    p.drums().setDrumGrooveIndex (1);
    p.drums().setDrumPatternIndex (1);
    p.drums().setArrangementFillQuantized (false);
    p.takeCycle().requestStart();
    h.runSilence (512, 512);
    ASSERT_TRUE (p.isRunning());
}
} // namespace

// While a fill plays the window shows the fill's groove, but a save then (here the click switch, which
// saves at once) keeps the player's own choice: a player returning on a fill's groove would have no
// fill to play.
TEST_F (DrumSettingsFile, ASaveWhileAFillPlaysKeepsThePlayersChoice)
{
    ScopedDrumLibraryFolders folders ({ drumFixtureParent ("markers", markerLibrary()) });
    {
        ProcessorHarness h;
        auto& p = h.processor();
        ASSERT_NO_FATAL_FAILURE (startOnGrooveOne (h));
        ASSERT_TRUE (p.queueArrangementSection (sectionFill, true));
        h.runSilence (512, 512);
        ASSERT_TRUE (p.drums().isFillActive());
        ASSERT_EQ (p.drums().getDrumGrooveIndex(), 21) << "the indices show the fill while it plays";

        p.sessionTransport().setClickEnabled (! p.sessionTransport().isClickEnabled());
        const auto root = saved();
        EXPECT_EQ ((int) root["drumStyle"], 0);
        EXPECT_EQ ((int) root["drumGroove"], 1);
        EXPECT_EQ ((int) root["drumPattern"], 1);
        EXPECT_EQ (p.drums().getDrumGrooveIndex(), 21) << "what the window shows is unchanged";
    }
    RaduzOruvAdiduzProcessor returning;
    EXPECT_EQ (returning.drums().getDrumGrooveIndex(), 1);
    EXPECT_EQ (returning.drums().getDrumPatternIndex(), 1);
}

// A stop ends a fill at once, as its bar line would: a groove picked while stopped is then the selection
// in force and the one saved, and the next start does not put the pre-fill choice back. The fill either
// plays at the stop, was asked for in the moment before it (its start still in the audio thread's
// mailbox), or waits for beat five ("Fill @5" asked early in the bar): a waiting fill is dropped too,
// its section with it.
TEST_F (DrumSettingsFile, AGroovePickedAfterAStopDuringAFillIsKept)
{
    ScopedDrumLibraryFolders folders ({ drumFixtureParent ("markers", markerLibrary()) });
    enum class AtTheStop { playing, inTheMailbox, waitingForBeatFive };
    for (const auto atTheStop : { AtTheStop::playing, AtTheStop::inTheMailbox, AtTheStop::waitingForBeatFive })
    {
        SCOPED_TRACE (atTheStop == AtTheStop::playing        ? "stop while the fill plays"
                      : atTheStop == AtTheStop::inTheMailbox ? "stop before the fill's first block"
                                                             : "stop while the fill waits for beat five");
        {
            ProcessorHarness h;
            auto& p = h.processor();
            h.prepare();
            p.drums().setDrumGrooveIndex (1);
            p.drums().setDrumPatternIndex (1);
            p.drums().setArrangementFillQuantized (false); // the fill starts at the next block
            p.drums().setArrangementFillTriggerAtBeatFive (atTheStop == AtTheStop::waitingForBeatFive);
            p.takeCycle().requestStart();
            h.runSilence (512, 512);
            ASSERT_TRUE (p.isRunning());
            const auto sectionBefore = p.drums().getArrangementState().currentName;
            ASSERT_TRUE (p.queueArrangementSection (sectionFill, true));
            if (atTheStop != AtTheStop::inTheMailbox)
            {
                h.runSilence (512, 512); // early in the first bar: a fill at beat five waits
                ASSERT_EQ (p.drums().isFillActive(), atTheStop == AtTheStop::playing);
                ASSERT_EQ (p.drums().isFillPending(), atTheStop == AtTheStop::waitingForBeatFive);
            }
            p.sendStop();
            h.runSilence (512, 512);
            ASSERT_FALSE (p.isRunning());
            EXPECT_FALSE (p.drums().isFillActive());
            EXPECT_FALSE (p.drums().isFillPending());
            EXPECT_EQ (p.drums().getDrumGrooveIndex(), 1) << "the player's choice is back in force";
            if (atTheStop != AtTheStop::inTheMailbox)
                EXPECT_EQ (p.drums().getArrangementState().currentName, sectionBefore) << "as at the fill's bar line";

            p.drums().setDrumGrooveIndex (0); // picked while stopped: saves at once
            EXPECT_EQ ((int) saved()["drumGroove"], 0);
            EXPECT_EQ ((int) saved()["drumPattern"], 1);

            // The next start's first bar keeps the choice (a fill may begin there, of that groove). The
            // count-in, then a bar and a beat: past the first bar line and its beat five.
            const auto& t = p.sessionTransport();
            const int beats = t.getCountInBeats() + t.getBeatsPerBar() + 1;
            p.takeCycle().requestStart();
            h.runSilence ((int) std::ceil (beats * 60.0 / t.getTempo() * 48000.0), 512);
            ASSERT_TRUE (p.isRunning());
            EXPECT_EQ (p.drums().getChosenSelection().groove, 0);
            p.saveIdentity();
            EXPECT_EQ ((int) saved()["drumGroove"], 0) << "the next save keeps the choice";
        }
        RaduzOruvAdiduzProcessor returning;
        EXPECT_EQ (returning.drums().getDrumGrooveIndex(), 0);
        EXPECT_EQ (returning.drums().getDrumPatternIndex(), 1);
    }
}
