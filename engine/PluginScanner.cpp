/*
 * The parent and child sides of scanning one plug-in file in a separate process.
 * findPluginTypesFor starts the scanner program with three arguments (format name, file or
 * identifier, output path), polls it every 10 ms until it exits, the scan is cancelled or the
 * deadline passes, then parses the XML it left into plug-in descriptions. runScannerMain is the
 * child's side: it finds the named format, lists the file's types and writes them under a root
 * tagged resultTag. The two sides agree only on that argument order and on the root tag.
 * programOverride is a function-local static, so setting it redirects every later defaultProgram
 * call.
 */
#include "engine/PluginScanner.h"
#include "engine/RackState.h"
#include "base/TimestampedLog.h"

namespace korvalune
{
namespace
{
constexpr const char* resultTag = "KorvaluneScanResult";

// Every scan log line goes to the host log with a leading space.
void logScan (const juce::String& text)
{
    appendTimestampedLog ("korvalune_host.log", " " + text);
}
} // namespace

juce::File& OutOfProcessScanner::programOverride()
{
    // Empty until a test sets it; defaultProgram treats an empty File as unset and falls back to
    // the sibling of the running executable.
    static juce::File file;
    return file;
}

juce::File OutOfProcessScanner::defaultProgram()
{
    if (programOverride() != juce::File())
        return programOverride();
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (programName);
}

OutOfProcessScanner::OutOfProcessScanner (juce::File scannerProgram, int deadline)
    : program (std::move (scannerProgram)), deadlineMs (deadline)
{
}

bool OutOfProcessScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    // Quoted, printable form of the file name, used in every log line below.
    const auto shownName = "\"" + rackstate::printable (fileOrIdentifier) + "\"";
    if (! program.existsAsFile())
    {
        logScan ("PluginScan failed file=" + shownName + ": no scanner program at \"" + program.getFullPathName() + "\"");
        return false;
    }

    // The child writes its result to this path; the temporary file is deleted when it goes out of
    // scope at the end of the call.
    juce::TemporaryFile output ("kvscan.xml");
    juce::ChildProcess child;
    // No output is read from the child: a full pipe could otherwise block it.
    if (! child.start (juce::StringArray { program.getFullPathName(), format.getName(), fileOrIdentifier,
                                           output.getFile().getFullPathName() },
                       0))
    {
        logScan ("PluginScan failed file=" + shownName + ": the scanner program did not start");
        return false;
    }

    // The deadline counts from after the child started. With the default 20000 ms, a hung child is
    // killed and logged as "no answer within 20.0 s".
    const auto started = juce::Time::getMillisecondCounterHiRes();
    while (child.isRunning())
    {
        // Cancellation is checked before the deadline, so a scan cancelled in the same poll that
        // passes the deadline counts as cancelled, not failed.
        if (shouldExit())
        {
            child.kill();
            child.waitForProcessToFinish (2000);
            logScan ("PluginScan cancelled file=" + shownName);
            return true; // not the plug-in's fault: it stays scannable
        }
        if (juce::Time::getMillisecondCounterHiRes() - started > deadlineMs)
        {
            child.kill();
            child.waitForProcessToFinish (2000);
            logScan ("PluginScan failed file=" + shownName + ": no answer within " + juce::String (deadlineMs / 1000.0, 1)
                     + " s, stopped");
            return false;
        }
        juce::Thread::sleep (10);
    }

    // A crashed child leaves no complete result (its exit status is not reliable once reaped).
    auto xml = juce::XmlDocument::parse (output.getFile());
    // A missing, unreadable or differently tagged file counts as a crash.
    if (xml == nullptr || ! xml->hasTagName (resultTag))
    {
        logScan ("PluginScan failed file=" + shownName + ": the scanner ended without a result (crashed)");
        return false;
    }
    // Children that do not load as a description are skipped without a log line.
    for (auto* e : xml->getChildIterator())
    {
        auto d = std::make_unique<juce::PluginDescription>();
        if (d->loadFromXml (*e))
            result.add (d.release());
    }
    // found= is the size of result, which includes any descriptions it already held before this
    // call.
    logScan ("PluginScan file=" + shownName + " found=" + juce::String (result.size()));
    return true;
}

int OutOfProcessScanner::runScannerMain (const juce::StringArray& args)
{
    // Exit codes: 2 for a wrong argument count, 3 for an unknown format name, 4 for a failed
    // write, 0 when the list was written.
    if (args.size() != 3)
        return 2;
    // JUCE is initialised for this process before any format is created, and it stays initialised
    // until the function returns.
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::AudioPluginFormat* format = nullptr;
    // No break: if two formats share the name, the last one wins.
    for (auto* f : formats.getFormats())
        if (f->getName() == args[0])
            format = f;
    if (format == nullptr)
        return 3;

    juce::OwnedArray<juce::PluginDescription> found;
    // A file with no types still produces an empty list that is written out, which the parent
    // reads as success with zero found.
    format->findAllTypesForFile (found, args[1]);

    juce::XmlElement list (resultTag);
    for (auto* d : found)
        list.addChildElement (d->createXml().release());
    // Written whole through a temporary file: a reader never sees half a result.
    const juce::File target (args[2]);
    // The temporary file is created beside the target, so the final overwrite replaces the whole
    // file in one step.
    juce::TemporaryFile temp (target);
    if (! list.writeTo (temp.getFile()) || ! temp.overwriteTargetFileWithTemporary())
        return 4;
    return 0;
}
} // namespace korvalune
