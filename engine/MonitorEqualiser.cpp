/*
 * Holds the monitor EQ's persistent values, moves its bands to the audio thread and runs the
 * measurement sweep. Setters run on the message thread: they clamp, store, call publishBands when
 * bands or the range change, and call the save callback on a change. publishBands writes the
 * inactive one of two sequence-guarded slots and bumps a generation. updateEqFilters, once per
 * audio block, copies the active slot through copySlot and rebuilds coefficients only when the
 * generation moved. runEqSweep plays the tones and gathers per-tone power. finishMeasurement
 * publishes levels, then the complete flag, which applyMonitorEqFromMeasurement waits for.
 */
#include "engine/MonitorEqualiser.h"
#include "base/ThreadContracts.h"

#include <cmath>

namespace korvalune
{
using namespace monitoreq;

// The constructor publishes once so the active slot holds the default bands before any prepare;
// that first publish writes slot 1 and makes it active.
MonitorEqualiser::MonitorEqualiser (std::function<void()> saveSettings) : save (std::move (saveSettings))
{
    updateEqSweepFrequencies();
    for (auto& l : levels)
        l.store (0.0f);
    publishBands();
}

// ---- persistent values ----------------------------------------------------------------------------

template <typename T>
void MonitorEqualiser::storeAndSave (std::atomic<T>& field, T value)
{
    // exchange returns the old value, so the callback runs only when the value really changed and
    // a callback exists.
    if (field.exchange (value) != value && save)
        save();
}

void MonitorEqualiser::setMonitorEqEnabled (bool on) { storeAndSave (enabled, on); }
void MonitorEqualiser::setMonitorEqInputChannel (int channel) { storeAndSave (inputChannel, std::clamp (channel, 0, 1)); }
void MonitorEqualiser::setMonitorEqMaxBoostDb (int db) { storeAndSave (maxBoostDb, std::clamp (db, 0, range::maxLimitDb)); }
void MonitorEqualiser::setMonitorEqMaxCutDb (int db) { storeAndSave (maxCutDb, std::clamp (db, 0, range::maxLimitDb)); }

void MonitorEqualiser::setMonitorEqStrength (float value)
{
    // A NaN strength is dropped, because std::clamp would return it unchanged.
    if (std::isfinite (value))
        storeAndSave (strength, std::clamp (value, 0.0f, 1.0f));
}

// The getters clamp because applySettings stores loaded values as they are.
int MonitorEqualiser::getMonitorEqRangeLowHz() const noexcept
{
    return std::clamp (rangeLowHz.load(), range::minSweepHz, range::maxSweepHz);
}

int MonitorEqualiser::getMonitorEqRangeHighHz() const noexcept
{
    return std::clamp (rangeHighHz.load(), range::minSweepHz, range::maxSweepHz);
}

void MonitorEqualiser::setRange (std::atomic<int>& field, int hz)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    const int value = std::clamp (hz, range::minSweepHz, range::maxSweepHz);
    // A low end above the high end is accepted as it stands; sweepFrequencies turns it into a
    // one-hertz span.
    if (field.exchange (value) == value)
        return;
    updateEqSweepFrequencies();
    // Publishing unchanged bands still bumps the generation, so the audio thread recomputes its
    // filters.
    publishBands();
    if (save)
        save();
}

void MonitorEqualiser::setMonitorEqRangeLowHz (int hz) { setRange (rangeLowHz, hz); }
void MonitorEqualiser::setMonitorEqRangeHighHz (int hz) { setRange (rangeHighHz, hz); }

namespace
{
bool validBand (int band) noexcept { return band >= 0 && band < bandCount; }
} // namespace

bool MonitorEqualiser::isMonitorEqBandEnabled (int band) const noexcept { return validBand (band) && bands[(size_t) band].enabled; }
float MonitorEqualiser::getMonitorEqBandFrequency (int band) const noexcept { return validBand (band) ? bands[(size_t) band].freq : 0.0f; }
float MonitorEqualiser::getMonitorEqBandGain (int band) const noexcept { return validBand (band) ? bands[(size_t) band].gain : 0.0f; }
float MonitorEqualiser::getMonitorEqBandQ (int band) const noexcept { return validBand (band) ? bands[(size_t) band].q : 0.0f; }

template <typename T>
void MonitorEqualiser::setBandValue (int band, T MonitorEqBandSettings::*field, T value)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (! validBand (band))
        return;
    auto& stored = bands[(size_t) band].*field;
    // Equal values return early, so setting a band to what it holds neither publishes nor saves.
    if (stored == value)
        return;
    stored = value;
    publishBands();
    if (save)
        save();
}

