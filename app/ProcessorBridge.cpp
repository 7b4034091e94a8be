#include "app/RaduzOruvAdiduzProcessor.h"

// The callback's last step before the output: the master rack, then the studio bridge.

void RaduzOruvAdiduzProcessor::processMasterRackAndBridge (juce::AudioBuffer<float>& buffer)
{
    // Only the output: running the same plug-ins over the live-send mix as well would feed two
    // interleaved streams through one plug-in state.
    rackUnit.processMasterRack (buffer);
    bridgeLink.sendProgramMix (buffer, takeCycleUnit.getClockPosition().globalSamplePos);
}
