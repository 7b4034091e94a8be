// Diagnostics: the chunk life-cycle ring and its report, the performance meters, the stuck-note table
// and the debug switches.
#include "engine/DiagnosticReports.h"
#include "engine/PerfMeters.h"
#include "engine/StuckNoteTable.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <thread>

using namespace korvalune;
using Kind = ChunkEventKind;

namespace
{
// Context passed with every logged event in these tests. Its first field shows up as the report's
// rpt column (1 here), and its second is stored as the event's sample, as the concurrent-reader
// test checks.
const ChunkEventContext kContext { 1, 4800, 3 };

// Logs an event whose fourth argument, the report's cycle column, is 0. The defaults make the row
// print part "0/2" with slot 0.
void logPart (ChunkEventLog& log, Kind kind, uint32_t sender, int32_t loop, int part = 0, int count = 2, int slot = 0)
{
    log.log (kind, sender, loop, 0, part, count, slot, kContext);
}

juce::StringArray reportLines (const ChunkEventLog& log, const ChunkReportNames& names = {})
{
    return juce::StringArray::fromLines (buildChunkReport (log.read(), names));
}
} // namespace

// An empty log reads as empty and renders a fixed placeholder text; the same text comes back after
// a clear.
TEST (ChunkEventLog, KeepsTheLast512EventsAndStartsAfterAClear)
{
    ChunkEventLog log;
    EXPECT_TRUE (log.read().empty());
    EXPECT_EQ (buildChunkReport (log.read(), {}), "No chunk lifecycle events yet.");

    // Loop ids 1..600 equal the sequence numbers, so the first event kept shows which ones the
    // ring dropped.
    for (int i = 1; i <= 600; ++i)
        logPart (log, Kind::Send, 7, i);
    const auto events = log.read();
    ASSERT_EQ (events.size(), 512u);
    // 600 events in 512 slots overwrite the oldest 88, so the first survivor is number 89, and
    // read() returns the oldest first.
    EXPECT_EQ (events.front().seq, 89u);
    EXPECT_EQ (events.front().loopId, 89);
    EXPECT_EQ (events.back().seq, 600u);

    // clear empties what read() returns but leaves the sequence counter alone, so the next event
    // is 601 rather than 1.
    log.clear();
    EXPECT_EQ (buildChunkReport (log.read(), {}), "No chunk lifecycle events yet.");
    logPart (log, Kind::Recv, 9, 1000);
    const auto after = log.read();
    ASSERT_EQ (after.size(), 1u);
    EXPECT_EQ (after[0].seq, 601u) << "the counter keeps growing over a clear";
    EXPECT_EQ (after[0].loopId, 1000);
}

// One row collects every state of a (sender, loop) part. The first two plays log Play1 and Play2
// and a third logs nothing. The first play of the sender's next loop closes the old row with done.
TEST (ChunkEventLog, APartsLifeCycleIsOneRowAndTheNextLoopAnother)
{
    ChunkEventLog log;
    logPart (log, Kind::Recv, 42, 5);
    logPart (log, Kind::Ready, 42, 5);
    log.trackPlay (42, 5, 3, 0, 2, 0, kContext); // play1
    log.trackPlay (42, 5, 4, 0, 2, 0, kContext); // play2
    log.trackPlay (42, 5, 5, 0, 2, 0, kContext); // a third play logs nothing
    logPart (log, Kind::Recv, 42, 6);
    log.trackPlay (42, 6, 6, 0, 2, 0, kContext); // done for loop 5, play1 for loop 6

    // Rows are split by direction; only receive events were logged here, so the send list stays
    // empty.
    const auto lists = buildChunkReportRows (log.read(), {});
    ASSERT_EQ (lists.received.size(), 2u);
    EXPECT_TRUE (lists.sent.empty());
    EXPECT_EQ (lists.received[0].loopId, 6u) << "newest receipt first";
    EXPECT_EQ (lists.received[1].loopId, 5u);

    const auto lines = reportLines (log);
    EXPECT_TRUE (lines[3].endsWith ("recv play1")) << lines[3];
    EXPECT_TRUE (lines[4].endsWith ("recv ready play1 play2 done")) << lines[4];
    EXPECT_EQ (lines[5], "");
    EXPECT_EQ (lines[6], "[Send]");
    EXPECT_EQ (lines[9], "(none)");
}

