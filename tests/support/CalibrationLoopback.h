#pragma once
// A processor whose output returns as its input a set number of samples later, as through a cable
// from an output to an input; strip 1 is not monitored, so only what the processor plays goes round.
#include "support/ProcessorHarness.h"
#include "support/WaitFor.h"

#include <chrono>
#include <vector>

namespace korvalune::test
{
// Drives the processor with its output looped back to its input `delaySamples` later, as a cable from
// an output to an input would.
struct Loopback
{
    explicit Loopback (int delaySamples, int blockSize = 512)
        : harness ({ "--skip-identity", "--no-leds" }, 48000.0, blockSize), delay (delaySamples), bs (blockSize)
    {
        proc().sessionTransport().settings().clickEnabled = false;
        proc().mixerStripBank().setStripInputEnabled (0, false); // a monitored input would send the pings round again
        harness.prepare();
    }
    RaduzOruvAdiduzProcessor& proc() { return harness.processor(); }
    LatencyCalibration& calibration() { return proc().latencyCalibration(); }

    void run (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, bs);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < bs; ++i)
            {
                const int64_t from = n + i - delay;
                const float x = looped && from >= 0 && from < (int64_t) output.size() ? output[(size_t) from] : 0.0f;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            harness.processBlock (buffer, midi);
            for (int i = 0; i < bs; ++i)
                output.push_back (buffer.getSample (0, i));
            n += bs;
        }
    }
    // Runs blocks until the calibration has delivered. A pass waits for the worker to free its capture
    // buffer, so how many blocks that takes depends on how fast the worker is.
    bool runUntilCalibrated()
    {
        return test::waitFor (
            [this] {
                if (! calibration().isLatencyCalibrationRunning())
                    return true;
                run (1);
                return false;
            },
            120000, std::chrono::microseconds (0));
    }

    ProcessorHarness harness;
    int delay, bs;
    bool looped = true;
    int64_t n = 0;
    std::vector<float> output;
};
} // namespace korvalune::test
