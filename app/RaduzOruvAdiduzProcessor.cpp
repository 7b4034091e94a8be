/*
 * Builds the processor, runs its host lifecycle and drives its message-thread timer. The
 * constructor parses the command-line switches first, and later steps read them for safe mode, the
 * settings file and the LED cache. prepareToPlay prepares every unit for the device's rate and
 * block size, restarts the 30 Hz timer and arms a staged rack restore. That restore loads the rack
 * state of one strip per timer tick and then the master. releaseResources undoes the preparation,
 * and the destructor stops the timer and pending updates before members are torn down.
 */
#include "app/RaduzOruvAdiduzProcessor.h"
#include "base/HostServices.h"
#include "base/ThreadContracts.h"
#include "base/TimestampedLog.h"

#include <cstdio>

namespace
{
// Every processor log line goes to its own file through the timestamped appender.
void logProcessor (const juce::String& text)
{
    korvalune::appendTimestampedLog ("korvalune_processor.log", text);
}

// The most MIDI one block gives the instruments: what the MIDI stage hands over (inputs, panics,
// modifier copies) and the drum notes added to it. Every buffer that carries it holds this much.
constexpr int instrumentMidiBytesPerBlock = korvalune::MidiControl::instrumentBytesPerBlock
                                            + korvalune::DrumPlayer::maxEventBytesPerBlock;

void redirectStandardErrorOnce()
{
    // Hosted plug-ins and libraries print to stderr at shut-down; inside the app nobody reads it.
    // Test binaries keep their error output.
    static std::atomic<bool> done { false };
    // A non-standalone build returns before the flag is touched. Otherwise exchange sets it and
    // returns the old value, so only the first call of the process redirects.
    if (! korvalune::HostServices::isStandaloneApp() || done.exchange (true))
        return;
    // stderr is made unbuffered after the redirect, so nothing written at shut-down waits in a
    // buffer.
    if (std::freopen ("/dev/null", "w", stderr) != nullptr)
        std::setvbuf (stderr, nullptr, _IONBF, 0);
}
} // namespace

// Host entry point: the processor is created with new and handed to the caller, which owns it from
// then on.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    korvalune::appendTimestampedLog ("korvalune_pluginmain.log", " pluginmain loaded");
    korvalune::appendTimestampedLog ("korvalune_pluginmain.log", " createPluginFilter enter");
    auto* processor = new RaduzOruvAdiduzProcessor();
    korvalune::appendTimestampedLog ("korvalune_pluginmain.log", " createPluginFilter created");
    return processor;
}

RaduzOruvAdiduzProcessor::RaduzOruvAdiduzProcessor()
    : korvalune::SingleProgramProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    logProcessor (" processor ctor begin");
    // Parsed first, because safe mode, the no-settings switch and the no-LED-cache switch steer
    // the steps below.
    switches = korvalune::CommandLineSwitches::parse (korvalune::HostServices::commandLineTokens()());

    logProcessor (" ctor step: netEngine transport");
    createNetworkParts();

    logProcessor (" ctor step: opus");
    enableOpusCoding();

    logProcessor (" ctor step: formats");
    // Safe mode reaches the rack unit before its formats are registered.
    rackUnit.setSafeMode (switches.safeMode);
    rackUnit.registerFormats();
    // Before any audio: a strip and its rack keep a whole block of MIDI, also when the rack is
    // passed over for a block.
    rackUnit.reserveMidi (instrumentMidiBytesPerBlock);
    inputMix.getInputStage().reserveMidi (instrumentMidiBytesPerBlock);

    logProcessor (" ctor step: demo grids");
    ledUnit->resetLedStateCaches();

    logProcessor (" ctor step: split curve");

    logProcessor (" ctor step: demo text");
    ledUnit->renderLedDemoText();

    int presetCount = 0;
    // presetCount is filled by the call and is logged together with the result.
    const bool presetsLoaded = cyclic.loadCyclicPresetsAtStartup (presetCount);
    logProcessor (" ctor step: cyclic presets loaded=" + juce::String (presetsLoaded ? "1" : "0")
                  + " count=" + juce::String (presetCount));

    logProcessor (" ctor step: nav flash");

    logProcessor (" ctor step: mixer init");
    initMixerStrips();

    logProcessor (" ctor step: mixer ids");

    logProcessor (" ctor step: midi cc");
    midiUnit->resetControllerModes();

    logProcessor (" ctor step: identity");
    // With the no-settings switch, no settings file is read at start-up.
    if (! switches.noSettingsFile)
    {
        loadIdentity();
        logProcessor (" ctor step: identity done");
    }
    else
    {
        logProcessor (" ctor step: identity skipped");
    }

    logProcessor (" ctor step: led cache");
    // The pad cache is rebuilt after the identity load and before the first LED refresh request.
    if (! switches.noLedCache)
    {
        ledUnit->rebuildBoundPadCache();
        ledUnit->requestLedRefresh();
        logProcessor (" ctor step: led cache done");
    }
    else
    {
        logProcessor (" ctor step: led cache skipped");
    }

    logProcessor (" ctor step: drum lib");
    logProcessor (" drum library: " + drumUnit.initDrumLibrary());

    logProcessor (" ctor step: drum selection");
    // The drum selection is applied before the MIDI modifiers are published.
    drumUnit.applyDrumSelection();
    midiUnit->publishMidiModifiers();

    logProcessor (" processor ctor end");
}