// Pins the exact layout: a 15-character sender column, fixed widths for loop, part, cycle and rpt,
// and a 74-dash rule under each header.
TEST (ChunkEventLog, GoldenHeaderAndRowsWithTheirNames)
{
    ChunkEventLog log;
    // The fourth argument 3 becomes the cycle column and the context's first field 1 the rpt
    // column. Part 0 of count 2 prints as "0/2".
    log.log (Kind::Recv, 42, 5, 3, 0, 2, 1, { 1, 0, 3 });
    log.log (Kind::Recv, 77, 8, 0, 1, 4, 1, kContext);
    log.log (Kind::Send, 11, 2, 0, 1, 2, 0, kContext);

    // A peers entry names sender 42, and ownSenderId marks 11 as the own sender, printed "You".
    // Sender 77 has no name and prints as "#77".
    ChunkReportNames names;
    names.peers[42] = "Alice";
    names.ownSenderId = 11;
    const auto lines = reportLines (log, names);
    // #77 is listed above Alice because it was logged later: receipts run newest first.
    const juce::StringArray expected {
        "[Receive]",
        "sender         loop  part    cycle  rpt  states",
        juce::String::repeatedString ("-", 74),
        "#77            8     1/4     0      1    recv",
        "Alice          5     0/2     3      1    recv",
        "",
        "[Send]",
        "sender         loop  part    cycle  rpt  states",
        juce::String::repeatedString ("-", 74),
        "You            2     1/2     0      1    send",
    };
    EXPECT_EQ (lines, expected) << lines.joinIntoString ("\n");

    names.ownNickname = "Me";
    EXPECT_TRUE (reportLines (log, names)[9].startsWith ("Me "));
}

// 25 receipts from one sender overflow the 24-row limit of the receive list, and a long multi-byte
// name has to be cut to fit the sender column.
TEST (ChunkEventLog, ShowsAtMost24RowsPerListAndCutsNamesByCharacters)
{
    ChunkEventLog log;
    for (int i = 0; i < 25; ++i)
        logPart (log, Kind::Recv, 42, i);
    ChunkReportNames names;
    // 20 characters, most of them two or three bytes in UTF-8.
    names.peers[42] = juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xe2\x82\xac\xe2\x82\xac"
                                                             "\xe2\x82\xac\xe2\x82\xac\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                                             "abcdefgh"));
    const auto lines = reportLines (log, names);
    const int sendHeading = lines.indexOf ("[Send]");
    EXPECT_EQ (sendHeading - 1 - 3, 24) << "rows between the receive header and the blank line";
    // The cut keeps 14 characters, counted as characters rather than UTF-8 bytes, so no multi-byte
    // character is split. Column 15 is the padding space.
    EXPECT_EQ (lines[3].substring (0, 14), names.peers[42].substring (0, 14));
    EXPECT_EQ (lines[3][14], ' ');
    // The newest row is loop 24, the last of loops 0..24; the oldest, loop 0, is the one left out.
    EXPECT_TRUE (lines[3].startsWith (names.peers[42].substring (0, 14) + " 24 ")) << lines[3];
}

