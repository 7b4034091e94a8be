#pragma once
#include "app/RaduzOruvAdiduzProcessor.h"
#include "base/HostServices.h"
#include "settings/SettingsFile.h"
#include "tests/support/MessagePump.h"

#include <functional>
#include <memory>

namespace korvalune::test
{
// Points HOME at a fresh temporary folder for as long as it lives, so settings and logs of one test
// never meet another's. The folder is removed afterwards.
class ScopedTempHome
{
public:
    ScopedTempHome();
    ~ScopedTempHome();
    const juce::File& folder() const noexcept { return home; }
    // JUCE's user application-data folder under this HOME.
    juce::File appDataFolder() const;

private:
    juce::File home;
    juce::String previousHome;
};

// Sets the command-line tokens the processor reads, for as long as it lives.
class ScopedCommandLine
{
public:
    explicit ScopedCommandLine (juce::StringArray tokens);
    ~ScopedCommandLine();

private:
    std::function<juce::StringArray()> previous;
};

// Sets where the settings file is sought (executable folder, application-data folder, writability) for as
// long as it lives.
class ScopedSettingsEnvironment
{
public:
    explicit ScopedSettingsEnvironment (std::function<SettingsEnvironment()> provider);
    ~ScopedSettingsEnvironment();

private:
    std::function<SettingsEnvironment()> previous;
};

// Reads a log file of the user application-data folder as lines (without CR LF), with the time stamp
// removed (everything up to and including the first "M " of the 12-hour time).
juce::StringArray readLogEvents (const juce::String& fileName);

// Drives a processor without the standalone wrapper: a fresh HOME, a controllable clock,
// prepareToPlay / processBlock / timerCallback called directly.
class ProcessorHarness
{
public:
    explicit ProcessorHarness (juce::StringArray commandLine = {}, double sampleRate = 48000.0, int blockSize = 512);
    ~ProcessorHarness();

    RaduzOruvAdiduzProcessor& processor() { return *proc; }
    const juce::File& home() const noexcept { return tempHome.folder(); }

    void prepare();
    void prepare (double sampleRate, int blockSize);
    // Runs one block; input is copied into the buffer first (the processor writes its output there).
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    // Runs `totalSamples` samples of silence in blocks of `blockSize`.
    void runSilence (int totalSamples, int blockSize);
    void tick (int count = 1);

    double nowMs = 1000.0; // the processor's watchdog clock reads this

private:
    ScopedTempHome tempHome;
    ScopedCommandLine commandLine;
    double sampleRate;
    int blockSize;
    std::unique_ptr<RaduzOruvAdiduzProcessor> proc;
};
} // namespace korvalune::test
