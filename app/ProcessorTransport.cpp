/*
 * Hands the session transport its callbacks and serves the read-outs for the editor. The hooks
 * forward transport changes to other units: broadcasting state, resizing the cyclic cycle,
 * preparing loop storage, refreshing LEDs and saving settings. Peer gains pass through to the gain
 * table. The playback, position and mode read-outs each start from one snapshot of the unit they
 * read.
 */
#include "app/RaduzOruvAdiduzProcessor.h"

// What the shared transport settings ask of the rest of the processor, and the read-outs the editor shows.

using namespace korvalune;

// The lambdas reach members declared after transportUnit, such as the take cycle, the cyclic
// engine and the LED unit, so they may only run once construction of the whole processor has
// finished.
SessionTransport::Hooks RaduzOruvAdiduzProcessor::makeTransportHooks()
{
    SessionTransport::Hooks h;
    h.broadcast = [this] { publishSessionState(); };
    h.recordBarsChanged = [this] (int bars) { cyclicEngineUnit.setCycleBars (bars); };
    h.prepareLoopStorage = [this] { takeCycleUnit.prepareLoopStorage(); };
    h.refreshLeds = [this] { ledUnit->requestLedRefresh(); };
    h.saveNow = [this] { saveIdentity(); };
    h.saveLater = [this] { requestDeferredSettingsSave(); };
    h.saveClickVolume = [this] { requestClickSave(); };
    return h;
}

void RaduzOruvAdiduzProcessor::setPeerGain (uint32_t senderId, float gain)
{
    peerGainTable.set (senderId, gain);
}

std::shared_ptr<const korvalune::PeerGains> RaduzOruvAdiduzProcessor::loadPeerGainsForBlock()
{
    return peerGainTable.loadForBlock();
}

RemotePlaybackInfo RaduzOruvAdiduzProcessor::getRemotePlaybackInfo() const
{
    RemotePlaybackInfo info;
    info.senderId = remotePlayback.getLastSourceSender();
    info.loopId = remotePlayback.getLastSourceLoopId();
    // A sender id of 0 skips the name lookup, so the nickname stays empty.
    if (info.senderId != 0)
    {
        // The names are held by value here, so the lookup works on this local map.
        const auto names = players.copyPeerNames();
        if (const auto it = names.find (info.senderId); it != names.end())
            info.nickname = it->second;
    }
    return info;
}

DisplayPosition RaduzOruvAdiduzProcessor::getDisplayPosition() const
{
    // One state snapshot feeds every field of the clock, so beat, bar and phase come from the same
    // read.
    const auto state = takeCycleUnit.getState();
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
    // The calibrated display delay goes in with the clock, so the display position can account for
    // it.
    clock.displayDelayMs = calibration.getDisplaySyncDelayMs();
    return transport::computeDisplayPosition (clock);
}

juce::String RaduzOruvAdiduzProcessor::getModeName() const
{
    switch (takeCycleUnit.getState().mode)
    {
        case LooperMode::Idle: return "Idle";
        case LooperMode::CountIn: return "Count-In";
        case LooperMode::Record: return "Record";
        case LooperMode::Playback: return "Playback";
        case LooperMode::Done: return "Done";
    }
    // Reached only for a mode outside the five cases above, giving an empty name.
    return {};
}
