#include "support/ProcessorHarness.h"
#include "support/ScopedMidiDevices.h"
#include "midi/MidiDevices.h"
#include "settings/SettingsFile.h"
#include "ui/EditorEngine.h"

#include <gtest/gtest.h>

using namespace korvalune;

namespace
{
juce::StringArray textOf (const juce::MidiBuffer& buffer)
{
    juce::StringArray out;
    for (const auto meta : buffer)
    {
        const auto m = meta.getMessage();
        if (m.isNoteOn (true))
            out.add ("on " + juce::String (m.getChannel()) + " " + juce::String (m.getNoteNumber()) + " " + juce::String (m.getVelocity()));
        else if (m.isNoteOff (false))
            out.add ("off " + juce::String (m.getChannel()) + " " + juce::String (m.getNoteNumber()));
        else if (m.isController())
            out.add ("cc " + juce::String (m.getChannel()) + " " + juce::String (m.getControllerNumber()) + " " + juce::String (m.getControllerValue()));
        else
            out.add ("other");
    }
    return out;
}

struct ProcessorLedFixture : ::testing::Test
{
    test::ScopedMidiDevices led { { juce::MidiDeviceInfo ("APC Key 25 mk2 MIDI In", "key-in") },
                                  { juce::MidiDeviceInfo ("APC Key 25 mk2 MIDI Out", "key-out") } };
    test::ProcessorHarness harness;
    juce::AudioBuffer<float> audio { 2, 512 };
    juce::MidiBuffer hostMidi;

    ProcessorLedFixture() { harness.prepare(); }

    RaduzOruvAdiduzProcessor& p() { return harness.processor(); }

    // One timer tick, then one audio block; returns the block's MIDI output.
    juce::StringArray tickAndBlock()
    {
        harness.tick();
        audio.clear();
        harness.processBlock (audio, hostMidi);
        return textOf (hostMidi);
    }

    void bindStop()
    {
        MidiBinding b;
        b.type = 1;
        b.channel = 1;
        b.number = 82;
        b.deviceId = "key-in";
        p().midiControl().addMidiBinding (b, MidiBindingTarget::Stop);
    }
};
} // namespace

TEST_F (ProcessorLedFixture, WithoutOutputsFramesLeaveThroughTheProcessorsMidi)
{
    bindStop();
    EXPECT_FALSE (p().ledFeedback().areLedOutputsOpen());
    auto first = tickAndBlock();
    ASSERT_EQ (first.size(), 1536); // the reset only: no binding LED, no grid
    EXPECT_EQ (first[0], "on 1 0 0");
    EXPECT_TRUE (tickAndBlock().isEmpty());
    p().sessionTransport().setClickEnabled (! p().sessionTransport().isClickEnabled()); // a refresh: still nothing without an output
    EXPECT_TRUE (tickAndBlock().isEmpty());

    p().midiControl().clearMidiBindings (MidiBindingTarget::Stop);
    EXPECT_EQ (tickAndBlock(), (juce::StringArray { "on 1 82 0", "off 1 82", "on 7 82 0", "off 7 82" }));
    EXPECT_TRUE (tickAndBlock().isEmpty());

    // A block without a new frame adds nothing; a second prepare resets again, once.
    audio.clear();
    harness.processBlock (audio, hostMidi);
    EXPECT_TRUE (hostMidi.isEmpty());
    harness.prepare();
    EXPECT_EQ (tickAndBlock().size(), 1536);
    EXPECT_TRUE (tickAndBlock().isEmpty());
}