void MonitorEqualiser::setMonitorEqBandEnabled (int band, bool on) { setBandValue (band, &MonitorEqBandSettings::enabled, on); }

void MonitorEqualiser::setMonitorEqBandFrequency (int band, float hz)
{
    if (std::isfinite (hz))
        setBandValue (band, &MonitorEqBandSettings::freq, std::clamp (hz, range::minFrequency, range::maxFrequency));
}

void MonitorEqualiser::setMonitorEqBandGain (int band, float db)
{
    if (std::isfinite (db))
        setBandValue (band, &MonitorEqBandSettings::gain, std::clamp (db, range::minGain, range::maxGain));
}

void MonitorEqualiser::setMonitorEqBandQ (int band, float q)
{
    if (std::isfinite (q))
        setBandValue (band, &MonitorEqBandSettings::q, std::clamp (q, range::minQ, range::maxQ));
}

void MonitorEqualiser::applySettings (const MonitorEqSettings& eq)
{
    enabled.store (eq.enabled);
    inputChannel.store (eq.inputChannel);
    rangeLowHz.store (eq.rangeLowHz);
    rangeHighHz.store (eq.rangeHighHz);
    maxBoostDb.store (eq.maxBoostDb);
    maxCutDb.store (eq.maxCutDb);
    strength.store (eq.strength);
    bands = eq.bands;
    // bandsLoaded is carried over so prepare resets the bands to defaults only when the file held
    // none. Nothing is saved here.
    bandsLoaded = eq.bandsLoaded;
    updateEqSweepFrequencies();
    publishBands();
}

void MonitorEqualiser::gatherSettings (MonitorEqSettings& eq) const
{
    eq.enabled = enabled.load();
    eq.inputChannel = inputChannel.load();
    eq.rangeLowHz = rangeLowHz.load();
    eq.rangeHighHz = rangeHighHz.load();
    eq.maxBoostDb = maxBoostDb.load();
    eq.maxCutDb = maxCutDb.load();
    eq.strength = strength.load();
    eq.bands = bands;
    eq.bandsLoaded = bandsLoaded;
}

// ---- publishing ---------------------------------------------------------------------------------------

