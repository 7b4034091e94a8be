#include "app/RaduzOruvAdiduzProcessor.h"
#include "base/TimestampedLog.h"

// The processor's side of the take cycle and the remote loop store.

void RaduzOruvAdiduzProcessor::prepareTakeCycle (double sampleRate, int maximumBlockSize, bool afterStall)
{
    const int blockSize = juce::jmax (1, maximumBlockSize);
    deviceInputLoopSend.setSize (2, blockSize, false, true, false);
    silentOutput.setSize (1, blockSize, false, true, false);

    takeCycleUnit.setListener (&takeCycleEvents);
    takeCycleUnit.setPerfMeters (&diagnosticsUnit.perfMeters());
    remotePlayback.setListener (&takeCycleEvents);

    // The device restarts its callback at the same settings whenever JACK's set of connected ports
    // changes (a cable patched into a free input, the last one pulled). A running take goes on with
    // its loop, its loop ids and the parts still being copied off; a stop or start asked for
    // meanwhile is still carried out at the next block. Not after a stall the watchdog restarted:
    // the take would be seconds behind the room.
    const int previousBlockSize = takePreparedBlockSize;
    takePreparedBlockSize = blockSize;
    if (! afterStall && blockSize == previousBlockSize && takeCycleUnit.resumeRunningTake (sampleRate))
    {
        ownParts.prepareRoom();
        return;
    }

    const auto before = takeCycleUnit.getClockPosition(); // audio is stopped here
    const bool wasRunning = takeCycleUnit.isRunning();
    stopRequested.store (false);
    takeCycleUnit.prepare (sampleRate, cyclicEngineUnit.getCycleBars());
    // The loop was cleared (audio is stopped here): parts still being copied off would carry silence.
    ownParts.setBlockSize (blockSize);
    ownParts.abortWaiting();
    ownParts.prepareRoom(); // the first take's parts find buffers before the timer has run

    if (wasRunning)
    {
        // The player starts again: the take's positions count samples at the old rate, or it fell
        // behind the room while the device stood still.
        const auto settingsText = [] (double rate, int block) {
            return juce::String (juce::roundToInt (rate)) + " Hz, blocks of " + juce::String (block);
        };
        const bool sameSettings = sampleRate == before.sampleRate && blockSize == previousBlockSize;
        const auto why = sameSettings ? juce::String ("the audio device stood still and was restarted")
                                      : "the audio device changed to " + settingsText (sampleRate, blockSize) + " (was "
                                            + settingsText (before.sampleRate, previousBlockSize) + ")";
        takeStoppedNote = sameSettings ? juce::String ("take stopped: device stalled")
                                       : "take stopped: device now " + juce::String (juce::roundToInt (sampleRate)) + " Hz / "
                                             + juce::String (blockSize);
        korvalune::appendTimestampedLog ("korvalune_processor.log", " take stopped: " + why);
    }
    logRefusedTakes();
}

juce::String RaduzOruvAdiduzProcessor::getTakeStoppedNote()
{
    if (takeStoppedNote.isNotEmpty() && takeCycleUnit.isRunning())
        takeStoppedNote.clear(); // the player has started again
    return takeStoppedNote;
}

void RaduzOruvAdiduzProcessor::serviceRemoteLoopResetRequest()
{
    if (remoteLoopStore.serviceResetRequest())
        remoteParts.storeWasReset();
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
