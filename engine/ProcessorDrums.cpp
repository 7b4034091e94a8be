/*
 * Drum steps of the processor. Each audio-thread step reads the take cycle's clock position and
 * passes it, or the values drumUnit needs from it, to drumUnit. drumClockOf converts that position
 * into the drum clock.
 */
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "engine/ThreadContracts.h"
#include "engine/TimestampedLog.h"

#include <cmath>

// The processor's drum steps; the drum state, the song sections and the fills live in DrumControl.

namespace
{
korvalune::DrumControl::Clock drumClockOf (const korvalune::TakeCycle::ClockPosition& c) noexcept
{
    korvalune::DrumControl::Clock clock;
    clock.globalSamplePos = c.globalSamplePos;
    clock.takeAnchorSample = c.takeAnchorSample;
    clock.samplesPerBeat = c.samplesPerBeat;
    clock.beatsPerBar = c.activeBeatsPerBar;
    // The pattern counts from bar 0 of the loop.
    const double elapsedBeats = (double) c.activeBeatsPerBar * (double) c.barIndex + (double) c.beatIndex + c.beatPhase;
    // Anchor is the sample where bar 0 began. For example, 4 beats per bar at bar 2, beat 1, phase
    // 0.5 gives 9.5 elapsed beats; at 24000 samples per beat the anchor lies 228000 samples before
    // the current position.
    clock.anchor = c.globalSamplePos - std::llround (elapsedBeats * c.samplesPerBeat);
    // The pattern advances only while recording or playing back.
    clock.running = c.mode == LooperMode::Record || c.mode == LooperMode::Playback;
    return clock;
}
} // namespace

void RaduzOruvAdiduzProcessor::initDrumLibrary()
{
    const auto status = drumUnit.initDrumLibrary();
    korvalune::appendTimestampedLog ("korvalune_processor.log", " drum library: " + status);
}

void RaduzOruvAdiduzProcessor::applyDrumSelection()
{
    drumUnit.applyDrumSelection();
}

bool RaduzOruvAdiduzProcessor::queueArrangementSection (int type, bool quantized)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    // The section is quantised against the current run state and the active metre.
    return drumUnit.queueArrangementSection (type, quantized, isRunning(), getTakeCycleState().activeBeatsPerBar);
}

void RaduzOruvAdiduzProcessor::prepareDrums()
{
    // Drum events join the instrument MIDI on the audio thread; the buffer holds them without growing.
    midiUnit->getInstrumentMidi().ensureSize ((size_t) korvalune::MidiControl::instrumentBytesPerBlock
                                              + (size_t) korvalune::DrumPlayer::maxEventBytesPerBlock);
}

void RaduzOruvAdiduzProcessor::renderDrums (juce::MidiBuffer& midi, int numSamples)
{
    const auto clock = drumClockOf (takeCycle.getClockPosition());
    // A pending fill is picked up with the same clock before the block's drum events are rendered.
    drumUnit.serviceFillRequest (clock);
    drumUnit.renderDrums (midi, numSamples, clock);
}

void RaduzOruvAdiduzProcessor::noteBarStarted()
{
    const auto c = takeCycle.getClockPosition();
    drumUnit.noteBarStarted (c.globalSamplePos, c.activeBeatsPerBar);
}

void RaduzOruvAdiduzProcessor::noteBeatStarted (int beatInBar, int beatsPerBar)
{
    drumUnit.noteBeatStarted (beatInBar, beatsPerBar, takeCycle.getClockPosition().globalSamplePos);
}
