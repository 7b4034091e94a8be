#pragma once
#include "engine/JuceIncludes.h"
#include "engine/AudioWatchdog.h"
#include "engine/CommandLineSwitches.h"
#include "engine/InputStage.h"
#include "engine/MixerStrips.h"
#include "engine/PluginRacks.h"
#include "engine/ActionQueue.h"
#include "settings/IdentitySettings.h"
#include "engine/CyclicEngine.h"
#include "engine/RemoteLoopStore.h"
#include "engine/TakeCycle.h"
#include "engine/SessionTransport.h"
#include "engine/TransportParams.h"
#include "engine/PeerGainTable.h"
#include "engine/CyclicPresetLibrary.h"
#include "engine/ChunkEventLog.h"
#include "engine/PerfMeters.h"
#include "engine/StuckNoteTable.h"
#include "engine/PartStatusTable.h"
#include "engine/LatencyCalibration.h"
#include "net/session/LiveAudio.h"
#include "engine/DrumControl.h"
#include "engine/MonitorEqualiser.h"
#include "net/session/DebugSwitches.h"
#include "net/session/OwnPartSender.h"
#include "net/session/RemotePartIntake.h"
#include "net/session/Roster.h"
#include "net/session/SessionControl.h"
#include "net/session/SessionJoin.h"
#include "net/session/StudioBridgeLink.h"
#include "settings/PlayerIdentity.h"
#include "settings/SettingsStore.h"
#include "midi/MidiControl.h"
#include "midi/LedFeedback.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

