#include "engine/TapTempoControl.h"
#include "base/ThreadContracts.h"

#include <cmath>

namespace korvalune
{
void TapTempoControl::tapTempo()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    takeCycle.requestTapBeep();
    const double now = clock ? clock() : juce::Time::getMillisecondCounterHiRes() * 0.001;
    const auto bpm = counter.tap (now);
    if (! bpm)
        return;
    session.setTempo (*bpm);
    if (takeCycle.isRunning())
        return;
    const double sampleRate = hooks.sampleRate ? hooks.sampleRate() : 0.0;
    if (sampleRate <= 0.0)
    {
        sendStart();
        return;
    }
    // The unsnapped tempo: the start follows the player's taps, about one beat after the last.
    takeCycle.setTapCountdown (std::llround (60.0 / *bpm * sampleRate));
}

void TapTempoControl::startRoomAfterTapCountdown() noexcept
{
    KORVALUNE_ASSERT_AUDIO_THREAD();
    // Sending allocates and may save the settings, so the message thread sends.
    startRequested.store (true);
    if (hooks.wakeMessageThread)
        hooks.wakeMessageThread();
}

void TapTempoControl::serviceTapStartRequest()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (startRequested.exchange (false))
        sendStart();
}

void TapTempoControl::sendStart()
{
    starts.fetch_add (1);
    if (hooks.sendStart)
        hooks.sendStart();
}
} // namespace korvalune