RaduzOruvAdiduzProcessor::~RaduzOruvAdiduzProcessor()
{
    // Done first, so output printed while the rest of the object is torn down no longer reaches
    // stderr.
    redirectStandardErrorOnce();
    // Timer and pending async update are stopped before members are destroyed, so neither callback
    // can run on a half-destroyed object.
    stopTimer();
    cancelPendingUpdate();
    bridgeLink.stop();
    liveStreaming.stop();
}

void RaduzOruvAdiduzProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate.store (sampleRate);
    // A zero or negative maximum block size is stored as 1.
    currentBlockSize.store (juce::jmax (1, maximumExpectedSamplesPerBlock));

    // The watchdog reopens a device that stood still for seconds: a take that ran on through that
    // would be that far behind the room.
    const bool afterStall = watchdog.isWatchdogRestartPending();
    watchdog.arm();

    prepareTakeCycle (sampleRate, maximumExpectedSamplesPerBlock, afterStall);
    prepareMixer (sampleRate, maximumExpectedSamplesPerBlock);
    calibration.prepare (sampleRate, maximumExpectedSamplesPerBlock,
                         juce::jmax (2, getTotalNumInputChannels(), getTotalNumOutputChannels()));
    liveStreaming.prepare (sampleRate); // the store is emptied at the next block
    bridgeLink.prepare (sampleRate);
    rackUnit.prepare (sampleRate, juce::jmax (1, maximumExpectedSamplesPerBlock), getTotalNumInputChannels(),
                      getTotalNumOutputChannels());
    // This reads the rate just stored in currentSampleRate above.
    monitorEqualiser.prepare (getCurrentSampleRate(), getTotalNumOutputChannels());

    // The timer stays off while the LED unit is prepared, because timerCallback builds and sends
    // LED frames.
    stopTimer();
    ledUnit->prepare (sampleRate);
    startTimerHz (30);

    // Unless in safe mode, the restore restarts from strip 0 with the master still to do, and
    // runRackRestoreStep walks it one tick at a time.
    rackRestore = {};
    if (! switches.safeMode)
    {
        rackRestore.active = true;
        rackRestore.nextStripIndex = 0;
        rackRestore.masterPending = true;
    }

    ledUnit->syncMidiOutputs();
    midiUnit->prepare();
    // Drum events join the instrument MIDI on the audio thread; the buffer holds them without growing.
    midiUnit->getInstrumentMidi().ensureSize ((size_t) instrumentMidiBytesPerBlock);
    midiUnit->syncMidiInputRouters();
}

void RaduzOruvAdiduzProcessor::releaseResources()
{
    bridgeLink.stop();
    watchdog.disarm();
    // A restore still under way is abandoned; the next prepare starts it over.
    rackRestore.active = false;
    stopTimer();
    rackUnit.release();
    ledUnit->closeLedOutputs();
    midiUnit->removeMidiInputRouters();
}

void RaduzOruvAdiduzProcessor::handleAsyncUpdate()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    // Actions posted from the audio thread are carried out here, on the message thread.
    drainActionQueue();
}

// Runs at 30 Hz after prepareToPlay. The rack restore step and the remote loop store reset come
// before peers, parts and chunks are processed. LED frames are built just before they are sent,
// and diagnostics are reported last.
void RaduzOruvAdiduzProcessor::timerCallback()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    runRackRestoreStep();
    serviceRemoteLoopResetRequest();
    {
        // The scope times only the peer update and books it under its own meter section.
        korvalune::PerfMeters::Scope timed (&diagnosticsUnit.perfMeters(), korvalune::PerfSectionId::ProcessPeers);
        players.processPeerUpdates();
    }
    ownParts.sendOwnParts();
    control.applyReceivedPreset();
    {
        korvalune::PerfMeters::Scope timed (&diagnosticsUnit.perfMeters(), korvalune::PerfSectionId::ProcessChunks);
        remoteParts.processIncomingChunks();
    }
    midiControl().serviceMessageThread();
    rackUnit.reportDroppedMidi();
    ledUnit->buildLedFrame();
    ledUnit->sendLedFeedback();
    diagnosticsUnit.reportPerf();
    watchdog.check();
    diagnosticsUnit.reportStuckNotes();
}

// One step per call: with three strips, calls one to three load strips 0, 1 and 2, call four loads
// the master rack, and call five ends the sequence.
void RaduzOruvAdiduzProcessor::runRackRestoreStep()
{
    // Safe mode ends any restore even when one is active.
    if (switches.safeMode)
    {
        rackRestore.active = false;
        return;
    }
    if (! rackRestore.active)
        return;

    if (rackRestore.nextStripIndex < mixerStrips.count())
    {
        rackUnit.ensureRackStateLoaded (rackRestore.nextStripIndex);
        ++rackRestore.nextStripIndex;
    }
    else if (rackRestore.masterPending)
    {
        rackUnit.ensureRackStateLoaded (korvalune::PluginRacks::masterRack);
        rackRestore.masterPending = false;
    }
    else
    {
        rackRestore.active = false;
    }
}