// The play table holds 256 distinct keys. Senders 1..256 take one each, so the table is exactly
// full.
TEST (ChunkEventLog, PlayTrackingIsBoundedAndClearedOnRequest)
{
    ChunkEventLog log;
    for (uint32_t sender = 1; sender <= 256; ++sender)
        log.trackPlay (sender, 1, 0, 0, 1, 0, kContext);
    const auto full = log.getEventCount();
    // A 257th key logs no event and only raises the ignored-key counter.
    log.trackPlay (999, 1, 0, 0, 1, 0, kContext);
    EXPECT_EQ (log.getEventCount(), full) << "a key beyond the table is ignored";
    EXPECT_EQ (log.getIgnoredPlayKeyCount(), 1);

    // Sender 1, loop 1 already played once during the fill, so this second play logs Play2.
    log.trackPlay (1, 1, 1, 0, 1, 0, kContext);
    EXPECT_EQ (log.read().back().kind, (uint8_t) Kind::Play2);
    // After the clear request, the next trackPlay finds the table empty. The same key logs Play1
    // again, and a new key finds room.
    log.requestPlayTrackingClear();
    log.trackPlay (1, 1, 2, 0, 1, 0, kContext);
    EXPECT_EQ (log.read().back().kind, (uint8_t) Kind::Play1) << "the take began: the part plays afresh";
    log.trackPlay (999, 1, 0, 0, 1, 0, kContext);
    EXPECT_EQ (log.read().back().senderId, 999u) << "the table has room again";
}

// Every event carries a checksum of its fields; a row mixed from two events would not add up.
TEST (ChunkEventLog, ReadersNeverSeeAMixedEventWhileAWriterLogsAndClears)
{
    ChunkEventLog log;
    std::atomic<bool> stop { false };
    std::atomic<uint32_t> written { 0 };
    // Every field of event k is derived from k alone, so a reader can recompute each field from
    // senderId.
    std::thread writer ([&] {
        // written is stored after each log call, so a nonzero value means at least one event is
        // already in the log.
        for (uint32_t k = 1; ! stop.load(); ++k, written.store (k))
        {
            const auto loop = static_cast<int32_t> (k * 3u);
            const int part = (int) (k % 100), count = (int) (k % 50) + 1, slot = (int) (k % 1000);
            // check mixes sender, loop, part, count and slot by XOR. A read that pairs fields of
            // two events fails this sum or one of the other checks.
            const int32_t check = static_cast<int32_t> (k ^ (uint32_t) loop ^ (uint32_t) (part * 7 + count * 13 + slot));
            // The context's repeat field is k and its sample 2k; the reader checks both against
            // senderId.
            log.log (Kind::Recv, k, loop, check, part, count, slot, { (int32_t) k, (int64_t) k * 2, 2 });
        }
    });

    // rows counts every event seen across all reads, and mixed counts those whose fields disagree.
    int rows = 0, mixed = 0;
    std::vector<ChunkLifecycleEvent> events;
    // Reading starts once the writer runs (a busy machine may start it late) and ends after enough rows
    // or, at the latest, after a few seconds.
    while (written.load() == 0)
        std::this_thread::yield();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    // Runs at least 400 rounds and keeps going until 20,000 rows are seen, unless the deadline
    // below ends it first.
    for (int round = 0; round < 400 || rows < 20000; ++round)
    {
        // readInto refills the same vector each round, so an event still in the log is counted
        // again on the next read.
        log.readInto (events);
        for (const auto& e : events)
        {
            ++rows;
            const int32_t check = static_cast<int32_t> (e.senderId ^ (uint32_t) e.loopId ^ (uint32_t) (e.part * 7 + e.partCount * 13 + e.slot));
            if (e.value != check || e.repeat != (int32_t) e.senderId || e.sample != (int64_t) e.senderId * 2
                || e.loopId != (int32_t) (e.senderId * 3u))
                ++mixed;
        }
        // Rounds 0, 10, 20 and so on clear the log while the writer keeps logging, so reads also
        // race with clears.
        if (round % 10 == 0)
            log.clear();
        if (std::chrono::steady_clock::now() > deadline)
            break;
    }
    // The writer only leaves its loop once stop is set, so stop must be stored before the join or
    // the join would never return.
    stop.store (true);
    writer.join();
    // At least one event must have been read; otherwise a mixed count of 0 would prove nothing.
    EXPECT_GT (rows, 0);
    EXPECT_EQ (mixed, 0);
}

// ---- performance meters ----

