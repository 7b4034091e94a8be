#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace korvalune
{
// The named meters; the order is the order of the report.
enum class PerfSectionId : int
{
    BeginTake, StartRecord, LoopResize, LoopClear, ProcessControls, ProcessPeers, ProcessChunks, ProcessLiveChunks,
    ProcessMixer, DrumRender, ProcessMixerSetup,
    Strip0Input, Strip0Rack, Strip0Output, Strip1Input, Strip1Rack, Strip1Output, Strip2Input, Strip2Rack, Strip2Output,
    count
};

const char* getPerfSectionName (PerfSectionId id) noexcept;

// One meter. Written by the audio and message threads, read and reset by the timer.
struct PerfSection
{
    std::atomic<int32_t> lastUs { 0 };
    std::atomic<int32_t> maxUs { 0 };
    std::atomic<int32_t> count { 0 };
    std::atomic<bool> pending { false };
    int64_t lastReport = 0; // microseconds on the meters' clock; 0 = never (timer only)
};

// Times work worth watching in microseconds. While metering is off nothing is recorded and no clock
// is read, so the meters cost a relaxed load per section.
class PerfMeters
{
public:
    static constexpr int sectionCount = static_cast<int> (PerfSectionId::count);
    static constexpr int thresholdUs = 200;
    static constexpr int minIntervalMs = 1000;

    using Clock = std::function<int64_t()>; // microseconds, monotonic

    PerfMeters();

    // Tests: a clock of their own (set before metering is switched on).
    void setClockForTesting (Clock clock) { microsClock = std::move (clock); }
    int64_t nowMicros() const { return microsClock(); }

    void setEnabled (bool on) noexcept;   // switching off clears every section
    bool isEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }

    // Any thread, lock-free.
    void record (PerfSectionId id, int32_t micros) noexcept;

    // Timer: every pending section whose last report is at least a second old and whose maximum
    // since then reached the threshold is reported through `write`.
    void report (const std::function<void (const juce::String&)>& write);

    // The "Perf" text.
    juce::String buildReport() const;

    const PerfSection& section (PerfSectionId id) const noexcept { return sections[(size_t) id]; }

    // Times a scope into a section; reads the clock only while metering is on.
    class Scope
    {
    public:
        Scope (PerfMeters* meters, PerfSectionId id) noexcept
            : owner (meters != nullptr && meters->isEnabled() ? meters : nullptr), section (id),
              start (owner != nullptr ? owner->microsClock() : 0)
        {
        }
        ~Scope() { stop(); }
        void stop() noexcept
        {
            if (owner != nullptr)
                owner->record (section, static_cast<int32_t> (owner->microsClock() - start));
            owner = nullptr;
        }
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        PerfMeters* owner;
        PerfSectionId section;
        int64_t start;
    };

private:
    std::atomic<bool> enabled { false };
    std::array<PerfSection, sectionCount> sections;
    Clock microsClock;
};
} // namespace korvalune
