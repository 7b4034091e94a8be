/*
 * Checks that strip 0's monitored input reaches the output scaled by its monitor level while the
 * transport is stopped, and that switching the strip's input off silences it.
 */
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>

// What the player plays is heard: the monitored strips reach the output, also while stopped.
TEST (MonitorMix, MonitoredStripIsHeardAndUnmonitoredIsNot)
{
    korvalune::test::ProcessorHarness h ({ "--skip-identity", "--no-leds" }, 48000.0, 64);
    h.prepare();
    auto& p = h.processor();
    p.sessionTransport().setClickEnabled (false);

    auto runBlock = [&] {
        juce::AudioBuffer<float> buffer (2, 64);
        for (int i = 0; i < 64; ++i)
        {
            // Opposite signs on the two channels show that each channel keeps its own input.
            buffer.setSample (0, i, 0.25f);
            buffer.setSample (1, i, -0.25f);
        }
        juce::MidiBuffer midi;
        h.processBlock (buffer, midi);
        return buffer;
    };

    auto out = runBlock();
    EXPECT_NEAR (out.getSample (0, 10), 0.25f * p.mixerStripBank().getStripMonitorLevel (0), 1e-6f);
    EXPECT_NEAR (out.getSample (1, 10), -0.25f * p.mixerStripBank().getStripMonitorLevel (0), 1e-6f);

    p.mixerStripBank().setStripInputEnabled (0, false);
    out = runBlock();
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 0.0f);
}
