#pragma once
#include "engine/JuceIncludes.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace korvalune
{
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

// The 8 strip entries with their names, the strip count and the id counter.
class MixerStripBank
{
public:
    MixerStripBank();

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
    std::array<MixerStripSettings, maxMixerStrips> strips;
    std::array<juce::String, maxMixerStrips> names;
    std::atomic<int> stripCount { 3 };
    std::atomic<int32_t> nextId { 4 };
};
} // namespace korvalune
