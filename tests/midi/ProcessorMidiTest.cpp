#include "support/ProcessorHarness.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "midi/MidiDevices.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

using namespace korvalune;
using M = juce::MidiMessage;

namespace
{
// In-memory MIDI devices for every processor made while it lives.
struct ScopedMidiDevices
{
    std::shared_ptr<InMemoryMidiDevices> devices;

    ScopedMidiDevices()
    {
        juce::Array<juce::MidiDeviceInfo> inputs;
        inputs.add (juce::MidiDeviceInfo ("Keys", "keys-1"));
        devices = std::make_shared<InMemoryMidiDevices> (inputs, juce::Array<juce::MidiDeviceInfo> {});
        MidiDevices::install (devices);
    }
    ~ScopedMidiDevices() { MidiDevices::install (nullptr); }
};

struct ProcessorMidiFixture : ::testing::Test
{
    ScopedMidiDevices midiDevices;
    test::ProcessorHarness harness;
    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer hostMidi;

    ProcessorMidiFixture() { harness.prepare(); }

    MidiControl& midi() { return harness.processor().midiControl(); }

    void playBlock()
    {
        audio.clear();
        harness.processBlock (audio, hostMidi);
    }

    // One block with the message, then the asynchronous update's drain.
    void play (const M& message)
    {
        midiDevices.devices->deliver ("keys-1", message);
        playBlock();
        test::pumpUntil ([this] { return harness.processor().getWaitingActionCount() == 0; }, 2000);
        test::pumpMessages (20);
    }

    juce::var savedFile()
    {
        juce::var root;
        EXPECT_TRUE (parseSettingsJson (harness.processor().getSettingsPath().loadFileAsString(), root));
        return root;
    }
};
} // namespace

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
    EXPECT_TRUE (harness.processor().isSettingsDirty());
    const int saves = harness.processor().getSettingsSaveCount();
    harness.processor().saveIfDirty();
    EXPECT_EQ (harness.processor().getSettingsSaveCount(), saves + 1);
    const auto written = savedFile()["midiBeatsPerBarBindings"];
    ASSERT_EQ (written.size(), 1);
    EXPECT_EQ (written[0]["deviceId"].toString(), "keys-1");

    play (M::controllerEvent (2, 14, 127)); // absolute: the top of 1..16
    EXPECT_EQ (harness.processor().getBeatsPerBar(), 16);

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
    EXPECT_FLOAT_EQ (p.getStripMonitorLevel (2), 2.0f);
}

TEST_F (ProcessorMidiFixture, EditorLearnClearAndDescribe)
{
    auto& p = harness.processor();
    RaduzOruvAdiduzEditor editor (p);
    editor.stopTimer();
    juce::String lastItem;
    editor.onLearnMenuForTesting = [&lastItem] (int, const juce::PopupMenu& menu) {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            lastItem = it.getItem().text;
    };
    auto rightClick = [&editor] (juce::Component& c) {
        const auto pos = c.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), pos,
                                  juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                  juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, &c, &c, now, pos, now, 1, false);
        c.mouseDown (e);
        editor.mouseDown (e);
        c.mouseUp (e);
        editor.mouseUp (e);
    };
    auto& play = editor.controls().playButton;

    editor.timerCallback(); // the first tick's own work (connecting) is done before counting saves
    editor.handleLearnMenuResult (RaduzOruvAdiduzEditor::learnStart, 1);
    this->play (M::noteOn (1, 36, (juce::uint8) 90));
    rightClick (play);
    EXPECT_EQ (lastItem, "Mapped: Note ch1 #36");

    const int saves = p.getSettingsSaveCount();
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (p.getSettingsSaveCount(), saves + 1);

    editor.handleLearnMenuResult (RaduzOruvAdiduzEditor::learnStart, 2);
    rightClick (play);
    EXPECT_EQ (lastItem, "Mapped: None");
}
