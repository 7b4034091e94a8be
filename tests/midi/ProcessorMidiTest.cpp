#include "support/HeapCalls.h"
#include "support/MidiRecorderPlugin.h"
#include "support/ProcessorMidiFixture.h"
#include "support/SoundingInstruments.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <set>

using namespace korvalune;
using korvalune::test::ProcessorMidiFixture;
using M = juce::MidiMessage;

TEST_F (ProcessorMidiFixture, KeysReachTheInstrumentsAndTheHostBufferIsEmptied)
{
    ASSERT_EQ (midi().getRouterCount(), 1);
    hostMidi.addEvent (M::noteOn (1, 1, (juce::uint8) 1), 5);
    midiDevices.devices->deliver ("keys-1", M::noteOn (1, 60, (juce::uint8) 100));
    playBlock();
    EXPECT_TRUE (hostMidi.isEmpty());
    EXPECT_EQ (midi().getInstrumentMidi().getNumEvents(), 1);
}

TEST_F (ProcessorMidiFixture, LearnedBindingsDispatchAndSaveThroughTheDirtyFlag)
{
    midi().startMidiLearn (MidiBindingTarget::BeatsPerBar);
    play (M::controllerEvent (2, 14, 0));
    EXPECT_EQ (midi().describeBindings (MidiBindingTarget::BeatsPerBar), "CC ch2 #14");
    EXPECT_TRUE (harness.processor().settingsStore().isSettingsDirty());
    const int saves = harness.processor().settingsStore().getSettingsSaveCount();
    harness.processor().saveIfDirty();
    EXPECT_EQ (harness.processor().settingsStore().getSettingsSaveCount(), saves + 1);
    const auto written = savedFile()["midiBeatsPerBarBindings"];
    ASSERT_EQ (written.size(), 1);
    EXPECT_EQ (written[0]["deviceId"].toString(), "keys-1");

    play (M::controllerEvent (2, 14, 127)); // absolute: the top of 1..16
    EXPECT_EQ (harness.processor().sessionTransport().getBeatsPerBar(), 16);

    // A split toggle from the keys switches that device's split (and the drain saves at once).
    midi().addMidiBinding ([] { MidiBinding b; b.type = 1; b.channel = 1; b.number = 10; return b; }(),
                           MidiBindingTarget::SplitToggle);
    play (M::noteOn (1, 10, (juce::uint8) 100));
    EXPECT_TRUE (midi().isSplitEnabledForDevice ("keys-1"));
    EXPECT_EQ (savedFile()["midiSplitDevices"][0].toString(), "keys-1");
}

TEST_F (ProcessorMidiFixture, ClearingAStripKeepsTheOthers)
{
    auto& p = harness.processor();
    p.addMixerStrip(); // strips 0..3
    for (int strip : { 2, 3 })
    {
        midi().startStripMidiLearn (MidiBindingTarget::StripMonitorLevel, strip);
        midi().addMidiBinding ([strip] { MidiBinding b; b.type = 2; b.channel = 1; b.number = 20 + strip; return b; }(),
                               MidiBindingTarget::StripMonitorLevel);
    }
    midi().startMidiLearn (0); // the strip learns above only chose the lists
    p.removeMixerStrip();      // strip 3 goes, with its lists
    EXPECT_EQ (midi().describeStripBindings (MidiBindingTarget::StripMonitorLevel, 3), "None");
    EXPECT_EQ (midi().describeStripBindings (MidiBindingTarget::StripMonitorLevel, 2), "CC ch1 #22");
    play (M::controllerEvent (1, 22, 127));
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripMonitorLevel (2), 2.0f);
}

