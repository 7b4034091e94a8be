/*
 * Tests the plug-in rack set at three levels. First they drive `PluginRacks` directly: enabling,
 * slots in series, bypass, instruments and the slot listener. Next come the rack state files: file
 * names, state decoding, save and restore, damaged files and safe mode. Last, they go through the
 * processor harness: restore order on the timer, the master rack, bypass actions, re-added strips
 * and a concurrent view. `RackFixture` builds a prepared rack set with the in-process format under
 * a temporary home. The audio-thread tests stall one rack's `prepare` on another thread through
 * `GatedMidiRecorder`'s gate, so the block that follows meets a rack mid-change every time.
 */
#include "engine/PluginRacks.h"
#include "support/HeapCalls.h"
#include "support/InProcessPlugins.h"
#include "support/MidiRecorderPlugin.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <thread>

using namespace korvalune;
using namespace korvalune::test;
namespace heap_calls = korvalune::test::heap_calls;

namespace
{
// Keeps the MIDI it is given in fixed room (no heap on the audio thread), and can be told to hold its
// next prepareToPlay until released: while it is held, the rack's slots are being changed.
class GatedMidiRecorder : public MidiRecorderPlugin
{
public:
    // Fixed arrays keep recording allocation-free; events past the sixteenth are ignored, so
    // `count` never exceeds this.
    static constexpr int capacity = 16;
    std::array<juce::MidiMessage, capacity> events;
    std::array<int, capacity> positions {};
    // Number of events stored so far, and the index the next one goes to; the tests read it only
    // after the changer thread has joined.
    int count = 0;
    // While armed by `holdNext`, `pass()` blocks `prepareToPlay` until `release`, which leaves the
    // rack's slots in the middle of a change.
    PrepareGate gate;

    // Rate and block size are ignored; the override exists only so a rack `prepare` on another
    // thread can be stalled here.
    void prepareToPlay (double, int) override { gate.pass(); }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        // Each event of the block is copied in arrival order; once `count` reaches capacity the
        // rest are skipped silently.
        for (const auto m : midi)
            if (count < capacity)
            {
                // MidiMessage keeps up to 8 bytes inline: no heap.
                events[(size_t) count] = m.getMessage();
                // The post-increment stores the position at the same index as its message, then
                // advances `count`.
                positions[(size_t) count++] = m.samplePosition;
            }
    }
    using MidiRecorderPlugin::processBlock;
};

// Stereo buffer with every sample equal to `value`, so reading any one sample shows what the rack
// did. The default 64 matches the block size the fixture prepares with.
juce::AudioBuffer<float> constantBuffer (float value, int numSamples = 64)
{
    juce::AudioBuffer<float> b (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, numSamples);
    return b;
}

// Trimming each line lets tests compare whole lines exactly. A test expecting an empty log relies
// on a fresh temporary home, since the log is read from there.
juce::StringArray hostLog()
{
    auto lines = readLogEvents ("korvalune_host.log");
    for (auto& l : lines)
        l = l.trim();
    return lines;
}

// A rack set with the in-process format and fixed prepare details, under a temporary HOME.
struct RackFixture : ::testing::Test
{
    // Declared before `racks`, so the temporary home exists before the racks are built and
    // outlives them; rack files and the log then land in it.
    ScopedTempHome home;
    // Counts calls of the host's last callback; one bypass change is expected to produce exactly
    // one.
    int bypassNotes = 0;
    // The four value callbacks return the same numbers the constructor passes to `prepare`.
    PluginRacks racks { PluginRacks::Host { [] { return 48000.0; }, [] { return 64; }, [] { return 2; },
                                            [] { return 2; }, [this] { ++bypassNotes; } } };

    // The in-process format is added before any load, since restoring a slot from a file needs a
    // format that can create the plug-in.
    RackFixture()
    {
        racks.getFormatManager().addFormat (new InProcessFormat());
        racks.prepare (48000.0, 64, 2, 2);
    }

    // Keeps a raw pointer before ownership moves into the rack. It returns `nullptr` when the rack
    // refuses the plug-in, for example for a slot outside 0..3, and the refused instance is then
    // not kept.
    InProcessPlugin* load (int strip, int slot, const juce::String& kind, float gain = 1.0f)
    {
        auto p = makeInProcess (kind, gain);
        auto* raw = p.get();
        return racks.loadPluginIntoRackSlot (strip, slot, std::move (p)) ? raw : nullptr;
    }

    // Runs one block through the strip's rack with no MIDI and reads channel 1, sample 10. For a
    // Gain of 2 on a constant 0.3 this gives 0.6.
    float runStrip (int strip, float input)
    {
        auto b = constantBuffer (input);
        juce::MidiBuffer midi;
        racks.rack (strip).process (b, midi);
        return b.getSample (1, 10);
    }

    // Static, so it needs no rack. It creates the folder first because the temporary home may not
    // have it yet, and writes the text unchanged so damaged contents can be tested.
    static void writeFile (int strip, const juce::String& text)
    {
        auto f = PluginRacks::rackStateFile (strip);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
    }
};

