#pragma once
#include "base/JuceIncludes.h"
#include "engine/LooperMode.h"
#include "engine/MixerStrips.h"
#include "engine/PluginRack.h"
#include "engine/RackState.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace korvalune
{
// What the hosted plug-ins are told of the looper clock for one block.
struct RackClock
{
    LooperMode mode = LooperMode::Idle;
    int64_t globalSamplePos = 0;
    int64_t samplesPerBeat = 0;
    int64_t loopLenSamples = 0;
    int beatsPerBar = 4;
    double bpm = 120.0;
    double sampleRate = 0.0;
};
// The play position every rack's play head reports (no allocation; audio thread).
juce::AudioPlayHead::PositionInfo makeRackPosition (const RackClock& clock) noexcept;

// The eight strip racks and the master rack, the plug-in formats that fill them, and their state
// files. Strip index below 0 addresses the master rack, 8 and above strip rack 0; a slot outside 0..3
// is ignored (getters return empty, false or null).
//
// Locks, in this order: the restore mutex (ensureRackStateLoaded), the rack mutex (serialises the
// changing operations below), a rack's spin lock (slot swaps; the audio thread only tries it and
// passes over that one rack while it is held). The getters read each rack's published description
// and take no lock, so a rack view refreshing never holds up the audio thread. Plug-ins are prepared
// before the rack mutex is taken and released after it is let go.
class PluginRacks
{
public:
    static constexpr int masterRack = rackstate::masterRackIndex;
    static constexpr int numRacks = maxMixerStrips + 1;

    // What the racks need to know of their owner (message thread).
    struct Host
    {
        std::function<double()> sampleRate;       // for a plug-in loaded into a slot (0: unknown)
        std::function<int()> blockSize;           // (0: unknown)
        std::function<int()> inputChannels;       // strip racks' inputs
        std::function<int()> outputChannels;      // strip racks' outputs, the master rack's both
        std::function<void()> bypassChanged;      // a slot's bypass was set (controller LEDs follow)
    };

    // Told on the message thread just before a slot's plug-in is removed or replaced, so whoever shows
    // its editor can delete it first.
    struct SlotListener
    {
        virtual ~SlotListener() = default;
        virtual void rackSlotChanging (int strip, int slot) = 0;
    };

    explicit PluginRacks (Host host);
    ~PluginRacks();

    // Safe mode: no plug-in is ever hosted; changes only mark a rack's state loaded, nothing is saved.
    void setSafeMode (bool on) noexcept { safeMode.store (on); }
    bool isSafeMode() const noexcept { return safeMode.load(); }
    // Registers the VST3 format (the processor's construction step).
    void registerFormats();
    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formats; }

    // ---- operations (message thread) ----
    void clearRackSlot (int strip, int slot);
    void setRackEnabled (int strip, bool enabled);
    bool isRackEnabled (int strip) const;
    // Prepares the instance, installs it (the slot's bypass is cleared) and releases the one it
    // replaces. In safe mode the instance is deleted and false returned.
    bool loadPluginIntoRackSlot (int strip, int slot, std::unique_ptr<juce::AudioPluginInstance> instance);
    void setRackSlotBypassed (int strip, int slot, bool bypassed);
    bool isRackSlotBypassed (int strip, int slot) const;
    bool isRackSlotLoaded (int strip, int slot) const;
    juce::String getRackSlotName (int strip, int slot) const;
    // Valid until the message thread removes or replaces the slot's plug-in.
    juce::AudioPluginInstance* getRackSlotPlugin (int strip, int slot) const;

    // Reads the rack's file once (until markRackStateUnloaded); in safe mode only marks it read.
    void ensureRackStateLoaded (int strip);
    void markRackStateUnloaded (int strip);
    bool isRackStateLoaded (int strip) const noexcept;
    // Reads the rack's file into the rack ("RackLoad" lines in the host log).
    void loadRackState (int strip);
    // Writes the rack's file. Does nothing in safe mode or while the rack's file has not been read in
    // this run: the rack is empty then, and writing it would lose the stored rack.
    void saveRackState (int strip);
    static juce::File rackStateFile (int strip) { return rackstate::fileForStrip (strip); }

    void addSlotListener (SlotListener* listener) { slotListeners.add (listener); }
    void removeSlotListener (SlotListener* listener) { slotListeners.remove (listener); }

    // ---- lifecycle (message thread) ----
    // Strip racks with the given channel counts, the master rack with the output count for both.
    void prepare (double sampleRate, int blockSize, int inputChannels, int outputChannels);
    void prepareStripRacks (double sampleRate, int blockSize, int inputChannels, int outputChannels);
    void releaseStripRacks();
    void release();
    // Before audio runs (the owner's construction): every strip rack keeps a passed-over block of up
    // to this many bytes of MIDI (the largest block its owner gives it).
    void reserveMidi (int bytesPerBlock);
    // Timer: a host log line for each strip rack that dropped MIDI of passed-over blocks since the
    // last call (it was passed over while a slot changed and had no room left to keep it).
    void reportDroppedMidi();

    // ---- audio thread ----
    // The block's play position, given to every rack before any of them runs.
    void setBlockPosition (const juce::AudioPlayHead::PositionInfo& position) noexcept;
    // The eight strip racks in index order (the input stage runs them).
    PluginRack* stripRackArray() noexcept { return racks.data(); }
    // The master rack on the finished output, with an empty MIDI buffer. Disabled, or passed over
    // while one of its slots changes: the output passes unchanged.
    void processMasterRack (juce::AudioBuffer<float>& output) noexcept;

    // Direct access for tests and the processor's strip accessors.
    PluginRack& rack (int strip) noexcept { return racks[(size_t) rackstate::rackSlotIndex (strip)]; }

private:
    PluginRack& rackFor (int strip) noexcept { return racks[(size_t) rackstate::rackSlotIndex (strip)]; }
    const PluginRack& rackFor (int strip) const noexcept { return racks[(size_t) rackstate::rackSlotIndex (strip)]; }
    void markLoaded (int strip) noexcept { stateLoaded[(size_t) rackstate::rackSlotIndex (strip)].store (true); }
    void notifySlotChanging (int strip, int slot);
    double creationSampleRate() const;
    int creationBlockSize() const;
    void logHost (const juce::String& text) const;

    Host host;
    std::atomic<bool> safeMode { false };
    juce::AudioPluginFormatManager formats;
    std::array<PluginRack, numRacks> racks; // strips 0..7, then the master
    mutable std::mutex rackMutex;
    std::mutex restoreMutex;
    std::array<std::atomic<bool>, numRacks> stateLoaded {};
    // Slots whose stored plug-in could not be created: written back as read until the slot changes.
    std::array<std::array<std::unique_ptr<juce::XmlElement>, PluginRack::numSlots>, numRacks> unloadedSlots;
    juce::MidiBuffer masterMidi; // always empty when the master rack runs
    std::array<int, maxMixerStrips> reportedMidiDrops {}; // timer only
    juce::ListenerList<SlotListener> slotListeners;

    JUCE_DECLARE_NON_COPYABLE (PluginRacks)
};
} // namespace korvalune
