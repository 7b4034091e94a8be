#pragma once
// Two or more players in one process, each a processor with its own HOME and settings folder (a shared
// settings file would give them one client id and so one sender id, and each would drop the other's
// chunks as its own echo), plus the tone measure the end-to-end tests judge what a player hears by.
#include "support/ProcessorHarness.h"

#include <cmath>
#include <memory>

namespace korvalune::test
{
// Power of one frequency in a stretch of samples (Goertzel), normalised to the stretch's energy:
// near 1 when the stretch is that sine alone.
inline double toneShare (const float* x, int n, double freq, double sampleRate)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * freq / sampleRate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0, energy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += (double) x[i] * x[i];
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2; // |X(f)|^2
    return energy > 0.0 ? (2.0 * power / n) / energy : 0.0;
}

// The shared settings each player applies as received state (so nothing is broadcast): 300 BPM, one
// beat a bar, a loop of two one-bar parts played once between takes, a one-beat count-in.
inline ControlChunk twoBarRoomSettings()
{
    ControlChunk m;
    m.type = ControlType::Settings;
    m.senderId = 1;
    m.bpm = 300.0;
    m.beatsPerBar = 1;
    m.recordBars = 2;
    m.playLoops = 1;
    m.countInBeats = 1;
    m.remoteDuringRecord = true;
    m.cyclicChunkBars = 1;
    return m;
}

struct RoomPlayer
{
    RoomPlayer (const juce::String& name, double sampleRate, int blockFrames)
    {
        folder = juce::File::createTempFile ("korvalune-player-" + name);
        folder.createDirectory();
        const auto exe = folder.getChildFile ("KorvaluneStudio");
        // The settings location is chosen once, at construction.
        ScopedSettingsEnvironment env ([exe] {
            auto e = SettingsEnvironment::system();
            e.executableFile = exe;
            return e;
        });
        harness = std::make_unique<ProcessorHarness> (juce::StringArray { "--no-leds" }, sampleRate, blockFrames);
    }

    ~RoomPlayer()
    {
        harness.reset();
        folder.deleteRecursively();
    }

    RaduzOruvAdiduzProcessor& p() { return harness->processor(); }

    void block (juce::AudioBuffer<float>& buffer)
    {
        midi.clear();
        harness->processBlock (buffer, midi);
    }

    juce::File folder;
    std::unique_ptr<ProcessorHarness> harness;
    juce::MidiBuffer midi;
};
} // namespace korvalune::test
