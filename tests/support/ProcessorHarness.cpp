/*
 * Test scaffolding that swaps process-wide state for a scope and drives the processor by hand.
 * Each Scoped class saves the current value in its constructor and puts it back in its destructor,
 * so nested ones must end in reverse order. ProcessorHarness builds the processor only once HOME
 * and the command line are in place. It then lets a test call prepare, processBlock and
 * timerCallback directly, while pumpMessages and pumpUntil run the message loop between calls.
 */
#include "support/ProcessorHarness.h"
#include <cstdlib>

namespace korvalune::test
{
ScopedTempHome::ScopedTempHome()
{
    previousHome = juce::String (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "");
    // A random 64-bit hex suffix keeps the folders of harnesses alive at the same time apart.
    home = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("korvalune-home-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    // Creates HOME/.config up front, so JUCE's user application-data folder exists before the
    // processor writes settings or logs there.
    appDataFolder().createDirectory();
}

ScopedTempHome::~ScopedTempHome()
{
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    // HOME is restored before the folder is removed, so nothing made after this point lands in a
    // folder that is being deleted.
    home.deleteRecursively();
}

juce::File ScopedTempHome::appDataFolder() const
{
    return home.getChildFile (".config");
}

ScopedCommandLine::ScopedCommandLine (juce::StringArray tokens)
    : previous (HostServices::commandLineTokens())
{
    // The lambda holds its own copy of the tokens, so the caller's array may go away.
    HostServices::commandLineTokens() = [tokens] { return tokens; };
}

ScopedCommandLine::~ScopedCommandLine()
{
    HostServices::commandLineTokens() = previous;
}

ScopedSettingsEnvironment::ScopedSettingsEnvironment (std::function<SettingsEnvironment()> provider)
    : previous (SettingsEnvironment::override())
{
    SettingsEnvironment::override() = std::move (provider);
}

ScopedSettingsEnvironment::~ScopedSettingsEnvironment()
{
    SettingsEnvironment::override() = previous;
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    // The predicate is checked once more at the deadline, so a condition met during the last pump
    // still counts as success.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return predicate();
        // Pumping in 5 ms slices means the predicate is seen soon after it starts to hold.
        pumpMessages (5);
    }
    return true;
}

juce::StringArray readLogEvents (const juce::String& fileName)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (fileName);
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    juce::StringArray events;
    for (const auto& line : lines)
    {
        // The cut is made at the earliest of the four markers, and substring (cut + 2) keeps the
        // space after it. For example, "3:04:05 pm Started" has "pm " at index 8 and yields "
        // Started". A line with no marker is kept whole.
        const int am = line.indexOf ("am ");
        const int pm = line.indexOf ("pm ");
        const int AM = line.indexOf ("AM ");
        const int PM = line.indexOf ("PM ");
        int cut = -1;
        for (int idx : { am, pm, AM, PM })
            if (idx >= 0 && (cut < 0 || idx < cut))
                cut = idx;
        events.add (cut >= 0 ? line.substring (cut + 2) : line);
    }
    return events;
}

ProcessorHarness::ProcessorHarness (juce::StringArray tokens, double sr, int bs)
    : commandLine (std::move (tokens)), sampleRate (sr), blockSize (bs)
{
    // The executable's folder is "app" inside this harness's HOME (unless the test set an environment
    // of its own), so two processors alive at once never share a settings file. The processor chooses
    // its settings path while it is constructed, so the environment is needed only until then.
    std::unique_ptr<ScopedSettingsEnvironment> settingsEnvironment;
    // An environment is installed only when none is set, so a test's own ScopedSettingsEnvironment
    // wins.
    if (! SettingsEnvironment::override())
    {
        const auto appFolder = tempHome.folder().getChildFile ("app");
        appFolder.createDirectory();
        settingsEnvironment = std::make_unique<ScopedSettingsEnvironment> ([appFolder] {
            auto env = SettingsEnvironment::system();
            env.executableFile = appFolder.getChildFile ("KorvaluneStudio");
            return env;
        });
    }
    // The processor is made while settingsEnvironment is alive; that object goes out of scope at
    // the end of this constructor.
    proc = std::make_unique<RaduzOruvAdiduzProcessor>();
    // Tests move the watchdog's time by assigning nowMs.
    proc->audioWatchdog().setWatchdogClockForTesting ([this] { return nowMs; });
}

ProcessorHarness::~ProcessorHarness()
{
    // releaseResources runs before destruction, in the order a host would use.
    if (proc != nullptr)
        proc->releaseResources();
    proc.reset();
}

void ProcessorHarness::prepare() { prepare (sampleRate, blockSize); }

void ProcessorHarness::prepare (double sr, int bs)
{
    sampleRate = sr;
    blockSize = bs;
    // The rate and block size are set before prepareToPlay, so they already hold the new values
    // while it runs.
    proc->setRateAndBufferSizeDetails (sr, bs);
    proc->prepareToPlay (sr, bs);
}

void ProcessorHarness::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    proc->processBlock (buffer, midi);
}

void ProcessorHarness::runSilence (int totalSamples, int bs)
{
    juce::AudioBuffer<float> buffer (2, bs);
    juce::MidiBuffer midi;
    while (totalSamples > 0)
    {
        const int n = juce::jmin (bs, totalSamples);
        // For example, runSilence (1200, 512) runs blocks of 512, 512 and 176. The buffer is
        // cleared each time because the processor writes its output into it.
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        midi.clear();
        proc->processBlock (buffer, midi);
        totalSamples -= n;
    }
}

void ProcessorHarness::tick (int count)
{
    // timerCallback is called directly, so timer work runs at once, without the message loop.
    for (int i = 0; i < count; ++i)
        proc->timerCallback();
}
} // namespace korvalune::test
