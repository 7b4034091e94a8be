// Song sections and drum fills: the section list's rules, the clock steps, and fills driven bar by bar
// and beat by beat against the marker library, where every pattern plays a note of its own.
#include "support/DrumFixtures.h"
#include "engine/ArrangementState.h"
#include "engine/DrumControl.h"
#include "base/ThreadContracts.h"
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
// Arguments follow the field order name, type, bars, beats, enabled; the defaults give an enabled
// four-bar section with beats 0.
ArrangementSection section (const char* name, int type, int bars = 4, int beats = 0, bool enabled = true)
{
    return { name, type, bars, beats, enabled };
}
} // namespace

TEST (Arrangement, TypeNamesAndDefaults)
{
    // Each type 0 to 9 round-trips through its name; an unknown number such as 42 names custom.
    for (int t = 0; t < 10; ++t)
        EXPECT_EQ (parseArrangementSectionType (arrangementSectionTypeName (t)), t);
    // Parsing ignores surrounding spaces and case, and an empty name falls back to custom.
    EXPECT_EQ (parseArrangementSectionType ("  Pre-Chorus "), sectionPreChorus);
    EXPECT_EQ (parseArrangementSectionType (""), sectionCustom);
    EXPECT_EQ (arrangementSectionTypeName (42), "custom");
    // The default list has nine sections: index 5 is a one-bar Fill and index 2 a four-bar
    // Pre-Chorus.
    const auto d = makeDefaultArrangementSections();
    ASSERT_EQ (d.size(), 9u);
    EXPECT_EQ (d[5], section ("Fill", sectionFill, 1));
    EXPECT_EQ (d[2], section ("Pre-Chorus", sectionPreChorus, 4));
}