void MonitorEqualiser::publishBands() noexcept
{
    // Only the slot that is not active is written, so a reader copying the active slot is normally
    // undisturbed. Only the message thread writes, so reading activeSet relaxed is enough.
    const int target = 1 - activeSet.load (std::memory_order_relaxed);
    auto& slot = slots[(size_t) target];
    const uint32_t seq = slot.sequence.load (std::memory_order_relaxed);
    // An odd sequence marks the slot as being written. The release fence orders that odd value
    // before the field stores for a reader whose acquire fence sees them.
    slot.sequence.store (seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (size_t b = 0; b < (size_t) bandCount; ++b)
    {
        slot.enabled[b].store (bands[b].enabled, std::memory_order_relaxed);
        slot.gainDb[b].store (bands[b].gain, std::memory_order_relaxed);
        slot.frequencyHz[b].store (bands[b].freq, std::memory_order_relaxed);
        slot.q[b].store (bands[b].q, std::memory_order_relaxed);
    }
    // The even value, stored with release, ends the write. A reader that read the odd value, or
    // sees the count change, drops its copy.
    slot.sequence.store (seq + 2, std::memory_order_release);
    // Switching the active slot and counting a generation let updateEqFilters see there is
    // something new.
    activeSet.store (target, std::memory_order_release);
    generation.fetch_add (1, std::memory_order_release);
}

bool MonitorEqualiser::copySlot (int index, EqParams& out) const noexcept
{
    const auto& slot = slots[(size_t) index];
    // An odd count means a write is in progress. A reader that loaded activeSet just before a
    // publish can still land on the slot being written, and this check catches that case.
    const uint32_t before = slot.sequence.load (std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false;
    EqParams copy;
    for (size_t b = 0; b < (size_t) bandCount; ++b)
    {
        copy.enabled[b] = slot.enabled[b].load (std::memory_order_relaxed);
        copy.gainDb[b] = slot.gainDb[b].load (std::memory_order_relaxed);
        copy.frequencyHz[b] = slot.frequencyHz[b].load (std::memory_order_relaxed);
        copy.q[b] = slot.q[b].load (std::memory_order_relaxed);
    }
    std::atomic_thread_fence (std::memory_order_acquire);
    // An unchanged even count after the acquire fence means no write overlapped the copy. On
    // failure out is left untouched.
    if (slot.sequence.load (std::memory_order_relaxed) != before)
        return false;
    out = copy;
    return true;
}

// ---- measurement on the message thread --------------------------------------------------------------

float MonitorEqualiser::getMonitorEqAnalysisFrequency (int point) const noexcept
{
    return point >= 0 && point < pointCount ? sweepFrequenciesHz[(size_t) point].load (std::memory_order_relaxed) : 0.0f;
}

float MonitorEqualiser::getMonitorEqAnalysisLevel (int point) const noexcept
{
    return point >= 0 && point < pointCount ? levels[(size_t) point].load (std::memory_order_relaxed) : 0.0f;
}

float MonitorEqualiser::getMonitorEqMeasuredFrequency (int point) const noexcept
{
    return point >= 0 && point < pointCount ? measuredFrequenciesHz[(size_t) point].load (std::memory_order_relaxed) : 0.0f;
}

void MonitorEqualiser::updateEqSweepFrequencies() noexcept
{
    const auto f = sweepFrequencies (rangeLowHz.load(), rangeHighHz.load());
    for (size_t i = 0; i < f.size(); ++i)
        sweepFrequenciesHz[i].store (f[i], std::memory_order_relaxed);
}

void MonitorEqualiser::applyMonitorEqFromMeasurement()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    // Without a finished measurement nothing changes. prepare and startMeasurement both clear the
    // flag.
    if (! complete.load (std::memory_order_acquire))
        return;
    updateEqSweepFrequencies();
    Points measuredLevels {}, measuredFrequencies {};
    // The levels are paired with the frequencies captured at the measurement's start, not the
    // current sweep, so a range changed afterwards does not shift the bands.
    for (size_t i = 0; i < (size_t) pointCount; ++i)
    {
        measuredLevels[i] = levels[i].load (std::memory_order_relaxed);
        measuredFrequencies[i] = measuredFrequenciesHz[i].load (std::memory_order_relaxed);
    }
    // The current bands are passed in so bands left without a peak keep their frequency and Q.
    bands = placeBands (measuredLevels, measuredFrequencies, getMonitorEqStrength(), getMonitorEqMaxCutDb(),
                        getMonitorEqMaxBoostDb(), bands);
    publishBands();
    if (save)
        save();
}

// ---- audio set-up ---------------------------------------------------------------------------------------

void MonitorEqualiser::prepare (double rate, int outputChannels)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    updateEqSweepFrequencies();
    for (auto& l : levels)
        l.store (0.0f);
    // Levels cleared here would otherwise be "applied" as a flat measurement and switch every band off.
    complete.store (false, std::memory_order_release);
    // bands = {} gives four disabled 100 Hz, 0 dB, Q 4 bands.
    if (! bandsLoaded)
    {
        // Once only: bands set since (and not yet saved) survive a restart of the device.
        bands = {};
        bandsLoaded = true;
    }
    publishBands();
    // Each publish writes the inactive slot, so two calls fill both slots. The generation moves,
    // so the next block copies afresh.
    publishBands(); // both sets hold the bands
    // Forces updateEqFilters to recompute even if the generation happened to match
    // appliedGeneration.
    filtersComputed = false;
    applied = {};
    filterGroups.clear();
    // New filters start with clear state; a negative channel count gives no groups, and filter()
    // then does nothing.
    filterGroups.resize ((size_t) std::max (0, outputChannels));
}

// ---- audio thread ---------------------------------------------------------------------------------------

void MonitorEqualiser::updateEqFilters() noexcept
{
    const uint32_t gen = generation.load (std::memory_order_acquire);
    // The generation is read before the copy. If a publish lands in between, appliedGeneration
    // stays behind and the next block copies again.
    if (filtersComputed && gen == appliedGeneration)
        return;
    EqParams fresh;
    if (! copySlot (activeSet.load (std::memory_order_acquire), fresh))
        return; // a publish overlapped the copy: keep the last set, try again next block
    applied = fresh;
    appliedGeneration = gen;
    filtersComputed = true;
    for (size_t b = 0; b < (size_t) bandCount; ++b)
    {
        // Coefficients of disabled bands are left stale; filter() skips those bands, and enabling
        // a band publishes, which recomputes them.
        if (! applied.enabled[b])
            continue;
        const auto c = peakCoefficients (sampleRate, applied.frequencyHz[b], applied.gainDb[b], applied.q[b]);
        for (auto& group : filterGroups)
            group[b].setCoefficients (c);
    }
}

