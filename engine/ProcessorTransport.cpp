/*
 * Changes the shared transport settings (tempo, metre, record bars, play loops, count-in, click)
 * and turns tap taps into a tempo and a delayed start. Each setter clamps or snaps its value,
 * returns early when nothing changes, and then prepares loop storage, broadcasts the session state
 * or saves the settings as that setting needs. It also builds the read-outs the editor shows from
 * one snapshot of the take cycle's state.
 */
#include "engine/RaduzOruvAdiduzProcessor.h"

#include <cmath>

// The transport settings that the user interface, the action queue and received session state change,
// tap tempo, and the read-outs the editor shows.

using namespace korvalune;

// One marker per thread, so a remote state applied on one thread does not silence broadcasts made
// on another.
thread_local const RaduzOruvAdiduzProcessor* RaduzOruvAdiduzProcessor::applyingRemoteStateHere = nullptr;

void RaduzOruvAdiduzProcessor::broadcastSessionState()
{
    // While a received state is being applied here, its setters change values without broadcasting
    // them again.
    if (isApplyingRemoteState())
        return;
    sessionStateBroadcasts.fetch_add (1);
    publishSessionState();
}

void RaduzOruvAdiduzProcessor::prepareLoopForSettings()
{
    // A longer take's buffers are made here, not in the callback that starts it. On the audio thread
    // (a received session state) the timer does it at its next tick.
    if (juce::MessageManager::existsAndIsCurrentThread())
        takeCycle.prepareLoopStorage();
}

