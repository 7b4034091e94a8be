#pragma once
#include "engine/SessionTransport.h"
#include "engine/TakeCycle.h"
#include "engine/TransportParams.h"

#include <atomic>
#include <functional>

namespace korvalune
{
// Tap tempo: from the fourth tap the tempo follows the last four taps and, while stopped, the room is
// started about one beat after the last tap. Taps come on the message thread; the count-down runs in
// the take cycle on the audio thread, which asks the message thread to send the start.
class TapTempoControl
{
public:
    struct Hooks
    {
        std::function<void()> sendStart;          // message thread: asks the room to start a take
        std::function<void()> wakeMessageThread;  // audio thread: the asynchronous update runs soon
        std::function<double()> sampleRate;       // the prepared rate; 0 or less when none
    };
    TapTempoControl (SessionTransport& transport, TakeCycle& takeCycle, Hooks hooks)
        : session (transport), takeCycle (takeCycle), hooks (std::move (hooks)) {}
    TapTempoControl (const TapTempoControl&) = delete;
    TapTempoControl& operator= (const TapTempoControl&) = delete;

    // Message thread: one tap.
    void tapTempo();
    void handleTapTempo() { tapTempo(); }
    int getTapCount() const noexcept { return counter.getTapCount(); }
    void setTapClockForTesting (std::function<double()> secondsClock) { clock = std::move (secondsClock); }

    // Audio thread: the count-down ran out; the message thread sends the start.
    void startRoomAfterTapCountdown() noexcept;
    // Message thread (the asynchronous update): sends the start that the count-down asked for.
    void serviceTapStartRequest();
    int getTapStartCount() const noexcept { return starts.load(); }

private:
    void sendStart();

    SessionTransport& session;
    TakeCycle& takeCycle;
    Hooks hooks;
    transport::TapTempo counter;  // message thread only
    std::function<double()> clock; // seconds
    std::atomic<bool> startRequested { false };
    std::atomic<int> starts { 0 };
};
} // namespace korvalune
