// The drum player and the drum selection: the render rule on a table of blocks, the channel-10 events a
// hosted instrument sees through the processor, and the selection accessors, steps and action codes.
#include "support/DrumFixtures.h"
#include "support/MidiRecorderPlugin.h"
#include "support/ProcessorHarness.h"
#include "engine/DrumPlayer.h"
#include "base/ThreadContracts.h"
#include "settings/IdentitySettings.h"
#include <gtest/gtest.h>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
using Sent = std::vector<std::pair<int, std::vector<int>>>; // (offset, bytes)

// Flattens a MIDI buffer into (sample offset, bytes) pairs in buffer order, so one equality
// compares both order and contents.
Sent sentOf (const juce::MidiBuffer& midi)
{
    Sent sent;
    for (const auto m : midi)
        sent.push_back ({ m.samplePosition, std::vector<int> (m.data, m.data + m.numBytes) });
    return sent;
}

// Reads the settings file the store wrote. A parse failure fails the test but still returns the
// value.
juce::var parseSettingsFile (const juce::File& file)
{
    juce::var root;
    EXPECT_TRUE (parseSettingsJson (file.loadFileAsString(), root)) << file.getFullPathName();
    return root;
}

// The default of 100 ticks per beat makes a tick one sample when a beat is 100 samples.
std::shared_ptr<DrumPatternRecord> record (std::vector<DrumEvent> events, int ticksPerBeat = 100)
{
    auto r = std::make_shared<DrumPatternRecord>();
    r->events = std::move (events);
    r->ticksPerBeat = ticksPerBeat;
    return r;
}
} // namespace

TEST (DrumPlayer, RenderRule)
{
    // 100 samples per beat and 100 ticks per beat: a tick is a sample; 8 beats make an 800-sample bar.
    const std::vector<DrumEvent> three = { { 0, 0x99, 36, 100 }, { 150, 0x99, 38, 90 }, { 799, 0x89, 36, 0 } };
    // n is the block length, blockStart the block's first sample in the stream, anchor the loop
    // anchor, pending a pending anchor or none, spb samples per beat and bpb beats per bar.
    struct Case
    {
        const char* name;
        std::vector<DrumEvent> events;
        int n;
        int64_t blockStart, anchor, pending;
        int spb, bpb;
        bool running, enabled;
        Sent expected;
    };
    const int64_t none = -1;
    // In "across the end", samples 750..849 wrap the 800-sample bar, so tick 799 lands at offset
    // 49 and tick 0 at 50. In "second repetition", 1750 - 1600 = 150 puts tick 150 at offset 0.
    // With anchor 130 the bar restarts at sample 130, giving offsets 29 and 30. Pending 50
    // overrides anchor 0, so tick 150 falls at sample 200, offset 100 of the 101-sample block. In
    // "enabled mid-playback", 8100 - 8000 = 100 puts tick 150 at offset 50.
    const Case cases[] = {
        { "in bar", three, 100, 100, 0, none, 100, 8, true, true, { { 50, { 0x99, 38, 90 } } } },
        { "across the end", three, 100, 750, 0, none, 100, 8, true, true, { { 49, { 0x89, 36, 0 } }, { 50, { 0x99, 36, 100 } } } },
        { "second repetition", three, 100, 1750, 0, none, 100, 8, true, true, { { 0, { 0x99, 38, 90 } } } },
        { "4 per bar cuts the tail", three, 400, 400, 0, none, 100, 4, true, true, { { 0, { 0x99, 36, 100 } }, { 150, { 0x99, 38, 90 } } } },
        { "metre below 1 counts 8", three, 100, 750, 0, none, 100, 0, true, true, { { 49, { 0x89, 36, 0 } }, { 50, { 0x99, 36, 100 } } } },
        { "status filter and channel 10",
          { { 0, 0, 40, 1 }, { 1, -7, 40, 1 }, { 2, 0x7F, 40, 1 }, { 3, 0xF8, 40, 1 }, { 4, 0x92, 41, 64 }, { 5, 0x82, 41, 0 },
            { 6, 0xC3, 5, 0 }, { 7, 0xB0, 7, 127 } },
          10, 0, 0, none, 100, 8, true, true,
          { { 4, { 0x99, 41, 64 } }, { 5, { 0x89, 41, 0 } }, { 6, { 0xC9, 5 } }, { 7, { 0xB9, 7, 127 } } } },
        { "tick at or past the pattern end", { { 800, 0x99, 36, 1 }, { -1, 0x99, 36, 1 } }, 800, 0, 0, none, 100, 8, true, true, {} },
        { "not running", three, 100, 100, 0, none, 100, 8, false, true, {} },
        { "disabled", three, 100, 100, 0, none, 100, 8, true, false, {} },
        { "no beat length", three, 100, 100, 0, none, 0, 8, true, true, {} },
        { "anchor", three, 100, 100, 130, none, 100, 8, true, true, { { 29, { 0x89, 36, 0 } }, { 30, { 0x99, 36, 100 } } } },
        { "pending anchor wins", three, 101, 100, 0, 50, 100, 8, true, true, { { 100, { 0x99, 38, 90 } } } },
        // Switched on during playback: the pattern counts from the loop anchor, not from the switch.
        { "enabled mid-playback", three, 100, 8100, 0, none, 100, 8, true, true, { { 50, { 0x99, 38, 90 } } } },
    };
    // In the filter case only channel messages pass, and their channel nibble becomes 9 (channel
    // 10), so a program change keeps its two bytes. Ticks of 800 or below 0 fall outside the
    // pattern and produce nothing.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumPlayer player;
        player.publishForTesting (record (c.events));
        player.setEnabled (c.enabled);
        // Only cases with a pending anchor set one.
        if (c.pending != none)
            player.setPendingAnchor (c.pending);
        juce::MidiBuffer midi;
        // Renders the block [blockStart, blockStart + n). Not running, disabled or a zero beat
        // length give no events.
        player.renderDrums (midi, c.n, c.blockStart, c.anchor, c.spb, c.bpb, c.running);
        EXPECT_EQ (sentOf (midi), c.expected);
    }

    // Ticks scale by samples per beat over ticks per beat.
    DrumPlayer player;
    // At 480 ticks and 24,000 samples per beat, tick 480 falls at sample 24,000, which is offset
    // 100 of the block starting at 23,900.
    player.publishForTesting (record ({ { 480, 0x99, 36, 1 } }, 480));
    player.setEnabled (true);
    juce::MidiBuffer midi;
    player.renderDrums (midi, 512, 23900, 0, 24000, 8, true);
    EXPECT_EQ (sentOf (midi), (Sent { { 100, { 0x99, 36, 1 } } }));
}

