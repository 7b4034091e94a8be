#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// JUCE (7.0.5) on Linux hands X events to the app only when the X connection's socket has something to
// read. Every request that waits for the server's answer (a sync, a pointer query, a window's
// attributes, the look for finished shared-memory paints) first reads whatever events have arrived into
// the X library's own queue, and the socket is empty again: a click or key read that way waits,
// undelivered, until some other event comes in (a mouse move, a paint finishing), and with the mouse
// still it waits for good.
//
// This timer looks at that queue on the message thread and, when events wait there, has the server
// send the app an empty message: its arrival makes JUCE read and deliver everything queued. Elsewhere
// than on X it does nothing.
class X11EventWake : private juce::Timer
{
public:
    // A click waits at most this long, plus the message's trip to the server and back.
    static constexpr int intervalMs = 10;

    X11EventWake();
    ~X11EventWake() override;

    // One look at the queue now, as the timer makes; true when events waited and the message went.
    bool wakeIfEventsWait();
    // How many messages went so far.
    int getWakesSent() const noexcept { return wakesSent; }

private:
    void timerCallback() override { wakeIfEventsWait(); }

    unsigned long wakeAtom = 0;
    int wakesSent = 0;

    JUCE_DECLARE_NON_COPYABLE (X11EventWake)
};
} // namespace korvalune
