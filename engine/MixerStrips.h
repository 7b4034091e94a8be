#pragma once
#include "base/JuceIncludes.h"
#include "base/SaveHooks.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>

namespace korvalune
{
// What the settings file keeps of the input stage and the mixer strips.
struct InputSettings
{
    float gain = 1.0f;          // "inputGain", 0..4
    bool rawMonitor = false;    // "rawInputMonitorEnabled"
};

struct MixerStripRecord
{
    int id = 1;
    juce::String name;
    bool inputEnabled = false;
    bool inputMono = false;
    int inputSelect = 2;        // 0..3
    bool sendLive = false;
    bool sendLoop = false;
    float monitorLevel = 1.0f;  // 0..2
    bool liveWhilePlaying = false;
    bool modEnabled = false;
    float modDepth = 0.6f;      // 0..1
    int modReleaseMs = 300;     // 10..2000
    int modFilterHz = 20;       // 1..100
    int modPhaseMs = 0;         // -250..250
    uint16_t midiChannelMask = 0xFFFF;

    bool operator== (const MixerStripRecord&) const = default;
};

// The defaults of strip slot `index` (0..7): id index+1, "Strip n", slot 1 monitored and sent to the loop.
MixerStripRecord makeDefaultStripRecord (int index);

struct MixerSettings
{
    static constexpr int maxStrips = 8;
    int stripCount = 3; // 1..8
    std::array<MixerStripRecord, maxStrips> strips = makeDefaultStrips();

    static std::array<MixerStripRecord, maxStrips> makeDefaultStrips();
};

inline constexpr int maxMixerStrips = 8;

// Maps a strip index from the accessors onto a stored entry: out-of-range indexes address strip 0.
inline int mixerStripEntry (unsigned int stripIndex) noexcept
{
    return stripIndex < (unsigned int) maxMixerStrips ? (int) stripIndex : 0;
}

// Plain copy of one strip's settings (everything but the name), as the audio thread reads it once per
// block and as the settings file supplies it.
struct MixerStripValues
{
    int32_t id = 1;
    bool inputEnabled = false;
    bool inputMono = false;
    int32_t inputSelect = 2;     // 0 first input channel, 1 second, 2 both, 3 none
    bool sendLive = false;       // live-send while the looper is stopped
    bool sendLoop = false;       // recorded into the loop ("Synced (loop)")
    bool liveWhilePlaying = false; // live-send while the looper runs ("Live (low latency)")
    float monitorLevel = 1.0f;
    bool modEnabled = false;
    float modDepth = 0.6f;
    int32_t modReleaseMs = 300;
    int32_t modFilterHz = 20;
    int32_t modPhaseMs = 0;
    uint16_t midiChannelMask = 0xFFFF;

    // Defaults of a strip added by the user (and of a removed one).
    static MixerStripValues forAddedStrip (int32_t id) noexcept;
    // Defaults at construction for entry `index` (strip 1 monitored and recorded, the others neither).
    static MixerStripValues atConstruction (int index) noexcept;

    // Every value clamped to its range; an id below 1 becomes fallbackId; both loop modes set keeps the
    // live one only.
    MixerStripValues clamped (int32_t fallbackId) const noexcept;
};

namespace stripclamp
{
inline int32_t inputSelect (int32_t v) noexcept { return juce::jlimit (0, 3, v); }
inline float monitorLevel (float v) noexcept { return std::isfinite (v) ? juce::jlimit (0.0f, 2.0f, v) : 0.0f; }
inline float modDepth (float v) noexcept { return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f; }
inline int32_t modReleaseMs (int32_t v) noexcept { return juce::jlimit (10, 2000, v); }
inline int32_t modFilterHz (int32_t v) noexcept { return juce::jlimit (1, 100, v); }
inline int32_t modPhaseMs (int32_t v) noexcept { return juce::jlimit (-250, 250, v); }
inline float inputGain (float v) noexcept { return std::isfinite (v) ? juce::jlimit (0.0f, 4.0f, v) : 0.0f; }
} // namespace stripclamp

// One strip's settings. The message thread writes each field with an atomic exchange; the audio thread
// reads each field once per block.
struct MixerStripSettings
{
    std::atomic<int32_t> id { 1 };
    std::atomic<bool> inputEnabled { false };
    std::atomic<bool> inputMono { false };
    std::atomic<int32_t> inputSelect { 2 };
    std::atomic<bool> sendLive { false };
    std::atomic<bool> sendLoop { false };
    std::atomic<bool> liveWhilePlaying { false };
    std::atomic<float> monitorLevel { 1.0f };
    std::atomic<bool> modEnabled { false };
    std::atomic<float> modDepth { 0.6f };
    std::atomic<int32_t> modReleaseMs { 300 };
    std::atomic<int32_t> modFilterHz { 20 };
    std::atomic<int32_t> modPhaseMs { 0 };
    std::atomic<uint16_t> midiChannelMask { 0xFFFF };