// The block's events join what the buffer holds (the instrument MIDI of the block) in time order; events
// of one time keep the order of the pattern, after what was there already.
TEST (DrumPlayer, EventsJoinTheBlocksMidiInTimeOrder)
{
    // A tick is a sample (100 ticks and 100 samples per beat). Slot order is not time order here.
    const std::vector<DrumEvent> pattern = { { 30, 0x99, 38, 90 }, { 10, 0x89, 36, 0 }, { 10, 0x99, 36, 100 }, { 0, 0x99, 42, 80 } };
    struct Case
    {
        const char* name;
        Sent before; // already in the buffer
        Sent expected;
    };
    // Events already in the buffer come first among events at the same offset: the incoming note
    // at 10 precedes both pattern events at 10, and those two keep pattern order, note-off before
    // note-on.
    const Case cases[] = {
        { "empty buffer", {},
          { { 0, { 0x99, 42, 80 } }, { 10, { 0x89, 36, 0 } }, { 10, { 0x99, 36, 100 } }, { 30, { 0x99, 38, 90 } } } },
        { "incoming MIDI at 0", { { 0, { 0x90, 60, 1 } } },
          { { 0, { 0x90, 60, 1 } }, { 0, { 0x99, 42, 80 } }, { 10, { 0x89, 36, 0 } }, { 10, { 0x99, 36, 100 } }, { 30, { 0x99, 38, 90 } } } },
        { "MIDI later in the block", { { 10, { 0x90, 60, 1 } }, { 50, { 0x80, 60, 0 } } },
          { { 0, { 0x99, 42, 80 } }, { 10, { 0x90, 60, 1 } }, { 10, { 0x89, 36, 0 } }, { 10, { 0x99, 36, 100 } }, { 30, { 0x99, 38, 90 } },
            { 50, { 0x80, 60, 0 } } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumPlayer player;
        player.publishForTesting (record (pattern));
        player.setEnabled (true);
        juce::MidiBuffer midi;
        for (const auto& [offset, bytes] : c.before)
        {
            const std::vector<juce::uint8> raw (bytes.begin(), bytes.end());
            midi.addEvent (raw.data(), (int) raw.size(), offset);
        }
        // A 100-sample block from sample 0 with anchor 0, so every tick equals its offset.
        player.renderDrums (midi, 100, 0, 0, 100, 8, true);
        EXPECT_EQ (sentOf (midi), c.expected);
    }

    // More events in one block than a pattern has slots (a record published as it stands): all arrive,
    // in time order.
    std::vector<DrumEvent> many;
    // Ticks run from 449 down to 0, the reverse of slot order, and all fall inside the 450-sample
    // block of an 800-sample bar.
    for (int i = 0; i < 450; ++i)
        many.push_back ({ 449 - i, 0x99, 36 + i % 40, 1 + i % 100 });
    DrumPlayer player;
    player.publishForTesting (record (many));
    player.setEnabled (true);
    juce::MidiBuffer midi;
    player.renderDrums (midi, 450, 0, 0, 100, 8, true);
    const auto sent = sentOf (midi);
    ASSERT_EQ (sent.size(), 450u);
    // Sorted output puts the i-th event at offset i.
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ (sent[i].first, (int) i);
}

// A harness whose processor finds the marker library, with a MIDI recorder in strip 1's first rack slot.
class DrumProcessor : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the library folders are set before the harness
    // builds the processor, which must find the marker library when it is built.
    ScopedDrumLibraryFolders folders { { drumFixtureParent ("markers", markerLibrary()) } };
    ProcessorHarness harness { { "--no-leds" } };
    // p and drums come after harness for the same reason of declaration order.
    RaduzOruvAdiduzProcessor& p = harness.processor();
    DrumControl& drums = p.drums();
    // The recorder plugin appends every event it hears here.
    std::vector<MidiRecorderPlugin::Event> heard;
    // Stream position of the next block's first sample.
    int64_t streamPos = 0;

    // Prepares at 48 kHz, puts a recorder in slot 0 of rack 0 and enables that rack, so the
    // recorder receives the block's MIDI.
    void prepareWithRecorder (int blockSize)
    {
        harness.prepare (48000.0, blockSize);
        auto plugin = std::make_unique<MidiRecorderPlugin>();
        plugin->sink = &heard;
        ASSERT_TRUE (p.racks().rack (0).replaceSlot (0, std::move (plugin), 48000.0, blockSize, 2, 2));
        p.racks().rack (0).setEnabled (true);
    }

    // Runs blocks; every event heard is kept with its position in the stream.
    std::vector<MidiRecorderPlugin::Event> run (int blocks, int blockSize)
    {
        std::vector<MidiRecorderPlugin::Event> all;
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            juce::MidiBuffer midi;
            // heard is cleared before each block and every event is shifted by streamPos, so
            // positions count from the start of the stream.
            heard.clear();
            harness.processBlock (buffer, midi);
            for (auto e : heard)
            {
                e.position += (int) streamPos;
                all.push_back (e);
            }
            streamPos += blockSize;
        }
        return all;
    }
};

