#pragma once
#include "net/LiveBlockCutter.h"
#include "base/JuceIncludes.h"

#include <cstdint>
#include <optional>
#include <vector>

// Text builders and small value rules of the main editor, kept free of components so they can be
// checked with tables of cases.
namespace korvalune
{
// snapLiveMonitorChunkMs (net/LiveBlockCutter.h) snaps a stored live block length for the controls.
// Gain at or below 0 gives -60; otherwise 20 log10(gain), at least -60.
float gainToDecibels (float gain);
// The value after snapLiveMonitorChunkMs(ms) in 40..320, wrapping from 320 back to 40.
int nextLiveChunkMs (int ms);

constexpr double clickVolumeMinDb = -60.0;
constexpr double clickVolumeMaxDb = 6.020599842071533; // gain 2
// The click-volume slider's text: "-inf dB" at or below -59.95, else one decimal and " dB".
juce::String clickVolumeText (double decibels);
// The click-volume slider's value as a gain: 10^(dB / 20) above -60 (limited to 0..2), else 0.
float clickDecibelsToGain (double decibels);

// What the status line adds about the connection's history.
struct ConnectionNote
{
    std::optional<uint32_t> tryingMs;     // no connection for this long: shown from a second on
    std::optional<juce::Time> switchedAt; // the failover moved this run to the line's server then
};
// "<status>[ to <session>] [remote|home][ for <n> s][, switched at <hh:mm:ss> to <server>]"; the mark
// is "remote" when the server URL holds the public server's host; after a switch the line names the
// server (host and port) the player is on. From two minutes on the time is in minutes.
juce::String buildStatusLine (const juce::String& statusText, const juce::String& session, const juce::String& serverUrl,
                              const ConnectionNote& note = {});

// What the loop line shows of the remote loop being played.
struct LoopLinePlayback
{
    uint32_t senderId = 0; // 0 = none
    juce::String nickname;
    int64_t loopId = 0;    // as received from the peer
    int64_t partIndex = 0;
    int64_t cyclePosition = 0;
};
// "Loop <n> | Play -" or "Loop <n> | Play sender=<name> loop=<id> part=<i> cyc=<c> d=<n - id>".
juce::String buildLoopLine (int64_t loopNumber, const LoopLinePlayback& playback);

// One row of the timing table and one remote volume row.
struct PeerChunkRow
{
    uint32_t senderId = 0;
    juce::String nickname;
    uint32_t hi0 = 0, hi1 = 0, miss0 = 0, miss1 = 0;
};
// The nickname, or "Unknown" when empty.
juce::String peerDisplayName (const juce::String& nickname);
// The header, a rule and one padded line per peer; trailing white space removed.
juce::String buildTimingTable (const std::vector<PeerChunkRow>& rows);

// Index of the lit beat light for a 1-based beat: (beat - 1) mod bpb, limited to 0..bpb-1, with bpb
// limited to 1..16.
int litBeatIndex (int beat, int beatsPerBar);

// The "Synced settings" notice: shown for 89 ticks after the tick on which a new applied
// session-state count is seen; a further count restarts it.
class SyncedSettingsNotice
{
public:
    explicit SyncedSettingsNotice (int initialCount = 0) : lastCount (initialCount) {}
    // One refresh tick; returns the label's new text when it changes on this tick.
    std::optional<juce::String> tick (int appliedCount);
    int getCountdown() const noexcept { return countdown; }

private:
    int lastCount = 0;
    int countdown = 0;
};
} // namespace korvalune
