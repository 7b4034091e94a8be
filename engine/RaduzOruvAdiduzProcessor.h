#pragma once
#include "engine/JuceIncludes.h"
#include "engine/CommandLineSwitches.h"

#include <atomic>
#include <functional>
#include <memory>

// The one engine object of the system. Each concern keeps its state in small classes of its own that
// this processor owns and forwards to; member functions are defined in one source file per concern.
class RaduzOruvAdiduzProcessor : public juce::AudioProcessor,
                                 public juce::AsyncUpdater,
                                 public juce::Timer
{
public:
    RaduzOruvAdiduzProcessor();
    ~RaduzOruvAdiduzProcessor() override;

    // ==== section: lifecycle (engine/RaduzOruvAdiduzProcessor.cpp) ====
    const juce::String getName() const override { return "RaduzOruvAdiduz"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override { destData.setSize (0); }
    void setStateInformation (const void*, int) override {}

    void handleAsyncUpdate() override;
    void timerCallback() override;

    void restartAudioDevice();
    juce::String getAudioRestartText() const;
    int getAudioRestartCount() const noexcept { return audioRestartCount.load(); }

    int getStripCount() const;
    juce::String getStripName (int index) const;

    const korvalune::CommandLineSwitches& getStartupSwitches() const noexcept { return switches; }
    bool isSafeMode() const noexcept { return switches.safeMode; }
    bool isSettingsFileDisabled() const noexcept { return switches.noSettingsFile; }
    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }
    int getCurrentBlockSize() const noexcept { return currentBlockSize.load(); }

    // Millisecond clock used by the audio watchdog; tests replace it.
    void setWatchdogClockForTesting (std::function<double()> clock) { watchdogClock = std::move (clock); }
    bool isWatchdogRestartPending() const noexcept { return audioRestartPending.load(); }
    // Rack restore sequence as seen by tests: strips restored and whether the master was restored.
    struct RackRestoreState { bool active = false; int nextStripIndex = 0; bool masterPending = false; };
    RackRestoreState getRackRestoreState() const noexcept { return rackRestore; }

    // ==== section: take-cycle ====

    // ==== section: remote-store ====

    // ==== section: transport-params ====

    // ==== section: mixer ====

    // ==== section: cyclic ====

    // ==== section: actions ====

    // ==== section: network ====

    // ==== section: session-sync ====

    // ==== section: identity-settings ====

    // ==== section: roster ====

    // ==== section: hooks filled in by later work (stubs in engine/ProcessorHooks.cpp) ====
    // Constructor steps.
    void createNetworkParts();
    void enableOpusCoding();
    void resetLedStateCaches();
    void renderLedDemoText();
    // Finds, reads and installs the cyclic presets; returns whether a parse succeeded and writes the
    // number of presets held.
    bool loadCyclicPresetsAtStartup (int& presetCount);
    void initMixerStrips();
    void resetMidiControllerTables();
    void loadIdentity();
    void rebuildBoundPadCache();
    void requestLedRefresh();
    void loadDrumLibrary();
    void applyDrumSelection();
    void publishMidiModifiers();
    // prepareToPlay / releaseResources steps.
    void prepareTakeCycle (double sampleRate, int maximumBlockSize);
    void prepareMixer (double sampleRate, int maximumBlockSize);
    void prepareBridge (double sampleRate);
    void prepareRacks (double sampleRate, int maximumBlockSize);
    void prepareMonitorEq();
    void syncMidiOutputs();
    void syncMidiInputRouters();
    void stopBridge();
    void releaseRacks();
    void closeLedOutputs();
    void removeMidiInputRouters();
    // Timer steps.
    void ensureRackStateLoaded (int stripIndex);
    void ensureMasterRackStateLoaded();
    void serviceRemoteLoopResetRequest();
    void processPeerUpdates();
    void processIncomingChunks();
    void buildLedFrame();
    void sendLedFeedback();
    void reportPerf();
    void reportStuckNotes();
    // Action queue drain (asynchronous update).
    void drainActionQueue();

private:
    // ==== private section: lifecycle ====
    korvalune::CommandLineSwitches switches;
    std::atomic<double> currentSampleRate { 48000.0 };
    std::atomic<int> currentBlockSize { 512 };

    // Audio watchdog: the audio thread stores the last callback time; the timer reads it.
    std::function<double()> watchdogClock;
    std::atomic<double> lastAudioCallbackMs { 0.0 };
    std::atomic<bool> watchdogArmed { false };
    std::atomic<bool> audioRestartPending { false };
    std::atomic<int> audioRestartCount { 0 };
    // Lets the watchdog's posted restart find out whether the processor still exists.
    std::shared_ptr<RaduzOruvAdiduzProcessor*> aliveToken;

    RackRestoreState rackRestore;

    void noteAudioCallback() noexcept { lastAudioCallbackMs.store (watchdogClock()); }
    void runRackRestoreStep();
    void runAudioWatchdog();

    // ==== private section: take-cycle ====

    // ==== private section: remote-store ====

    // ==== private section: transport-params ====

    // ==== private section: mixer ====

    // ==== private section: cyclic ====

    // ==== private section: actions ====

    // ==== private section: network ====

    // ==== private section: session-sync ====

    // ==== private section: identity-settings ====

    // ==== private section: roster ====

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaduzOruvAdiduzProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