// Builds a slot the same way saved files do, then replaces the State `data` attribute so decoding
// can be tested. The single-line form without a header lets several slots be concatenated inside a
// `PluginRack` element.
juce::String slotXml (int index, const juce::String& kind, bool bypassed, const juce::String& stateData)
{
    const auto d = describeInProcess (kind);
    auto slot = rackstate::makeSlotXml (index, bypassed, &d, nullptr);
    slot->getChildByName ("State")->setAttribute ("data", stateData);
    return slot->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

// Any negative strip is the master; strip 0 uses the plain name, strips 1..7 get the number plus
// one, and 8 or more fall back to the plain name.
TEST (RackAddressing, FileNamesByStripIndex)
{
    const std::pair<int, const char*> cases[] = {
        { -1, "rack_state_master.xml" }, { -7, "rack_state_master.xml" }, { 0, "rack_state.xml" },
        { 1, "rack_state_2.xml" },       { 7, "rack_state_8.xml" },       { 8, "rack_state.xml" },
        { 9, "rack_state.xml" },
    };
    // Streaming the strip into the failure message names the case that failed.
    for (const auto& [strip, name] : cases)
        EXPECT_EQ (rackstate::fileNameForStrip (strip), juce::String (name)) << strip;
    EXPECT_EQ (PluginRacks::rackStateFile (-1).getParentDirectory().getFileName(), "Korvalune Studio");
}

// `toBase64Encoding` writes the byte count, a dot, then the encoded bytes. `decodeState` must
// accept only a plain decimal count that equals the decoded length.
TEST (RackStateGate, StateDataDecodesOnlyWhenThePrefixMatchesThePayload)
{
    // Ten bytes, so `good` reads "10." followed by the payload.
    juce::MemoryBlock block ("hello rack", 10);
    const auto good = block.toBase64Encoding();
    // The encoded part alone, reused below with altered prefixes and tails.
    const auto payload = good.fromFirstOccurrenceOf (".", false, false);
    ASSERT_TRUE (rackstate::decodeState (good).has_value());
    EXPECT_EQ (*rackstate::decodeState (good), block);
    // A zero count with no payload is a valid empty state; saved slots use it for plug-ins with no
    // data.
    EXPECT_TRUE (rackstate::decodeState ("0.").has_value());

    const juce::String bad[] = {
        "-10." + payload,            // negative size wraps to a huge allocation in the decoder
        "99999999." + payload,       // far more than the cap
        "4000000000." + payload,     // beyond 32 bits
        "11." + payload,             // prefix does not match the payload
        "10." + payload + "AAAA",    // payload longer than the prefix says
        "+10." + payload,            // signed
        "1 0." + payload,            // not only digits
        payload,                     // no prefix at all
        "10." + payload.replaceSection (2, 1, "!"), // outside the alphabet
        "",
    };
    // The text is printed on failure so the offending case is visible.
    for (const auto& text : bad)
        EXPECT_FALSE (rackstate::decodeState (text).has_value()) << text;
}

// Gain 2 on 0.3: the disabled rack returns 0.3 unchanged; once enabled it returns 0.6.
TEST_F (RackFixture, DisabledRackPassesAudioAndLoadingDoesNotEnableIt)
{
    ASSERT_NE (load (0, 0, "Gain", 2.0f), nullptr);
    EXPECT_FALSE (racks.isRackEnabled (0));
    EXPECT_FLOAT_EQ (runStrip (0, 0.3f), 0.3f);
    racks.setRackEnabled (0, true);
    EXPECT_FLOAT_EQ (runStrip (0, 0.3f), 0.6f);
}

// Offset adds 0.25 before Gain doubles: (0.5 + 0.25) × 2 = 1.5. With slot 0 bypassed only the gain
// acts, 0.5 × 2 = 1.0. Reloading slot 0 restores 1.5.
TEST_F (RackFixture, SlotsRunInSeriesAndBypassSkipsUntilReplaced)
{
    load (1, 0, "Offset");
    load (1, 1, "Gain", 2.0f);
    racks.setRackEnabled (1, true);
    EXPECT_FLOAT_EQ (runStrip (1, 0.5f), (0.5f + 0.25f) * 2.0f);

    racks.setRackSlotBypassed (1, 0, true);
    // A single bypass change reaches the host's notification callback exactly once.
    EXPECT_EQ (bypassNotes, 1);
    EXPECT_TRUE (racks.isRackSlotBypassed (1, 0));
    EXPECT_FLOAT_EQ (runStrip (1, 0.5f), 1.0f);

    load (1, 0, "Offset");
    EXPECT_FALSE (racks.isRackSlotBypassed (1, 0)) << "a replaced plug-in starts unbypassed";
    EXPECT_FLOAT_EQ (runStrip (1, 0.5f), 1.5f);

    // Slots outside 0..3 are ignored by every operation.
    EXPECT_EQ (load (1, 4, "Gain"), nullptr);
    EXPECT_FALSE (racks.isRackSlotLoaded (1, -1));
    EXPECT_EQ (racks.getRackSlotPlugin (1, 4), nullptr);
    // The name comes from the plug-in itself, so kind "Offset" reports "TestOffset".
    EXPECT_EQ (racks.getRackSlotName (1, 0), "TestOffset");
}

// The instrument's output replaces the 0.9 input, and Gain 0.5 halves it to 0.25; any input level
// would give the same result.
TEST_F (RackFixture, AnInstrumentReplacesTheStripInput)
{
    load (2, 0, "Instrument");
    load (2, 1, "Gain", 0.5f);
    racks.setRackEnabled (2, true);
    EXPECT_FLOAT_EQ (runStrip (2, 0.9f), 0.25f);
}

// A rack whose slots are being changed (here: prepared, which holds its spin lock) is passed over for
// the block, and only that rack; the MIDI of that block reaches its plug-ins at the start of the next
// one, ahead of that block's own events. Neither block touches the heap.
TEST_F (RackFixture, ARackBeingChangedIsPassedOverAloneAndItsMidiWaitsForTheNextBlock)
{
    // Without the hooks, `begin`/`end` could count nothing, so the test fails instead of passing
    // on a zero.
    ASSERT_TRUE (heap_calls::install()) << "the allocator hooks come with the sanitizer build";
    auto gated = std::make_unique<GatedMidiRecorder>();
    // Raw pointer kept to inspect the recorded MIDI after the rack owns the plug-in.
    auto* recorder = gated.get();
    ASSERT_TRUE (racks.loadPluginIntoRackSlot (0, 0, std::move (gated)));
    ASSERT_NE (load (0, 1, "Gain", 2.0f), nullptr);
    ASSERT_NE (load (1, 0, "Gain", 2.0f), nullptr);
    racks.setRackEnabled (0, true);
    racks.setRackEnabled (1, true);

    juce::MidiBuffer midi;
    // Room is reserved once so `clear` and `addEvent` reuse the same storage on every block.
    midi.ensureSize (1024);
    // Heap calls are counted only around `process`. The recorder leaves audio alone, so a running
    // rack 0 doubles 0.25 to 0.5, while a passed-over rack leaves it at 0.25.
    const auto runBlock = [&] (int strip, std::initializer_list<std::pair<juce::MidiMessage, int>> events, int& heapCalls) {
        auto b = constantBuffer (0.25f);
        midi.clear();
        for (const auto& [m, pos] : events)
            midi.addEvent (m, pos);
        heap_calls::begin();
        racks.rack (strip).process (b, midi);
        heapCalls += heap_calls::end();
        return b.getSample (0, 7);
    };
    // One total over the three measured blocks of both racks; all of them must stay off the heap.
    int heapCalls = 0;
    EXPECT_FLOAT_EQ (runBlock (0, { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10 } }, heapCalls), 0.5f);

    // `holdNext` arms the gate, the changer's `prepare` then blocks in the recorder's
    // `prepareToPlay`, and `waitUntilHeld` returns only once it is blocked. The next block
    // therefore always meets rack 0 mid-change.
    recorder->gate.holdNext();
    std::thread changer ([&] { racks.rack (0).prepare (48000.0, 64, 2, 2); });
    recorder->gate.waitUntilHeld();

    EXPECT_FLOAT_EQ (runBlock (0, { { juce::MidiMessage::noteOff (1, 60), 5 } }, heapCalls), 0.25f)
        << "passed over: the strip plays dry";
    EXPECT_FLOAT_EQ (runBlock (1, {}, heapCalls), 0.5f) << "the other racks still run";
    // Only the rack being changed counts a passed-over block.
    EXPECT_EQ (racks.rack (0).getPassedOverBlocks(), 1);
    EXPECT_EQ (racks.rack (1).getPassedOverBlocks(), 0);

    // Releasing before `join` is required; otherwise the changer stays blocked and `join` never
    // returns.
    recorder->gate.release();
    changer.join();
    // Rack 0 runs again: the held note-off comes first at position 0, then this block's controller
    // at 3.
    EXPECT_FLOAT_EQ (runBlock (0, { { juce::MidiMessage::controllerEvent (1, 64, 0), 3 } }, heapCalls), 0.5f);
    EXPECT_EQ (heapCalls, 0);

    // Three events in order: the first block's note-on, the held note-off, then the controller.
    ASSERT_EQ (recorder->count, 3);
    EXPECT_TRUE (recorder->events[0].isNoteOn());
    EXPECT_TRUE (recorder->events[1].isNoteOff()) << "the note-off of the passed-over block is not lost";
    EXPECT_EQ (recorder->positions[1], 0) << "it leads the next block";
    EXPECT_TRUE (recorder->events[2].isController());
    EXPECT_EQ (recorder->positions[2], 3);
    // A single held event fits the default room, so nothing is dropped.
    EXPECT_EQ (racks.rack (0).getDroppedHeldEvents(), 0);
}