TEST_F (DrumProcessor, HostedInstrumentHearsThePatternOnChannelTenInTimeWithTheTake)
{
    ASSERT_TRUE (drums.isDrumLibraryLoaded());
    EXPECT_EQ (drums.getDrumLibraryStatus(), "Drum library loaded");
    EXPECT_EQ (p.sessionTransport().getBeatsPerBar(), 8); // the start-up selection set the pattern's metre
    prepareWithRecorder (512);
    drums.setDrumEnabled (true);
    // Groove 1 of the first style; its marker note is what the check below expects.
    drums.setDrumGrooveIndex (1);
    // Nothing plays while idle, even with the drums enabled.
    EXPECT_TRUE (run (20, 512).empty()) << "nothing plays while idle";

    const int64_t requested = streamPos;
    p.takeCycle().requestStart();
    // At 120 BPM and 48 kHz a beat is 24,000 samples and an 8-beat bar 192,000, so two bars are
    // 384,000 samples, or 750 blocks. The 2 extra blocks cover the start delay.
    auto events = run (2 * 8 * 24000 / 512 + 2, 512); // the start, then two bars at 120 BPM
    ASSERT_FALSE (events.empty());
    // The take starts at a block's first sample, within two blocks of the request; the pattern's first
    // beat is there.
    const int64_t takeStart = events.front().position;
    // The start lands on a block boundary at most one block after the request.
    EXPECT_EQ ((takeStart - requested) % 512, 0);
    EXPECT_LE (takeStart - requested, 512);
    // Drops everything from the third bar on.
    while (! events.empty() && events.back().position >= takeStart + 2 * 8 * 24000)
        events.pop_back();
    const int note = markerNote ("Kit", 1, 0);
    // One note per beat over 2 bars of 8 beats gives 16 events. Beat k falls at takeStart + 24,000
    // k, each a channel-10 note-on at velocity 100.
    ASSERT_EQ (events.size(), 16u);
    for (size_t k = 0; k < events.size(); ++k)
    {
        EXPECT_EQ (events[k].position, takeStart + (int64_t) k * 24000) << k;
        EXPECT_EQ (events[k].bytes, (std::vector<juce::uint8> { 0x99, (juce::uint8) note, 100 })) << k;
    }

    // Disabling silences the drums during the take as well.
    drums.setDrumEnabled (false);
    EXPECT_TRUE (run (100, 512).empty());
}

