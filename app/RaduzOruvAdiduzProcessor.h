#pragma once
#include "midi/ActionQueue.h"
#include "engine/AudioWatchdog.h"
#include "engine/CommandLineSwitches.h"
#include "engine/CyclicEngine.h"
#include "engine/DrumControl.h"
#include "engine/InputMixer.h"
#include "base/JuceIncludes.h"
#include "engine/LatencyCalibration.h"
#include "engine/MixerStrips.h"
#include "engine/MonitorEqualiser.h"
#include "engine/PartStatusTable.h"
#include "engine/PeerGainTable.h"
#include "engine/PluginRacks.h"
#include "engine/RemoteLoopStore.h"
#include "engine/SessionTransport.h"
#include "app/SingleProgramProcessor.h"
#include "engine/TakeCycle.h"
#include "engine/TapTempoControl.h"
#include "engine/TransportParams.h"
#include "midi/LedFeedback.h"
#include "midi/MidiControl.h"
#include "net/session/CyclicSession.h"
#include "net/session/DebugSwitches.h"
#include "net/session/LiveAudio.h"
#include "net/session/OwnPartSender.h"
#include "net/session/RemotePartIntake.h"
#include "net/session/Roster.h"
#include "net/session/SessionControl.h"
#include "net/session/SessionDiagnostics.h"
#include "net/session/SessionJoin.h"
#include "net/session/StudioBridgeLink.h"
#include "net/session/TakeCycleRouting.h"
#include "settings/IdentitySettings.h"
#include "net/session/PlayerIdentity.h"
#include "settings/SettingsStore.h"

#include <atomic>
#include <functional>
#include <memory>

