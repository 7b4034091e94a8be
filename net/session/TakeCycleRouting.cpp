/*
 * Forwards take-cycle events on the audio thread. A new take resets the own-part sender, asks the
 * chunk log to clear its play tracking and notes the LEDs. Bars and beats reach the drums with the
 * clock's global sample position.
 */
#include "net/session/TakeCycleRouting.h"

namespace korvalune
{
void TakeCycleRouting::takeBegun()
{
    ownParts.takeBegun();
    diagnostics.chunkEventLog().requestPlayTrackingClear();
    leds.noteTakeBegun();
}

void TakeCycleRouting::barStarted()
{
    const auto c = takeCycle.getClockPosition();
    drums.noteBarStarted (c.globalSamplePos, c.activeBeatsPerBar);
}

void TakeCycleRouting::beatStarted (int beatInBar, int beatsPerBar)
{
    drums.noteBeatStarted (beatInBar, beatsPerBar, takeCycle.getClockPosition().globalSamplePos);
}

void TakeCycleRouting::remotePartStarted (uint32_t senderId, int32_t loopId, uint64_t cycle, int partIndex,
                                          uint32_t partCount, uint16_t slot)
{
    diagnostics.trackChunkPlay (senderId, loopId, cycle, partIndex, partCount, slot);
}
} // namespace korvalune