struct PerfFixture : ::testing::Test
{
    PerfFixture()
    {
        // The meters read time only through this clock. It returns nowUs and counts each read, so
        // tests can move time by hand and see whether the clock was read at all.
        meters.setClockForTesting ([this] { ++clockReads; return nowUs; });
        // Meters start switched on in every test, since switched off they record nothing.
        meters.setEnabled (true);
    }
    juce::StringArray report()
    {
        juce::StringArray lines;
        // report() hands each due line to the callback; collecting them gives an empty array when
        // nothing is due.
        meters.report ([&lines] (const juce::String& line) { lines.add (line); });
        return lines;
    }
    PerfMeters meters;
    // Time starts at 5,000,000 us, and the tests only ever move it forward.
    int64_t nowUs = 5'000'000;
    int clockReads = 0;
};

TEST_F (PerfFixture, ShortSectionsNeverReportLongOnesAtMostOncePerSecondWithTheirMaximum)
{
    // 150 us is below the 200 us threshold that buildReport prints, so these 50 records never
    // produce a line.
    for (int i = 0; i < 50; ++i)
        meters.record (PerfSectionId::DrumRender, 150);
    EXPECT_TRUE (report().isEmpty());

    // 300 us is over the threshold and nothing was reported before, so it is reported at once with
    // count 1.
    meters.record (PerfSectionId::BeginTake, 300);
    EXPECT_EQ (report(), juce::StringArray { "Perf BeginTake last=300us max=300us count=1" });

    // After 400,000 + 599,999 = 999,999 us the last report is one microsecond short of the 1000 ms
    // minimum interval, so both reports below stay empty.
    nowUs += 400'000;
    meters.record (PerfSectionId::BeginTake, 900);
    meters.record (PerfSectionId::BeginTake, 250);
    EXPECT_TRUE (report().isEmpty()) << "less than a second since the last report";
    nowUs += 599'999;
    EXPECT_TRUE (report().isEmpty());
    nowUs += 1;
    // Exactly 1,000,000 us later the pending line appears. Count 3 includes the 300 us already
    // reported and max keeps 900, so count and max carry over a report while last is the newest
    // value.
    EXPECT_EQ (report(), juce::StringArray { "Perf BeginTake last=250us max=900us count=3" });
    // A report clears the pending mark, so nothing is due again until a new record crosses the
    // threshold.
    EXPECT_TRUE (report().isEmpty()) << "nothing pending any more";
}

TEST_F (PerfFixture, SwitchingOffClearsAndReadsNoClock)
{
    // 400 us marks Strip2Output pending, because no report() runs before buildReport.
    meters.record (PerfSectionId::Strip2Output, 400);
    {
        // The scope reads the clock when it starts and when it ends, and records the 30 us the
        // clock moved in between.
        PerfMeters::Scope timed (&meters, PerfSectionId::ProcessMixer);
        nowUs += 30;
    }
    EXPECT_EQ (meters.section (PerfSectionId::ProcessMixer).lastUs.load(), 30);
    // buildReport gives four header lines, then one row per section at index 4 plus the section
    // id. ProcessMixer's 30 us is under the threshold, so its pending is 0; Strip2Output's 400 us
    // gives 1.
    const auto on = juce::StringArray::fromLines (meters.buildReport());
    EXPECT_EQ (on[0], "perfEnabled: 1");
    EXPECT_EQ (on[1], "thresholdUs: 200");
    EXPECT_EQ (on[2], "minIntervalMs: 1000");
    EXPECT_EQ (on[3], "section | lastUs | maxUs | count | pending");
    EXPECT_EQ (on.size(), 4 + PerfMeters::sectionCount);
    EXPECT_EQ (on[4 + (int) PerfSectionId::ProcessMixer], "ProcessMixer | 30 | 30 | 1 | 0");
    EXPECT_EQ (on[4 + (int) PerfSectionId::Strip2Output], "Strip2Output | 400 | 400 | 1 | 1");

    // Switching off drops the section table from the report and clears every value, as the zeros
    // seen after switching back on show.
    meters.setEnabled (false);
    EXPECT_EQ (meters.buildReport(), "perfEnabled: 0\nthresholdUs: 200\nminIntervalMs: 1000\nPerf metering is disabled.");
    // From here on, neither a Scope nor a record may read the clock while metering is off.
    clockReads = 0;
    {
        PerfMeters::Scope timed (&meters, PerfSectionId::ProcessMixer);
    }
    meters.record (PerfSectionId::BeginTake, 500);
    EXPECT_TRUE (report().isEmpty());
    EXPECT_EQ (clockReads, 0);
    meters.setEnabled (true);
    EXPECT_EQ (meters.section (PerfSectionId::Strip2Output).maxUs.load(), 0);
    EXPECT_EQ (meters.section (PerfSectionId::BeginTake).count.load(), 0);
}

