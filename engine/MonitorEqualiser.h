#pragma once
#include "engine/MonitorEqDesign.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

namespace korvalune
{
// The monitor room equaliser: four peaking bands per output channel over what the player hears of
// the own input, the measurement sweep that plays 48 tones and listens to them coming back at one
// input, and the placement of bands from that measurement.
//
// Threads: the persistent values belong to the message thread (the scalars are atomics, since the audio
// thread reads them). Bands reach the audio thread as one of two parameter sets: the message thread
// writes the inactive set under its sequence counter, then makes it active and counts a generation; the
// audio thread copies the active set once per block when the generation moved and keeps its last copy
// when a publish overlapped the copy. The measurement runs on the audio thread; its levels and its
// complete flag are atomics the message thread reads.
class MonitorEqualiser
{
public:
    static constexpr int bandCount = monitoreq::bandCount;
    static constexpr int pointCount = monitoreq::pointCount;

    // `saveSettings` runs on the message thread when a setter changed a value.
    explicit MonitorEqualiser (std::function<void()> saveSettings);

    // ---- persistent values (setters: message thread; clamp; save on change) ----
    bool isMonitorEqEnabled() const noexcept { return enabled.load(); }
    void setMonitorEqEnabled (bool on);
    int getMonitorEqInputChannel() const noexcept { return std::clamp (inputChannel.load(), 0, 1); }
    void setMonitorEqInputChannel (int channel);
    int getMonitorEqRangeLowHz() const noexcept;
    void setMonitorEqRangeLowHz (int hz);   // also recomputes the sweep frequencies and publishes the bands
    int getMonitorEqRangeHighHz() const noexcept;
    void setMonitorEqRangeHighHz (int hz);  // as the low end
    int getMonitorEqMaxBoostDb() const noexcept { return std::clamp (maxBoostDb.load(), 0, monitoreq::range::maxLimitDb); }
    void setMonitorEqMaxBoostDb (int db);
    int getMonitorEqMaxCutDb() const noexcept { return std::clamp (maxCutDb.load(), 0, monitoreq::range::maxLimitDb); }
    void setMonitorEqMaxCutDb (int db);
    float getMonitorEqStrength() const noexcept { return std::clamp (strength.load(), 0.0f, 1.0f); }
    void setMonitorEqStrength (float value);

    // Bands 0..3 (others: getters give 0 or false, setters do nothing). A change publishes and saves.
    bool isMonitorEqBandEnabled (int band) const noexcept;
    void setMonitorEqBandEnabled (int band, bool on);
    float getMonitorEqBandFrequency (int band) const noexcept;
    void setMonitorEqBandFrequency (int band, float hz);  // 20..20000
    float getMonitorEqBandGain (int band) const noexcept;
    void setMonitorEqBandGain (int band, float db);       // -24..24
    float getMonitorEqBandQ (int band) const noexcept;
    void setMonitorEqBandQ (int band, float q);           // 0.2..24
    monitoreq::Bands getBands() const noexcept { return bands; }

    // The settings file's values, stored as they are (the reader clamped the scalars); nothing is saved.
    void applySettings (const MonitorEqSettings& eq);
    void gatherSettings (MonitorEqSettings& eq) const;

    // ---- measurement and analysis ----
    int getMonitorEqAnalysisPointCount() const noexcept { return pointCount; }
    float getMonitorEqAnalysisFrequency (int point) const noexcept;  // the sweep of the current range
    float getMonitorEqAnalysisLevel (int point) const noexcept;      // dB around the mean
    // Where each level was measured: the sweep of the range at the last "Measure" (0 before any).
    float getMonitorEqMeasuredFrequency (int point) const noexcept;
    void requestMonitorEqMeasurement() noexcept { measurementRequested.store (true); }
    bool isMeasurementRunning() const noexcept { return running.load (std::memory_order_acquire); }
    bool isMeasurementComplete() const noexcept { return complete.load (std::memory_order_acquire); }
    // Message thread: bands from the last complete measurement, placed at the frequencies that were
    // measured (not those of a range changed since); published and saved. Nothing without one.
    void applyMonitorEqFromMeasurement();
    // Message thread: the sweep frequencies of the current range.
    void updateEqSweepFrequencies() noexcept;

    // ---- audio set-up (message thread, audio callback stopped) ----
    // Sweep frequencies, cleared levels, the default bands once when none were loaded, both parameter
    // sets from the bands and one fresh filter group per output channel.
    void prepare (double sampleRate, int outputChannels);

    // ---- audio thread ----
    // Every block right after the input stage: starts a requested measurement, plays its tones into
    // `monitorMix` and measures them in the device input (before the input gain).
    void runEqSweep (const juce::AudioBuffer<float>& deviceInput, juce::AudioBuffer<float>& monitorMix,
                     int numSamples) noexcept;
    // The monitor mix is filtered when the EQ is on and no measurement runs.
    bool shouldFilter() const noexcept { return enabled.load (std::memory_order_relaxed) && ! running.load (std::memory_order_relaxed); }
    // Takes over newly published bands (coefficients of the enabled bands only).
    void updateEqFilters() noexcept;
    // Filters min(channels, filter groups) channels of `mix` in place with the enabled bands.
    void filter (juce::AudioBuffer<float>& mix, int numSamples) noexcept;

    // Generation of the parameter set the filters were last computed from (tests, benchmarks).
    uint32_t getPublishedGeneration() const noexcept { return generation.load(); }

private:
    struct ParamSlot
    {
        std::atomic<uint32_t> sequence { 0 };  // odd while the message thread writes
        std::array<std::atomic<bool>, bandCount> enabled {};
        std::array<std::atomic<float>, bandCount> gainDb {}, frequencyHz {}, q {};
    };

    void publishBands() noexcept;
    bool copySlot (int index, monitoreq::EqParams& out) const noexcept;
    template <typename T> void storeAndSave (std::atomic<T>& field, T value);
    void setRange (std::atomic<int>& field, int hz);
    template <typename T> void setBandValue (int band, T MonitorEqBandSettings::*field, T value);
    void startMeasurement() noexcept;
    void finishMeasurement() noexcept;

    std::function<void()> save;

    std::atomic<bool> enabled { false };
    std::atomic<int> inputChannel { 0 }, rangeLowHz { 40 }, rangeHighHz { 18000 }, maxBoostDb { 12 }, maxCutDb { 12 };
    std::atomic<float> strength { 1.0f };
    monitoreq::Bands bands {};    // message thread
    bool bandsLoaded = false;     // message thread

    std::array<ParamSlot, 2> slots;
    std::atomic<int> activeSet { 0 };
    std::atomic<uint32_t> generation { 0 };

    // Audio thread (set up by prepare while the callback is stopped).
    double sampleRate = 48000.0;
    monitoreq::EqParams applied {};
    uint32_t appliedGeneration = 0;
    bool filtersComputed = false;
    std::vector<std::array<juce::IIRFilter, bandCount>> filterGroups;

    // Measurement.
    std::atomic<bool> measurementRequested { false }, running { false }, complete { false };
    std::array<std::atomic<float>, pointCount> sweepFrequenciesHz {}, measuredFrequenciesHz {}, levels {};
    int toneIndex = 0, samplesIntoTone = 0, toneLength = 0;  // audio thread
    double phase = 0.0;
    juce::IIRFilter analysisFilter;
    std::array<double, pointCount> powerSums {};
    std::array<int, pointCount> counts {};

    JUCE_DECLARE_NON_COPYABLE (MonitorEqualiser)
};
} // namespace korvalune