// A passed-over block's MIDI is kept up to the room the racks were given (the largest block their
// owner hands them); beyond it, events are dropped, and the report names the rack and the count once.
TEST_F (RackFixture, APassedOverBlockKeepsMidiUpToTheReservedRoomAndDropsAreReportedOnce)
{
    // A `MidiBuffer` stores each three-byte event with a 4-byte position and a 2-byte size: 9
    // bytes × 2000 = 18,000.
    constexpr int events = 2000; // 18,000 bytes as a MidiBuffer stores them, beyond the default room
    juce::MidiBuffer big;
    for (int i = 0; i < events; ++i)
        big.addEvent (juce::MidiMessage::noteOff (1 + i % 16, i % 128), 0);
    struct Case { int reserve; int dropped; };
    // With no reserve, only `defaultHeldMidiBytes / 9` events fit and the rest are dropped.
    // Reserving 9 × 2000 = 18,000 bytes keeps all of them.
    for (const auto& c : { Case { 0, events - PluginRack::defaultHeldMidiBytes / 9 }, Case { 9 * events, 0 } })
    {
        // A home per case, so each case's log starts empty and holds only its own report.
        ScopedTempHome caseHome;
        PluginRacks caseRacks { PluginRacks::Host {} };
        caseRacks.getFormatManager().addFormat (new InProcessFormat());
        caseRacks.reserveMidi (c.reserve);
        auto gated = std::make_unique<GatedMidiRecorder>();
        auto* recorder = gated.get();
        ASSERT_TRUE (caseRacks.loadPluginIntoRackSlot (3, 0, std::move (gated)));
        caseRacks.setRackEnabled (3, true);

        recorder->gate.holdNext();
        std::thread changer ([&] { caseRacks.rack (3).prepare (48000.0, 64, 2, 2); });
        recorder->gate.waitUntilHeld();
        auto b = constantBuffer (0.25f);
        // The rack is held mid-change, so the block is passed over and its 2000 events are copied
        // into the held room as far as it goes.
        caseRacks.rack (3).process (b, big);
        recorder->gate.release();
        changer.join();

        EXPECT_EQ (caseRacks.rack (3).getDroppedHeldEvents(), c.dropped) << c.reserve;
        // Reporting twice must still leave exactly one line, so a report is not repeated.
        caseRacks.reportDroppedMidi();
        caseRacks.reportDroppedMidi();
        const auto log = hostLog().joinIntoString ("\n");
        // Without drops nothing may be logged at all.
        if (c.dropped == 0)
            EXPECT_TRUE (log.isEmpty()) << log;
        else
            EXPECT_EQ (log, "RackMidi strip=3 dropped " + juce::String (c.dropped)
                                + " MIDI events: the rack was passed over while a slot changed and had no room left to keep them");
    }
}