void RaduzOruvAdiduzProcessor::setTempo (double bpm)
{
    const auto snap = transport::snapTempo (bpm, transportSettings.beatsPerBar.load());
    // A tempo that snapTempo rejects leaves everything unchanged.
    if (! snap)
        return;
    // The snapped flag is stored even when the tempo itself ends up unchanged.
    tempoSnapped.store (snap->snapped);
    // Equal within 1e-9 counts as unchanged: no loop preparation and no broadcast.
    if (std::abs (transportSettings.tempo.load() - snap->tempo) < 1e-9)
        return;
    transportSettings.tempo.store (snap->tempo);
    transportSettings.tempoChanged.store (true);
    prepareLoopForSettings();
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setBeatsPerBar (int beats)
{
    const int value = transport::clampBeatsPerBar (beats);
    // exchange stores and tells the old value in one step, so a repeated value returns before any
    // broadcast.
    if (transportSettings.beatsPerBar.exchange (value) == value)
        return;
    prepareLoopForSettings();
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setRecordBars (int bars)
{
    const int value = transport::clampRecordBars (bars);
    if (transportSettings.recordBars.exchange (value) == value)
        return;
    // The cycle length follows the record bars before the loop storage is sized for the new
    // length.
    cyclicEngine.setCycleBars (value);
    prepareLoopForSettings();
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setPlayLoops (int loops)
{
    const int value = transport::clampPlayLoops (loops);
    if (transportSettings.playLoops.exchange (value) == value)
        return;
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setCountInBeats (int beats)
{
    const int value = transport::clampCountInBeats (beats);
    if (transportSettings.countInBeats.exchange (value) == value)
        return;
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setRemoteDuringRecord (bool on)
{
    if (transportSettings.remoteDuringRecord.exchange (on) == on)
        return;
    ledUnit->requestLedRefresh();
    broadcastSessionState();
}

void RaduzOruvAdiduzProcessor::setClickEnabled (bool on)
{
    // The click switch is saved with the settings but not broadcast as session state.
    if (transportSettings.clickEnabled.exchange (on) == on)
        return;
    ledUnit->requestLedRefresh();
    // The settings file is written on the message thread only.
    if (juce::MessageManager::existsAndIsCurrentThread())
        saveIdentity();
    else
        requestDeferredSettingsSave();
}

void RaduzOruvAdiduzProcessor::setClickVolume (float volume)
{
    const auto value = transport::clampClickVolume (volume);
    // An invalid volume, or one within 1e-6 of the current one, does nothing.
    if (! value || std::abs (*value - transportSettings.clickVolume.load()) < 1e-6f)
        return;
    transportSettings.clickVolume.store (*value);
    clickVolumeFeedback.store (*value);
    requestClickSave();
}

void RaduzOruvAdiduzProcessor::setPeerGain (uint32_t senderId, float gain)
{
    peerGainTable.set (senderId, gain);
}

std::shared_ptr<const korvalune::PeerGains> RaduzOruvAdiduzProcessor::loadPeerGainsForBlock()
{
    return peerGainTable.loadForBlock();
}

void RaduzOruvAdiduzProcessor::tapTempo()
{
    takeCycle.requestTapBeep();
    // The test clock replaces the hi-res millisecond counter, which is converted to seconds.
    const double now = tapClock ? tapClock() : juce::Time::getMillisecondCounterHiRes() * 0.001;
    const auto bpm = tapCounter.tap (now);
    // No tempo until the tap counter has enough taps; the beep still sounds for every tap.
    if (! bpm)
        return;
    setTempo (*bpm);
    // While running, tapping only changes the tempo.
    if (isRunning())
        return;
    // Example: 120 bpm at 48000 Hz gives a countdown of 60 / 120 * 48000 = 24000 samples.
    const double sampleRate = getCurrentSampleRate();
    // Without a known sample rate no countdown can be timed, so the start is sent at once.
    if (sampleRate <= 0.0)
    {
        tapStarts.fetch_add (1);
        sendStart();
        return;
    }
    // The unsnapped tempo: the start follows the player's taps, about one beat after the last.
    takeCycle.setTapCountdown (std::llround (60.0 / *bpm * sampleRate));
}

void RaduzOruvAdiduzProcessor::startRoomAfterTapCountdown()
{
    // Audio thread: sending allocates and may save the settings, so the message thread sends.
    tapStartRequested.store (true);
    triggerAsyncUpdate();
}

void RaduzOruvAdiduzProcessor::serviceTapStartRequest()
{
    // exchange clears the request as it reads it, so one request sends exactly one start however
    // often this runs.
    if (! tapStartRequested.exchange (false))
        return;
    tapStarts.fetch_add (1);
    sendStart();
}

RemotePlaybackInfo RaduzOruvAdiduzProcessor::getRemotePlaybackInfo() const
{
    RemotePlaybackInfo info;
    info.senderId = remotePlayback.getLastSourceSender();
    info.loopId = remotePlayback.getLastSourceLoopId();
    // A sender id of 0 means no remote loop has sounded, so no nickname is looked up.
    if (info.senderId != 0)
    {
        // The names are looked up in a copy of the roster's names.
        const auto names = players.copyPeerNames();
        if (const auto it = names.find (info.senderId); it != names.end())
            info.nickname = it->second;
    }
    return info;
}

DisplayPosition RaduzOruvAdiduzProcessor::getDisplayPosition() const
{
    // One state snapshot supplies every field, so the position is computed from a single moment of
    // the take cycle.
    const auto state = takeCycle.getState();
    transport::DisplayClock clock;
    clock.displayBeat = state.displayBeat;
    clock.displayBar = state.displayBar;
    clock.displayActive = state.displayActive != 0;
    clock.beatPhase = state.beatPhase;
    clock.activeBeatsPerBar = state.activeBeatsPerBar;
    clock.countIn = state.mode == LooperMode::CountIn;
    clock.recordBars = state.recordBarsForDisplay;
    clock.samplesPerBeat = state.samplesPerBeat;
    clock.sampleRate = getCurrentSampleRate();
    clock.displayDelayMs = calibration.getDisplaySyncDelayMs();
    return transport::computeDisplayPosition (clock);
}

juce::String RaduzOruvAdiduzProcessor::getModeName() const
{
    switch (takeCycle.getState().mode)
    {
        case LooperMode::Idle: return "Idle";
        case LooperMode::CountIn: return "Count-In";
        case LooperMode::Record: return "Record";
        case LooperMode::Playback: return "Playback";
        case LooperMode::Done: return "Done";
    }
    // A mode outside the listed cases gives an empty name.
    return {};
}
