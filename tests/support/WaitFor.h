// Waiting on a condition with a deadline, for tests and benchmarks whose subject runs on a thread of
// its own (a network worker, a server process). No test framework inside, so the socket.io client's
// C++17 tests and the benchmarks use it too. Code that needs the message loop to run uses pumpUntil.
#pragma once

#include <chrono>
#include <thread>

namespace korvalune::test
{
// Polls `pred` every `poll` until it holds or `timeoutMs` has passed; returns the predicate's last answer.
template <typename Pred>
bool waitFor (Pred&& pred, int timeoutMs = 5000, std::chrono::microseconds poll = std::chrono::milliseconds (1))
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (pred())
            return true;
        std::this_thread::sleep_for (poll);
    }
    return pred();
}
} // namespace korvalune::test
