/*
 * Moves the phase on, then yields until the old phase's counter drains to zero.
 */
#include "midi/RouterPassage.h"

#include <thread>

namespace korvalune
{
void RouterPassage::waitForEarlierRouters() noexcept
{
    const uint32_t old = currentPhase.fetch_add (1);
    while (inside[(size_t) (old & 1u)].load() != 0)
        std::this_thread::yield();
}
} // namespace korvalune
