#pragma once
// The processor's output returning as its input through a room: a +10 dB resonance at 1 kHz and a
// delay, as through speakers and a microphone. What a monitor EQ measurement hears.
#include "support/ProcessorHarness.h"

#include <vector>

namespace korvalune::test
{
struct RoomLoopback
{
    explicit RoomLoopback (bool connected) : harness ({}, 48000.0, 512), connected (connected)
    {
        proc().sessionTransport().setClickEnabled (false);
        proc().mixerStripBank().setStripInputEnabled (0, false); // the input is measured, not monitored
        harness.prepare();
        room.setCoefficients (juce::IIRCoefficients::makePeakFilter (48000.0, 1000.0, 2.0, juce::Decibels::decibelsToGain (10.0f)));
    }
    RaduzOruvAdiduzProcessor& proc() { return harness.processor(); }

    void run (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                const float x = connected ? ring[(size_t) ((pos + i) % delay)] : 0.0f;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            midi.clear();
            harness.processBlock (buffer, midi);
            for (int i = 0; i < 512; ++i)
                ring[(size_t) ((pos + i) % delay)] = room.processSingleSampleRaw (buffer.getSample (0, i));
            pos += 512;
        }
    }

    // A whole measurement: 48 tones of half a second at 48 kHz.
    void measure()
    {
        proc().monitorEq().requestMonitorEqMeasurement();
        run (2250);
    }

    ProcessorHarness harness;
    bool connected;
    juce::IIRFilter room;
    static constexpr int delay = 480; // 10 ms
    std::vector<float> ring = std::vector<float> ((size_t) delay, 0.0f);
    int64_t pos = 0;
};
} // namespace korvalune::test
