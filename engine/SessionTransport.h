#pragma once
#include "engine/TakeCycle.h"
#include "engine/TransportParams.h"

#include <atomic>
#include <functional>

namespace korvalune
{
// What the settings file keeps of the click.
struct ClickSettings
{
    bool enabled = true; // "clickEnabled"
    float volume = 1.0f; // "clickVolume", 0..2
};

// The transport settings the room shares (tempo, metre, record bars, play loops, count-in, remote parts
// during a recording) and the local click: setters that clamp, and the broadcast of a shared change to
// the room. The take cycle reads the values at its next block.
//
// Setters run on the message thread, and on the audio thread while a received session state is
// applied. Each clamps; a value equal to the stored one does nothing. A shared change is broadcast
// unless the calling thread is applying a received state.
class SessionTransport
{
public:
    // What a change asks of the rest of the processor.
    struct Hooks
    {
        std::function<void()> broadcast;             // send the shared settings to the room
        std::function<void (int)> recordBarsChanged; // the cyclic cycle follows (locks, allocates)
        std::function<void()> prepareLoopStorage;    // message thread: buffers for a longer take
        std::function<void()> refreshLeds;
        std::function<void()> saveNow;               // message thread: the settings file now
        std::function<void()> saveLater;             // another thread: the asynchronous update saves
        std::function<void()> saveClickVolume;       // the action queue's drain saves
    };
    SessionTransport() = default;
    explicit SessionTransport (Hooks changeHooks) : hooks (std::move (changeHooks)) {}
    SessionTransport (const SessionTransport&) = delete;
    SessionTransport& operator= (const SessionTransport&) = delete;

    // The fields the setters write and the take cycle reads.
    TransportSettings& settings() noexcept { return values; }
    const TransportSettings& settings() const noexcept { return values; }

    // Getters: plain reads, any thread.
    double getTempo() const noexcept { return values.tempo.load(); }
    int getBeatsPerBar() const noexcept { return values.beatsPerBar.load(); } // as set, not as latched
    int getRecordBars() const noexcept { return values.recordBars.load(); }
    int getPlayLoops() const noexcept { return values.playLoops.load(); }
    int getCountInBeats() const noexcept { return values.countInBeats.load(); }
    bool isRemoteDuringRecord() const noexcept { return values.remoteDuringRecord.load(); }
    bool isClickEnabled() const noexcept { return values.clickEnabled.load(); }
    float getClickVolume() const noexcept { return values.clickVolume.load(); }
    bool isTempoSnapped() const noexcept { return tempoSnapped.load(); }

    void setTempo (double bpm);          // 30..300, snapped to whole 20 ms bars
    void setBeatsPerBar (int beats);     // 1..16
    void setRecordBars (int bars);       // 1..512; the cyclic cycle follows
    void setPlayLoops (int loops);       // 0..8
    void setCountInBeats (int beats);    // 0..32
    void setRemoteDuringRecord (bool on);
    void setClickEnabled (bool on);      // saved at once, not shared
    void setClickVolume (float volume);  // 0..2; saved by the action queue's drain, not shared

    // The click volume as MIDI value feedback last saw it (the MIDI unit writes it back).
    float getClickVolumeForFeedback() const noexcept { return clickVolumeFeedback.load(); }
    void setClickVolumeForFeedback (float volume) noexcept { clickVolumeFeedback.store (volume); }

    // The no-echo flag: set by the session sync while it applies a received "settings" message. Only
    // the thread that applies the received state is silenced: a change made meanwhile on another
    // thread (the user on the message thread) is still sent to the room. The flag is kept per thread,
    // so two threads applying at once never lift each other's.
    bool isApplyingRemoteState() const noexcept { return applyingRemoteStateHere == this; }
    void setApplyingRemoteState (bool applying) noexcept { applyingRemoteStateHere = applying ? this : nullptr; }
    // Counted by the session sync for every received session state it applied.
    void noteSessionStateApplied() noexcept { appliedSessionStateCount.fetch_add (1); }
    int getAppliedSessionStateCount() const noexcept { return appliedSessionStateCount.load(); }
    // Broadcasts asked for by the setters so far (tests and diagnostics).
    int getSessionStateBroadcastCount() const noexcept { return sessionStateBroadcasts.load(); }

    // The settings file's click values, written directly (nothing is saved or broadcast).
    void applyClickSettings (const ClickSettings& click) noexcept;
    void gatherClickSettings (ClickSettings& click) const noexcept;

    // Sends the shared settings to the room unless the calling thread is applying a received state
    // (every shared setter, and the cyclic settings' setters).
    void broadcastSessionState();

private:
    void prepareLoopForSettings();
    static void run (const std::function<void()>& hook) { if (hook) hook(); }

    Hooks hooks;
    TransportSettings values;
    std::atomic<bool> tempoSnapped { false };
    std::atomic<float> clickVolumeFeedback { 1.0f };
    std::atomic<int> appliedSessionStateCount { 0 };
    std::atomic<int> sessionStateBroadcasts { 0 };
    // Which unit the calling thread is applying a received session state for (none: nullptr).
    static thread_local const SessionTransport* applyingRemoteStateHere;
};
} // namespace korvalune
