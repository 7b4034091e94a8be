/*
 * Watches the time of the last audio callback and, once it is 2 s old while armed, posts one
 * device restart to the message thread.
 */
#include "engine/AudioWatchdog.h"
#include "base/HostServices.h"

namespace korvalune
{
AudioWatchdog::AudioWatchdog()
    : clock ([] { return juce::Time::getMillisecondCounterHiRes(); }),
      aliveToken (std::make_shared<AudioWatchdog*> (this))
{
}

AudioWatchdog::~AudioWatchdog()
{
    *aliveToken = nullptr;
}

void AudioWatchdog::arm()
{
    lastAudioCallbackMs.store (clock());
    restartPending.store (false);
    armed.store (true);
}

void AudioWatchdog::disarm()
{
    armed.store (false);
}

void AudioWatchdog::check()
{
    if (! armed.load())
        return;
    const double last = lastAudioCallbackMs.load();
    // A stored time of zero or less means no callback time is known yet.
    if (last <= 0.0)
        return;
    if (clock() - last < 2000.0)
        return;
    // exchange tests and sets at once, so only one caller posts while a restart is pending.
    if (restartPending.exchange (true))
        return;

    std::weak_ptr<AudioWatchdog*> weak = aliveToken;
    juce::MessageManager::callAsync ([weak] {
        if (auto token = weak.lock())
            if (auto* self = *token)
                self->restartAudioDevice();
    });
}

void AudioWatchdog::restartAudioDevice()
{
    if (auto& provider = HostServices::audioDeviceManager())
    {
        if (auto* manager = provider())
        {
            auto setup = manager->getAudioDeviceSetup();
            manager->closeAudioDevice();
            manager->setAudioDeviceSetup (setup, true);
        }
    }
    restartCount.fetch_add (1);
    restartPending.store (false);
}

juce::String AudioWatchdog::getAudioRestartText() const
{
    const int count = restartCount.load();
    if (count == 0)
        return "Audio: no restart";
    return "Audio: restarted " + juce::String (count);
}
} // namespace korvalune
