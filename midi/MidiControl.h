#pragma once
#include "base/PublishedSnapshot.h"
#include "midi/CcModeDetector.h"
#include "midi/MidiControlHost.h"
#include "midi/MidiDevices.h"
#include "midi/MidiHandOver.h"
#include "midi/MidiInputRouter.h"
#include "midi/MidiSettingsRecord.h"
#include "midi/RouterPassage.h"

#include <array>
#include <atomic>
#include <bitset>
#include <functional>
#include <memory>
#include <mutex>

namespace korvalune
{
// MIDI control: the binding lists and learn, input routing with the keyboard split and velocity
// curves, the per-block MIDI stage and control pass, and the modifiers. The lists, the modifier list
// and the per-device maps are kept under one non-recursive mutex (the MIDI settings mutex); the audio
// thread reads the lists and modifiers through published snapshots and never takes that mutex.
class MidiControl
{
public:
    MidiControl (MidiControlHost& host, std::shared_ptr<MidiDevices> devices);
    ~MidiControl();

    MidiDevices& devices() noexcept { return *deviceSeam; }

    // ---- settings file ----------------------------------------------------------------------------
    // Message thread (the load): the lists, modifiers, LED selection, maps and legacy bindings; the
    // modifier and list snapshots are published.
    void applyLoadedSettings (const MidiSettingsBlock& block);
    // Message thread (a save): a consistent copy taken under the mutex; serialised by the caller.
    void gatherSettings (MidiSettingsBlock& block) const;
    // The keyboard split's global values.
    void applySplitSettings (const SplitSettingsRecord& split) noexcept;
    void gatherSplitSettings (SplitSettingsRecord& split) const noexcept;
    // The controller modes detected so far are forgotten (construction).
    void resetControllerModes() noexcept { ccModes.reset(); }
    void publishMidiModifiers();

    // ---- bindings and learn (message thread unless noted) ------------------------------------------
    void startMidiLearn (int target);
    void startStripMidiLearn (int target, int strip);
    void startSlotMidiLearn (int target, int strip, int slot);
    void startModifierLearn();
    bool isLearningModifier() const noexcept { return learnTarget.load() == MidiBindingTarget::ModifierLearn; }
    int getLearnTarget() const noexcept { return learnTarget.load(); }
    void setLearnTargetDeviceId (const juce::String& device);

    void addMidiBinding (const MidiBinding& binding, int target);
    MidiBindingList getMidiBindingList (int target) const; // 31..33 use the learn strip and slot
    void clearMidiBindings (int target);
    void clearStripMidiBindings (int target, int strip);
    void clearSlotMidiBindings (int target, int strip, int slot);
    // A removed mixer strip loses its two per-strip lists and four bypass lists (the caller rebuilds
    // the bound-pad cache and saves).
    void removeStripBindings (int strip);
    juce::String describeBindings (int target) const;
    juce::String describeStripBindings (int target, int strip) const;
    juce::String describeSlotBindings (int target, int strip, int slot) const;
    juce::String describeSplitToggleBindings (const juce::String& device) const;
    std::pair<int, int> getBindingLedColors (int target, int strip, int slot) const;
    int getBindingLedClass (int target, int strip, int slot) const;
    void setBindingLedColor (int target, int strip, int slot, int value);
    void setBindingLedColorOff (int target, int strip, int slot, int value);
    MidiBindingLists copyAllBindingLists() const;
    // Any thread: the lists as last published (a consistent picture without a copy).
    std::shared_ptr<const MidiBindingLists> loadBindingLists() const noexcept
    {
        auto published = listSnapshot.load();
        return published != nullptr ? std::shared_ptr<const MidiBindingLists> (published, &published->lists) : nullptr;
    }

    // ---- copies the LED feedback reads (message thread) ------------------------------------------------
    // The LED output selection (identifiers, names, lower-cased forms or "host") and the last device.
    juce::StringArray getSelectedMidiOutputs() const;
    juce::String getLastLedDevice() const;
    std::map<juce::String, juce::String> getOutputPairOverrides() const;
    std::set<juce::String> getSplitDevices() const;

