/*
 * Copies an action into the one slot AbstractFifo reserves; finishedWrite then makes it visible to
 * drain.
 */
#include "midi/ActionQueue.h"

namespace korvalune
{
bool ActionFifo::push (const LooperAction& action) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 == 0)
        return false;
    slots[(size_t) (size1 > 0 ? start1 : start2)] = action;
    fifo.finishedWrite (1);
    return true;
}
} // namespace korvalune
