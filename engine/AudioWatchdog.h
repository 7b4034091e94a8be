#pragma once
#include "base/JuceIncludes.h"

#include <atomic>
#include <functional>
#include <memory>

namespace korvalune
{
// Restarts the audio device when its callback has not run for 2 s while the device is prepared. The
// audio thread stores the time of each callback; the timer checks it and posts the restart to the
// message thread, at most one at a time.
class AudioWatchdog
{
public:
    AudioWatchdog();
    // Restarts posted before and run after this find nothing to restart.
    ~AudioWatchdog();
    AudioWatchdog (const AudioWatchdog&) = delete;
    AudioWatchdog& operator= (const AudioWatchdog&) = delete;

    void arm();    // the device was prepared: the watch starts now
    void disarm(); // the device was released
    // Audio thread, first thing in every block.
    void noteAudioCallback() noexcept { lastAudioCallbackMs.store (clock()); }
    // Message thread (timer).
    void check();

    // Message thread: closes and reopens the device with its setup.
    void restartAudioDevice();
    // "Audio: no restart" or "Audio: restarted n".
    juce::String getAudioRestartText() const;
    int getAudioRestartCount() const noexcept { return restartCount.load(); }
    bool isWatchdogRestartPending() const noexcept { return restartPending.load(); }

    // Millisecond clock; tests replace it.
    void setWatchdogClockForTesting (std::function<double()> msClock) { clock = std::move (msClock); }

private:
    std::function<double()> clock;
    std::atomic<double> lastAudioCallbackMs { 0.0 };
    std::atomic<bool> armed { false };
    std::atomic<bool> restartPending { false };
    std::atomic<int> restartCount { 0 };
    // Lets a posted restart find out whether the watchdog still exists.
    std::shared_ptr<AudioWatchdog*> aliveToken;
};
} // namespace korvalune
