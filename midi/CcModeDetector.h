#pragma once
#include "midi/MidiBinding.h"

#include <array>

namespace korvalune
{
// Learns, per channel and controller, whether a controller sends absolute values or relative steps.
// Audio thread only; the tables live as long as the processor and are never reset by binding edits.
class CcModeDetector
{
public:
    CcModeDetector() { reset(); }

    // Fills the tables: nothing decided, nothing seen.
    void reset() noexcept;

    // The binding's own mode when it has one; otherwise the mode decided so far for its channel and
    // number after seeing value, 0 while undecided (read as absolute).
    int detect (const MidiBinding& binding, int value) noexcept;

private:
    struct Entry { int mode = 0; int last = -1; int repeats = 0; };
    std::array<std::array<Entry, 128>, 16> table;
};
} // namespace korvalune