    // ---- input routing --------------------------------------------------------------------------------
    juce::Array<juce::MidiDeviceInfo> listMidiInputs() const { return deviceSeam->inputs(); }
    juce::Array<juce::MidiDeviceInfo> listMidiOutputs() const { return deviceSeam->outputs(); }
    // Message thread: a router for every available input. An input that is gone loses its router; what
    // it held in the instruments is ended (as by midiPanic) where its last messages arrived, and the
    // releases of its keys down reach the bindings their presses reached.
    void syncMidiInputRouters();
    void removeMidiInputRouters();
    // Switching an input off also ends what it holds, as when it is gone.
    void setMidiInputEnabled (const juce::String& device, bool enabled);
    bool isMidiInputEnabled (const juce::String& device) const;
    int getRouterCount() const noexcept { return (int) routers.size(); }

    int getMidiInputChannelOverride (const juce::String& device) const;
    void setMidiInputChannelOverride (const juce::String& device, int channel);
    bool isAnySplitEnabled() const noexcept { return anySplit.load(); }
    bool isSplitEnabledForDevice (const juce::String& device) const;
    void setSplitEnabledForDevice (const juce::String& device, bool on);
    std::pair<int, int> getSplitOutputChannels (const juce::String& device) const; // (piano, bass)
    void setSplitOutputChannels (const juce::String& device, int piano, int bass);
    int getSplitPoint() const noexcept { return juce::jlimit (0, 127, splitPoint.load()); }
    int getSplitBassTranspose() const noexcept { return juce::jlimit (-48, 48, bassTranspose.load()); }
    int getSplitPianoTranspose() const noexcept { return juce::jlimit (-48, 48, pianoTranspose.load()); }
    void setSplitPoint (int note);
    void setSplitBassTranspose (int semitones);
    void setSplitPianoTranspose (int semitones);
    VelocityCurve lookupVelocityCurve (const juce::String& device) const;
    // Refuses (with a log line) any value that is not finite; stores and saves otherwise.
    bool setVelocityCurve (const juce::String& device, const std::array<float, 4>& x, const std::array<float, 4>& y);
    bool isVelocityCurveEnabled (const juce::String& device) const;
    void setVelocityCurveEnabled (const juce::String& device, bool on);
    // The split's parameters for one device's notes (router).
    SplitSettings makeSplitSettings (const juce::String& device) const;
    // What a router passes through while it reads the split's state and hands its message over.
    RouterPassage& routerPassage() noexcept { return passage; }
    // Message thread, after the device's split was switched: the instruments are told to end the notes
    // and the sustain, sostenuto and soft pedals that device holds, except what another input holds too
    // (its own releases end that), since after the switch the device's releases come in the other form.
    // The control pass is not told: its form of the device's messages is the same either way.
    void midiPanic (const juce::String& releasingDevice);

    // Switches the debug window sets.
    void setIgnoreAftertouch (bool on) noexcept { ignoreAftertouch.store (on); }
    bool isIgnoringAftertouch() const noexcept { return ignoreAftertouch.load(); }
    void setModifierInjectEnabled (bool on) noexcept { injectEnabled.store (on); }
    bool isModifierInjectEnabled() const noexcept { return injectEnabled.load(); }

    // ---- LED outputs: which are selected, and which output an input's LEDs go to ---------------------
    bool isMidiOutputSelected (const juce::String& device) const;
    // Marks the file dirty and reopens the LED outputs.
    void setMidiOutputSelected (const juce::String& device, bool on);
    // The output stored for an input: an identifier, "__none__", or empty for the automatic pairing.
    juce::String getOutputPairOverride (const juce::String& input) const;
    // An empty output removes the entry; saves.
    void setOutputPairOverride (const juce::String& input, const juce::String& output);

