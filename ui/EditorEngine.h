#pragma once
#include "base/JuceIncludes.h"
#include "engine/ArrangementState.h"
#include "engine/CyclicEngine.h"
#include "engine/CyclicPartStatus.h"
#include "engine/CyclicPresets.h"
#include "midi/KeyboardSplit.h"
#include "midi/MidiModifier.h"
#include "ui/EditorTexts.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class RaduzOruvAdiduzProcessor;

namespace korvalune
{
// Every call the main editor and its session and options windows make into the engine goes through
// here. The default implementation forwards to the processor's accessors; tests override the virtual
// operations with a fake engine.
class EditorEngine
{
public:
    explicit EditorEngine (RaduzOruvAdiduzProcessor& processor);
    virtual ~EditorEngine() = default;

    RaduzOruvAdiduzProcessor& getProcessor() noexcept { return processor; }

    struct DisplayPosition
    {
        int beat = 1; // 1-based
        int bar = 0;  // 0 during count-in
        bool active = false;
        double fraction = 0.0; // 0..1 within the beat
        int beatsPerBar = 1;
    };

    // Transport and take cycle.
    virtual void sendStart();
    virtual void sendStop();
    virtual bool isRunning();
    virtual juce::String getModeName();
    virtual int64_t getLoopNumber();
    virtual LoopLinePlayback getRemotePlaybackInfo();
    virtual DisplayPosition getDisplayPosition();
    virtual std::vector<float> getRemoteLoopOverview();

    // Session settings (shared with the room).
    virtual int getBeatsPerBar();
    virtual void setBeatsPerBar (int value);
    virtual int getRecordBars();
    virtual void setRecordBars (int value);
    virtual int getPlayLoops();
    virtual void setPlayLoops (int value);
    virtual double getTempo();
    virtual void setTempo (double bpm);
    virtual bool isTempoSnapped();
    virtual int getCountInBeats();
    virtual void setCountInBeats (int value);
    virtual bool isRemoteDuringRecord();
    virtual void setRemoteDuringRecord (bool on);
    virtual int getAppliedSessionStateCount();

    // Click, tap, live monitor, LED demo.
    virtual bool isClickEnabled();
    virtual void setClickEnabled (bool on);
    virtual float getClickVolume();
    virtual void setClickVolume (float gain);
    virtual void handleTapTempo();
    virtual bool isLiveMonitorEnabled();
    virtual void setLiveMonitorEnabled (bool on);
    virtual int getLiveMonitorChunkMs();
    virtual void setLiveMonitorChunkMs (int ms);
    virtual void startLedDemo();

    // Drums.
    virtual bool isDrumEnabled();
    virtual void setDrumEnabled (bool on);
    virtual bool isDrumLibraryLoaded();
    virtual juce::StringArray getDrumStyleNames();
    virtual juce::StringArray getDrumGrooveNames (int styleIndex);
    virtual juce::StringArray getDrumPatternNames (int styleIndex, int grooveIndex);
    virtual int getDrumStyleIndex();
    virtual int getDrumGrooveIndex();
    virtual int getDrumPatternIndex();
    virtual void setDrumStyleIndex (int index);
    virtual void setDrumGrooveIndex (int index);
    virtual void setDrumPatternIndex (int index);
    virtual void stepDrumStyle (int delta);
    virtual void stepDrumGroove (int delta);
    virtual void stepDrumPattern (int delta);

    // Song sections and fills.
    virtual ArrangementSnapshot getArrangementState();
    virtual bool getArrangementFillQuantized();
    virtual void setArrangementFillQuantized (bool on);
    virtual bool getArrangementFillTriggerAtBeatFive();
    virtual void setArrangementFillTriggerAtBeatFive (bool on);
    virtual bool queueArrangementSection (int type, bool quantized);

    // MIDI learn (targets are the binding target numbers).
    virtual juce::String describeBindings (int target);
    virtual void startMidiLearn (int target);
    virtual void clearMidiBindings (int target);
    // A target's LED colour when lit / unlit (strip and slot -1 for the global lists).
    virtual void setBindingLedColor (int target, int strip, int slot, int value);
    virtual void setBindingLedColorOff (int target, int strip, int slot, int value);

    // MIDI bindings by strip and slot, their LED colours, and the colour picker (strip and slot -1
    // where they do not apply).
    virtual juce::String describeStripBindings (int target, int strip);
    virtual juce::String describeSlotBindings (int target, int strip, int slot);
    virtual juce::String describeSplitToggleBindings (const juce::String& device);
    virtual void startSlotMidiLearn (int target, int strip, int slot);
    virtual void clearStripMidiBindings (int target, int strip);
    virtual void clearSlotMidiBindings (int target, int strip, int slot);
    virtual void setLearnTargetDeviceId (const juce::String& device);
    virtual std::pair<int, int> getBindingLedColors (int target, int strip, int slot); // (on, off); on -1: none
    virtual int getBindingLedClass (int target, int strip, int slot);
    virtual void showLedColorPicker (juce::Component* anchor, int target, bool offColour, int paletteClass,
                                     int currentValue, int strip, int slot);
    virtual int getStripCount();

