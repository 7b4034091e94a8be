/*
 * Setters for the shared transport settings and the local click. Each setter clamps through the
 * transport helpers, returns early when the value is unchanged, writes the atomic
 * TransportSettings, then runs the hooks the change needs. Shared settings end in
 * broadcastSessionState, which is skipped on a thread applying a received state. Click settings
 * are saved, not broadcast. Tempo, beats per bar and record bars change the loop length, so they
 * also ask for loop storage when on the message thread.
 */
#include "engine/SessionTransport.h"

#include <cmath>

namespace korvalune
{
// Per thread, starting at nullptr, so a thread applies nothing until setApplyingRemoteState(true)
// points it at this unit.
thread_local const SessionTransport* SessionTransport::applyingRemoteStateHere = nullptr;

void SessionTransport::broadcastSessionState()
{
    if (isApplyingRemoteState())
        return;
    // Counted before the hook runs, so the count grows even when no broadcast hook is set.
    sessionStateBroadcasts.fetch_add (1);
    run (hooks.broadcast);
}

void SessionTransport::prepareLoopForSettings()
{
    // A longer take's buffers are made here, not in the callback that starts it. On the audio thread
    // (a received session state) the timer does it at its next tick.
    if (juce::MessageManager::existsAndIsCurrentThread())
        run (hooks.prepareLoopStorage);
}

void SessionTransport::setTempo (double bpm)
{
    const auto snap = transport::snapTempo (bpm, values.beatsPerBar.load());
    // An empty result leaves both the tempo and the snapped flag as they were.
    if (! snap)
        return;
    // Stored before the equality test, so the flag follows the latest request even when the tempo
    // is unchanged.
    tempoSnapped.store (snap->snapped);
    if (std::abs (values.tempo.load() - snap->tempo) < 1e-9)
        return;
    values.tempo.store (snap->tempo);
    // The take cycle clears this flag as it adopts the new beat length at its next block.
    values.tempoChanged.store (true);
    prepareLoopForSettings();
    broadcastSessionState();
}

void SessionTransport::setBeatsPerBar (int beats)
{
    const int value = transport::clampBeatsPerBar (beats);
    // exchange stores and compares in one step: the old value it returns decides whether anything
    // follows.
    if (values.beatsPerBar.exchange (value) == value)
        return;
    prepareLoopForSettings();
    broadcastSessionState();
}

void SessionTransport::setRecordBars (int bars)
{
    const int value = transport::clampRecordBars (bars);
    if (values.recordBars.exchange (value) == value)
        return;
    // Tested directly, not through run, because this hook takes the new bar count.
    if (hooks.recordBarsChanged)
        hooks.recordBarsChanged (value);
    prepareLoopForSettings();
    broadcastSessionState();
}

void SessionTransport::setPlayLoops (int loops)
{
    const int value = transport::clampPlayLoops (loops);
    if (values.playLoops.exchange (value) == value)
        return;
    // Play loops do not change the loop length, so no storage is prepared.
    broadcastSessionState();
}

void SessionTransport::setCountInBeats (int beats)
{
    const int value = transport::clampCountInBeats (beats);
    if (values.countInBeats.exchange (value) == value)
        return;
    broadcastSessionState();
}

void SessionTransport::setRemoteDuringRecord (bool on)
{
    if (values.remoteDuringRecord.exchange (on) == on)
        return;
    run (hooks.refreshLeds);
    broadcastSessionState();
}

void SessionTransport::setClickEnabled (bool on)
{
    if (values.clickEnabled.exchange (on) == on)
        return;
    run (hooks.refreshLeds);
    // The settings file is written on the message thread only.
    if (juce::MessageManager::existsAndIsCurrentThread())
        run (hooks.saveNow);
    else
        run (hooks.saveLater);
}

void SessionTransport::setClickVolume (float volume)
{
    const auto value = transport::clampClickVolume (volume);
    // An empty clamp result, or a change below 1e-6, leaves everything as it was.
    if (! value || std::abs (*value - values.clickVolume.load()) < 1e-6f)
        return;
    values.clickVolume.store (*value);
    clickVolumeFeedback.store (*value);
    run (hooks.saveClickVolume);
}

void SessionTransport::applyClickSettings (const ClickSettings& click) noexcept
{
    // Stored as given, with no clamping and no hooks.
    values.clickEnabled.store (click.enabled);
    values.clickVolume.store (click.volume);
    clickVolumeFeedback.store (click.volume);
}

void SessionTransport::gatherClickSettings (ClickSettings& click) const noexcept
{
    click.enabled = values.clickEnabled.load();
    click.volume = values.clickVolume.load();
}
} // namespace korvalune
