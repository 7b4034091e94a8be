#include "app/RaduzOruvAdiduzProcessor.h"
#include "base/TimestampedLog.h"

// The processor's side of the take cycle and the remote loop store.

void RaduzOruvAdiduzProcessor::prepareTakeCycle (double sampleRate, int maximumBlockSize)
{
    const int blockSize = juce::jmax (1, maximumBlockSize);
    deviceInputLoopSend.setSize (2, blockSize, false, true, false);
    silentOutput.setSize (1, blockSize, false, true, false);

    takeCycleUnit.setListener (&takeCycleEvents);
    takeCycleUnit.setPerfMeters (&diagnosticsUnit.perfMeters());
    remotePlayback.setListener (&takeCycleEvents);
    stopRequested.store (false);
    takeCycleUnit.prepare (sampleRate, cyclicEngineUnit.getCycleBars());
    // The loop was cleared (audio is stopped here): parts still being copied off would carry silence.
    ownParts.setBlockSize (blockSize);
    ownParts.abortWaiting();
    ownParts.prepareRoom(); // the first take's parts find buffers before the timer has run

    logRefusedTakes();
}

void RaduzOruvAdiduzProcessor::serviceRemoteLoopResetRequest()
{
    remoteLoopStore.serviceResetRequest();
    cyclicEngineUnit.collectGarbage();
    takeCycleUnit.prepareLoopStorage();
    logRefusedTakes();
}

void RaduzOruvAdiduzProcessor::logRefusedTakes()
{
    const int refused = takeCycleUnit.getRefusedTakeCount();
    if (refused == loggedRefusedTakes)
        return;
    loggedRefusedTakes = refused;
    korvalune::appendTimestampedLog ("korvalune_processor.log",
                                     " take refused: loop of " + juce::String (takeCycleUnit.getLastRefusedLength())
                                         + " samples exceeds the limit of " + juce::String (takeCycleUnit.getMaxLoopSamples())
                                         + " samples");
}

void RaduzOruvAdiduzProcessor::requestStopFromControl() noexcept
{
    // Nothing of the take stopped goes out from now on, and nothing of it that others sent is taken in.
    ownParts.stopAsked();
    netUnit.noteLocalStop();
    remoteLoopStore.requestReset();
    stopRequested.store (true);
}

void RaduzOruvAdiduzProcessor::resetTakeCycle() noexcept
{
    takeCycleUnit.resetToIdle();
    ownParts.takeStopped();
    remoteLoopStore.requestReset();
    liveStreaming.transportStopped (anyStripSendsLive());
}
