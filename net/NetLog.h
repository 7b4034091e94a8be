#pragma once
// The process-wide network log: the newest 200 lines the network side wrote, shown by the debug
// window. Its mutex is always the innermost lock: callers may hold a queue mutex while they
// append, and nothing here takes another lock.

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace korvalune
{

class NetLog
{
public:
    static constexpr std::size_t maxLines = 200;

    void push (const juce::String& line);

    // The lines, oldest first, separated by single newlines; no newline at the end.
    juce::String getText() const;

    std::size_t size() const;

private:
    // A fixed ring: appending never moves the other lines.
    mutable std::mutex mutex;
    std::array<juce::String, maxLines> lines;
    std::size_t first = 0;
    std::size_t count = 0;
};

// The one log of the process, made on first use and destroyed at exit.
NetLog& getNetLog();

void pushNetLog (const juce::String& line);
// A network event worth seeing outside the debug window too: the network log and JUCE's logger.
void logNetworkEvent (const juce::String& line);
juce::String getNetLogText();

// Whether the n-th of a counted kind of event (n from 1) gets a line: the first and then every
// hundredth, so that a flooding peer neither goes unnoticed nor washes the log out.
constexpr bool isCountWorthALine (std::uint64_t n) noexcept
{
    return n == 1 || (n != 0 && n % 100 == 0);
}

} // namespace korvalune