// A note played just before the split is switched off reaches the instruments before the panic's
// note-offs (in the same block), so it does not hang.
TEST_F (ProcessorMidiFixture, ANotePlayedJustBeforeTheSplitGoesOffDoesNotHang)
{
    midi().setSplitEnabledForDevice ("keys-1", true);
    playBlock();
    midiDevices.devices->deliver ("keys-1", M::noteOn (1, 72, (juce::uint8) 100)); // split: note 60, channel 2
    midi().setSplitEnabledForDevice ("keys-1", false);
    playBlock();
    std::set<std::pair<int, int>> sounding;
    int noteOns = 0;
    for (const auto meta : midi().getInstrumentMidi())
    {
        const auto m = meta.getMessage();
        if (m.isNoteOn())
            sounding.insert ({ m.getChannel(), m.getNoteNumber() }), ++noteOns;
        else if (m.isNoteOff())
            sounding.erase ({ m.getChannel(), m.getNoteNumber() });
    }
    EXPECT_EQ (noteOns, 1);
    EXPECT_TRUE (sounding.empty());
}

// A keyboard unplugged while a key and the sustain pedal are down: the processor's timer notices it,
// and the next block ends them in the instruments without a heap call.
TEST_F (ProcessorMidiFixture, AKeyboardUnpluggedWhileRunningIsNoticedAndLetGo)
{
    namespace heap_calls = korvalune::test::heap_calls;
    ASSERT_TRUE (heap_calls::install()) << "the allocator hooks come with the sanitizer build";
    test::SoundingInstruments instruments;
    midiDevices.devices->deliver ("keys-1", M::noteOn (1, 60, (juce::uint8) 100));
    midiDevices.devices->deliver ("keys-1", M::controllerEvent (1, 64, 127));
    playBlock();
    instruments.play (midi().getInstrumentMidi());
    ASSERT_EQ (instruments.notes(), (std::set<juce::String> { "1/60" }));
    midiDevices.devices->setInputs ({});
    ASSERT_TRUE (test::waitFor ([&] { harness.tick(); return midi().getRouterCount() == 0; }));
    audio.clear();
    heap_calls::begin();
    harness.processBlock (audio, hostMidi);
    EXPECT_EQ (heap_calls::end(), 0);
    instruments.play (midi().getInstrumentMidi());
    EXPECT_TRUE (instruments.notes().empty());
    EXPECT_TRUE (instruments.pedals().empty());
}

// The key that teaches the split a lower point sounds in the lower zone and moves the point; its
// release still ends it there, where the new point would send another key's.
TEST_F (ProcessorMidiFixture, TheKeyThatLearnsALowerSplitPointDoesNotHang)
{
    midi().setSplitEnabledForDevice ("keys-1", true); // split 60, bass ch 3 +12, piano ch 2 -12
    playBlock();
    midi().startMidiLearn (MidiBindingTarget::SplitPoint);
    test::SoundingInstruments instruments;
    play (M::noteOn (1, 50, (juce::uint8) 100));
    instruments.play (midi().getInstrumentMidi());
    EXPECT_EQ (midi().getSplitPoint(), 50);
    EXPECT_EQ (instruments.notes(), (std::set<juce::String> { "3/62" }));
    play (M::noteOff (1, 50));
    instruments.play (midi().getInstrumentMidi());
    EXPECT_TRUE (instruments.notes().empty());
    play (M::noteOn (1, 50, (juce::uint8) 100)); // the next press plays by the new point
    instruments.play (midi().getInstrumentMidi());
    EXPECT_EQ (instruments.notes(), (std::set<juce::String> { "2/38" }));
}

