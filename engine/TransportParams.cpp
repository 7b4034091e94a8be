/*
 * Helpers for the transport settings: a tempo snap, range clamps, four-tap tempo averaging and the
 * delayed display position. TapTempo is the only part with state, a four-slot ring of tap times
 * plus the last tap. computeDisplayPosition builds a fresh position from a DisplayClock copy on
 * each call.
 */
#include "engine/TransportParams.h"

#include <algorithm>
#include <cmath>

namespace korvalune::transport
{
std::optional<TempoSnap> snapTempo (double requestedBpm, int beatsPerBar) noexcept
{
    if (! std::isfinite (requestedBpm))
        return std::nullopt;
    const double a = std::clamp (requestedBpm, minTempo, maxTempo);
    // With 4 beats per bar c is 12000, so n runs 40..400 (300 down to 30 BPM); a request of 123
    // lies between n 97 (123.71) and n 98 (122.45), and the nearer one, 122.45, wins.
    const double c = (double) std::max (1, beatsPerBar) * 3000.0;
    const int64_t first = std::max<int64_t> (1, (int64_t) std::ceil (c / maxTempo));
    const int64_t last = std::max<int64_t> (first, (int64_t) std::floor (c / minTempo));

    double best = c / (double) first;
    double bestDistance = std::abs (best - a);
    for (int64_t n = first + 1; n <= last; ++n)
    {
        const double candidate = c / (double) n;
        const double distance = std::abs (candidate - a);
        if (distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
        else if (candidate < a)
        {
            break; // candidates only fall from here on, so they only get farther away
        }
    }
    TempoSnap result;
    result.tempo = std::clamp (best, minTempo, maxTempo);
    // The clamp and the 1e-9 tolerance absorb rounding; the comparison is against the clamped
    // request, so 400 BPM at 4 beats gives 300 with snapped false.
    result.snapped = std::abs (result.tempo - a) > 1e-9;
    return result;
}

int clampBeatsPerBar (int value) noexcept { return std::clamp (value, 1, maxBeatsPerBar); }
int clampRecordBars (int value) noexcept { return std::clamp (value, 1, maxRecordBars); }
int clampPlayLoops (int value) noexcept { return std::clamp (value, 0, maxPlayLoops); }
int clampCountInBeats (int value) noexcept { return std::clamp (value, 0, maxCountInBeats); }

std::optional<float> clampClickVolume (float value) noexcept
{
    if (! std::isfinite (value))
        return std::nullopt;
    return std::clamp (value, 0.0f, maxClickVolume);
}

std::optional<float> clampPeerGain (float value) noexcept
{
    if (! std::isfinite (value))
        return std::nullopt;
    return std::clamp (value, 0.0f, maxPeerGain);
}

std::optional<double> TapTempo::tap (double nowSeconds) noexcept
{
    // The gap is measured from the previous tap, so the very first tap never starts over.
    if (hasLast && nowSeconds - last > 2.0)
        count = 0;
    last = nowSeconds;
    hasLast = true;
    times[(size_t) (count % 4)] = nowSeconds;
    ++count;
    if (count < 4)
        return std::nullopt;

    const double newest = times[(size_t) ((count - 1) % 4)];
    const double oldest = times[(size_t) ((count - 4) % 4)];
    // Three gaps lie between the oldest and newest of four taps: taps at 0, 0.5, 1.0 and 1.5 s
    // give 0.5 s and 120 BPM.
    const double interval = (newest - oldest) / 3.0;
    if (! (interval > 0.0))
        return std::nullopt;
    return std::clamp (60.0 / interval, minTempo, maxTempo);
}

DisplayPosition computeDisplayPosition (const DisplayClock& clock) noexcept
{
    DisplayPosition pos;
    pos.beat = clock.displayBeat;
    pos.bar = clock.displayBar;
    pos.active = clock.displayActive;
    pos.fraction = (float) clock.beatPhase;
    pos.beatsPerBar = std::max (1, clock.activeBeatsPerBar);

    const double delay = std::isfinite (clock.displayDelayMs) ? std::clamp (clock.displayDelayMs, -2000.0, 2000.0) : 0.0;
    if (! pos.active || delay == 0.0)
        return pos;

    const double rate = clock.sampleRate > 1000.0 ? clock.sampleRate : 48000.0;
    // The delay in beats: 100 ms at 48000 Hz with 24000 samples per beat is 0.2 beats.
    const double shift = delay * 0.001 * rate / (double) std::max (1, clock.samplesPerBeat);
    const double beat0 = (double) std::max (0, pos.beat - 1);
    const int bpb = pos.beatsPerBar;

    auto wrap = [] (double x, double m) {
        double r = std::fmod (x, m);
        if (r < 0.0)
            r += m;
        // Guards a remainder that rounds up to m after m is added back.
        return r >= m ? 0.0 : r;
    };

    double u = 0.0;
    int t = 0;
    if (clock.countIn || pos.bar <= 0)
    {
        u = wrap (beat0 + clock.beatPhase - shift, (double) bpb);
        t = std::clamp ((int) std::floor (u), 0, bpb - 1);
        pos.bar = 0;
        pos.beat = t + 1;
    }
    else
    {
        const int totalBars = std::max (1, clock.recordBars);
        const double span = (double) totalBars * bpb;
        // The position is counted in beats from the start of the record span and wrapped over it:
        // bar 1, beat 1, phase 0.1 shifted by 0.2 with 4 beats and 2 bars gives 7.9, shown as bar
        // 2, beat 4, fraction 0.9.
        u = wrap ((double) std::max (0, pos.bar - 1) * bpb + beat0 + clock.beatPhase - shift, span);
        t = std::clamp ((int) std::floor (u), 0, totalBars * bpb - 1);
        pos.bar = t / bpb + 1;
        pos.beat = t % bpb + 1;
    }
    pos.fraction = (float) std::clamp (u - t, 0.0, 1.0);
    return pos;
}
} // namespace korvalune::transport