void MonitorEqualiser::filter (juce::AudioBuffer<float>& mix, int numSamples) noexcept
{
    // Channels beyond the prepared filter groups pass unfiltered. Each channel runs through the
    // enabled bands in order, with state kept across blocks.
    const int channels = std::min (mix.getNumChannels(), (int) filterGroups.size());
    const int n = std::min (numSamples, mix.getNumSamples());
    if (n <= 0)
        return;
    for (int ch = 0; ch < channels; ++ch)
    {
        float* samples = mix.getWritePointer (ch);
        for (size_t b = 0; b < (size_t) bandCount; ++b)
            if (applied.enabled[b])
                filterGroups[(size_t) ch][b].processSamples (samples, n);
    }
}

void MonitorEqualiser::startMeasurement() noexcept
{
    const auto f = sweepFrequencies (rangeLowHz.load(), rangeHighHz.load());
    for (size_t i = 0; i < f.size(); ++i)
    {
        measuredFrequenciesHz[i].store (f[i], std::memory_order_relaxed);
        levels[i].store (0.0f, std::memory_order_relaxed);
    }
    toneIndex = 0;
    samplesIntoTone = 0;
    phase = 0.0;
    powerSums.fill (0.0);
    counts.fill (0);
    complete.store (false, std::memory_order_release);
    running.store (true, std::memory_order_release);
    // Each tone lasts half a second, at least 256 samples. At 48 kHz that is 24000 samples, so the
    // 48 tones take 24 seconds.
    toneLength = std::max (256, juce::roundToInt (sampleRate * 0.5));
}

void MonitorEqualiser::finishMeasurement() noexcept
{
    const auto result = relativeLevels (powerSums, counts);
    for (size_t i = 0; i < result.size(); ++i)
        levels[i].store (result[i], std::memory_order_relaxed);
    // The levels are stored before complete is released, so a reader that acquires complete also
    // sees them.
    running.store (false, std::memory_order_release);
    complete.store (true, std::memory_order_release);
}

void MonitorEqualiser::runEqSweep (const juce::AudioBuffer<float>& deviceInput, juce::AudioBuffer<float>& monitorMix,
                                   int numSamples) noexcept
{
    // The exchange consumes each request once. A request during a sweep restarts it from the first
    // tone.
    if (measurementRequested.exchange (false, std::memory_order_acq_rel))
        startMeasurement();
    if (! running.load (std::memory_order_relaxed) || toneIndex >= pointCount)
        return;

    const int inputChannels = deviceInput.getNumChannels();
    const float* input = inputChannels > 0
                             ? deviceInput.getReadPointer (std::clamp (inputChannel.load (std::memory_order_relaxed), 0, inputChannels - 1))
                             : nullptr;
    // With an input present, n also respects the input's length. With none, tones still play but
    // counts stay 0, so all levels come out 0 and placeBands finds no peaks.
    const int n = std::min ({ numSamples, monitorMix.getNumSamples(), inputChannels > 0 ? deviceInput.getNumSamples() : numSamples });
    const int mixChannels = monitorMix.getNumChannels();
    float* const* mix = monitorMix.getArrayOfWritePointers();
    auto frequency = (double) measuredFrequenciesHz[(size_t) toneIndex].load (std::memory_order_relaxed);
    // The analysis filter's state carries across blocks and tones; only its coefficients change.
    analysisFilter.setCoefficients (analysisCoefficients (sampleRate, frequency));

    for (int i = 0; i < n && toneIndex < pointCount; ++i)
    {
        // The tone is added, not written, at 0.15 amplitude to every mix channel.
        const auto s = (float) (toneAmplitude * std::sin (phase));
        phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;
        for (int ch = 0; ch < mixChannels; ++ch)
            mix[ch][i] += s;
        if (input != nullptr)
        {
            const double y = analysisFilter.processSingleSampleRaw (input[i]);
            powerSums[(size_t) toneIndex] += y * y;
            ++counts[(size_t) toneIndex];
        }
        if (++samplesIntoTone >= toneLength)
        {
            samplesIntoTone = 0;
            // The phase restarts at 0 for each tone.
            phase = 0.0;
            if (++toneIndex < pointCount)
            {
                frequency = (double) measuredFrequenciesHz[(size_t) toneIndex].load (std::memory_order_relaxed);
                analysisFilter.setCoefficients (analysisCoefficients (sampleRate, frequency));
            }
        }
    }
    // The check after the loop catches a sweep that ended partway through this block.
    if (toneIndex >= pointCount)
        finishMeasurement();
}
} // namespace korvalune