TEST (Arrangement, NormaliseRules)
{
    struct Case
    {
        const char* name;
        std::vector<ArrangementSection> list;
        int selectFirst; // made current before the list is replaced (-1: none)
        std::vector<ArrangementSection> expected;
        int current;
    };
    // Traced: an empty name takes the type name "verse", 0 bars rises to 1 and -3 beats to 0,
    // while 99 bars falls to 64 and 900 beats to 512. A current index of 8 on a two-section list
    // clamps to 1, and a disabled current section moves to the first enabled one, index 2.
    const Case cases[] = {
        { "empty gives the defaults", {}, -1, makeDefaultArrangementSections(), 0 },
        { "names and lengths", { section ("", sectionVerse, 0, -3), section ("X", sectionChorus, 99, 900) }, -1,
          { section ("verse", sectionVerse, 1, 0), section ("X", sectionChorus, 64, 512) }, 0 },
        { "current past the end is clamped", { section ("A", 0), section ("B", 1) }, 8, { section ("A", 0), section ("B", 1) }, 1 },
        { "disabled current moves to the first enabled", { section ("A", 0, 4, 0, false), section ("B", 1, 4, 0, false), section ("C", 2) },
          0, { section ("A", 0, 4, 0, false), section ("B", 1, 4, 0, false), section ("C", 2) }, 2 },
        { "none enabled keeps 0", { section ("A", 0, 4, 0, false), section ("B", 1, 4, 0, false) }, 8,
          { section ("A", 0, 4, 0, false), section ("B", 1, 4, 0, false) }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ArrangementState state;
        // Selected with false so that it is already current when setSections replaces the list.
        if (c.selectFirst >= 0)
            state.selectSectionIndex (c.selectFirst, false);
        state.setSections (c.list);
        EXPECT_EQ (state.getSections(), c.expected);
        EXPECT_EQ (state.getSnapshot().currentIndex, c.current);
    }

    // A list of disabled sections: no request selects anything.
    ArrangementState off;
    off.setSections ({ section ("A", sectionVerse, 4, 0, false), section ("B", sectionChorus, 4, 0, false) });
    // With every section disabled, a type request returns false and neither index request changes
    // the current or queued section.
    EXPECT_FALSE (off.selectSectionType (sectionChorus, false));
    off.selectSectionIndex (1, false);
    off.selectSectionIndex (1, true);
    const auto s = off.getSnapshot();
    EXPECT_EQ (s.currentIndex, 0);
    EXPECT_EQ (s.queuedIndex, -1);
    EXPECT_EQ (s.currentName, "A");
}

TEST (Arrangement, QueueRunningAtTheBarLineIdleAtOnce)
{
    DrumControl running ({});
    // While running, the request waits for the next bar line, and the later Chorus request
    // replaces the queued Verse.
    EXPECT_TRUE (running.queueArrangementSection (sectionVerse, true, true, 8));
    auto s = running.getArrangementState();
    EXPECT_EQ (s.currentName, "Intro");
    EXPECT_EQ (s.queuedName, "Verse");
    EXPECT_TRUE (running.queueArrangementSection (sectionChorus, true, true, 8)); // the later one wins
    running.noteBarStarted (0, 8);
    s = running.getArrangementState();
    EXPECT_EQ (s.currentName, "Chorus");
    EXPECT_EQ (s.queuedIndex, -1);
    EXPECT_EQ (s.bar, 2) << "a section taken from the queue shows bar 2 in its first bar";

    DrumControl idle ({});
    // Idle, the request becomes current at once at bar 1 and nothing is queued.
    EXPECT_TRUE (idle.queueArrangementSection (sectionVerse, true, false, 8));
    s = idle.getArrangementState();
    EXPECT_EQ (s.currentName, "Verse");
    EXPECT_EQ (s.bar, 1);
    EXPECT_EQ (s.queuedName, "");
    // A sectionCustom request is refused even while idle.
    EXPECT_FALSE (idle.queueArrangementSection (sectionCustom, true, false, 8));
}

TEST (Arrangement, BarAndBeatCountersWithABeatLimit)
{
    ArrangementState state;
    // Ten beats at four per bar end two beats into bar 3: from then on the beat stays at 2 through
    // bar 4, and the fifth bar starts the four-bar section over at bar 1 with beats counting
    // again.
    state.setSections ({ section ("Song", sectionMain, 4, 10) });
    std::vector<std::vector<int>> beats;
    for (int bar = 1; bar <= 5; ++bar)
    {
        if (bar > 1)
            state.advanceBar();
        std::vector<int> row;
        for (int b = 1; b <= 4; ++b)
        {
            state.advanceBeat (b, 4);
            row.push_back (state.getSnapshot().beat);
        }
        EXPECT_EQ (state.getSnapshot().bar, bar == 5 ? 1 : bar);
        beats.push_back (row);
    }
    EXPECT_EQ (beats, (std::vector<std::vector<int>> { { 1, 2, 3, 4 }, { 1, 2, 3, 4 }, { 1, 2, 2, 2 }, { 2, 2, 2, 2 }, { 1, 2, 3, 4 } }));
}

namespace
{
// A DrumControl with the marker library, driven like the audio callback would: 100 samples per beat.
struct FillRig
{
    int saves = 0;
    // The first of the three callbacks counts saves; the other two are left empty.
    DrumControl drums { { [this] { ++saves; }, {}, {} } };
    int64_t pos = 0;
    int bpb = 8;
    static constexpr int spb = 100;

    FillRig()
    {
        drums.setLibraryForTesting (loadedDrumFixture ("markers", markerLibrary()));
        drums.applyDrumSelection();
    }
    DrumControl::Clock clock() const
    {
        DrumControl::Clock c;
        c.globalSamplePos = pos;
        c.samplesPerBeat = spb;
        c.beatsPerBar = bpb;
        c.running = true;
        return c;
    }
    // Moves forward to the next beat `b` (1-based), stepping the clock as the callback does.
    void beat (int b)
    {
        // barStart rounds pos down to a multiple of 800 samples. Example: at pos 250, beat 3's
        // target is 200, not ahead of pos, so pos moves to 1000, beat 3 of the next bar. From pos
        // 0, the first beat(1) lands at 800.
        const int64_t barStart = pos - (pos % (bpb * spb));
        const int64_t target = barStart + (int64_t) (b - 1) * spb;
        pos = target > pos ? target : target + bpb * spb;
        // Only beat 1 reports a bar line, and it does so before the beat itself.
        if (b == 1)
            drums.noteBarStarted (pos, bpb);
        drums.noteBeatStarted (b, bpb, pos);
    }
    void service() { drums.serviceFillRequest (clock()); }
    // Each marker pattern's first event plays a note of its own, so that note identifies the
    // loaded pattern.
    int playing() { return drums.drumPlayer().loadPattern()->events.front().note; }
    juce::String section() { return drums.getArrangementState().currentName; }
};
} // namespace

TEST (DrumFills, IdleRequestMakesTheSectionCurrentAndTheFillStartsAtTheFirstBar)
{
    FillRig rig;
    // In the Kit style, groove 20 is the fill played for groove 0, as these tests show.
    const int normal = markerNote ("Kit", 0, 0), fill = markerNote ("Kit", 20, 0);
    EXPECT_EQ (rig.playing(), normal);
    // Idle, the Fill section becomes current at once, but the fill itself waits for the first bar
    // line.
    EXPECT_TRUE (rig.drums.queueArrangementSection (sectionFill, true, false, 8));
    EXPECT_EQ (rig.section(), "Fill");
    EXPECT_FALSE (rig.drums.isFillActive() || rig.drums.isFillPending());
    EXPECT_EQ (rig.playing(), normal);

    rig.beat (1); // the looper started: the first bar line
    EXPECT_TRUE (rig.drums.isFillActive());
    EXPECT_EQ (rig.playing(), fill);
    EXPECT_EQ (rig.drums.getDrumGrooveIndex(), 20) << "the indices show the fill while it plays";
    // The next bar line ends the one-bar fill and brings back Intro and groove 0.
    rig.beat (1);
    EXPECT_FALSE (rig.drums.isFillActive());
    EXPECT_EQ (rig.playing(), normal);
    EXPECT_EQ (rig.drums.getDrumGrooveIndex(), 0);
    EXPECT_EQ (rig.section(), "Intro");
}

TEST (DrumFills, BeatFiveTriggerAtBeatsThreeAndSix)
{
    const int normal = markerNote ("Kit", 0, 0), fill = markerNote ("Kit", 20, 0);
    for (const bool quantized : { true, false })
    {
        SCOPED_TRACE (quantized ? "quantised" : "not quantised");
        FillRig rig;
        rig.drums.setArrangementFillQuantized (quantized);
        rig.drums.setArrangementFillTriggerAtBeatFive (true);
        rig.drums.queueArrangementSection (sectionVerse, false, true, 8);
        rig.beat (1);
        rig.beat (3);
        // With the beat-five trigger, a request at beat 3 makes Fill current at once and leaves
        // the fill pending until beat 5.
        EXPECT_TRUE (rig.drums.queueArrangementSection (sectionFill, true, true, 8));
        EXPECT_EQ (rig.section(), "Fill") << "current at once";
        rig.service();
        EXPECT_TRUE (rig.drums.isFillPending());
        rig.beat (4);
        EXPECT_EQ (rig.playing(), normal);
        rig.beat (5);
        EXPECT_TRUE (rig.drums.isFillActive());
        EXPECT_EQ (rig.playing(), fill);
        // While the fill plays from beat five an anchor is pending; the final check shows it is
        // gone once the bar line restores the normal pattern.
        EXPECT_TRUE (rig.drums.drumPlayer().hasPendingAnchor());
        rig.beat (1);
        EXPECT_EQ (rig.playing(), normal);
        EXPECT_EQ (rig.section(), "Verse");

        // At beat 6 (60 samples into it) the fill starts at once, 1 beat and 60 samples into its pattern.
        rig.beat (6);
        rig.pos += 60;
        EXPECT_TRUE (rig.drums.queueArrangementSection (sectionFill, true, true, 8));
        rig.service();
        EXPECT_TRUE (rig.drums.isFillActive());
        EXPECT_EQ (rig.playing(), fill);
        juce::MidiBuffer midi;
        rig.drums.drumPlayer().setEnabled (true);
        // Renders one beat-long block starting from the current position; its single event must be
        // the fill's next beat.
        rig.drums.drumPlayer().renderDrums (midi, 100, rig.pos, 0, FillRig::spb, 8, true);
        ASSERT_EQ (midi.getNumEvents(), 1);
        EXPECT_EQ ((*midi.begin()).samplePosition, 40) << "the fill's beat 3 is 40 samples away";
        rig.beat (1);
        EXPECT_EQ (rig.playing(), normal);
        EXPECT_FALSE (rig.drums.drumPlayer().hasPendingAnchor());
    }
}

TEST (DrumFills, EndingRestoresThePreviousSectionOverAQueuedOne)
{
    FillRig rig;
    rig.drums.setArrangementFillQuantized (false);
    rig.drums.queueArrangementSection (sectionVerse, false, true, 8);
    rig.beat (1);
    EXPECT_TRUE (rig.drums.queueArrangementSection (sectionFill, true, true, 8));
    rig.service();
    ASSERT_TRUE (rig.drums.isFillActive());
    // A Chorus queued during the fill is dropped: the fill's end brings back the section it
    // interrupted.
    rig.drums.queueArrangementSection (sectionChorus, true, true, 8);
    rig.drums.setDrumGrooveIndex (3); // the user's choice during the fill is overwritten at its end
    rig.beat (1);
    EXPECT_FALSE (rig.drums.isFillActive());
    EXPECT_EQ (rig.section(), "Verse");
    EXPECT_EQ (rig.drums.getDrumGrooveIndex(), 0);
    EXPECT_EQ (rig.playing(), markerNote ("Kit", 0, 0));
}

TEST (DrumFills, ASecondRequestBeforeTheAudioThreadKeepsTheReturnSection)
{
    for (const bool atBeatFive : { false, true })
    {
        SCOPED_TRACE (atBeatFive ? "fill at beat 5" : "fill at once");
        FillRig rig;
        rig.drums.setArrangementFillQuantized (false);
        rig.drums.setArrangementFillTriggerAtBeatFive (atBeatFive);
        rig.drums.queueArrangementSection (sectionVerse, false, true, 8);
        rig.beat (1);
        rig.beat (2);
        // Two bindings on one pad: both requests arrive before the audio thread's next block.
        EXPECT_TRUE (rig.drums.queueArrangementSection (sectionFill, true, true, 8));
        EXPECT_TRUE (rig.drums.queueArrangementSection (sectionFill, true, true, 8));
        rig.service();
        // Whether the fill started at once or waited for beat 5, it must be active here.
        rig.beat (5);
        ASSERT_TRUE (rig.drums.isFillActive());
        rig.beat (1);
        EXPECT_FALSE (rig.drums.isFillActive());
        // The second request must not have recorded Fill itself as the section to return to.
        EXPECT_EQ (rig.section(), "Verse");
        EXPECT_EQ (rig.playing(), markerNote ("Kit", 0, 0));
    }
}

// The window shows the fill's groove while a fill plays; choosing it there (or anything else) must not
// leave the next fill with that choice once the fill has put the saved selection back.
TEST (DrumFills, TheNextFillPlaysTheSelectionInForce)
{
    FillRig rig;
    rig.drums.setArrangementFillQuantized (false);
    rig.drums.queueArrangementSection (sectionVerse, false, true, 8);
    rig.beat (1);
    auto fillNow = [&rig] {
        EXPECT_TRUE (rig.drums.queueArrangementSection (sectionFill, true, true, 8));
        rig.service();
    };
    fillNow();
    ASSERT_TRUE (rig.drums.isFillActive());
    rig.drums.setDrumGrooveIndex (rig.drums.getDrumGrooveIndex()); // what the groove box sends: 20
    rig.beat (1);
    ASSERT_FALSE (rig.drums.isFillActive());
    // The fill's end restores the saved groove 0 even though the box resent 20 during the fill.
    EXPECT_EQ (rig.drums.getDrumGrooveIndex(), 0);
    EXPECT_EQ (rig.playing(), markerNote ("Kit", 0, 0));

    fillNow();
    ASSERT_TRUE (rig.drums.isFillActive());
    EXPECT_EQ (rig.playing(), markerNote ("Kit", 20, 0)) << "the fill of groove 0, the selection in force";
    rig.beat (1);
    EXPECT_EQ (rig.playing(), markerNote ("Kit", 0, 0));
    EXPECT_EQ (rig.section(), "Verse");

    // A choice made between fills is the one the next fill plays.
    rig.drums.setDrumGrooveIndex (1);
    fillNow();
    // Groove 1's fill is groove 21, so after this fill groove 1 plays again.
    EXPECT_EQ (rig.playing(), markerNote ("Kit", 21, 0));
    rig.beat (1);
    EXPECT_EQ (rig.playing(), markerNote ("Kit", 1, 0));
}

// A groove picked while a fill waits for beat five is the one the fill switches from and puts back; a
// pick without a fill partner plays its own pattern through the fill section.
TEST (DrumFills, AGroovePickedWhileAFillWaitsForBeatFiveIsTheOneItReturnsTo)
{
    struct Case
    {
        const char* name;
        int style, groove;
        int atBeatFive, afterTheFill; // the marker notes playing
    };
    // Groove 1 plays its fill 21 at beat 5 and returns to groove 1; style 1 has no fill, so its
    // groove 0 plays through the fill section and stays.
    const Case cases[] = {
        { "groove 1 picked", 0, 1, markerNote ("Kit", 21, 0), markerNote ("Kit", 1, 0) },
        { "a style without fills picked", 1, 0, markerNote ("Solo", 0, 0), markerNote ("Solo", 0, 0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FillRig rig;
        rig.drums.setArrangementFillTriggerAtBeatFive (true);
        rig.drums.queueArrangementSection (sectionVerse, false, true, 8);
        rig.beat (1);
        rig.beat (3);
        ASSERT_TRUE (rig.drums.queueArrangementSection (sectionFill, true, true, 8));
        rig.service();
        ASSERT_TRUE (rig.drums.isFillPending());
        // Both picks arrive while the fill is still pending, before beat 5.
        rig.drums.setDrumStyleIndex (c.style);
        rig.drums.setDrumGrooveIndex (c.groove);
        rig.beat (5);
        EXPECT_EQ (rig.playing(), c.atBeatFive);
        rig.beat (1);
        EXPECT_FALSE (rig.drums.isFillActive());
        EXPECT_EQ (rig.drums.getDrumStyleIndex(), c.style);
        EXPECT_EQ (rig.drums.getDrumGrooveIndex(), c.groove);
        EXPECT_EQ (rig.playing(), c.afterTheFill);
    }
}

TEST (DrumFills, NoPartnerPlaysTheNormalPatternAndLongFillsCountBars)
{
    // Style 1 has no fill partner: the Fill section becomes current at the bar line, but no fill
    // starts and the normal pattern keeps playing.
    FillRig solo;
    solo.drums.setDrumStyleIndex (1);
    const int normal = solo.playing();
    solo.drums.queueArrangementSection (sectionFill, true, true, 8);
    solo.beat (1);
    EXPECT_EQ (solo.section(), "Fill");
    EXPECT_FALSE (solo.drums.isFillActive());
    EXPECT_EQ (solo.playing(), normal);
    solo.beat (1);
    EXPECT_EQ (solo.section(), "Fill") << "the section repeats; the fill is not tried again";

    FillRig rig;
    auto sections = makeDefaultArrangementSections();
    // With Fill lengthened to 3 bars, the fill survives two further bar lines and ends at the
    // fourth.
    sections[5].lengthBars = 3;
    rig.drums.applyArrangementSections (sections);
    // Pattern 1 is selected, so the normal pattern after the fill is Kit groove 0, pattern 1.
    rig.drums.setDrumPatternIndex (1); // groove 20 has one pattern: the fill takes it
    rig.drums.queueArrangementSection (sectionFill, true, true, 8);
    rig.beat (1);
    ASSERT_TRUE (rig.drums.isFillActive());
    EXPECT_EQ (rig.playing(), markerNote ("Kit", 20, 0));
    rig.beat (1);
    rig.beat (1);
    EXPECT_TRUE (rig.drums.isFillActive());
    rig.beat (1);
    EXPECT_FALSE (rig.drums.isFillActive());
    EXPECT_EQ (rig.playing(), markerNote ("Kit", 0, 1));
    EXPECT_EQ (rig.section(), "Intro");
}

TEST (DrumFills, RequestsFromAnotherThreadNeverLeaveAFillGrooveBehind)
{
    FillRig rig;
    rig.drums.setArrangementFillQuantized (false);
    rig.drums.queueArrangementSection (sectionVerse, false, true, 8);
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        // This thread runs in the audio-thread scope, servicing requests and stepping whole bars
        // until stopped.
        const threads::AudioThreadScope scope;
        while (! stop.load())
        {
            rig.service();
            for (int b = 1; b <= 8; ++b)
                rig.beat (b);
        }
        // The last request: a full bar lets a pending fill start at beat 5, the next bar line ends it.
        rig.service();
        for (int bar = 0; bar < 2; ++bar)
            for (int b = 1; b <= 8; ++b)
                rig.beat (b);
        rig.beat (1);
    });
    // The message-thread side races the loop with 2000 fill requests, switching the beat-five
    // trigger on every third one and queueing Verse on every fiftieth.
    for (int i = 0; i < 2000; ++i)
    {
        rig.drums.queueArrangementSection (sectionFill, true, true, 8);
        rig.drums.setArrangementFillTriggerAtBeatFive (i % 3 == 0);
        if (i % 50 == 0)
            rig.drums.queueArrangementSection (sectionVerse, false, true, 8);
    }
    stop.store (true);
    audio.join();
    // After the last service, two full bars and one more bar line, no fill may remain, groove 0
    // must be back and Fill must not be the current section.
    EXPECT_FALSE (rig.drums.isFillActive());
    EXPECT_EQ (rig.drums.getDrumGrooveIndex(), 0);
    EXPECT_EQ (rig.playing(), markerNote ("Kit", 0, 0));
    EXPECT_NE (rig.section(), "Fill");
}
