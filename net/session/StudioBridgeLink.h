#pragma once
#include "net/StudioBridge.h"
#include "net/session/LiveSettings.h"

#include <atomic>
#include <functional>
#include <memory>

namespace korvalune
{
// The studio bridge as the processor uses it: made with the network parts, prepared and stopped with
// the audio device, fed the program mix after the master rack, and the user's switch (saved).
class StudioBridgeLink
{
public:
    // saveSettings: message thread, after the switch changed.
    explicit StudioBridgeLink (std::function<void()> saveSettings) : save (std::move (saveSettings)) {}
    StudioBridgeLink (const StudioBridgeLink&) = delete;
    StudioBridgeLink& operator= (const StudioBridgeLink&) = delete;

    void create();                   // the bridge of this run (construction)
    void prepare (double sampleRate); // passes the stored switch on
    void stop();

    // Audio thread, after the master rack: the block's output goes to the bridge while the switch is
    // on; else its frames are skipped. clockSamplePos is the take cycle's position after the block.
    void sendProgramMix (const juce::AudioBuffer<float>& buffer, int64_t clockSamplePos) noexcept;

    // The stored switch (any thread); the setter (message thread) passes a change to the bridge and saves.
    bool isStudioBridgeEnabled() const noexcept { return enabled.load(); }
    void setStudioBridgeEnabled (bool on);
    // "Bridge: unavailable" without a bridge, else the bridge's status text.
    juce::String getBridgeStatusText() const;
    StudioBridge* getStudioBridge() noexcept { return bridge.get(); }
    // Another bridge in place of the one made at construction (tests: a companion on a port of theirs).
    void replaceStudioBridgeForTesting (std::unique_ptr<StudioBridge> replacement);

    // The settings file's switch, written directly (nothing is saved).
    void applySettings (const LiveSettings& live) noexcept { enabled.store (live.bridgeEnabled); }
    void gatherSettings (LiveSettings& live) const noexcept { live.bridgeEnabled = enabled.load(); }

private:
    std::function<void()> save;
    std::atomic<bool> enabled { false };
    std::unique_ptr<StudioBridge> bridge;
};
} // namespace korvalune