    MixerStripValues load() const noexcept;
    // Stores the values as given (callers clamp).
    void store (const MixerStripValues& v) noexcept;
};

// The 8 strip entries with their names, the strip count and the id counter, and the input values (gain,
// raw monitor) saved beside them.
class MixerStripBank
{
public:
    MixerStripBank();

    // What a change asks of the owner: saveNow (message thread, once per change a setter made) and
    // saveLater (the audio thread's monitor level from MIDI; the asynchronous update saves).
    // Installed once, before any setter runs.
    void setSaveHooks (SaveHooks hooks) { saveHooks = std::move (hooks); }

    // Strip values. Getters: any thread. Setters: message thread; each clamps, and a value that changed
    // is saved (saveAfterChange). An index of 8 or more addresses strip 0.
    bool isStripInputEnabled (unsigned int s) const noexcept { return strip (s).inputEnabled.load(); }
    void setStripInputEnabled (unsigned int s, bool enabled) { exchangeAndSave (strip (s).inputEnabled, enabled); }
    bool isStripInputMono (unsigned int s) const noexcept { return strip (s).inputMono.load(); }
    void setStripInputMono (unsigned int s, bool mono) { exchangeAndSave (strip (s).inputMono, mono); }
    int getStripInputSelect (unsigned int s) const noexcept { return strip (s).inputSelect.load(); }
    void setStripInputSelect (unsigned int s, int select) { exchangeAndSave (strip (s).inputSelect, stripclamp::inputSelect (select)); }
    bool isStripSendLive (unsigned int s) const noexcept { return strip (s).sendLive.load(); }
    void setStripSendLive (unsigned int s, bool send) { exchangeAndSave (strip (s).sendLive, send); }
    // The two loop modes exclude each other: switching one on switches the other off.
    bool isStripSendLoop (unsigned int s) const noexcept { return strip (s).sendLoop.load(); }
    void setStripSendLoop (unsigned int s, bool send);
    bool isStripLiveWhilePlaying (unsigned int s) const noexcept { return strip (s).liveWhilePlaying.load(); }
    void setStripLiveWhilePlaying (unsigned int s, bool live);
    float getStripMonitorLevel (unsigned int s) const noexcept { return stripclamp::monitorLevel (strip (s).monitorLevel.load()); }
    void setStripMonitorLevel (unsigned int s, float level) { exchangeAndSave (strip (s).monitorLevel, stripclamp::monitorLevel (level)); }
    // Audio thread (MIDI binding): same clamp, the save is left to saveLater.
    void setStripMonitorLevelFromMidi (unsigned int s, float level) noexcept;
    bool isStripModEnabled (unsigned int s) const noexcept { return strip (s).modEnabled.load(); }
    void setStripModEnabled (unsigned int s, bool enabled) { exchangeAndSave (strip (s).modEnabled, enabled); }
    float getStripModDepth (unsigned int s) const noexcept { return stripclamp::modDepth (strip (s).modDepth.load()); }
    void setStripModDepth (unsigned int s, float depth) { exchangeAndSave (strip (s).modDepth, stripclamp::modDepth (depth)); }
    int getStripModReleaseMs (unsigned int s) const noexcept { return stripclamp::modReleaseMs (strip (s).modReleaseMs.load()); }
    void setStripModReleaseMs (unsigned int s, int ms) { exchangeAndSave (strip (s).modReleaseMs, stripclamp::modReleaseMs (ms)); }
    int getStripModFilterHz (unsigned int s) const noexcept { return stripclamp::modFilterHz (strip (s).modFilterHz.load()); }
    void setStripModFilterHz (unsigned int s, int hz) { exchangeAndSave (strip (s).modFilterHz, stripclamp::modFilterHz (hz)); }
    int getStripModPhaseMs (unsigned int s) const noexcept { return stripclamp::modPhaseMs (strip (s).modPhaseMs.load()); }
    void setStripModPhaseMs (unsigned int s, int ms) { exchangeAndSave (strip (s).modPhaseMs, stripclamp::modPhaseMs (ms)); }
    uint16_t getStripMidiChannelMask (unsigned int s) const noexcept { return strip (s).midiChannelMask.load(); }
    void setStripMidiChannelMask (unsigned int s, uint16_t mask) { exchangeAndSave (strip (s).midiChannelMask, mask); }
    int getStripId (unsigned int s) const noexcept { return strip (s).id.load(); }