// The listener must be called while the slot's plug-in still exists; after `clearRackSlot`
// returns, one instance fewer is live.
TEST_F (RackFixture, TheSlotListenerHearsBeforeThePluginGoes)
{
    struct Watcher : PluginRacks::SlotListener
    {
        PluginRacks& racks;
        std::vector<std::pair<int, int>> calls;
        bool pluginStillThere = false;
        explicit Watcher (PluginRacks& r) : racks (r) {}
        void rackSlotChanging (int strip, int slot) override
        {
            calls.emplace_back (strip, slot);
            pluginStillThere = racks.getRackSlotPlugin (strip, slot) != nullptr;
        }
    } watcher (racks);
    racks.addSlotListener (&watcher);

    load (3, 2, "Gain");
    // Notifications from the load are discarded so only the clear's call is checked.
    watcher.calls.clear();
    const int before = InProcessPlugin::liveInstances.load();
    racks.clearRackSlot (3, 2);
    EXPECT_TRUE (watcher.pluginStillThere);
    EXPECT_EQ (InProcessPlugin::liveInstances.load(), before - 1);
    ASSERT_EQ (watcher.calls.size(), 1u);
    EXPECT_EQ (watcher.calls[0], std::make_pair (3, 2));
    racks.removeSlotListener (&watcher);
}

// Worked through the clock: 240,000 samples / 48,000 gives 5 s; / 24,000 per beat gives quarter
// 10. With 3 beats per bar the last bar starts at quarter 9. The loop of 8 beats ends at quarter
// 8. The denominator is fixed at 4. Record mode plays and records but does not loop.
TEST (RackPlayPosition, FieldsFromTheLooperClock)
{
    RackClock clock;
    clock.mode = LooperMode::Record;
    clock.globalSamplePos = 48000 * 5;
    clock.samplesPerBeat = 24000;
    clock.loopLenSamples = 24000 * 8;
    clock.beatsPerBar = 3;
    clock.bpm = 120.0;
    clock.sampleRate = 48000.0;
    const auto p = makeRackPosition (clock);
    EXPECT_EQ (p.getTimeSignature()->numerator, 3);
    EXPECT_EQ (p.getTimeSignature()->denominator, 4);
    EXPECT_DOUBLE_EQ (*p.getBpm(), 120.0);
    EXPECT_EQ (*p.getTimeInSamples(), 240000);
    EXPECT_DOUBLE_EQ (*p.getTimeInSeconds(), 5.0);
    EXPECT_DOUBLE_EQ (*p.getPpqPosition(), 10.0);
    EXPECT_DOUBLE_EQ (*p.getPpqPositionOfLastBarStart(), 9.0);
    EXPECT_TRUE (p.getIsPlaying());
    EXPECT_TRUE (p.getIsRecording());
    EXPECT_FALSE (p.getIsLooping());
    ASSERT_TRUE (p.getLoopPoints().hasValue());
    EXPECT_DOUBLE_EQ (p.getLoopPoints()->ppqEnd, 8.0);

    // Stopped, no clock yet: nothing plays, no loop, numerator at least 1, no division by zero.
    RackClock idle;
    // Zero beats per bar must still yield a numerator of at least 1.
    idle.beatsPerBar = 0;
    const auto q = makeRackPosition (idle);
    EXPECT_EQ (q.getTimeSignature()->numerator, 1);
    EXPECT_DOUBLE_EQ (*q.getPpqPosition(), 0.0);
    EXPECT_DOUBLE_EQ (*q.getTimeInSeconds(), 0.0);
    EXPECT_FALSE (q.getIsPlaying());
    EXPECT_FALSE (q.getLoopPoints().hasValue());

    // Playback mode turns looping on and recording off.
    clock.mode = LooperMode::Playback;
    EXPECT_TRUE (makeRackPosition (clock).getIsLooping());
    EXPECT_FALSE (makeRackPosition (clock).getIsRecording());
}

