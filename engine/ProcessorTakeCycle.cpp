/*
 * Connects the take cycle to the rest of the processor. It sizes the scratch buffers and installs
 * the listeners before audio runs, services the remote-store reset from the timer, and logs
 * refused takes once per change. It also holds the two stop paths and the TakeCycleEvents
 * callbacks, which forward each take-cycle report to the own-part sender, the chunk log, the LEDs,
 * the drums or the calibration.
 */
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "engine/TimestampedLog.h"

// The processor's side of the take cycle and the remote loop store.

void RaduzOruvAdiduzProcessor::prepareTakeCycle (double sampleRate, int maximumBlockSize)
{
    // A zero or negative maximum block size still gives one-sample buffers, so the callback never
    // works on empty ones.
    const int blockSize = juce::jmax (1, maximumBlockSize);
    deviceInputLoopSend.setSize (2, blockSize, false, true, false);
    silentOutput.setSize (1, blockSize, false, true, false);

    takeCycle.setListener (&takeCycleEvents);
    takeCycle.setPerfMeters (&perf);
    remotePlayback.setListener (&takeCycleEvents);
    // A stop requested before this prepare is dropped; the looper starts from the freshly prepared
    // state.
    stopRequested.store (false);
    takeCycle.prepare (sampleRate, cyclicEngine.getCycleBars());
    // The loop was cleared (audio is stopped here): parts still being copied off would carry silence.
    ownParts.setBlockSize (blockSize);
    ownParts.abortWaiting();
    logRefusedTakes();
}

// Carries out a reset asked for through requestReset. The store is reset first, then the cyclic
// engine's garbage is collected, and only then is the loop storage prepared again.
void RaduzOruvAdiduzProcessor::serviceRemoteLoopResetRequest()
{
    remoteLoopStore.serviceResetRequest();
    cyclicEngine.collectGarbage();
    takeCycle.prepareLoopStorage();
    logRefusedTakes();
}

void RaduzOruvAdiduzProcessor::logRefusedTakes()
{
    const int refused = takeCycle.getRefusedTakeCount();
    // Compares with the count already logged, so a call logs at most one line: a count that went
    // from 1 to 3 writes a single line, naming only the last refused length.
    if (refused == loggedRefusedTakes)
        return;
    loggedRefusedTakes = refused;
    korvalune::appendTimestampedLog ("korvalune_processor.log",
                                     " take refused: loop of " + juce::String (takeCycle.getLastRefusedLength())
                                         + " samples exceeds the limit of " + juce::String (takeCycle.getMaxLoopSamples())
                                         + " samples");
}

void RaduzOruvAdiduzProcessor::requestStopFromControl() noexcept
{
    // The store reset is asked for before the flag is raised, so whoever acts on the flag finds
    // the reset already pending.
    remoteLoopStore.requestReset();
    stopRequested.store (true);
}

void RaduzOruvAdiduzProcessor::resetTakeCycle() noexcept
{
    // The looper goes Idle first, then the remote store's reset is requested and live streaming is
    // told, with whether any strip still sends live.
    takeCycle.resetToIdle();
    remoteLoopStore.requestReset();
    liveStreaming.transportStopped (anyStripSendsLive());
}

void RaduzOruvAdiduzProcessor::TakeCycleEvents::loopChunkCompleted (const korvalune::LoopChunkView& chunk)
{
    owner.ownParts.loopChunkCompleted (chunk);
}

void RaduzOruvAdiduzProcessor::TakeCycleEvents::takeBegun()
{
    // The loop was just cleared: parts of the previous take still being copied off would carry silence.
    owner.ownParts.abortWaiting();
    owner.chunkLog.requestPlayTrackingClear();
    owner.ledUnit->noteTakeBegun();
}

void RaduzOruvAdiduzProcessor::TakeCycleEvents::barStarted()
{
    const auto c = owner.takeCycle.getClockPosition();
    // The bar's start is given to the drums as the clock's global sample position, with the metre
    // then in force.
    owner.drumUnit.noteBarStarted (c.globalSamplePos, c.activeBeatsPerBar);
}

void RaduzOruvAdiduzProcessor::TakeCycleEvents::beatStarted (int beatInBar, int beatsPerBar)
{
    owner.drumUnit.noteBeatStarted (beatInBar, beatsPerBar, owner.takeCycle.getClockPosition().globalSamplePos);
}

void RaduzOruvAdiduzProcessor::TakeCycleEvents::mixSampleExtras (int sampleIndex, float& left, float& right)
{
    // Called per output sample, so calibration can add its own sound into both channels of the
    // mix.
    owner.calibration.mixSample (sampleIndex, left, right);
}

void RaduzOruvAdiduzProcessor::TakeCycleEvents::remotePartStarted (uint32_t senderId, int32_t loopId, uint64_t cycle,
                                                                   int partIndex, uint32_t partCount, uint16_t slot)
{
    owner.trackChunkPlay (senderId, loopId, cycle, partIndex, partCount, slot);
}