TEST_F (ProcessorLedFixture, SelectingAnOutputOpensItAndTheFramesGoThere)
{
    bindStop();
    p().midiControl().setMidiOutputSelected ("key-out", true);
    EXPECT_TRUE (p().settingsStore().isSettingsDirty());
    EXPECT_TRUE (p().midiControl().isMidiOutputSelected ("key-out"));
    EXPECT_TRUE (p().ledFeedback().areLedOutputsOpen());
    EXPECT_TRUE (tickAndBlock().isEmpty()); // the audio thread leaves the frame to the output

    juce::StringArray sent;
    for (const auto& m : led.devices->sentMessages())
    {
        juce::MidiBuffer b;
        b.addEvent (m.bytes.data(), (int) m.bytes.size(), 0);
        sent.addArray (textOf (b));
    }
    ASSERT_GT (sent.size(), 1536);
    EXPECT_EQ (sent[1535], "cc 7 127 0");
    // A binding learned on RGB pads got a colour of its own: the pad shows it on channel 7.
    const int colour = p().midiControl().getBindingLedColors (MidiBindingTarget::Stop, -1, -1).first;
    ASSERT_GE (colour, 0);
    EXPECT_TRUE (sent.contains ("on 7 82 " + juce::String (colour))) << sent.joinIntoString (", ", 1536);

    // The selection and a pairing override reach the settings file.
    p().midiControl().setOutputPairOverride ("key-in", "__none__");
    EXPECT_EQ (p().midiControl().getOutputPairOverride ("key-in"), "__none__");
    juce::var root;
    ASSERT_TRUE (parseSettingsJson (p().settingsStore().getSettingsPath().loadFileAsString(), root));
    EXPECT_EQ (root["midiOutputDevices"][0].toString(), "key-out");
    EXPECT_EQ (root["midiOutputPairOverrides"][0]["inputId"].toString(), "key-in");
    EXPECT_EQ (root["midiOutputPairOverrides"][0]["outputId"].toString(), "__none__");

    p().releaseResources();
    EXPECT_FALSE (p().ledFeedback().areLedOutputsOpen());
}

// The switches a binding LED shows: after each switch the next tick sends every switch's pad, on
// colour for the one that is on and off colour for the others; an unchanged state sends nothing.
TEST_F (ProcessorLedFixture, SwitchTargetsLightTheirPadsWhileOn)
{
    struct Row
    {
        const char* name;
        int target, note;
        std::function<void (bool)> set;
    };
    const std::vector<Row> rows {
        { "click", MidiBindingTarget::ClickToggle, 70, [this] (bool on) { p().sessionTransport().setClickEnabled (on); } },
        { "remote during record", MidiBindingTarget::RemoteDuringRecord, 71, [this] (bool on) { p().sessionTransport().setRemoteDuringRecord (on); } },
        { "drums", MidiBindingTarget::DrumEnable, 72, [this] (bool on) { p().drums().setDrumEnabled (on); } },
    };
    for (const auto& row : rows)
    {
        MidiBinding b;
        b.type = 1;
        b.channel = 1;
        b.number = row.note;
        b.deviceId = "key-in";
        b.ledColor = 45;
        b.ledColorOff = 2;
        p().midiControl().addMidiBinding (b, row.target);
        row.set (false);
    }
    p().midiControl().setMidiOutputSelected ("key-out", true);
    harness.tick();

    // What the output got on channel 7 (where the RGB pads take their colours) on the next tick.
    auto nextTick = [this] {
        led.devices->clearSentMessages();
        harness.tick();
        juce::StringArray sent;
        for (const auto& m : led.devices->sentMessages())
        {
            juce::MidiBuffer b;
            b.addEvent (m.bytes.data(), (int) m.bytes.size(), 0);
            for (const auto& text : textOf (b))
                if (juce::StringArray::fromTokens (text, " ", "")[1] == "7")
                    sent.add (text);
        }
        return sent;
    };
    // The pads as the output shows them, in the order the binding pass sends them.
    auto padsWithOn = [&rows] (int onNote) {
        juce::StringArray pads;
        for (const auto& r : rows)
            pads.add ("on 7 " + juce::String (r.note) + (r.note == onNote ? " 45" : " 2"));
        return pads.joinIntoString (", ");
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        row.set (true);
        EXPECT_EQ (nextTick().joinIntoString (", "), padsWithOn (row.note));
        EXPECT_EQ (nextTick().joinIntoString (", "), "");
        row.set (false);
        EXPECT_EQ (nextTick().joinIntoString (", "), padsWithOn (-1));
    }
}

TEST_F (ProcessorLedFixture, DemoFromTheActionQueueAndTheEditor)
{
    LooperAction demo;
    demo.type = (int32_t) LooperActionType::StartLedDemo;
    p().dispatchAction (demo);
    EXPECT_TRUE (p().ledFeedback().isLedDemoRunning());

    test::ProcessorHarness other;
    EditorEngine engine (other.processor());
    engine.startLedDemo();
    EXPECT_TRUE (other.processor().ledFeedback().isLedDemoRunning());
}