TEST_F (DrumProcessor, SelectionClampsStepsWrapsAndSetsEightBeatsPerBar)
{
    ASSERT_TRUE (drums.isDrumLibraryLoaded());
    // Style 1 has two grooves. Style 2 and groove 22 do not exist, so their lists are empty.
    EXPECT_EQ (drums.getDrumStyleNames(), juce::StringArray ({ "Kit", "Solo" }));
    EXPECT_EQ (drums.getDrumGrooveNames (1), juce::StringArray ({ "Only", "Second" }));
    EXPECT_EQ (drums.getDrumPatternNames (0, 0), juce::StringArray ({ "P0", "P1" }));
    EXPECT_TRUE (drums.getDrumGrooveNames (2).isEmpty());
    EXPECT_TRUE (drums.getDrumPatternNames (0, 22).isEmpty());

    // The metre is set away from 8 so that the groove change must bring it back and broadcast it.
    p.sessionTransport().setBeatsPerBar (4);
    const int broadcasts = p.sessionTransport().getSessionStateBroadcastCount();
    const int saves = p.settingsStore().getSettingsSaveCount();
    // Changing the groove sets 8 beats per bar, broadcasts the session state once and saves the
    // settings once.
    drums.setDrumGrooveIndex (3);
    EXPECT_EQ (p.sessionTransport().getBeatsPerBar(), 8);
    EXPECT_EQ (p.sessionTransport().getSessionStateBroadcastCount(), broadcasts + 1);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
    drums.setDrumGrooveIndex (3); // unchanged: selected and saved again, the metre is not broadcast again
    EXPECT_EQ (p.sessionTransport().getSessionStateBroadcastCount(), broadcasts + 1);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 2);
    // The player now holds Kit's groove 3, pattern 0, recognised by its marker note.
    EXPECT_EQ (drums.drumPlayer().loadPattern()->events.front().note, markerNote ("Kit", 3, 0));

    // Style indices clamp to 0..1.
    drums.setDrumStyleIndex (-5);
    EXPECT_EQ (drums.getDrumStyleIndex(), 0);
    drums.setDrumStyleIndex (999);
    EXPECT_EQ (drums.getDrumStyleIndex(), 1);
    EXPECT_EQ (drums.getDrumGrooveIndex(), 1) << "the groove is clamped to the new style";
    // The clamped indices are what reaches the settings file.
    const auto saved = parseSettingsFile (p.settingsStore().getSettingsPath());
    EXPECT_EQ ((int) saved["drumStyle"], 1);
    EXPECT_EQ ((int) saved["drumGroove"], 1);

    struct Step { int which; int delta; int before; int after; };
    // Kit's grooves run 0..21 and its groove 0 has two patterns. Stepping wraps at both ends, so
    // +1 from 21 and +3 from 19 both land on 0.
    const Step steps[] = {
        { 0, +1, 1, 0 },  // past the last style: the first
        { 0, -1, 0, 1 },  // below the first: the last
        { 0, +3, 1, 0 },  // +3 from the last goes to 0, not to 2
        { 1, +1, 21, 0 }, { 1, -1, 0, 21 }, { 1, +3, 19, 0 },
        { 2, -1, 0, 1 },  { 2, +1, 1, 0 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (::testing::Message() << s.which << " " << s.delta << " from " << s.before);
        // Each step starts from Kit so that groove and pattern indices refer to its lists.
        drums.setDrumStyleIndex (0);
        if (s.which == 0) drums.setDrumStyleIndex (s.before);
        if (s.which == 1) drums.setDrumGrooveIndex (s.before);
        if (s.which == 2) { drums.setDrumGrooveIndex (0); drums.setDrumPatternIndex (s.before); }
        if (s.which == 0) drums.stepDrumStyle (s.delta);
        if (s.which == 1) drums.stepDrumGroove (s.delta);
        if (s.which == 2) drums.stepDrumPattern (s.delta);
        const int got = s.which == 0 ? drums.getDrumStyleIndex() : s.which == 1 ? drums.getDrumGrooveIndex() : drums.getDrumPatternIndex();
        EXPECT_EQ (got, s.after);
    }
}

