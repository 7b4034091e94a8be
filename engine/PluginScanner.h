#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// Scans plug-in files in a short-lived process of their own (the scanner program built beside the app),
// one process per file, so a plug-in that crashes, throws or hangs while it is instantiated for the
// scan takes down only that process. A process that dies, or is still running at the deadline, makes
// the file count as failed (the known list blacklists it) and leaves a line in the host log; a
// cancelled scan stops the process and fails nothing. Runs on the plug-in list's scan thread.
class OutOfProcessScanner : public juce::KnownPluginList::CustomScanner
{
public:
    static constexpr int defaultDeadlineMs = 20000;

    explicit OutOfProcessScanner (juce::File scannerProgram = defaultProgram(), int deadlineMs = defaultDeadlineMs);

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    // The scanner program next to the running executable.
    static juce::File defaultProgram();
    // Where tests find the program (set once by the test binary).
    static juce::File& programOverride();

    // The scanner program's work: lists the types of one file as XML into `output`. Returns the exit
    // code (0 when the list was written).
    static int runScannerMain (const juce::StringArray& args);

    static constexpr const char* programName = "korvalune_plugin_scanner";

private:
    juce::File program;
    int deadlineMs;
};
} // namespace korvalune