// The one engine object of the system: what the host calls, the composition of the units that keep
// each concern's state, lock and thread rules, and the order of the steps of the audio callback
// (app/ProcessorAudio.cpp) and the timer (app/RaduzOruvAdiduzProcessor.cpp). Its own member
// functions are defined in one source file per concern (Processor*.cpp).
class RaduzOruvAdiduzProcessor : public korvalune::SingleProgramProcessor,
                                 public juce::AsyncUpdater,
                                 public juce::Timer
{
public:
    RaduzOruvAdiduzProcessor();
    ~RaduzOruvAdiduzProcessor() override;

    // ==== what the host calls ====
    const juce::String getName() const override { return "RaduzOruvAdiduz"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override;
    void handleAsyncUpdate() override;
    void timerCallback() override;
    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }

    // ==== the units; each header says what the unit keeps and on which threads it may be called ====
    korvalune::TakeCycle& takeCycle() noexcept { return takeCycleUnit; }
    const korvalune::TakeCycle& takeCycle() const noexcept { return takeCycleUnit; }
    korvalune::RemoteLoopStore& remoteLoops() noexcept { return remoteLoopStore; }
    const korvalune::RemoteLoopStore& remoteLoops() const noexcept { return remoteLoopStore; }
    korvalune::SessionTransport& sessionTransport() noexcept { return transportUnit; }
    const korvalune::SessionTransport& sessionTransport() const noexcept { return transportUnit; }
    korvalune::TapTempoControl& tapTempoControl() noexcept { return taps; }
    korvalune::MixerStripBank& mixerStripBank() noexcept { return mixerStrips; }
    const korvalune::MixerStripBank& mixerStripBank() const noexcept { return mixerStrips; }
    korvalune::InputMixer& inputMixer() noexcept { return inputMix; }
    const korvalune::InputMixer& inputMixer() const noexcept { return inputMix; }
    korvalune::PluginRacks& racks() noexcept { return rackUnit; }
    const korvalune::PluginRacks& racks() const noexcept { return rackUnit; }
    korvalune::LatencyCalibration& latencyCalibration() noexcept { return calibration; }
    const korvalune::LatencyCalibration& latencyCalibration() const noexcept { return calibration; }
    korvalune::MonitorEqualiser& monitorEq() noexcept { return monitorEqualiser; }
    const korvalune::MonitorEqualiser& monitorEq() const noexcept { return monitorEqualiser; }
    korvalune::DrumControl& drums() noexcept { return drumUnit; }
    const korvalune::DrumControl& drums() const noexcept { return drumUnit; }
    CyclicEngine& cyclicEngine() noexcept { return cyclicEngineUnit; }
    const CyclicEngine& cyclicEngine() const noexcept { return cyclicEngineUnit; }
    korvalune::CyclicSession& cyclicSession() noexcept { return cyclic; }
    const korvalune::CyclicSession& cyclicSession() const noexcept { return cyclic; }
    korvalune::MidiControl& midiControl() noexcept { return *midiUnit; }
    const korvalune::MidiControl& midiControl() const noexcept { return *midiUnit; }
    korvalune::LedFeedback& ledFeedback() noexcept { return *ledUnit; }
    korvalune::NetEngine& netEngine() noexcept { return netUnit; }
    const korvalune::NetEngine& netEngine() const noexcept { return netUnit; }
    korvalune::Roster& roster() noexcept { return players; }
    const korvalune::Roster& roster() const noexcept { return players; }
    korvalune::PlayerIdentity& identity() noexcept { return playerIdentity; }
    const korvalune::PlayerIdentity& identity() const noexcept { return playerIdentity; }
    korvalune::SessionJoin& sessionJoin() noexcept { return joining; }
    const korvalune::SessionJoin& sessionJoin() const noexcept { return joining; }
    korvalune::PartStatusTable& partStatusTable() noexcept { return partStatus; }
    korvalune::OwnPartSender& ownPartSender() noexcept { return ownParts; }
    korvalune::RemotePartIntake& remotePartIntake() noexcept { return remoteParts; }
    korvalune::SessionControl& sessionControl() noexcept { return control; }
    korvalune::LiveAudio& liveAudio() noexcept { return liveStreaming; }
    korvalune::StudioBridgeLink& studioBridge() noexcept { return bridgeLink; }
    const korvalune::StudioBridgeLink& studioBridge() const noexcept { return bridgeLink; }
    korvalune::SettingsStore& settingsStore() noexcept { return settingsFile; }
    const korvalune::SettingsStore& settingsStore() const noexcept { return settingsFile; }
    korvalune::AudioWatchdog& audioWatchdog() noexcept { return watchdog; }
    const korvalune::AudioWatchdog& audioWatchdog() const noexcept { return watchdog; }
    korvalune::SessionDiagnostics& diagnostics() noexcept { return diagnosticsUnit; }
    const korvalune::SessionDiagnostics& diagnostics() const noexcept { return diagnosticsUnit; }
    korvalune::DebugSwitches& debugSwitches() noexcept { return debugSwitchUnit; }

    // ==== the take and the room's transport (app/ProcessorTakeCycle.cpp, app/ProcessorSessionSync.cpp) ====
    bool isRunning() const noexcept { return takeCycleUnit.isRunning(); }
    // Message thread: why the last take stopped when a restart of the audio device stopped it (its
    // sample rate or block size changed, or the watchdog reopened it after a stall), in a few words for
    // the audio line; empty once another take runs. The log says it in full.
    juce::String getTakeStoppedNote();
    int getLoopNumber() const noexcept { return takeCycleUnit.getState().loopId; }
    // Any thread: asks the room to start a take; nothing happens locally until it comes back.
    void sendStart();
    // Message thread: stops at once here and asks the room to stop.
    void sendStop();
    // The local stop. On the audio thread it runs at once; on any other thread the silencing happens
    // at once and the rest is handed to the audio thread's next block.
    void resetTransport();
    // Any thread: the displays of the stopped take are emptied (overview, part status, own overviews).
    void finishTransportReset();
    // Any thread (a local stop): nothing remote sounds from now on; the looper goes Idle at the start of
    // the next block.
    void requestStopFromControl() noexcept;
    // Audio thread: the looper's part of a stop (a received "stop"): Idle, the next take is loop id 0,
    // the requested chunk size applies, remote loops are silenced and the store is reset by the timer.
    void resetTakeCycle() noexcept;
    // Timer: the store reset a stop asked for, then the loop storage for the current settings.
    void serviceRemoteLoopResetRequest();

    // ==== read-outs and operations across units (app/ProcessorTransport.cpp, app/ProcessorMixer.cpp) ====
    float getPeerGain (uint32_t senderId) const { return peerGainTable.get (senderId); }
    void setPeerGain (uint32_t senderId, float gain); // 0..2; neither saved nor shared
    RemotePlaybackInfo getRemotePlaybackInfo() const;
    DisplayPosition getDisplayPosition() const;
    juce::String getModeName() const;
    void addMixerStrip();
    void removeMixerStrip();
    // Message thread (action code 19, the section buttons): a section at once, or queued for the next
    // bar line while the looper runs; a fill follows the fill switches (app/ProcessorDrums.cpp).
    bool queueArrangementSection (int type, bool quantized);
    // Audio thread: what the player hears of the input is added to the output, through the monitor EQ.
    void addMonitorMix (juce::AudioBuffer<float>& buffer);
    // Audio thread: the loop sync offset of this block (app/ProcessorCalibration.cpp).
    int64_t loopRecordOffsetSamples();

    // Rack restore sequence as seen by tests: strips restored and whether the master was restored.
    struct RackRestoreState { bool active = false; int nextStripIndex = 0; bool masterPending = false; };
    RackRestoreState getRackRestoreState() const noexcept { return rackRestore; }

    // ==== actions from the audio thread (app/ProcessorActions.cpp) ====
    // Audio thread: queues an action for the message thread and triggers the asynchronous update.
    // Returns false when 127 actions wait already (the action is dropped).
    bool postAction (const LooperAction& action) noexcept;
    // Message thread: carries out one action (codes whose target does not exist yet do nothing).
    void dispatchAction (const LooperAction& action);
    // Asks the next drain to save the settings file (the click volume changed).
    void requestClickSave() noexcept;
    int getWaitingActionCount() const noexcept { return actionFifo.getNumWaiting(); }
    // Sees every dispatched action first (tests).
    void setActionObserverForTesting (std::function<void (const LooperAction&)> observer) { actionObserver = std::move (observer); }

    // ==== the settings file (app/ProcessorSettings.cpp) ====
    // Writes the whole settings file with a backup copy (message thread). Does nothing without a
    // settings path (no-settings switch) or when its folder cannot be written.
    void saveIdentity();
    // Saves when the settings-dirty flag was set (the editor's timer).
    void saveIfDirty();
    // The record a save would write now.
    korvalune::IdentitySettings gatherSettingsForSave() const;

private:
    // ==== steps of construction, prepare, the callback, the timer and the drain ====
    void createNetworkParts();
    void enableOpusCoding();
    void initMixerStrips();
    void loadIdentity();
    void prepareTakeCycle (double sampleRate, int maximumBlockSize, bool afterStall);
    void prepareMixer (double sampleRate, int maximumBlockSize);
    void runRackRestoreStep();
    void logRefusedTakes();
    void drainActionQueue();
    void publishSessionState();         // broadcasts the shared settings as session state
    void requestSettingsSave();         // saves the settings file now (message thread)
    void requestDeferredSettingsSave(); // a change made on the audio thread: the asynchronous update saves
    void markSettingsDirty();
    void queueTransportControl (korvalune::ControlType type); // "start" or "stop" with the own sender id
    // Audio callback (app/ProcessorAudio.cpp gives their order).
    struct LoopSendView { const float* left = nullptr; const float* right = nullptr; bool liveSending = false; };
    void meterInputAndCaptureCalibration (const juce::AudioBuffer<float>& buffer);  // input meter, calibration capture
    // Fills the loop-send mix (and the monitor and live mixes) from the device input; the result points
    // at the loop-send mix for this block (two channels, the left one twice for a mono input).
    LoopSendView runInputStage (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    std::shared_ptr<const korvalune::PeerGains> loadPeerGainsForBlock();            // null: every gain 1.0
    juce::AudioPlayHead::PositionInfo makeRackPositionForBlock() const noexcept;     // the plug-ins' play head
    void processMasterRackAndBridge (juce::AudioBuffer<float>& buffer);             // the rack, then the bridge
    bool anyStripSendsLive() const noexcept;  // a strip in use has its live send on (app/ProcessorLive.cpp)

    // ==== the composition; members are destroyed in reverse order ====
    korvalune::CommandLineSwitches switches;
    std::atomic<double> currentSampleRate { 48000.0 };
    std::atomic<int> currentBlockSize { 512 };
    korvalune::AudioWatchdog watchdog;
    RackRestoreState rackRestore;

    // Declared before the units that report into it; it only stores references to those it reads.
    korvalune::SessionDiagnostics diagnosticsUnit { takeCycleUnit, remotePlayback, cyclicEngineUnit, transportUnit, players,
                                                    playerIdentity };

    // The take cycle. It holds references to the cyclic engine (declared later) and only stores them
    // while constructed.
    korvalune::SessionTransport transportUnit { makeTransportHooks() };
    korvalune::SessionTransport::Hooks makeTransportHooks();
    korvalune::RemoteLoopPlayback remotePlayback;
    korvalune::TakeCycle takeCycleUnit { transportUnit.settings(), cyclicEngineUnit, remotePlayback };
    juce::AudioBuffer<float> deviceInputLoopSend; // two channels at the prepared block size
    juce::AudioBuffer<float> silentOutput;        // stands in for a device without output channels
    std::atomic<bool> stopRequested { false };
    int loggedRefusedTakes = 0;
    int takePreparedBlockSize = 0;  // message thread: the block size of the last prepare
    juce::String takeStoppedNote;   // message thread
    korvalune::RemoteLoopStore remoteLoopStore;
    korvalune::PeerGainTable peerGainTable;
    korvalune::TapTempoControl taps { transportUnit, takeCycleUnit,
                                      { [this] { sendStart(); }, [this] { triggerAsyncUpdate(); },
                                        [this] { return getCurrentSampleRate(); } } };

    // Mixer, input, racks, calibration, EQ, drums, cyclic values.
    korvalune::MixerStripBank mixerStrips;
    korvalune::LatencyCalibration calibration { [this] { saveIdentity(); } };
    korvalune::MonitorEqualiser monitorEqualiser { [this] { saveIdentity(); } };
    korvalune::PluginRacks rackUnit { makeRackHost() };
    korvalune::PluginRacks::Host makeRackHost();
    korvalune::InputMixer inputMix { mixerStrips, rackUnit, [this] { return getTotalNumInputChannels(); } };
    LooperMode modeAtBlockStart = LooperMode::Idle; // audio thread: the mode the previous block ended in
    korvalune::DrumControl drumUnit { { [this] { saveIdentity(); }, [this] { ledUnit->requestLedRefresh(); },
                                        [this] (int beats) { transportUnit.setBeatsPerBar (beats); } } };
    CyclicEngine cyclicEngineUnit;

    // Actions from the audio thread.
    korvalune::ActionFifo actionFifo;
    std::atomic<bool> clickSaveRequested { false };
    std::atomic<bool> deferredSaveRequested { false };
    std::function<void (const LooperAction&)> actionObserver;

    // The network. NetEngine is declared before every other network member, so it is destroyed after
    // them: its destruction disconnects the transport and joins the worker while nothing else of the
    // network side is left. The bridge is stopped by the destructor's first steps.
    korvalune::NetEngine netUnit;
    korvalune::StudioBridgeLink bridgeLink { [this] { saveIdentity(); } };
    korvalune::PlayerIdentity playerIdentity;
    korvalune::PartStatusTable partStatus;
    korvalune::Roster players { netUnit, peerGainTable, remoteLoopStore };
    korvalune::OwnPartSender ownParts { takeCycleUnit, netUnit, players, diagnosticsUnit.chunkEventLog() };
    korvalune::RemotePartIntake remoteParts { netUnit, players, remoteLoopStore, partStatus, takeCycleUnit, cyclicEngineUnit,
                                              currentSampleRate, diagnosticsUnit.chunkEventLog() };
    korvalune::SessionJoin joining { netUnit, players, playerIdentity,
                                     { [this] { saveIdentity(); }, [this] { requestDeferredSettingsSave(); } } };
    korvalune::LiveAudio liveStreaming { netUnit, [this] { joining.ensureSenderId(); return players.getSenderId(); },
                                         currentSampleRate, [this] { saveIdentity(); } };
    korvalune::CyclicSession cyclic { cyclicEngineUnit, transportUnit, takeCycleUnit, players, playerIdentity, partStatus, ownParts,
                                      { [this] { saveIdentity(); }, [this] { requestDeferredSettingsSave(); } } };
    korvalune::SessionControl control { netUnit, players,
                                        { takeCycleUnit, transportUnit, cyclicEngineUnit, cyclic,
                                          [this] { resetTakeCycle(); finishTransportReset(); } } };

    // The settings file: each unit applies and gathers its own record of it.
    korvalune::SettingsStore settingsFile;
    void applyLoadedSettings (const korvalune::IdentitySettings& loaded);

    // Controller LEDs, before the MIDI unit, which asks them for refreshes from its first day.
    struct LedHost;
    std::unique_ptr<korvalune::LedFeedback> makeLedFeedback(); // makes ledHost too
    std::unique_ptr<korvalune::LedFeedbackHost> ledHost;
    std::unique_ptr<korvalune::LedFeedback> ledUnit { makeLedFeedback() };
    korvalune::TakeCycleRouting takeCycleEvents { takeCycleUnit, ownParts, diagnosticsUnit, *ledUnit, drumUnit, calibration };

    // MIDI, declared last, so its routers are unregistered before anything they reach is destroyed.
    struct MidiHost;
    std::unique_ptr<korvalune::MidiControl> makeMidiControl(); // makes midiHost too
    std::unique_ptr<korvalune::MidiControlHost> midiHost;
    std::unique_ptr<korvalune::MidiControl> midiUnit { makeMidiControl() };
    korvalune::DebugSwitches debugSwitchUnit { takeCycleUnit.debugSwitches(), remoteParts.getChunkExchangeDebugSwitches(), *midiUnit };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaduzOruvAdiduzProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