TEST_F (DrumProcessor, ActionCodesReachTheDrumsAndTheSections)
{
    // Builds an action of the given type and integer value and dispatches it through the
    // processor.
    auto post = [&] (LooperActionType type, int value) {
        LooperAction a;
        a.type = (int32_t) type;
        a.intValue = value;
        p.dispatchAction (a);
    };
    post (LooperActionType::SetDrumEnabled, 1);
    EXPECT_TRUE (drums.isDrumEnabled());
    // The toggle flips the state whatever its value, so 0 still switches the drums off.
    post (LooperActionType::ToggleDrumEnabled, 0);
    EXPECT_FALSE (drums.isDrumEnabled());
    // From style 0, -1 wraps to the last style, 1.
    post (LooperActionType::StepDrumStyle, -1);
    EXPECT_EQ (drums.getDrumStyleIndex(), 1);
    post (LooperActionType::StepDrumGroove, 1);
    EXPECT_EQ (drums.getDrumGrooveIndex(), 1);
    post (LooperActionType::StepDrumPattern, -1);
    EXPECT_EQ (drums.getDrumPatternIndex(), 0);
    // With the transport idle, the queued section applies at once.
    post (LooperActionType::QueueArrangementSection, sectionChorus);
    EXPECT_EQ (p.drums().getArrangementState().currentName, "Chorus") << "idle: at once";
}

TEST (DrumSelection, WithoutALibraryListsAreEmptyAndIndicesAreStoredAndSaved)
{
    // With no folders configured, the processor finds no library.
    ScopedDrumLibraryFolders none ({});
    ProcessorHarness harness;
    auto& p = harness.processor();
    auto& drums = p.drums();
    EXPECT_FALSE (drums.isDrumLibraryLoaded());
    EXPECT_EQ (drums.getDrumLibraryStatus(), "Drum library folder missing");
    EXPECT_TRUE (drums.getDrumStyleNames().isEmpty());
    const int saves = p.settingsStore().getSettingsSaveCount();
    // With no styles to check against, index 7 is kept as given and saved.
    drums.setDrumStyleIndex (7);
    EXPECT_EQ (drums.getDrumStyleIndex(), 7);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
    drums.stepDrumStyle (1); // nothing to step through: no change, no save
    EXPECT_EQ (drums.getDrumStyleIndex(), 7);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
    drums.setDrumEnabled (true);
    EXPECT_TRUE (drums.isDrumEnabled());
    // Both the style index and the enabled flag reach the settings file.
    EXPECT_EQ ((int) parseSettingsFile (p.settingsStore().getSettingsPath())["drumStyle"], 7);
    EXPECT_TRUE ((bool) parseSettingsFile (p.settingsStore().getSettingsPath())["drumEnabled"]);
}
