/*
 * A gtest fixture with one in-memory MIDI input "keys-1" and a prepared processor. play() delivers
 * a message through that device, runs one block and waits for the processor's queued actions to
 * drain.
 */
#pragma once
#include "support/ProcessorHarness.h"
#include "support/ScopedMidiDevices.h"
#include "midi/MidiDevices.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

namespace korvalune::test
{
using M = juce::MidiMessage;

struct ProcessorMidiFixture : ::testing::Test
{
    // Declared before harness, so the devices are installed before the processor is made and
    // removed only after it is gone.
    ScopedMidiDevices midiDevices { { juce::MidiDeviceInfo ("Keys", "keys-1") } };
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
        // Waits up to 2 s for no waiting actions; the 20 ms after that let follow-up messages run.
        test::pumpUntil ([this] { return harness.processor().getWaitingActionCount() == 0; }, 2000);
        test::pumpMessages (20);
    }

    juce::var savedFile()
    {
        juce::var root;
        // A parse failure marks the test failed but still returns the var.
        EXPECT_TRUE (parseSettingsJson (harness.processor().settingsStore().getSettingsPath().loadFileAsString(), root));
        return root;
    }
};
} // namespace korvalune::test