    // ---- modifiers ------------------------------------------------------------------------------------
    void addMidiModifier (const MidiModifier& modifier);
    void removeMidiModifier (int index);
    void replaceMidiModifier (int index, const MidiModifier& modifier);
    MidiModifierList getMidiModifiers() const;
    // Message thread (the asynchronous update): adds a modifier the audio thread learned.
    void serviceLearnedModifier();

    // ---- the audio block ----------------------------------------------------------------------------
    // Room of one block's instrument MIDI (drum notes included) and of one device's control pass
    // with its modifier copies; what does not fit is left out rather than grown on the audio thread.
    static constexpr int instrumentBytesPerBlock = 65536;
    static constexpr int controlBytesPerBlock = 4 * MidiHandOver::bytesPerBlock;

    // Message thread (prepare): reserves every hand-over and the block buffers.
    void prepare();
    // Audio thread, start of each block: the host's buffer is emptied (it becomes the MIDI output);
    // every input's messages run through the control pass; the instruments' MIDI of this block is
    // returned (modifiers injected).
    juce::MidiBuffer& runMidiStage (juce::MidiBuffer& hostMidi) noexcept;
    juce::MidiBuffer& getInstrumentMidi() noexcept { return instrumentMidi; }
    // Audio thread: one device's messages of one block against learn and the bindings. (The MIDI stage
    // also passes the input's keys down, so their releases reach the bindings past a learn.)
    void processMidiControl (const juce::MidiBuffer& buffer, const juce::String& device) noexcept;

    // Message thread (timer): retires old snapshots and the hand-overs of inputs that have gone, logs
    // dropped input, instrument MIDI and modifier copies beyond a block's room, and refused learns; and,
    // while routers are set up and an input is switched on, looks at the input list about once a second
    // (JUCE does not report changes of it) and follows an input that arrived or left.
    void serviceMessageThread();
    static constexpr uint32_t inputListLookMs = 1000;
    int getDroppedInputCount() const noexcept { return droppedTotal.load(); }

    // Millisecond clock of the split toggle's double press (tests replace it).
    void setClockForTesting (std::function<uint32_t()> clock) { millisecondClock = std::move (clock); }

    std::mutex& settingsMutex() const noexcept { return mutex; }

private:
    void publishListsLocked();
    void publishModifiersLocked();
    void publishHandOvers();
    // The device's router stops routing by what the device held; once every router that read the old
    // state is out, the audio thread is asked to end what the device holds. An input that stops (switched
    // off, gone) also has the releases of its keys down in the control pass matched against the bindings:
    // they will not come from it.
    void endWhatTheInputHolds (const juce::String& device, bool inputStops);
    bool requestRelease (MidiHandOver& handOver, const juce::String& deviceName, bool inputStops);
    bool inputListChanged() const;
    void syncRouters (bool logChanges);
    MidiBindingList* listForTargetLocked (int target);
    void finishBindingEdit (std::vector<MidiBinding> removed);
    void clearListLocked (MidiBindingList* list, std::vector<MidiBinding>& removed);
    // The control pass with the learn target read once by the caller; with the input's keys down (from
    // its hand-over) the releases of keys pressed before a learn reach the bindings past the learn.
    void runControlPass (const juce::MidiBuffer& buffer, const juce::String& device, int learn, MidiHandOver::KeysDown* keysDown) noexcept;
    // Whether the learn took the message (and ended).
    bool takeForLearn (const juce::MidiMessage& m, const juce::String& device, int learn) noexcept;
    // Modifier copies added, every message matched against the bindings; keysDown follows the keys.
    void matchBindings (const juce::MidiBuffer& buffer, const juce::String& device, MidiHandOver::KeysDown* keysDown) noexcept;
    void releaseKeysInControl (MidiHandOver& handOver) noexcept;
    void deliverHandOvers (const std::vector<std::shared_ptr<MidiHandOver>>& handOvers) noexcept;
    void deliverControlMessages (MidiHandOver& handOver, uint32_t before) noexcept;
    void deliverInstrumentMessages (const std::vector<std::shared_ptr<MidiHandOver>>& handOvers, uint32_t before) noexcept;
    bool deliverRelease (const MidiHandOver::Held& request, const std::vector<std::shared_ptr<MidiHandOver>>& handOvers) noexcept;
    bool matchMessage (const MidiBindingLists& lists, const juce::MidiMessage& m, const juce::String& device) noexcept;

