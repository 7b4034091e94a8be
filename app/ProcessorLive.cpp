// The processor's part of live streaming; the state lives in LiveAudio.
#include "app/RaduzOruvAdiduzProcessor.h"

bool RaduzOruvAdiduzProcessor::anyStripSendsLive() const noexcept
{
    const int count = mixerStrips.count();
    for (int s = 0; s < count; ++s)
        if (mixerStrips.strip ((unsigned int) s).sendLive.load (std::memory_order_relaxed))
            return true;
    return false;
}
