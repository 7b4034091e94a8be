#pragma once
#include "engine/JuceIncludes.h"
#include "engine/CommandLineSwitches.h"
#include "engine/InputStage.h"
#include "engine/MixerStrips.h"
#include "engine/PluginRacks.h"
#include "engine/ActionQueue.h"
#include "settings/IdentitySettings.h"
#include "engine/CyclicEngine.h"
#include "engine/RemoteLoopStore.h"
#include "engine/TakeCycle.h"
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
#include "net/session/OwnPartSender.h"
#include "net/session/RemotePartIntake.h"
#include "net/session/Roster.h"
#include "net/session/SessionControl.h"
#include "net/StudioBridge.h"
#include "settings/PlayerIdentity.h"
#include "midi/MidiControl.h"
#include "midi/LedFeedback.h"

#include <array>
#include <atomic>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>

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

    void restartAudioDevice();
    juce::String getAudioRestartText() const;
    int getAudioRestartCount() const noexcept { return audioRestartCount.load(); }

    int getStripCount() const;
    juce::String getStripName (int index) const;

    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }

    // Millisecond clock used by the audio watchdog; tests replace it.
    void setWatchdogClockForTesting (std::function<double()> clock) { watchdogClock = std::move (clock); }
    bool isWatchdogRestartPending() const noexcept { return audioRestartPending.load(); }
    // Rack restore sequence as seen by tests: strips restored and whether the master was restored.
    struct RackRestoreState { bool active = false; int nextStripIndex = 0; bool masterPending = false; };
    RackRestoreState getRackRestoreState() const noexcept { return rackRestore; }

    // ==== section: take-cycle (engine/ProcessorAudio.cpp, engine/ProcessorTakeCycle.cpp) ====
    // Fields the transport setters write; the take cycle reads them at its next block.
    korvalune::TransportSettings& getTransportSettings() noexcept { return transportSettings; }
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
    // Getters: plain reads, any thread.
    double getTempo() const noexcept { return transportSettings.tempo.load(); }
    int getBeatsPerBar() const noexcept { return transportSettings.beatsPerBar.load(); } // as set, not as latched
    int getRecordBars() const noexcept { return transportSettings.recordBars.load(); }
    int getPlayLoops() const noexcept { return transportSettings.playLoops.load(); }
    int getCountInBeats() const noexcept { return transportSettings.countInBeats.load(); }
    bool isRemoteDuringRecord() const noexcept { return transportSettings.remoteDuringRecord.load(); }
    bool isClickEnabled() const noexcept { return transportSettings.clickEnabled.load(); }
    float getClickVolume() const noexcept { return transportSettings.clickVolume.load(); }
    float getClickVolumeForFeedback() const noexcept { return clickVolumeFeedback.load(); } // MIDI value feedback copy
    bool isTempoSnapped() const noexcept { return tempoSnapped.load(); }
    int getLoopNumber() const noexcept { return takeCycle.getState().loopId; }
    int getAppliedSessionStateCount() const noexcept { return appliedSessionStateCount.load(); }
    float getPeerGain (uint32_t senderId) const { return peerGainTable.get (senderId); }
    RemotePlaybackInfo getRemotePlaybackInfo() const;
    DisplayPosition getDisplayPosition() const;
    juce::String getModeName() const;

    // Setters: message thread, and the audio thread for a received session state. Each clamps; a value
    // equal to the stored one does nothing. Shared settings are broadcast (publishSessionState) unless
    // a received session state is being applied. A changed record-bars value also changes the cyclic
    // cycle, which locks the cyclic mutex and publishes a new order snapshot (allocates).
    void setTempo (double bpm);              // 30..300, snapped to whole 20 ms bars
    void setBeatsPerBar (int beats);         // 1..16
    void setRecordBars (int bars);           // 1..512; the cyclic cycle follows
    void setPlayLoops (int loops);           // 0..8
    void setCountInBeats (int beats);        // 0..32
    void setRemoteDuringRecord (bool on);
    void setClickEnabled (bool on);          // saved at once, not shared
    void setClickVolume (float volume);      // 0..2; saved by the action queue's drain, not shared
    void setPeerGain (uint32_t senderId, float gain); // 0..2; neither saved nor shared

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

    // The no-echo flag: set by the session sync while it applies a received "settings" message; one
    // flag for all threads. While it is set no setter broadcasts.
    // Only the thread that applies the received state is silenced: a change made meanwhile on
    // another thread (the user on the message thread) is still sent to the room.
    // The flag is kept per thread, so two threads applying at once never lift each other's.
    bool isApplyingRemoteState() const noexcept { return applyingRemoteStateHere == this; }
    void setApplyingRemoteState (bool applying) noexcept { applyingRemoteStateHere = applying ? this : nullptr; }
    // Counted by the session sync for every received session state it applied.
    void noteSessionStateApplied() noexcept { appliedSessionStateCount.fetch_add (1); }
    // Broadcasts asked for by the setters so far (tests and diagnostics).
    int getSessionStateBroadcastCount() const noexcept { return sessionStateBroadcasts.load(); }

    // ==== section: mixer (engine/ProcessorMixer.cpp) ====
    // Strip accessors: an index of 8 or more addresses strip 0. Setters clamp and save on change.
    bool isStripInputEnabled (unsigned int strip) const;
    void setStripInputEnabled (unsigned int strip, bool enabled);
    bool isStripInputMono (unsigned int strip) const;
    void setStripInputMono (unsigned int strip, bool mono);
    int getStripInputSelect (unsigned int strip) const;
    void setStripInputSelect (unsigned int strip, int select);
    bool isStripSendLive (unsigned int strip) const;
    void setStripSendLive (unsigned int strip, bool send);
    bool isStripSendLoop (unsigned int strip) const;
    void setStripSendLoop (unsigned int strip, bool send);
    bool isStripLiveWhilePlaying (unsigned int strip) const;
    void setStripLiveWhilePlaying (unsigned int strip, bool live);
    float getStripMonitorLevel (unsigned int strip) const;
    void setStripMonitorLevel (unsigned int strip, float level);
    // Audio thread (MIDI binding): same clamp, the save is left to the asynchronous update.
    void setStripMonitorLevelFromMidi (unsigned int strip, float level);
    bool isStripModEnabled (unsigned int strip) const;
    void setStripModEnabled (unsigned int strip, bool enabled);
    float getStripModDepth (unsigned int strip) const;
    void setStripModDepth (unsigned int strip, float depth);
    int getStripModReleaseMs (unsigned int strip) const;
    void setStripModReleaseMs (unsigned int strip, int ms);
    int getStripModFilterHz (unsigned int strip) const;
    void setStripModFilterHz (unsigned int strip, int hz);
    int getStripModPhaseMs (unsigned int strip) const;
    void setStripModPhaseMs (unsigned int strip, int ms);
    juce::uint16 getStripMidiChannelMask (unsigned int strip) const;
    void setStripMidiChannelMask (unsigned int strip, juce::uint16 mask);
    int getStripId (unsigned int strip) const;

    void addMixerStrip();
    void removeMixerStrip();

    float getInputGain() const;
    void setInputGain (float gain);
    float getInputLevel() const;
    bool isRawInputMonitorEnabled() const;
    void setRawInputMonitorEnabled (bool enabled);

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
    // The strips' values, names and ids.
    korvalune::MixerStripBank& getMixerStripBank() noexcept { return mixerStrips; }
    const korvalune::InputStage& getInputStage() const noexcept { return inputStage; }
    // Saves the mixer accessors have asked for so far (tests).
    int getMixerSaveRequestCount() const noexcept { return mixerSaveRequests.load(); }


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
    bool isSettingsDirty() const noexcept { return settingsDirty.load(); }
    // Where saves go; empty with the no-settings switch.
    juce::File getSettingsPath() const { return settingsPath; }
    // Completed writes of the settings file in this run.
    int getSettingsSaveCount() const noexcept { return settingsSaveCount.load(); }
    // The record a save would write now.
    korvalune::IdentitySettings gatherSettingsForSave() const;

    // ==== section: studio bridge (net/session/ProcessorBridge.cpp) ====
    // The stored switch (any thread); the setter (message thread) passes a change to the bridge and saves.
    bool isStudioBridgeEnabled() const noexcept { return studioBridgeSwitch.load(); }
    void setStudioBridgeEnabled (bool on);
    // "Bridge: unavailable" without a bridge, else the bridge's status text.
    juce::String getBridgeStatusText() const;
    korvalune::StudioBridge* getStudioBridge() noexcept { return studioBridge.get(); }
    // Another bridge in place of the one made at construction (tests: a companion on a port of theirs).
    void replaceStudioBridgeForTesting (std::unique_ptr<korvalune::StudioBridge> bridge);
    // Audio thread, after the master rack: the block's output goes to the bridge while the switch is on.
    void sendProgramMixToBridge (const juce::AudioBuffer<float>& buffer) noexcept;

    // ==== section: joining a room (net/session/ProcessorRoster.cpp) ====
    // Message thread: the first connection of a run, and every later one.
    void connectToSession (const std::string& serverUrl, const std::string& room);
    bool reconnectToSession (const std::string& serverUrl, const std::string& room);
    bool isConnected() const noexcept;
    bool isConnecting() const noexcept;
    juce::String getConnectionStatusText() const;
    // Any thread: derives the sender id from the client id once per run.
    void ensureSenderId();
    void setNickname (const juce::String& text);
    void setPreferredServerUrl (const juce::String& text);
    void setPreferredSessionId (const juce::String& text);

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
    void prepareBridge (double sampleRate);
    void stopBridge();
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
    // Debug switches (any thread; not saved). The inject pair reads and writes the modifier-inject flag
    // itself: true = inject on.
    bool getDebugMuteCyclicPlayback() const noexcept;
    void setDebugMuteCyclicPlayback (bool on) noexcept;
    bool getDebugFreezeChunkReplace() const noexcept;
    void setDebugFreezeChunkReplace (bool on) noexcept;
    bool getDebugSkipChunkIngest() const noexcept;
    void setDebugSkipChunkIngest (bool on) noexcept;
    bool getDebugSkipChunkLog() const noexcept;
    void setDebugSkipChunkLog (bool on) noexcept;
    bool getDebugSkipChunkProgress() const noexcept;
    void setDebugSkipChunkProgress (bool on) noexcept;
    bool getDebugSkipChunkSend() const noexcept;
    void setDebugSkipChunkSend (bool on) noexcept;
    bool getDebugSkipRecordWrite() const noexcept;
    void setDebugSkipRecordWrite (bool on) noexcept;
    bool getIgnoreAftertouch() const noexcept;
    void setIgnoreAftertouch (bool on) noexcept;
    bool getDebugDisableModifierInject() const noexcept;
    void setDebugDisableModifierInject (bool injectOn) noexcept;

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

    korvalune::TransportSettings transportSettings;
    korvalune::RemoteLoopPlayback remotePlayback;
    // Holds references to the cyclic engine (declared later); it only stores them while constructed.
    korvalune::TakeCycle takeCycle { transportSettings, cyclicEngine, remotePlayback };
    TakeCycleEvents takeCycleEvents { *this };
    juce::AudioBuffer<float> deviceInputLoopSend; // two channels at the prepared block size
    juce::AudioBuffer<float> silentOutput;        // stands in for a device without output channels
    std::atomic<bool> stopRequested { false };
    int loggedRefusedTakes = 0;

    // ==== private section: remote-store ====
    korvalune::RemoteLoopStore remoteLoopStore;

    // ==== private section: transport-params ====
    // Runs publishSessionState unless a received state is being applied.
    void broadcastSessionState();
    void prepareLoopForSettings(); // message thread: buffers for a longer take, made ahead of its start
    std::atomic<bool> tempoSnapped { false };
    std::atomic<float> clickVolumeFeedback { 1.0f };
    // Which processor the calling thread is applying a received session state for (none: nullptr).
    static thread_local const RaduzOruvAdiduzProcessor* applyingRemoteStateHere;
    std::atomic<int> appliedSessionStateCount { 0 };
    std::atomic<int> sessionStateBroadcasts { 0 };
    korvalune::PeerGainTable peerGainTable;
    korvalune::transport::TapTempo tapCounter; // message thread only
    std::function<double()> tapClock;          // seconds
    std::atomic<bool> tapStartRequested { false };
    std::atomic<int> tapStarts { 0 };

    // ==== private section: mixer ====
    korvalune::MixerStripBank mixerStrips;
    korvalune::LatencyCalibration calibration { [this] { saveIdentity(); } };
    korvalune::MonitorEqualiser monitorEqualiser { [this] { saveIdentity(); } };
    std::atomic<float> inputGain { 1.0f };
    std::atomic<bool> rawInputMonitorEnabled { false };
    std::atomic<float> inputPeak { 0.0f }; // written by the audio thread only
    korvalune::PluginRacks rackUnit { makeRackHost() };
    korvalune::PluginRacks::Host makeRackHost();
    korvalune::InputStage inputStage;
    juce::AudioBuffer<float> inputWorkBuffer, monitorMix, loopSendMix, liveSendMix;
    korvalune::InputStageMixes inputStageMixes() noexcept { return { inputWorkBuffer, monitorMix, loopSendMix, liveSendMix }; }
    template <typename T, typename U> void exchangeAndSave (std::atomic<T>& field, U value);
    std::atomic<int> mixerSaveRequests { 0 };
    LooperMode modeAtBlockStart = LooperMode::Idle; // audio thread: the mode the previous block ended in
    void saveMixerSettings();


    // ==== private section: drums ====
    korvalune::DrumControl drumUnit { { [this] { saveIdentity(); }, [this] { ledUnit->requestLedRefresh(); },
                                        [this] (int beats) { setBeatsPerBar (beats); } } };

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
    std::atomic<bool> studioBridgeSwitch { false };
    std::unique_ptr<korvalune::StudioBridge> studioBridge; // stopped by the destructor's first steps

    // ==== private section: the room ====
    korvalune::PlayerIdentity playerIdentity;
    korvalune::PartStatusTable partStatus;
    korvalune::Roster players { netEngine, peerGainTable, remoteLoopStore };
    korvalune::OwnPartSender ownParts { takeCycle, netEngine, players, chunkLog };
    korvalune::RemotePartIntake remoteParts { netEngine, players, remoteLoopStore, partStatus, takeCycle, cyclicEngine,
                                              currentSampleRate, chunkLog };
    korvalune::SessionControl control { *this, netEngine, players };
    korvalune::LiveAudio liveStreaming { netEngine, [this] { ensureSenderId(); return players.getSenderId(); }, currentSampleRate,
                                         [this] { saveIdentity(); } };
    void queueTransportControl (korvalune::ControlType type); // "start" or "stop" with the own sender id

    // ==== private section: identity-settings ====
    juce::File settingsPath;
    std::function<bool (const juce::File&)> settingsFolderWritable;
    std::atomic<bool> settingsDirty { false };
    std::atomic<int> settingsSaveCount { 0 };
    bool settingsBackupTaken = false; // the first save of a run keeps the file as it was loaded
    // Loaded values of the parts that do not keep them themselves yet; saved back as they are.
    korvalune::IdentitySettings heldSettings;

    void applyLoadedSettings (const korvalune::IdentitySettings& loaded);
    // One pair per part the processor keeps: the load applies the values, a save gathers them.
    void applyClickSettings (const korvalune::ClickSettings& click);
    void gatherClickSettings (korvalune::ClickSettings& click) const;
    void applyLiveSettings (const korvalune::LiveSettings& live);
    void gatherLiveSettings (korvalune::LiveSettings& live) const;
    void applyBridgeSwitch (const korvalune::LiveSettings& live);
    void gatherBridgeSwitch (korvalune::LiveSettings& live) const;
    void applyInputSettings (const korvalune::InputSettings& input);
    void gatherInputSettings (korvalune::InputSettings& input) const;
    void applyMixerSettings (const korvalune::MixerSettings& mixer);
    void gatherMixerSettings (korvalune::MixerSettings& mixer) const;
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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaduzOruvAdiduzProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