// Each strip gets a copy of the block's MIDI for its rack. A block whose instrument MIDI fills the
// MIDI stage's room (four inputs, each a full hand-over) makes no heap call on the audio thread.
TEST_F (ProcessorMidiFixture, ABlockThatFillsTheMidiStagesRoomMakesNoHeapCall)
{
    namespace heap_calls = korvalune::test::heap_calls;
    ASSERT_TRUE (heap_calls::install()) << "the allocator hooks come with the sanitizer build";
    harness.processor().addMixerStrip();
    juce::Array<juce::MidiDeviceInfo> inputs;
    for (const char* id : { "keys-1", "keys-2", "keys-3", "keys-4" })
        inputs.add (juce::MidiDeviceInfo (id, id));
    midiDevices.devices->setInputs (inputs);
    midi().syncMidiInputRouters();
    playBlock();

    constexpr int perInput = MidiHandOver::bytesPerBlock / 9; // note-ons that fill one input's hand-over
    for (const auto& input : inputs)
        for (int i = 0; i < perInput; ++i)
            midiDevices.devices->deliver (input.identifier, M::noteOn (1 + i % 16, i % 128, (juce::uint8) 1));
    audio.clear();
    heap_calls::begin();
    harness.processBlock (audio, hostMidi);
    EXPECT_EQ (heap_calls::end(), 0);
    EXPECT_EQ (midi().getInstrumentMidi().getNumEvents(), 4 * perInput) << "a block with all of it";
}

// A block of MIDI that fills the MIDI stage's room (four inputs, each a full hand-over, on all 16
// channels) in which a strip's rack is passed over (a slot of it changing) reaches that rack's
// instrument whole at the next block. Passed over for more blocks than its room holds, the rack drops
// the rest, and the timer writes that to the host log.
TEST_F (ProcessorMidiFixture, AFullBlockOfMidiThatPassesOverARackReachesItWhole)
{
    auto& p = harness.processor();
    juce::Array<juce::MidiDeviceInfo> inputs;
    for (const char* id : { "keys-1", "keys-2", "keys-3", "keys-4" })
        inputs.add (juce::MidiDeviceInfo (id, id));
    midiDevices.devices->setInputs (inputs);
    midi().syncMidiInputRouters();
    struct HeldRecorder : test::MidiRecorderPlugin
    {
        test::PrepareGate gate;
        void prepareToPlay (double, int) override { gate.pass(); }
    };
    std::vector<test::MidiRecorderPlugin::Event> heard;
    auto plugin = std::make_unique<HeldRecorder>();
    plugin->sink = &heard;
    auto* recorder = plugin.get();
    ASSERT_TRUE (p.racks().loadPluginIntoRackSlot (0, 0, std::move (plugin)));
    p.racks().setRackEnabled (0, true);

    constexpr int perInput = MidiHandOver::bytesPerBlock / 9; // messages that fill one input's hand-over
    constexpr int blockEvents = 4 * perInput;
    // Strip 1's rack is passed over for `blocks` blocks, each carrying a full block of MIDI.
    auto passOver = [&] (int blocks) {
        recorder->gate.holdNext();
        std::thread changer ([&] { p.racks().rack (0).prepare (48000.0, 512, 2, 2); });
        recorder->gate.waitUntilHeld();
        for (int b = 0; b < blocks; ++b)
        {
            for (const auto& input : inputs)
                for (int i = 0; i < perInput; ++i)
                    midiDevices.devices->deliver (input.identifier, M::noteOff (1 + i % 16, i % 128));
            playBlock();
        }
        recorder->gate.release();
        changer.join();
    };

    passOver (1);
    EXPECT_TRUE (heard.empty());
    playBlock();
    EXPECT_EQ ((int) heard.size(), blockEvents);
    std::set<int> noteOffChannels;
    for (const auto& e : heard)
        if (juce::MidiMessage (e.bytes.data(), (int) e.bytes.size()).isNoteOff())
            noteOffChannels.insert (e.bytes[0] & 0x0F);
    EXPECT_EQ (noteOffChannels.size(), 16u);
    EXPECT_EQ (p.racks().rack (0).getDroppedHeldEvents(), 0);

    passOver (2);
    playBlock();
    const int dropped = p.racks().rack (0).getDroppedHeldEvents();
    EXPECT_GT (dropped, 0);
    EXPECT_EQ ((int) heard.size(), 3 * blockEvents - dropped);
    harness.tick();
    const auto lines = test::readLogEvents ("korvalune_host.log");
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("RackMidi strip=0 dropped " + juce::String (dropped) + " MIDI events"))
        << lines.joinIntoString ("\n");
}