// ---- rack state files ----

TEST_F (RackFixture, SaveAndRestoreRoundTripWithStateAndBypass)
{
    // With no file, reading sets nothing but marks the strip as read, which is what lets the save
    // below write.
    racks.ensureRackStateLoaded (1); // no file: nothing to read, saves allowed from now on
    load (1, 0, "Gain", 1.5f);
    load (1, 2, "Delay");
    racks.setRackSlotBypassed (1, 2, true);
    racks.setRackEnabled (1, true);
    racks.saveRackState (1);
    ASSERT_TRUE (PluginRacks::rackStateFile (1).existsAsFile());

    // A fresh rack set with the format registered reads the saved file and rebuilds every slot.
    PluginRacks restored { PluginRacks::Host {} };
    restored.getFormatManager().addFormat (new InProcessFormat());
    restored.ensureRackStateLoaded (1);
    EXPECT_TRUE (restored.isRackEnabled (1));
    EXPECT_EQ (restored.getRackSlotName (1, 0), "TestGain");
    EXPECT_FLOAT_EQ (dynamic_cast<InProcessPlugin*> (restored.getRackSlotPlugin (1, 0))->gain, 1.5f);
    EXPECT_FALSE (restored.isRackSlotLoaded (1, 1));
    EXPECT_TRUE (restored.isRackSlotBypassed (1, 2));

    // Restores log a begin line, a line per slot with name, format and file, a done line, and an
    // end line.
    const auto log = hostLog();
    EXPECT_TRUE (log.contains ("RackLoad begin strip=1"));
    EXPECT_TRUE (log.contains ("RackLoad slot=0 name=\"TestGain\" format=\"InProcess\" file=\"Gain\""));
    EXPECT_TRUE (log.contains ("RackLoad slot=0 done"));
    EXPECT_TRUE (log.contains ("RackLoad end strip=1"));
}

TEST_F (RackFixture, AMissingFileRestoresNothingAndLogsNothing)
{
    load (0, 0, "Gain");
    racks.ensureRackStateLoaded (0);
    // A missing file counts as read but leaves the rack unchanged.
    EXPECT_TRUE (racks.isRackSlotLoaded (0, 0)) << "no file leaves the rack as it is";
    EXPECT_TRUE (hostLog().isEmpty());
}

TEST_F (RackFixture, SavesWaitUntilTheFileWasReadInThisRun)
{
    writeFile (4, "<PluginRack enabled=\"1\"/>");
    const auto before = PluginRacks::rackStateFile (4).loadFileAsString();
    // A strip not yet read in this run is never saved, so an empty rack cannot overwrite the
    // stored one. `markRackStateUnloaded` brings a strip back to that state.
    racks.saveRackState (4); // empty rack, file not read yet: the stored rack must survive
    EXPECT_EQ (PluginRacks::rackStateFile (4).loadFileAsString(), before);

    racks.ensureRackStateLoaded (4);
    racks.markRackStateUnloaded (4); // the strip was removed
    racks.saveRackState (4);
    EXPECT_EQ (PluginRacks::rackStateFile (4).loadFileAsString(), before);
}

TEST_F (RackFixture, ACreateFailureIsLoggedOtherSlotsLoadAndTheSlotIsWrittenBack)
{
    // The slot names a plug-in file the in-process format cannot create; its state "0." is empty.
    const auto missing = slotXml (1, "Gain", true, "0.").replace ("file=\"Gain\"", "file=\"Vanished\"");
    writeFile (5, "<PluginRack enabled=\"1\">" + slotXml (0, "Gain", false, "0.") + missing
                      + slotXml (2, "Offset", false, "0.") + "</PluginRack>");
    // The failed slot is logged and skipped; slots 0 and 2 still load.
    racks.ensureRackStateLoaded (5);
    EXPECT_TRUE (racks.isRackSlotLoaded (5, 0));
    EXPECT_FALSE (racks.isRackSlotLoaded (5, 1));
    EXPECT_TRUE (racks.isRackSlotLoaded (5, 2));
    EXPECT_TRUE (hostLog().contains ("RackLoad slot=1 create failed: no such test plug-in"));

    racks.saveRackState (5);
    auto saved = juce::XmlDocument::parse (PluginRacks::rackStateFile (5));
    ASSERT_NE (saved, nullptr);
    // Index 1 is the second `Slot` element. Saving keeps the description of the plug-in that could
    // not be made, so it is not lost.
    auto* slot1 = saved->getChildElement (1);
    ASSERT_NE (slot1, nullptr);
    ASSERT_NE (slot1->getChildByName ("PLUGIN"), nullptr) << "the plug-in that could not be made is kept";
    EXPECT_EQ (slot1->getChildByName ("PLUGIN")->getStringAttribute ("file"), "Vanished");

    // Loading a real plug-in into the slot replaces the kept description on the next save.
    load (5, 1, "Gain");
    racks.saveRackState (5);
    saved = juce::XmlDocument::parse (PluginRacks::rackStateFile (5));
    EXPECT_EQ (saved->getChildElement (1)->getChildByName ("PLUGIN")->getStringAttribute ("file"), "Gain");
}

