#pragma once
#include <functional>

namespace korvalune::test
{
// Runs the message loop for a while, so asynchronous calls and timers run.
void pumpMessages (int milliseconds);
// Runs the message loop until the predicate holds or the time runs out; returns the predicate.
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs);
} // namespace korvalune::test