    // Input values, the same rules.
    float getInputGain() const noexcept { return stripclamp::inputGain (inputGain.load()); }
    void setInputGain (float gain) { exchangeAndSave (inputGain, stripclamp::inputGain (gain)); }
    bool isRawInputMonitorEnabled() const noexcept { return rawInputMonitor.load(); }
    void setRawInputMonitorEnabled (bool enabled) { exchangeAndSave (rawInputMonitor, enabled); }
    // Audio thread: the values as stored, once per block.
    float loadInputGainForBlock() const noexcept { return inputGain.load (std::memory_order_relaxed); }
    bool loadRawInputMonitorForBlock() const noexcept { return rawInputMonitor.load (std::memory_order_relaxed); }

    // Counts a save and runs the save hook (the setters, and the owner after adding or removing a strip).
    void saveAfterChange();
    // Saves asked for so far (tests).
    int getSaveRequestCount() const noexcept { return saveRequests.load(); }

    // The settings file's values, written directly (nothing is saved while applying). The loaded
    // strip values are clamped; an id below 1 becomes index + 1, an empty name "Strip n".
    void applyInputSettings (const InputSettings& input) noexcept;
    void gatherInputSettings (InputSettings& input) const noexcept;
    void applyMixerSettings (const MixerSettings& mixer);
    void gatherMixerSettings (MixerSettings& mixer) const;

    // Construction defaults: 3 strips, ids index + 1, names "Strip n", next id 4.
    void resetToConstructionDefaults();

    MixerStripSettings& strip (unsigned int index) noexcept { return strips[(size_t) mixerStripEntry (index)]; }
    const MixerStripSettings& strip (unsigned int index) const noexcept { return strips[(size_t) mixerStripEntry (index)]; }

    // Strip count as published to the audio thread, clamped to 1..8.
    int count() const noexcept { return juce::jlimit (1, maxMixerStrips, stripCount.load (std::memory_order_acquire)); }

    // Message thread only.
    juce::String name (int index) const { return names[(size_t) juce::jlimit (0, maxMixerStrips - 1, index)]; }
    void setName (int index, const juce::String& n) { names[(size_t) juce::jlimit (0, maxMixerStrips - 1, index)] = n; }

    // Appends a strip with the added-strip defaults, a fresh id and the name "Strip " + new count. Its
    // settings are written before the new count is published. Returns the new strip's index, or -1 when
    // all 8 are in use.
    int addStrip();
    // Drops the last strip and gives it the added-strip defaults (id and name stay). The count drops
    // first, so the audio thread stops using the entry before it changes. Returns the removed index, or
    // -1 when one strip is left.
    int removeLastStrip();

    // For the settings reader: count clamped to 1..8; next id one past the largest id of all entries.
    void setCount (int newCount) noexcept { stripCount.store (juce::jlimit (1, maxMixerStrips, newCount), std::memory_order_release); }
    void renumberNextIdFromEntries() noexcept;
    int32_t peekNextId() const noexcept { return nextId.load(); }

private:
    template <typename T, typename U>
    void exchangeAndSave (std::atomic<T>& field, U value)
    {
        if (field.exchange (static_cast<T> (value)) != static_cast<T> (value))
            saveAfterChange();
    }

    SaveHooks saveHooks;
    std::atomic<int> saveRequests { 0 };
    std::atomic<float> inputGain { 1.0f };
    std::atomic<bool> rawInputMonitor { false };
    std::array<MixerStripSettings, maxMixerStrips> strips;
    std::array<juce::String, maxMixerStrips> names;
    std::atomic<int> stripCount { 3 };
    std::atomic<int32_t> nextId { 4 };
};
} // namespace korvalune