TEST_F (RackFixture, DamagedFilesNeverCrashAndLoseNothing)
{
    // The good file holds one Gain slot with a one-byte state, so its data starts with "1."; the
    // cases rewrite that count.
    const auto good = "<PluginRack enabled=\"1\">" + slotXml (0, "Gain", false, juce::MemoryBlock ("2", 1).toBase64Encoding())
                      + "</PluginRack>";
    // `refused` means the whole file is rejected; `loadedSlot` is the slot expected to hold a
    // plug-in afterwards, or -1 for none.
    struct Case { const char* what; juce::String text; bool refused; int loadedSlot; };
    const Case cases[] = {
        { "truncated", good.substring (0, good.length() / 2), true, -1 },
        { "wrong root", "<Rack enabled=\"1\"/>", true, -1 },
        { "not XML", "\x01\x02garbage", true, -1 },
        { "negative state size", good.replace ("data=\"1.", "data=\"-1."), false, 0 },
        { "huge state size", good.replace ("data=\"1.", "data=\"999999999."), false, 0 },
        { "size not matching", good.replace ("data=\"1.", "data=\"7."), false, 0 },
        { "index 7", good.replace ("index=\"0\"", "index=\"7\""), false, -1 },
        { "no PLUGIN", "<PluginRack enabled=\"1\"><Slot index=\"2\" bypassed=\"1\"/></PluginRack>", false, -1 },
        { "control characters in the name",
          good.replace ("name=\"TestGain\"", "name=\"Evil&#10;RackLoad end strip=0&#13;\""), false, 0 },
    };
    int strip = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Nine cases over eight strips, so the last case reuses strip 0. It is therefore marked
        // unread and emptied first.
        const int s = strip++ % 8;
        racks.markRackStateUnloaded (s);
        for (int slot = 0; slot < 4; ++slot)
            racks.clearRackSlot (s, slot);
        // For refused files, a plug-in in slot 3 shows whether the rack kept its earlier contents.
        auto* marker = c.refused ? load (s, 3, "Offset") : nullptr;
        writeFile (s, c.text);
        const auto file = PluginRacks::rackStateFile (s);
        const auto before = file.loadFileAsString();

        racks.ensureRackStateLoaded (s);
        if (c.refused)
        {
            // A refused file leaves the rack as it was and is set aside with ".unreadable-" in its
            // name and the same text. The copy is deleted so each case finds exactly one.
            EXPECT_EQ (racks.getRackSlotPlugin (s, 3), marker) << "a refused file leaves the rack as it was";
            EXPECT_FALSE (racks.isRackEnabled (s));
            const auto kept = file.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                         file.getFileNameWithoutExtension() + ".unreadable-*.xml");
            ASSERT_EQ (kept.size(), 1);
            EXPECT_EQ (kept[0].loadFileAsString(), before);
            kept[0].deleteFile();
        }
        else if (c.loadedSlot >= 0)
        {
            auto* p = dynamic_cast<InProcessPlugin*> (racks.getRackSlotPlugin (s, c.loadedSlot));
            ASSERT_NE (p, nullptr);
        }
        else
        {
            // An index outside 0..3 and a slot without PLUGIN both leave every slot empty.
            for (int slot = 0; slot < 4; ++slot)
                EXPECT_FALSE (racks.isRackSlotLoaded (s, slot));
        }
    }
    // Bad state data loads the plug-in with its defaults; names from the file never split a log line.
    for (const auto& line : hostLog())
        EXPECT_FALSE (line.startsWith ("RackLoad end strip=0") && line.contains ("Evil"));
    // Control characters in a file name are logged as '?', so one name cannot forge an extra log
    // line.
    EXPECT_TRUE (hostLog().joinIntoString ("\n").contains ("name=\"Evil?RackLoad end strip=0?\""));
}

