#include "support/ProcessorMidiFixture.h"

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