// ---- stuck notes ----

TEST (StuckNoteTable, NotesHeldFiveSecondsAreReported)
{
    // Each case plays note 60 on channel 1 in one block and the second message in the next block,
    // then lets heldMs pass before reporting.
    struct Case { const char* what; juce::MidiMessage second; int64_t heldMs; const char* expected; };
    const Case cases[] = {
        { "held 6 s", juce::MidiMessage::controllerEvent (1, 1, 0), 6000, "Stuck notes: Ch 1 C3" },
        { "held 4.9 s", juce::MidiMessage::controllerEvent (1, 1, 0), 4900, "Stuck notes: none" },
        { "note-off", juce::MidiMessage::noteOff (1, 60), 6000, "Stuck notes: none" },
        { "velocity-0 note-on", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 6000, "Stuck notes: none" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int64_t now = 10'000;
        StuckNoteTable table;
        table.setClockForTesting ([&now] { return now; });
        // Before any report the text reads "none".
        EXPECT_EQ (table.getText(), "Stuck notes: none");
        juce::MidiBuffer block;
        block.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        // noteBlock takes the whole buffer. The second block decides the release: a controller
        // leaves the note held, while a note-off or a velocity-0 note-on ends it.
        table.noteBlock (block);
        block.clear();
        block.addEvent (c.second, 0);
        table.noteBlock (block);
        now += c.heldMs;
        // report() reads the clock and rebuilds the line that getText returns, so a note held 6000
        // ms is listed and one held 4900 ms is not; note 60 prints as C3.
        table.report();
        EXPECT_EQ (table.getText(), c.expected);
    }

    int64_t now = 0;
    StuckNoteTable table;
    table.setClockForTesting ([&now] { return now; });
    juce::MidiBuffer block;
    block.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    block.addEvent (juce::MidiMessage::noteOn (16, 61, (juce::uint8) 100), 1);
    table.noteBlock (block);
    // Exactly 5000 ms counts as stuck, so the five-second limit is inclusive. Notes on channels 1
    // and 16 are both listed, joined by a comma.
    now = 5000;
    table.report();
    EXPECT_EQ (table.getText(), "Stuck notes: Ch 1 C3, Ch 16 C#3");
}

// ---- the processor's switches and stop path ----

TEST (ProcessorDiagnostics, EachSwitchReachesTheFlagItsEffectReads)
{
    test::ProcessorHarness h;
    auto& p = h.processor();
    // Each reference is the flag holder of a component that reads the flag, so each switch is
    // checked where its effect reads it and not only inside DebugSwitches.
    auto& take = p.takeCycle().debugSwitches();
    auto& exchange = p.remotePartIntake().getChunkExchangeDebugSwitches();
    auto& midi = p.midiControl();
    auto& debug = p.debugSwitches();
    struct Switch
    {
        const char* name;
        // Setter and getter are member-function pointers, so one loop can drive every switch
        // through the same DebugSwitches object.
        void (DebugSwitches::*set) (bool) noexcept;
        bool (DebugSwitches::*get)() const noexcept;
        // Reads the value on the component side.
        std::function<bool()> flag;
    };
    const Switch switches[] = {
        { "mute cyclic", &DebugSwitches::setDebugMuteCyclicPlayback, &DebugSwitches::getDebugMuteCyclicPlayback, [&] { return take.muteCyclicPlayback.load(); } },
        { "freeze", &DebugSwitches::setDebugFreezeChunkReplace, &DebugSwitches::getDebugFreezeChunkReplace, [&] { return exchange.freezeChunkReplace.load(); } },
        { "skip ingest", &DebugSwitches::setDebugSkipChunkIngest, &DebugSwitches::getDebugSkipChunkIngest, [&] { return exchange.skipChunkIngest.load(); } },
        { "skip log", &DebugSwitches::setDebugSkipChunkLog, &DebugSwitches::getDebugSkipChunkLog, [&] { return exchange.skipChunkLog.load(); } },
        { "skip progress", &DebugSwitches::setDebugSkipChunkProgress, &DebugSwitches::getDebugSkipChunkProgress, [&] { return take.skipChunkProgress.load(); } },
        { "skip send", &DebugSwitches::setDebugSkipChunkSend, &DebugSwitches::getDebugSkipChunkSend, [&] { return take.skipChunkSend.load(); } },
        { "skip record", &DebugSwitches::setDebugSkipRecordWrite, &DebugSwitches::getDebugSkipRecordWrite, [&] { return take.skipRecordWrite.load(); } },
        { "aftertouch", &DebugSwitches::setIgnoreAftertouch, &DebugSwitches::getIgnoreAftertouch, [&] { return midi.isIgnoringAftertouch(); } },
        { "inject", &DebugSwitches::setDebugDisableModifierInject, &DebugSwitches::getDebugDisableModifierInject, [&] { return midi.isModifierInjectEnabled(); } },
    };
    for (const auto& s : switches)
    {
        SCOPED_TRACE (s.name);
        // Only the inject row starts true; every other switch starts false.
        const bool initial = std::string (s.name) == "inject";
        EXPECT_EQ ((debug.*s.get)(), initial) << "every switch starts off, the inject on";
        // Sets the opposite value and then the initial one, so both directions are checked and
        // each switch ends as it began.
        for (const bool value : { ! initial, initial })
        {
            (debug.*s.set) (value);
            EXPECT_EQ (s.flag(), value);
            EXPECT_EQ ((debug.*s.get)(), value);
        }
    }
}

TEST (ProcessorDiagnostics, TheStopEmptiesTheChunkReportAndTheStuckNoteLineIsShown)
{
    test::ProcessorHarness h;
    h.prepare();
    auto& p = h.processor();
    // A freshly prepared processor has logged no chunk events yet.
    EXPECT_EQ (p.diagnostics().getChunkReport(), "No chunk lifecycle events yet.");
    // This call takes no context argument. Its sender has no name, so it prints as "#1234".
    p.diagnostics().logChunkEvent (Kind::Recv, 1234, 3, 0, 0, 2, 0);
    EXPECT_TRUE (p.diagnostics().getChunkReport().contains ("#1234")) << p.diagnostics().getChunkReport();
    // resetTransport empties the chunk log, so the placeholder text comes back.
    p.resetTransport();
    EXPECT_EQ (p.diagnostics().getChunkReport(), "No chunk lifecycle events yet.");

    // After one tick no note is held, so the stuck-note line reads "none".
    h.tick();
    EXPECT_EQ (p.diagnostics().stuckNoteTable().getText(), "Stuck notes: none");
    // The timing report starts in Idle mode with the local clock at sample 0, and it ends with the
    // play-loop count.
    EXPECT_TRUE (p.diagnostics().getTimingReport().startsWith ("Mode: Idle (0)\n-- Local clock --\nphaseSamplePos: 0"));
    EXPECT_TRUE (p.diagnostics().getTimingReport().contains ("\ncyclicChunkBars: ")) << p.diagnostics().getTimingReport();
    EXPECT_TRUE (p.diagnostics().getTimingReport().endsWith ("displayPlayLoops: 0"));
}