    MidiControlHost& host;
    std::shared_ptr<MidiDevices> deviceSeam;

    mutable std::mutex mutex; // the MIDI settings mutex
    MidiBindingLists lists;
    MidiModifierList modifiers;
    MidiDeviceMaps maps;
    juce::String learnTargetDevice;
    juce::String lastLedDevice { "host" };
    juce::StringArray ledOutputDevices;
    std::map<juce::String, juce::String> outputPairOverrides;

    // The lists as published, with the notes and controllers any of them binds, so the control pass
    // passes over a message bound nowhere (most of what a keyboard plays) without walking every list.
    struct PublishedBindings
    {
        explicit PublishedBindings (const MidiBindingLists& source);
        MidiBindingLists lists;
        std::array<std::bitset<128>, 32> bound; // [0..15] notes on channels 1..16, [16..31] controllers
        bool binds (const juce::MidiMessage& m) const noexcept;
    };
    PublishedSnapshot<PublishedBindings> listSnapshot;
    PublishedSnapshot<MidiModifierList> modifierSnapshot;

    std::atomic<int> learnTarget { 0 }, learnStrip { 0 }, learnSlot { 0 };
    std::atomic<bool> anySplit { false }, ignoreAftertouch { false }, injectEnabled { true };
    std::atomic<int> splitPoint { 60 }, bassTranspose { 12 }, pianoTranspose { -12 };
    std::atomic<int> splitInputChannel { 2 }, splitBassChannel { 3 }, splitPianoChannel { 2 };
    RouterPassage passage;

    // Routers and hand-overs: the list is the message thread's; the audio thread sees a snapshot. The
    // clock stamps every hand-over's messages, so a request to end what an input holds keeps its place
    // among the devices' input.
    std::atomic<uint32_t> arrivalClock { 0 };
    struct RouterEntry { juce::String name, identifier; std::unique_ptr<MidiInputRouter> router; };
    std::vector<RouterEntry> routers;
    // Hand-overs of inputs that have gone, until the audio thread has ended what they held.
    std::vector<std::shared_ptr<MidiHandOver>> leavingHandOvers;
    uint32_t handOverSerial = 0;    // the last one given
    uint32_t lastInputListLook = 0; // millisecond counter
    std::shared_ptr<MidiHandOver> switchRequests;
    using HandOverList = std::vector<std::shared_ptr<MidiHandOver>>;
    PublishedSnapshot<HandOverList> handOverSnapshot;
    std::atomic<int> droppedTotal { 0 };
    // Counted by the audio thread, taken by the timer: instrument MIDI beyond the block's room, and
    // modifier copies beyond the room of the buffer they were added to, the instruments' and the
    // control pass's apart (a message's copy is made for each, and each is lost on its own).
    std::atomic<int> droppedInstrumentMessages { 0 }, droppedInstrumentCopies { 0 }, droppedControlCopies { 0 };
    std::atomic<int> refusedLearnBytes { 0 }; // a learn refused for its device identifier's length (0: none)

    // Audio thread.
    CcModeDetector ccModes;
    juce::MidiBuffer instrumentCollect, instrumentMidi, controlWork;
    juce::MidiBuffer controlInput; // one device's share of a block, for the control pass
    juce::MidiBuffer controlReleases; // of that, the releases of keys pressed before a learn
    std::atomic<uint32_t> splitPressTime { 0 };
    std::function<uint32_t()> millisecondClock;

    // A modifier learned on the audio thread, waiting for the asynchronous update.
    MidiModifier learnedModifier;
    std::atomic<bool> learnedModifierPending { false };

    JUCE_DECLARE_NON_COPYABLE (MidiControl)
};
} // namespace korvalune
