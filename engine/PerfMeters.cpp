/*
 * Lock-free timing meters: a Scope or a direct record call stores each measurement into a
 * section's atomics from any thread, and a timer calls report to log each section whose time
 * reached thresholdUs, at most once per second per section. record keeps the last value, a running
 * maximum and a count, and flags the section pending; report consumes the flag and the maximum,
 * while buildReport only reads.
 */
#include "engine/PerfMeters.h"

namespace korvalune
{
const char* getPerfSectionName (PerfSectionId id) noexcept
{
    static constexpr const char* names[] = {
        "BeginTake",    "StartRecord", "LoopResize", "LoopClear", "ProcessControls", "ProcessPeers", "ProcessChunks",
        "ProcessLiveChunks", "ProcessMixer", "DrumRender", "ProcessMixerSetup",
        "Strip0Input", "Strip0Rack", "Strip0Output", "Strip1Input", "Strip1Rack", "Strip1Output",
        "Strip2Input", "Strip2Rack", "Strip2Output"
    };
    // Keeps the name list and the enum in step: adding a section without a name fails to compile.
    static_assert (std::size (names) == (size_t) PerfSectionId::count);
    const auto index = static_cast<size_t> (id);
    return index < std::size (names) ? names[index] : "";
}

PerfMeters::PerfMeters()
    : microsClock ([] {
          const auto ticks = juce::Time::getHighResolutionTicks();
          return static_cast<int64_t> (juce::Time::highResolutionTicksToSeconds (ticks) * 1.0e6);
      })
{
}

void PerfMeters::setEnabled (bool on) noexcept
{
    enabled.store (on);
    if (on)
        return;
    // Switching off zeroes every section and its lastReport, so switching on again starts from
    // fresh maxima and counts with no spacing held over.
    for (auto& s : sections)
    {
        s.lastUs.store (0);
        s.maxUs.store (0);
        s.count.store (0);
        s.pending.store (false);
        s.lastReport = 0;
    }
}

void PerfMeters::record (PerfSectionId id, int32_t micros) noexcept
{
    constexpr auto r = std::memory_order_relaxed;
    if (! enabled.load (r))
        return;
    auto& s = sections[(size_t) id];
    s.lastUs.store (micros, r);
    int32_t seen = s.maxUs.load (r);
    // Lock-free maximum: the loop retries only while micros is still larger than what another
    // thread stored; e.g. seen 300 and micros 250 exits at once.
    while (micros > seen && ! s.maxUs.compare_exchange_weak (seen, micros, r))
    {
    }
    s.count.fetch_add (1, r);
    if (micros >= thresholdUs)
        s.pending.store (true, r);
}

void PerfMeters::report (const std::function<void (const juce::String&)>& write)
{
    if (! isEnabled())
        return;
    const int64_t now = microsClock();
    for (int i = 0; i < sectionCount; ++i)
    {
        auto& s = sections[(size_t) i];
        if (! s.pending.exchange (false))
            continue;
        // Too soon, e.g. lastReport 900,000 and now 1,500,000 are 0.6 s apart: the flag is put
        // back so a later tick tries again.
        if (s.lastReport != 0 && now - s.lastReport < (int64_t) minIntervalMs * 1000)
        {
            s.pending.store (true);
            continue;
        }
        // exchange(0) restarts the maximum, so each line covers only the worst time since the
        // previous report.
        const int32_t maximum = s.maxUs.exchange (0);
        if (maximum < thresholdUs)
            continue;
        s.lastReport = now;
        write ("Perf " + juce::String (getPerfSectionName (static_cast<PerfSectionId> (i))) + " last="
               + juce::String (s.lastUs.load()) + "us" + " max=" + juce::String (maximum) + "us" + " count="
               + juce::String (s.count.load()));
    }
}

juce::String PerfMeters::buildReport() const
{
    juce::StringArray lines;
    const bool on = isEnabled();
    lines.add ("perfEnabled: " + juce::String (on ? 1 : 0));
    lines.add ("thresholdUs: " + juce::String (thresholdUs));
    lines.add ("minIntervalMs: " + juce::String (minIntervalMs));
    if (! on)
    {
        lines.add ("Perf metering is disabled.");
        return lines.joinIntoString ("\n");
    }
    lines.add ("section | lastUs | maxUs | count | pending");
    for (int i = 0; i < sectionCount; ++i)
    {
        const auto& s = sections[(size_t) i];
        lines.add (juce::String (getPerfSectionName (static_cast<PerfSectionId> (i))) + " | " + juce::String (s.lastUs.load())
                   + " | " + juce::String (s.maxUs.load()) + " | " + juce::String (s.count.load()) + " | "
                   + juce::String (s.pending.load() ? 1 : 0));
    }
    return lines.joinIntoString ("\n");
}
} // namespace korvalune