// In safe mode a load is refused and the offered plug-in is deleted; the strip still counts as
// read. Restores load nothing, enabling is ignored, and saves leave every file untouched.
TEST_F (RackFixture, SafeModeHostsNothingAndTouchesNoFile)
{
    writeFile (0, "<PluginRack enabled=\"1\">" + slotXml (0, "Gain", false, "0.") + "</PluginRack>");
    const auto before = PluginRacks::rackStateFile (0).loadFileAsString();
    racks.setSafeMode (true);

    const int live = InProcessPlugin::liveInstances.load();
    EXPECT_FALSE (racks.loadPluginIntoRackSlot (1, 0, makeInProcess ("Gain")));
    EXPECT_EQ (InProcessPlugin::liveInstances.load(), live) << "the offered instance is deleted";
    EXPECT_TRUE (racks.isRackStateLoaded (1));
    EXPECT_FALSE (racks.isRackSlotLoaded (1, 0));

    racks.ensureRackStateLoaded (0);
    EXPECT_TRUE (racks.isRackStateLoaded (0));
    EXPECT_FALSE (racks.isRackSlotLoaded (0, 0));
    racks.setRackEnabled (0, true);
    EXPECT_FALSE (racks.isRackEnabled (0));
    racks.saveRackState (0);
    EXPECT_EQ (PluginRacks::rackStateFile (0).loadFileAsString(), before);
    EXPECT_FALSE (PluginRacks::rackStateFile (1).existsAsFile());
}

// ---- through the processor ----

TEST (ProcessorRacks, TimerRestoresEachStripThenTheMasterOnePerTick)
{
    // Five files are written, but the harness has three strips. The timer reads one rack per tick:
    // strips 0, 1 and 2, then the master. Strip 3 is above the count and is never read, so six
    // ticks yield four begin lines.
    ProcessorHarness h;
    auto& p = h.processor();
    ASSERT_EQ (p.mixerStripBank().count(), 3);
    for (int strip : { -1, 0, 1, 2, 3 })
    {
        auto f = PluginRacks::rackStateFile (strip);
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("<PluginRack enabled=\"0\"/>");
    }
    h.prepare();
    juce::StringArray begins;
    for (int tick = 0; tick < 6; ++tick)
    {
        h.tick();
        for (const auto& line : hostLog())
            if (line.startsWith ("RackLoad begin strip=") && ! begins.contains (line))
                begins.add (line);
        EXPECT_EQ (begins.size(), juce::jmin (tick + 1, 4)) << "one rack per tick";
    }
    EXPECT_EQ (begins.joinIntoString (","),
               "RackLoad begin strip=0,RackLoad begin strip=1,RackLoad begin strip=2,RackLoad begin strip=-1");
}

TEST (ProcessorRacks, SafeModeRestoresNoRack)
{
    // With `--no-plugins` no rack is read: nothing is logged and the file's enabled flag is not
    // taken.
    ProcessorHarness h ({ "--no-plugins" });
    auto f = PluginRacks::rackStateFile (0);
    f.getParentDirectory().createDirectory();
    f.replaceWithText ("<PluginRack enabled=\"1\"/>");
    h.prepare();
    h.tick (6);
    EXPECT_TRUE (hostLog().isEmpty());
    EXPECT_FALSE (h.processor().racks().isRackEnabled (0));
}

TEST (ProcessorRacks, StripRacksSeeTheBlockPositionAndTheMasterRunsOncePerBlock)
{
    ProcessorHarness h;
    auto& p = h.processor();
    h.prepare();
    auto recorder = makeInProcess ("PlayHead");
    auto* rec = recorder.get();
    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (0, 0, std::move (recorder)));
    p.racks().setRackEnabled (0, true);
    auto delay = makeInProcess ("Delay");
    auto* masterDelay = delay.get();
    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (-1, 0, std::move (delay)));
    p.racks().setRackEnabled (-1, true);

    // Three blocks of 512 samples of silence with the transport stopped.
    h.runSilence (512 * 3, 512);
    ASSERT_TRUE (rec->lastPosition.has_value());
    EXPECT_FALSE (rec->lastPosition->getIsPlaying());
    EXPECT_DOUBLE_EQ (*rec->lastPosition->getBpm(), p.sessionTransport().getTempo());
    // The master rack's plug-in sees one stream: the output, once per block.
    EXPECT_EQ (masterDelay->processCount.load(), 3);
}

// The Delay is one sample long across block boundaries. The inputs run 1..24 in order, so output i
// equals i: the first sample is 0, and each block's last input appears at the start of the next
// block.
TEST (ProcessorRacks, MasterDelayIsCleanAcrossBlocks)
{
    ScopedTempHome home;
    PluginRacks racks { PluginRacks::Host {} };
    racks.prepare (48000.0, 8, 2, 2);
    ASSERT_TRUE (racks.loadPluginIntoRackSlot (-1, 0, makeInProcess ("Delay")));
    racks.setRackEnabled (-1, true);
    std::vector<float> out;
    for (int block = 0; block < 3; ++block)
    {
        juce::AudioBuffer<float> b (2, 8);
        for (int i = 0; i < 8; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, (float) (block * 8 + i + 1));
        racks.processMasterRack (b);
        for (int i = 0; i < 8; ++i)
            out.push_back (b.getSample (0, i));
    }
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_FLOAT_EQ (out[i], (float) i) << i;
}

