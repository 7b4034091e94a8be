#pragma once
#include "engine/DrumControl.h"
#include "engine/LatencyCalibration.h"
#include "engine/RemoteLoopPlayback.h"
#include "engine/TakeCycle.h"
#include "midi/LedFeedback.h"
#include "net/session/OwnPartSender.h"
#include "net/session/SessionDiagnostics.h"

namespace korvalune
{
// Where the take cycle's and the remote playback's events go, all on the audio thread: completed own
// parts to the sender, a new take to the sender, the chunk log and the LEDs, bars and beats to the
// drums, the calibration ping into the output, started remote parts to the chunk log.
class TakeCycleRouting final : public TakeCycleListener, public RemotePartListener
{
public:
    TakeCycleRouting (const TakeCycle& takeCycle, OwnPartSender& ownParts, SessionDiagnostics& diagnostics,
                      LedFeedback& leds, DrumControl& drums, LatencyCalibration& calibration)
        : takeCycle (takeCycle), ownParts (ownParts), diagnostics (diagnostics), leds (leds), drums (drums),
          calibration (calibration) {}

    void loopChunkCompleted (const LoopChunkView& chunk) override { ownParts.loopChunkCompleted (chunk); }
    void takeBegun() override;
    void barStarted() override;
    void beatStarted (int beatInBar, int beatsPerBar) override;
    void mixSampleExtras (int sampleIndex, float& left, float& right) override { calibration.mixSample (sampleIndex, left, right); }
    void remotePartStarted (uint32_t senderId, int32_t loopId, uint64_t cycle, int partIndex, uint32_t partCount,
                            uint16_t slot) override;

private:
    const TakeCycle& takeCycle;
    OwnPartSender& ownParts;
    SessionDiagnostics& diagnostics;
    LedFeedback& leds;
    DrumControl& drums;
    LatencyCalibration& calibration;
};
} // namespace korvalune