    // MIDI devices: inputs, LED outputs and their pairing.
    virtual juce::Array<juce::MidiDeviceInfo> listMidiInputs();
    virtual juce::Array<juce::MidiDeviceInfo> listMidiOutputs();
    virtual bool isMidiInputEnabled (const juce::String& device);
    virtual void setMidiInputEnabled (const juce::String& device, bool on);
    virtual bool isMidiOutputSelected (const juce::String& device);
    virtual void setMidiOutputSelected (const juce::String& device, bool on);
    virtual juce::String getOutputPairOverride (const juce::String& input);
    virtual void setOutputPairOverride (const juce::String& input, const juce::String& output);

    // MIDI modifiers.
    virtual MidiModifierList getMidiModifiers();
    virtual void removeMidiModifier (int index);
    virtual void replaceMidiModifier (int index, const MidiModifier& modifier);
    virtual void startModifierLearn();
    virtual bool isLearningModifier();

    // One input's settings and the split's global values.
    virtual int getMidiInputChannelOverride (const juce::String& device);
    virtual void setMidiInputChannelOverride (const juce::String& device, int channel);
    virtual bool isSplitEnabledForDevice (const juce::String& device);
    virtual void setSplitEnabledForDevice (const juce::String& device, bool on);
    virtual std::pair<int, int> getSplitOutputChannels (const juce::String& device); // (upper, lower)
    virtual void setSplitOutputChannels (const juce::String& device, int upper, int lower);
    virtual int getSplitPoint();
    virtual void setSplitPoint (int note);
    virtual int getSplitPianoTranspose();
    virtual void setSplitPianoTranspose (int semitones);
    virtual int getSplitBassTranspose();
    virtual void setSplitBassTranspose (int semitones);
    virtual bool isVelocityCurveEnabled (const juce::String& device);
    virtual void setVelocityCurveEnabled (const juce::String& device, bool on);
    virtual VelocityCurve getVelocityCurve (const juce::String& device);
    virtual void setVelocityCurve (const juce::String& device, const std::array<float, 4>& x, const std::array<float, 4>& y);

    // Connection, identity and roster.
    virtual juce::String getPreferredServerUrl();
    virtual void setPreferredServerUrl (const juce::String& url);
    virtual juce::String getPreferredSessionId();
    virtual void setPreferredSessionId (const juce::String& session);
    virtual void connectToSession (const juce::String& url, const juce::String& session);
    virtual void reconnectToSession (const juce::String& url, const juce::String& session);
    virtual bool isConnected();
    virtual bool isConnecting();
    virtual bool isResuming();
    virtual juce::String getConnectionStatusText();
    virtual juce::String getNickname();
    virtual void setNickname (const juce::String& nickname);
    virtual std::vector<PeerChunkRow> getPeerChunkStats();
    virtual float getPeerGain (uint32_t senderId);
    virtual void setPeerGain (uint32_t senderId, float gain);

    // Status lines and settings file.
    virtual void saveIfDirty();
    // The audio line: the device's restarts, and why a take stopped when a restart stopped it.
    virtual juce::String getAudioRestartText();
    virtual juce::String getStuckNotesText();

    // Cyclic mode. The preset infos are built once per preset list (it is replaced only at start-up).
    virtual std::shared_ptr<const std::vector<CyclicPresetInfo>> getCyclicPresetInfos();
    virtual std::shared_ptr<const std::vector<CyclicPreset>> getCyclicPresetList();
    virtual juce::String getCyclicPresetId();
    virtual bool selectCyclicPreset (const juce::String& id, bool apply);
    virtual int getCyclicCycleBars();
    virtual int getCyclicSectionBars();
    virtual int getCyclicChunkBars(); // the requested chunk size
    virtual void setCyclicChunkBars (int bars);
    virtual std::vector<juce::String> getCyclicChords();
    virtual std::vector<CyclicParticipant> getCyclicParticipants();
    virtual std::vector<uint32_t> getCyclicOrder();
    virtual void setCyclicOrder (const std::vector<uint32_t>& ids);
    virtual std::vector<int32_t> getCyclicOffsets();
    virtual void setCyclicOffset (int position, int32_t bars);
    virtual std::unordered_map<uint32_t, uint32_t> getCyclicSlotSnapshot();
    // Sets every given colour, then broadcasts the session state once.
    virtual void setCyclicSlots (const std::vector<std::pair<uint32_t, uint32_t>>& colours);
    virtual std::vector<PartStatus> getPartStatusSnapshot();

    // The standalone host's audio device manager, or nullptr.
    virtual juce::AudioDeviceManager* getAudioDeviceManager();

private:
    RaduzOruvAdiduzProcessor& processor;
    std::shared_ptr<const void> infosBuiltFor; // the preset list the cached infos were built from
    std::shared_ptr<const std::vector<CyclicPresetInfo>> presetInfos;
};
} // namespace korvalune
