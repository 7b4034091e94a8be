/*
 * Classifies each channel and controller pair from the values it sends; once an entry has a mode
 * it keeps it until reset.
 */
#include "midi/CcModeDetector.h"

#include <cstdlib>

namespace korvalune
{
void CcModeDetector::reset() noexcept
{
    for (auto& channel : table)
        channel.fill (Entry {});
}

int CcModeDetector::detect (const MidiBinding& binding, int value) noexcept
{
    if (binding.ccMode != MidiCcMode::Auto)
        return binding.ccMode;
    // Indexes come from the binding and the value from the wire: both are kept inside the tables.
    auto& e = table[(size_t) juce::jlimit (1, 16, binding.channel) - 1][(size_t) juce::jlimit (0, 127, binding.number)];
    const int c = juce::jlimit (0, 127, value);
    const int previous = e.last;
    e.last = c;
    if (e.mode != MidiCcMode::Auto)
        return e.mode;
    if (c == 1 || c == 63 || c == 65 || c == 127)
    {
        // Two step values in a row decide: the first returns Auto, and any other value sets the
        // count back to zero.
        if (++e.repeats < 2)
            return MidiCcMode::Auto;
        e.mode = (c == 1 || c == 127) ? MidiCcMode::RelativeTwosComplement : MidiCcMode::RelativeAround64;
        return e.mode;
    }
    e.repeats = 0;
    // A first value, a 0 or a jump of more than 2 decides Absolute; small moves stay undecided.
    if (previous >= 0 && c != 0 && std::abs (c - previous) <= 2)
        return MidiCcMode::Auto;
    e.mode = MidiCcMode::Absolute;
    return e.mode;
}
} // namespace korvalune
