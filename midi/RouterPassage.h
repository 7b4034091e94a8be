#pragma once
#include <array>
#include <atomic>
#include <cstdint>

namespace korvalune
{
// Lets the message thread wait for the routers that read the keyboard split's state before it was
// switched, without making any router wait. A router passes under one of two counters, chosen by a
// phase; a switch moves the phase on and waits until the old phase's counter is empty. A router that
// enters after the move reads the new state, so once the wait returns every message routed by the
// old state has been handed over (and stamped) before whatever the switch hands over next.
class RouterPassage
{
public:
    // MIDI input thread: before the split's state is read; the ticket goes to leave().
    int enter() noexcept
    {
        for (;;)
        {
            const uint32_t phase = currentPhase.load();
            const int ticket = (int) (phase & 1u);
            inside[(size_t) ticket].fetch_add (1);
            if (currentPhase.load() == phase)
                return ticket;
            inside[(size_t) ticket].fetch_sub (1); // the phase moved meanwhile: enter under the new one
        }
    }
    // MIDI input thread: after the message has been handed over.
    void leave (int ticket) noexcept { inside[(size_t) ticket].fetch_sub (1); }

    // Message thread, after the state changed: returns once every router that entered before is out.
    // A router only reads settings and appends, so the wait is short.
    void waitForEarlierRouters() noexcept;

private:
    std::atomic<uint32_t> currentPhase { 0 };
    std::array<std::atomic<int>, 2> inside {};
};
} // namespace korvalune
