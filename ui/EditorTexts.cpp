/*
 * Implements the main editor's text builders and small value rules as pure functions, plus the
 * SyncedSettingsNotice countdown. The notice's only state is the last count seen and the ticks
 * left. The status, loop and timing lines format only the values passed in. The decibel helpers
 * map between the click slider's value and a gain.
 */
#include "ui/EditorTexts.h"
#include "ui/ServerEndpoints.h"

#include <cmath>

namespace korvalune
{
namespace
{
// The live block lengths the controls step through, 40 ms apart.
constexpr int liveChunkMsValues[] = { 40, 80, 120, 160, 200, 240, 280, 320 };
constexpr int liveChunkMsCount = (int) (sizeof (liveChunkMsValues) / sizeof (liveChunkMsValues[0]));

juce::String padRight (const juce::String& s, int width)
{
    return s.length() >= width ? s : s + juce::String::repeatedString (" ", width - s.length());
}

juce::String padLeft (const juce::String& s, int width)
{
    return s.length() >= width ? s : juce::String::repeatedString (" ", width - s.length()) + s;
}
} // namespace

float gainToDecibels (float gain)
{
    // The negated test also sends NaN to the floor. A gain of 0.5 gives about -6.02 dB, and 0.0001
    // gives -80, which is held at -60.
    if (! (gain > 0.0f))
        return -60.0f;
    return std::max (-60.0f, 20.0f * std::log10 (gain));
}

int nextLiveChunkMs (int ms)
{
    const int current = snapLiveMonitorChunkMs (ms);
    for (int i = 0; i < liveChunkMsCount; ++i)
        if (liveChunkMsValues[i] == current)
            return liveChunkMsValues[(i + 1) % liveChunkMsCount];
    // Reached only when the snapped value is not in the table, so cycling restarts at 40.
    return liveChunkMsValues[0];
}

juce::String clickVolumeText (double decibels)
{
    // Anything that would print as -60.0 reads -inf: -59.96 shows "-inf dB" and -59.9 shows "-59.9
    // dB".
    if (decibels <= -59.95)
        return "-inf dB";
    return juce::String (decibels, 1) + " dB";
}

float clickDecibelsToGain (double decibels)
{
    // The negated test maps NaN and the slider's floor to silence. 6.02 dB gives 2.0, and the
    // limit holds higher values at 2.
    if (! (decibels > clickVolumeMinDb))
        return 0.0f;
    return (float) juce::jlimit (0.0, 2.0, std::pow (10.0, decibels * 0.05));
}

juce::String buildStatusLine (const juce::String& statusText, const juce::String& session, const juce::String& serverUrl,
                              const ConnectionNote& note)
{
    juce::String line = statusText;
    if (session.isNotEmpty())
        line << " to " << session;
    const bool remote = ServerEndpoints::isPublicServer (serverUrl);
    line << " [" << (remote ? "remote" : "home") << "]";
    if (note.tryingMs.has_value() && *note.tryingMs >= 1000)
    {
        const uint32_t seconds = *note.tryingMs / 1000;
        // Minutes truncate: 150000 ms is 150 s and shows "2 min". Under a second, nothing is
        // added.
        line << " for " << (seconds < 120 ? juce::String (seconds) + " s" : juce::String (seconds / 60) + " min");
    }
    if (note.switchedAt.has_value())
        line << ", switched at " << note.switchedAt->formatted ("%H:%M:%S") << " to " << ServerEndpoints::displayName (serverUrl);
    return line;
}

juce::String buildLoopLine (int64_t loopNumber, const LoopLinePlayback& playback)
{
    // Numbers are shown as signed 32-bit values. The loop id comes from a peer, so the difference is
    // taken in 64 bits and only then reduced to 32 (modular, well defined) instead of overflowing.
    const auto as32 = [] (int64_t v) { return juce::String ((int32_t) (uint32_t) (uint64_t) v); };
    const juce::String n = as32 (loopNumber);
    if (playback.senderId == 0)
        return "Loop " + n + " | Play -";

    const juce::String name = playback.nickname.isNotEmpty() ? playback.nickname : juce::String (playback.senderId);
    // Both values are first reduced to signed 32 bits, so d agrees with the numbers shown. A shown
    // loop of -2147483648 against an id of 2147483647 gives -4294967295, which as32 reduces to 1.
    const int64_t d = (int64_t) (int32_t) (uint32_t) (uint64_t) loopNumber - (int64_t) (int32_t) (uint32_t) (uint64_t) playback.loopId;
    return "Loop " + n + " | Play sender=" + name
         + " loop=" + as32 (playback.loopId)
         + " part=" + as32 (playback.partIndex)
         + " cyc=" + as32 (playback.cyclePosition)
         + " d=" + as32 (d);
}

juce::String peerDisplayName (const juce::String& nickname)
{
    return nickname.isNotEmpty() ? nickname : juce::String ("Unknown");
}

juce::String buildTimingTable (const std::vector<PeerChunkRow>& rows)
{
    juce::String text = "Name          Hi0  Hi1  Miss0 Miss1\n"
                        "-------------------------------------\n";
    for (const auto& r : rows)
    {
        // Names longer than 12 characters are not cut, so that row's columns shift right.
        text << padRight (peerDisplayName (r.nickname), 12) << " "
             << padLeft (juce::String (r.hi0), 4) << " "
             << padLeft (juce::String (r.hi1), 4) << " "
             << padLeft (juce::String (r.miss0), 5) << " "
             << padLeft (juce::String (r.miss1), 5) << "\n";
    }
    return text.trimEnd();
}

int litBeatIndex (int beat, int beatsPerBar)
{
    const int bpb = juce::jlimit (1, 16, beatsPerBar);
    // The 64-bit subtraction cannot overflow at the lowest int. Beat 0 gives -1, which is raised
    // to 0, and beat 6 with 4 beats gives 1.
    int index = (int) (((int64_t) beat - 1) % bpb); // remainder with the dividend's sign
    if (index < 0)
        index = 0;
    return std::min (index, bpb - 1);
}

std::optional<juce::String> SyncedSettingsNotice::tick (int appliedCount)
{
    std::optional<juce::String> text;
    // A count that differs from the last one seen restarts the 90-tick countdown. This includes
    // the first tick, when the count differs from initialCount.
    if (appliedCount != lastCount)
    {
        lastCount = appliedCount;
        countdown = 90;
        text = juce::String ("Synced settings");
    }
    if (countdown > 0)
    {
        // The tick that takes the countdown from 1 to 0 returns empty text to clear the label.
        // Ticks in between return nothing, so the label is left as it is.
        if (countdown == 1)
            text = juce::String();
        --countdown;
    }
    return text;
}
} // namespace korvalune