// The one engine object of the system: what the host calls, the composition of the units that keep
// each concern's state, lock and thread rules, and the order of the steps of the audio callback and
// the timer. Member functions are defined in one source file per concern.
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

    // Restarts the audio device when its callback stops (engine/AudioWatchdog.h).
    korvalune::AudioWatchdog& audioWatchdog() noexcept { return watchdog; }
    const korvalune::AudioWatchdog& audioWatchdog() const noexcept { return watchdog; }

    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }

    // Rack restore sequence as seen by tests: strips restored and whether the master was restored.
    struct RackRestoreState { bool active = false; int nextStripIndex = 0; bool masterPending = false; };
    RackRestoreState getRackRestoreState() const noexcept { return rackRestore; }

    // ==== section: take-cycle (engine/ProcessorAudio.cpp, engine/ProcessorTakeCycle.cpp) ====
    // The take cycle: its state, clock, start requests and debug switches (engine/TakeCycle.h).
    korvalune::TakeCycle& getTakeCycle() noexcept { return takeCycle; }
    const korvalune::TakeCycle& getTakeCycle() const noexcept { return takeCycle; }
    bool isRunning() const noexcept { return takeCycle.isRunning(); }
    // Any thread (a local stop): nothing remote sounds from now on; the looper goes Idle at the start of
    // the next block.
    void requestStopFromControl() noexcept;
    // Audio thread: the looper's part of a stop (a received "stop"): Idle, the next take is loop id 0,
    // the requested chunk size applies, remote loops are silenced and the store is reset by the timer.
    void resetTakeCycle() noexcept;

    // Steps of the audio callback (engine/ProcessorAudio.cpp gives their order).
    struct LoopSendView { const float* left = nullptr; const float* right = nullptr; bool liveSending = false; };
    void meterInputAndCaptureCalibration (const juce::AudioBuffer<float>& buffer);  // input meter, calibration capture
    void startRoomAfterTapCountdown();                                              // the tap count-down ran out
    // Fills the loop-send mix (and the monitor and live mixes) from the device input; the result points
    // at the loop-send mix for this block (two channels, the left one twice for a mono input).
    LoopSendView runInputStage (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    std::shared_ptr<const korvalune::PeerGains> loadPeerGainsForBlock();            // null: every gain 1.0
    void addMonitorMix (juce::AudioBuffer<float>& buffer);                          // monitor EQ, then added

    // ==== section: remote-store (engine/ProcessorTakeCycle.cpp) ====
    // The received loops: the working map, the published snapshot and the overview.
    korvalune::RemoteLoopStore& remoteLoops() noexcept { return remoteLoopStore; }
    const korvalune::RemoteLoopStore& remoteLoops() const noexcept { return remoteLoopStore; }

    // ==== section: transport-params (engine/ProcessorTransport.cpp) ====
    // The shared transport settings and the click: setters that clamp and broadcast (engine/SessionTransport.h).
    korvalune::SessionTransport& sessionTransport() noexcept { return transportUnit; }
    const korvalune::SessionTransport& sessionTransport() const noexcept { return transportUnit; }
    int getLoopNumber() const noexcept { return takeCycle.getState().loopId; }
    float getPeerGain (uint32_t senderId) const { return peerGainTable.get (senderId); }
    void setPeerGain (uint32_t senderId, float gain); // 0..2; neither saved nor shared
    RemotePlaybackInfo getRemotePlaybackInfo() const;
    DisplayPosition getDisplayPosition() const;
    juce::String getModeName() const;

    // Tap tempo (message thread): from the fourth tap the tempo follows the last four taps and, while
    // stopped, the room is started about one beat after the tap.
    void tapTempo();
    void handleTapTempo() { tapTempo(); }
    int getTapCount() const noexcept { return tapCounter.getTapCount(); }
    void setTapClockForTesting (std::function<double()> secondsClock) { tapClock = std::move (secondsClock); }
    // Message thread (the asynchronous update): sends the start that the tap count-down asked for on
    // the audio thread, where sending is not real-time safe.
    void serviceTapStartRequest();
    int getTapStartCount() const noexcept { return tapStarts.load(); }

    // ==== section: mixer (engine/ProcessorMixer.cpp) ====
    // The strips' values, names and ids and the input values; its setters save through the processor.
    korvalune::MixerStripBank& getMixerStripBank() noexcept { return mixerStrips; }
    const korvalune::MixerStripBank& getMixerStripBank() const noexcept { return mixerStrips; }
    void addMixerStrip();
    void removeMixerStrip();
    float getInputLevel() const;

    // Audio thread, first thing in every block: input level meter over the device input.
    void meterInputPeak (const juce::AudioBuffer<float>& deviceBuffer) noexcept;
    // Audio thread: fills inputWorkBuffer, monitorMix, loopSendMix and liveSendMix from the device input
    // and the block's instrument MIDI. The device buffer is only read. Pass runRacks = false when the
    // rack mutex could not be taken. Returns whether a strip was live-sending.
    bool processInputStageForBlock (const juce::AudioBuffer<float>& deviceBuffer, const juce::MidiBuffer& midi,
                                    const korvalune::InputStageClock& clock, bool runRacks = true) noexcept;
    // The mixes of the last block (audio thread only).
    juce::AudioBuffer<float>& getMonitorMix() noexcept { return monitorMix; }
    juce::AudioBuffer<float>& getLoopSendMix() noexcept { return loopSendMix; }
    juce::AudioBuffer<float>& getLiveSendMix() noexcept { return liveSendMix; }
    const korvalune::InputStage& getInputStage() const noexcept { return inputStage; }

    // ==== section: cyclic ====
    CyclicEngine& getCyclicEngine() noexcept { return cyclicEngine; }
    const CyclicEngine& getCyclicEngine() const noexcept { return cyclicEngine; }

    // -- cyclic: the processor's operations and the preset list (engine/ProcessorCyclic.cpp) --
    // Every preset with its song laid out (message thread; built from a shared copy of the list).
    std::vector<CyclicPresetInfo> getCyclicPresetInfos() const;
    std::shared_ptr<const CyclicPresetLibrary::List> getCyclicPresets() const { return cyclicPresets.getPresets(); }
    // Own row first, then the peers by ascending sender id.
    std::vector<CyclicParticipant> getCyclicParticipants();
    // Remote rows (sender order), then the own take's row when a sender id exists.
    std::vector<PartStatus> getPartStatusSnapshot();

    void setCyclicOrder (const std::vector<uint32_t>& ids);
    void setCyclicOffset (int position, int32_t bars);
    void setCyclicSlot (uint32_t senderId, uint32_t colour);
    void setCyclicSlots (const std::vector<std::pair<uint32_t, uint32_t>>& colours); // one broadcast for all
    void setCyclicChunkBars (int bars);      // 1, 2 or 4 (others give 1); applies at once while Idle
    void enableCyclic (bool flag);           // always on; broadcasts
    // Makes a preset current. With apply its tempo, metre and length become the session's (without a
    // broadcast per setter), else the cycle keeps the record bars. Broadcasts and saves when anything
    // changed; false for an unknown id or when nothing changed. Not real-time safe: a received
    // selection must be carried out off the audio thread.
    bool selectCyclicPreset (const juce::String& id, bool apply);

    // ==== section: actions (engine/ProcessorActions.cpp) ====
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

    // ==== section: midi (engine/ProcessorMidi.cpp) ====
    // Bindings, learn, routing, split, curves and modifiers; the MIDI settings mutex is its own.
    korvalune::MidiControl& midiControl() noexcept { return *midiUnit; }
    const korvalune::MidiControl& midiControl() const noexcept { return *midiUnit; }

    // ==== section: controller LEDs (engine/ProcessorLeds.cpp) ====
    // LED frames, outputs, the pad grid and the demo.
    korvalune::LedFeedback& ledFeedback() noexcept { return *ledUnit; }

    // ==== section: network ====
    // The one object between the processor and the network (queues, worker, transport, back-off).
    korvalune::NetEngine& getNetEngine() noexcept { return netEngine; }
    const korvalune::NetEngine& getNetEngine() const noexcept { return netEngine; }

    // ==== section: the room (net/session/) ====
    // Units of the network side; each keeps its own state, lock and thread rules.
    korvalune::Roster& roster() noexcept { return players; }
    const korvalune::Roster& roster() const noexcept { return players; }
    korvalune::OwnPartSender& ownPartSender() noexcept { return ownParts; }
    korvalune::RemotePartIntake& remotePartIntake() noexcept { return remoteParts; }
    korvalune::SessionControl& sessionControl() noexcept { return control; }
    korvalune::LiveAudio& liveAudio() noexcept { return liveStreaming; }

    korvalune::PartStatusTable& partStatusTable() noexcept { return partStatus; }
    korvalune::PlayerIdentity& identity() noexcept { return playerIdentity; }
    const korvalune::PlayerIdentity& identity() const noexcept { return playerIdentity; }

    // Session sync (net/session/ProcessorSessionSync.cpp).
    // Any thread: asks the room to start a take; nothing happens locally until it comes back.
    void sendStart();
    // Message thread: stops at once here and asks the room to stop.
    void sendStop();
    // The local stop. On the audio thread it runs at once; on any other thread the silencing happens
    // at once and the rest is handed to the audio thread's next block.
    void resetTransport();
    // Any thread: the displays of the stopped take are emptied (overview, part status, own overviews).
    void finishTransportReset();

    // ==== section: latency calibration, sync offsets, output delay (engine/ProcessorCalibration.cpp) ====
    korvalune::LatencyCalibration& latencyCalibration() noexcept { return calibration; }
    const korvalune::LatencyCalibration& latencyCalibration() const noexcept { return calibration; }

    // ==== section: drums, song sections and fills (engine/ProcessorDrums.cpp) ====
    korvalune::DrumControl& drums() noexcept { return drumUnit; }
    const korvalune::DrumControl& drums() const noexcept { return drumUnit; }
    // Message thread (action code 19, the section buttons): a section at once, or queued for the next
    // bar line while the looper runs; a fill follows the fill switches.
    bool queueArrangementSection (int type, bool quantized);

    // ==== section: monitor equaliser (engine/ProcessorMonitorEq.cpp) ====
    korvalune::MonitorEqualiser& monitorEq() noexcept { return monitorEqualiser; }
    const korvalune::MonitorEqualiser& monitorEq() const noexcept { return monitorEqualiser; }

    // ==== section: identity-settings (settings/ProcessorSettings.cpp) ====
    // Writes the whole settings file with a backup copy (message thread). Does nothing without a
    // settings path (no-settings switch) or when its folder cannot be written.
    void saveIdentity();
    // Saves when the settings-dirty flag was set (the editor's timer).
    void saveIfDirty();
    // The file: its path, the dirty flag and the writes of this run (settings/SettingsStore.h).
    korvalune::SettingsStore& settingsStore() noexcept { return settingsFile; }
    const korvalune::SettingsStore& settingsStore() const noexcept { return settingsFile; }
    // The record a save would write now.
    korvalune::IdentitySettings gatherSettingsForSave() const;

    // ==== section: studio bridge (net/session/StudioBridgeLink.h) ====
    korvalune::StudioBridgeLink& studioBridge() noexcept { return bridgeLink; }
    const korvalune::StudioBridgeLink& studioBridge() const noexcept { return bridgeLink; }

    // ==== section: joining a room (net/session/SessionJoin.h) ====
    korvalune::SessionJoin& sessionJoin() noexcept { return joining; }
    const korvalune::SessionJoin& sessionJoin() const noexcept { return joining; }

    // ==== section: steps of the processor's sequences (construction, prepare, timer, drain) ====
    void createNetworkParts();
    void enableOpusCoding();
    // Finds, reads and installs the cyclic presets; returns whether a parse succeeded and writes the
    // number of presets held.
    bool loadCyclicPresetsAtStartup (int& presetCount);
    // Broadcasts the shared settings as session state (session sync).
    void publishSessionState();
    void initMixerStrips();
    void loadIdentity();
    void prepareTakeCycle (double sampleRate, int maximumBlockSize);
    void prepareMixer (double sampleRate, int maximumBlockSize);
    void serviceRemoteLoopResetRequest();
    void drainActionQueue();
    void requestSettingsSave();         // saves the settings file now (message thread)
    void requestDeferredSettingsSave(); // a change made on the audio thread: the asynchronous update saves
    void markSettingsDirty();

    // ==== section: steps of the callback and timer, each defined beside the unit that owns it ====
    // Each is called in its place; its owner defines it in its own Processor*.cpp file.
    // Plug-in racks and the studio bridge.
    // The eight strip racks, the master rack and their state files (engine/ProcessorRacks.cpp).
    korvalune::PluginRacks& racks() noexcept { return rackUnit; }
    const korvalune::PluginRacks& racks() const noexcept { return rackUnit; }
    // The plug-in play head of this block (engine/ProcessorRacks.cpp).
    juce::AudioPlayHead::PositionInfo makeRackPositionForBlock() const noexcept;
    void processMasterRackAndBridge (juce::AudioBuffer<float>& buffer); // the rack, then the bridge
    // The loop sync offset of this block (engine/ProcessorCalibration.cpp).
    int64_t loopRecordOffsetSamples();
    // A strip among those in use has its live send on (net/session/ProcessorLive.cpp).
    bool anyStripSendsLive() const noexcept;

    // ==== section: diagnostics (net/session/ProcessorDiagnostics.cpp) ====
    // Chunk life cycle: any thread logs, lock-free; the stop path clears; the audio thread tracks plays.
    void logChunkEvent (korvalune::ChunkEventKind kind, uint32_t senderId, int32_t loopId, int32_t value, int part,
                        int partCount, int slot) noexcept;
    void trackChunkPlay (uint32_t senderId, int32_t loopId, uint64_t cycle, int partIndex, uint32_t partCount,
                         uint16_t slot);
    korvalune::ChunkEventLog& chunkEventLog() noexcept { return chunkLog; }
    juce::String getChunkReport() const;
    juce::String getTimingReport() const;
    juce::String getNetworkLogText() const;
    // Performance meters: recorded on any thread, reported into the network log by the timer.
    void reportPerf();
    korvalune::PerfMeters& perfMeters() noexcept { return perf; }
    // Stuck notes of the instrument MIDI.
    void reportStuckNotes();
    const korvalune::StuckNoteTable& stuckNoteTable() const noexcept { return stuckNotes; }
    // The debug window's switches (net/session/DebugSwitches.h).
    korvalune::DebugSwitches& debugSwitches() noexcept { return debugSwitchUnit; }

private:
    // ==== private section: lifecycle ====
    korvalune::CommandLineSwitches switches;
    std::atomic<double> currentSampleRate { 48000.0 };
    std::atomic<int> currentBlockSize { 512 };

    korvalune::AudioWatchdog watchdog;

    RackRestoreState rackRestore;

    void runRackRestoreStep();

    // ==== private section: diagnostics ====
    // Declared before the units that report into them.
    korvalune::ChunkEventLog chunkLog;
    korvalune::PerfMeters perf;
    korvalune::StuckNoteTable stuckNotes;

    // ==== private section: take-cycle ====
    // Tells the processor what the take cycle and the remote playback report on the audio thread.
    struct TakeCycleEvents final : korvalune::TakeCycleListener, korvalune::RemotePartListener
    {
        explicit TakeCycleEvents (RaduzOruvAdiduzProcessor& p) : owner (p) {}
        void loopChunkCompleted (const korvalune::LoopChunkView& chunk) override;
        void takeBegun() override;
        void barStarted() override;
        void beatStarted (int beatInBar, int beatsPerBar) override;
        void mixSampleExtras (int sampleIndex, float& left, float& right) override;
        void remotePartStarted (uint32_t senderId, int32_t loopId, uint64_t cycle, int partIndex, uint32_t partCount,
                                uint16_t slot) override;
        RaduzOruvAdiduzProcessor& owner;
    };
    void logRefusedTakes();

    korvalune::SessionTransport transportUnit { makeTransportHooks() };
    korvalune::RemoteLoopPlayback remotePlayback;
    // Holds references to the cyclic engine (declared later); it only stores them while constructed.
    korvalune::TakeCycle takeCycle { transportUnit.settings(), cyclicEngine, remotePlayback };
    TakeCycleEvents takeCycleEvents { *this };
    juce::AudioBuffer<float> deviceInputLoopSend; // two channels at the prepared block size
    juce::AudioBuffer<float> silentOutput;        // stands in for a device without output channels
    std::atomic<bool> stopRequested { false };
    int loggedRefusedTakes = 0;

    // ==== private section: remote-store ====
    korvalune::RemoteLoopStore remoteLoopStore;

    // ==== private section: transport-params ====
    korvalune::SessionTransport::Hooks makeTransportHooks();
    korvalune::PeerGainTable peerGainTable;
    korvalune::transport::TapTempo tapCounter; // message thread only
    std::function<double()> tapClock;          // seconds
    std::atomic<bool> tapStartRequested { false };
    std::atomic<int> tapStarts { 0 };

    // ==== private section: mixer ====
    korvalune::MixerStripBank mixerStrips;
    korvalune::LatencyCalibration calibration { [this] { saveIdentity(); } };
    korvalune::MonitorEqualiser monitorEqualiser { [this] { saveIdentity(); } };
    std::atomic<float> inputPeak { 0.0f }; // written by the audio thread only
    korvalune::PluginRacks rackUnit { makeRackHost() };
    korvalune::PluginRacks::Host makeRackHost();
    korvalune::InputStage inputStage;
    juce::AudioBuffer<float> inputWorkBuffer, monitorMix, loopSendMix, liveSendMix;
    korvalune::InputStageMixes inputStageMixes() noexcept { return { inputWorkBuffer, monitorMix, loopSendMix, liveSendMix }; }
    LooperMode modeAtBlockStart = LooperMode::Idle; // audio thread: the mode the previous block ended in

    // ==== private section: drums ====
    korvalune::DrumControl drumUnit { { [this] { saveIdentity(); }, [this] { ledUnit->requestLedRefresh(); },
                                        [this] (int beats) { transportUnit.setBeatsPerBar (beats); } } };

    // ==== private section: cyclic ====
    CyclicEngine cyclicEngine;

    // -- cyclic: preset list and part status (engine/ProcessorCyclic.cpp) --
    CyclicPresetLibrary cyclicPresets;

    // ==== private section: actions ====
    korvalune::ActionFifo actionFifo;
    std::atomic<bool> clickSaveRequested { false };
    std::atomic<bool> deferredSaveRequested { false };
    std::function<void (const LooperAction&)> actionObserver;

    // ==== private section: network ====
    // Declared before every other network member, so it is destroyed after them: its destruction
    // disconnects the transport and joins the worker while nothing else of the network side is left.
    korvalune::NetEngine netEngine;
    korvalune::StudioBridgeLink bridgeLink { [this] { saveIdentity(); } }; // stopped by the destructor's first steps

    // ==== private section: the room ====
    korvalune::PlayerIdentity playerIdentity;
    korvalune::PartStatusTable partStatus;
    korvalune::Roster players { netEngine, peerGainTable, remoteLoopStore };
    korvalune::OwnPartSender ownParts { takeCycle, netEngine, players, chunkLog };
    korvalune::RemotePartIntake remoteParts { netEngine, players, remoteLoopStore, partStatus, takeCycle, cyclicEngine,
                                              currentSampleRate, chunkLog };
    korvalune::SessionControl control { *this, netEngine, players };
    korvalune::SessionJoin joining { netEngine, players, playerIdentity,
                                     { [this] { saveIdentity(); }, [this] { requestDeferredSettingsSave(); } } };
    korvalune::LiveAudio liveStreaming { netEngine, [this] { joining.ensureSenderId(); return players.getSenderId(); }, currentSampleRate,
                                         [this] { saveIdentity(); } };
    void queueTransportControl (korvalune::ControlType type); // "start" or "stop" with the own sender id

    // ==== private section: identity-settings ====
    korvalune::SettingsStore settingsFile;
    // Loaded values of the parts that do not keep them themselves yet; saved back as they are.
    korvalune::IdentitySettings heldSettings;

    void applyLoadedSettings (const korvalune::IdentitySettings& loaded);
    // One pair per part the processor keeps: the load applies the values, a save gathers them.
    void applyLiveSettings (const korvalune::LiveSettings& live);
    void gatherLiveSettings (korvalune::LiveSettings& live) const;
    void applyCyclicPresetSelection (const juce::String& presetId);

    // ==== private section: controller LEDs ====
    // Before the MIDI unit, which asks it for refreshes from its first day.
    struct LedHost;
    std::unique_ptr<korvalune::LedFeedback> makeLedFeedback(); // makes ledHost too
    std::unique_ptr<korvalune::LedFeedbackHost> ledHost;
    std::unique_ptr<korvalune::LedFeedback> ledUnit { makeLedFeedback() };

    // ==== private section: midi ====
    // Declared last, so its routers are unregistered before anything they reach is destroyed.
    struct MidiHost;
    std::unique_ptr<korvalune::MidiControl> makeMidiControl(); // makes midiHost too
    std::unique_ptr<korvalune::MidiControlHost> midiHost;
    std::unique_ptr<korvalune::MidiControl> midiUnit { makeMidiControl() };
    korvalune::DebugSwitches debugSwitchUnit { takeCycle.debugSwitches(), remoteParts.getChunkExchangeDebugSwitches(), *midiUnit };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaduzOruvAdiduzProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