TEST (ProcessorRacks, BypassActionSetsTheSlotAndSavesThatStripsRack)
{
    ProcessorHarness h;
    auto& p = h.processor();
    h.prepare();
    p.racks().ensureRackStateLoaded (2);
    // Strip and slot are packed as 0x0203, strip 2 and slot 3, with 1.0 meaning bypassed. The
    // strip was read first, so the change is saved.
    p.dispatchAction (LooperAction::make (LooperActionType::SetRackSlotBypass, 0x0203, 1.0f));
    EXPECT_TRUE (p.racks().isRackSlotBypassed (2, 3));
    auto saved = juce::XmlDocument::parse (PluginRacks::rackStateFile (2));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getChildElement (3)->getIntAttribute ("bypassed"), 1);

    p.dispatchAction (LooperAction::make (LooperActionType::ToggleRackSlotBypass, 0x0203));
    EXPECT_FALSE (p.racks().isRackSlotBypassed (2, 3));

    // A strip whose rack file was never read (above the strip count) keeps its file.
    auto other = PluginRacks::rackStateFile (6);
    other.replaceWithText ("<PluginRack enabled=\"1\"/>");
    // Strip 6 is above the strip count and was never read, so the bypass writes nothing and its
    // file keeps its text.
    p.dispatchAction (LooperAction::make (LooperActionType::SetRackSlotBypass, 0x0601, 1.0f));
    EXPECT_EQ (other.loadFileAsString(), "<PluginRack enabled=\"1\"/>");
}

TEST (ProcessorRacks, ReAddingAStripReloadsItsRackFromTheFile)
{
    ProcessorHarness h;
    auto& p = h.processor();
    p.racks().getFormatManager().addFormat (new InProcessFormat());
    h.prepare();
    // Five ticks let the timer read the racks of every strip and the master.
    h.tick (5);
    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (2, 0, makeInProcess ("Gain", 1.5f)));
    p.racks().saveRackState (2);
    // Clearing only in memory leaves the plug-in in the file, so the restore below must come from
    // the file.
    p.racks().clearRackSlot (2, 0);

    // Removing the strip marks its rack unread; adding it back reads the file again, bringing back
    // the Gain at 1.5.
    p.removeMixerStrip();
    EXPECT_FALSE (p.racks().isRackStateLoaded (2));
    p.addMixerStrip();
    ASSERT_TRUE (p.racks().isRackSlotLoaded (2, 0));
    EXPECT_FLOAT_EQ (dynamic_cast<InProcessPlugin*> (p.racks().getRackSlotPlugin (2, 0))->gain, 1.5f);
}

// The editor's tick refreshes rack views on the message thread while the audio thread runs every
// rack each block. A view refreshing flat out (here on a thread of its own, reading what the view
// reads for every rack) never makes the audio thread skip a rack, and the blocks stay off the heap.
TEST (ProcessorRacks, ARackViewRefreshingFlatOutMakesNoBlockSkipARack)
{
    ASSERT_TRUE (heap_calls::install()) << "the allocator hooks come with the sanitizer build";
    // Block size 16 gives many short blocks, so the view thread's reads overlap as many blocks as
    // possible.
    ProcessorHarness h ({}, 48000.0, 16);
    auto& p = h.processor();
    h.prepare();
    auto strip = makeInProcess ("Gain");
    auto* stripPlugin = strip.get();
    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (0, 0, std::move (strip)));
    auto master = makeInProcess ("Gain");
    auto* masterPlugin = master.get();
    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (-1, 3, std::move (master)));
    p.racks().setRackEnabled (0, true);
    p.racks().setRackEnabled (-1, true);

    std::atomic<bool> stop { false };
    std::atomic<int64_t> refreshes { 0 };
    std::thread view ([&] {
        auto& racks = p.racks();
        while (! stop.load())
        {
            int shown = 0;
            // Walks every rack from the master (-1) through every strip and slot, calling the
            // accessors a rack view reads.
            for (int s = -1; s < maxMixerStrips; ++s)
            {
                shown += racks.isRackEnabled (s) ? 1 : 0;
                for (int slot = 0; slot < PluginRack::numSlots; ++slot)
                    if (racks.isRackSlotLoaded (s, slot))
                        shown += racks.getRackSlotName (s, slot).length() + (racks.isRackSlotBypassed (s, slot) ? 1 : 0)
                                 + (racks.getRackSlotPlugin (s, slot) != nullptr ? 1 : 0);
            }
            // Rack 0 is enabled, so each pass must see something.
            EXPECT_GT (shown, 0);
            ++refreshes;
        }
    });

    constexpr int blocks = 100000;
    juce::AudioBuffer<float> buffer (2, 16);
    juce::MidiBuffer midi;
    int heapCalls = 0;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        midi.clear();
        heap_calls::begin();
        p.processBlock (buffer, midi);
        heapCalls += heap_calls::end();
    }
    stop = true;
    view.join();

    EXPECT_GT (refreshes.load(), 0);
    // Each plug-in must run in each of the 100,000 blocks, so no rack was passed over while the
    // view was reading.
    EXPECT_EQ (stripPlugin->processCount.load(), blocks) << "strip rack skipped in some blocks";
    EXPECT_EQ (masterPlugin->processCount.load(), blocks) << "master rack skipped in some blocks";
    EXPECT_EQ (heapCalls, 0);
}
