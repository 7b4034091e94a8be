/*
 * Measures round-trip latency, plays a tap-check metronome, delays the output and keeps three sync
 * offsets that are saved through a callback when they change. startLatencyCalibration builds one
 * ping per pass and two capture buffers. On the audio thread, each block calls captureInput, then
 * beginSampleBlock, then mixSample per sample, then finishBlock. These steps play the current
 * pass's ping and record the input into the active buffer, then hand a full buffer to the worker
 * through bufferPass. The worker thread finds the ping in each handed buffer, frees the buffer
 * and, after the last pass, stores the median in milliseconds.
 */
#include "engine/LatencyCalibration.h"
#include "base/ThreadContracts.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace korvalune
{
LatencyCalibration::LatencyCalibration (std::function<void()> saveSettings) : save (std::move (saveSettings))
{
    // -1 marks a pass without a found ping.
    for (auto& r : passResults)
        r.store (-1);
}

LatencyCalibration::~LatencyCalibration()
{
    // Quit is set before the signal, so the woken worker sees it and leaves; join waits out a
    // detection in progress.
    workerQuit.store (true, std::memory_order_release);
    signalWorker();
    if (worker.joinable())
        worker.join();
}

// ---- persistent values ----

void LatencyCalibration::storeAndSave (std::atomic<int>& field, int value)
{
    // Saves only on an actual change: setting 20 when 20 is stored leaves save uncalled.
    if (field.exchange (value) != value && save)
        save();
}

// Each offset is clamped before storing: loop sync 0..1000 ms, display -2000..2000 ms, output
// 0..maxOutputDelayMs.
void LatencyCalibration::setLoopSyncOffsetMs (int ms) { storeAndSave (loopSyncOffsetMs, std::clamp (ms, 0, 1000)); }
void LatencyCalibration::setDisplaySyncDelayMs (int ms) { storeAndSave (displaySyncDelayMs, std::clamp (ms, -2000, 2000)); }
void LatencyCalibration::setOutputSyncDelayMs (int ms) { storeAndSave (outputSyncDelayMs, std::clamp (ms, 0, maxOutputDelayMs)); }

void LatencyCalibration::applySettings (const SyncOffsetSettings& sync) noexcept
{
    // Loading settings stores the clamped values without calling save.
    loopSyncOffsetMs.store (std::clamp (sync.loopSyncOffsetMs, 0, 1000));
    displaySyncDelayMs.store (std::clamp (sync.displayDelayMs, -2000, 2000));
    outputSyncDelayMs.store (std::clamp (sync.outputDelayMs, 0, maxOutputDelayMs));
}

void LatencyCalibration::gatherSettings (SyncOffsetSettings& sync) const noexcept
{
    sync.loopSyncOffsetMs = getLoopSyncOffsetMs();
    sync.displayDelayMs = getDisplaySyncDelayMs();
    sync.outputDelayMs = getOutputSyncDelayMs();
}

// ---- calibration, message thread ----

void LatencyCalibration::startLatencyCalibration (double sampleRate)
{
    // A second start while one runs does nothing.
    if (running.exchange (true, std::memory_order_acq_rel))
        return;

    // Nothing else touches the buffers now: the audio thread stopped capturing before the previous
    // calibration's last pass went to the worker, and the worker cleared the running flag after it.
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
    // Each capture holds one second of the rounded rate, at least 8000 samples: 44100 Hz gives
    // 44100 samples and 4000 Hz gives 8000.
    const int r = (int) std::max<long long> (8000, roundHalfAway (rate));
    captureLength = r;
    captureRate = rate;
    capturePos = 0;
    passIndex = 0;
    activeBuffer = 0;
    waitingForBuffer = false;
    passes.store (passCount, std::memory_order_relaxed);
    displayPass.store (1, std::memory_order_relaxed);
    validCount.store (0, std::memory_order_relaxed);
    for (auto& p : passResults)
        p.store (-1, std::memory_order_relaxed);
    result.store (-1, std::memory_order_relaxed);
    progress.store (0, std::memory_order_relaxed);
    resultReady.store (false, std::memory_order_relaxed);
    // Status 1 while measuring; runOneDetection later sets 2 with a result and 3 without one.
    status.store (1, std::memory_order_relaxed);

    for (auto& c : captures)
        c.assign ((size_t) r, 0.0f);
    for (int k = 0; k < passCount; ++k)
    {
        int length = 0;
        // Each pass gets its own ping and its own start position inside the capture.
        makeCalibrationPing (r, r, k, pingStarts[(size_t) k], length, pings[(size_t) k]);
    }
    // Without a ping there is nothing to find: fail at once and clear running so a new start is
    // accepted.
    if (pings[0].empty())
    {
        status.store (3, std::memory_order_relaxed);
        running.store (false, std::memory_order_release);
        return;
    }
    // -1 marks a buffer the worker does not own.
    for (auto& b : bufferPass)
        b.store (-1, std::memory_order_relaxed);

    ensureWorker();
    // Set last with release, so the audio thread finds buffers, pings and counters ready once it
    // sees capturing.
    capturing.store (true, std::memory_order_release);
}

juce::String LatencyCalibration::getLatencyCalibrationStatusText() const
{
    CalibrationStatus s;
    s.status = status.load (std::memory_order_relaxed);
    s.passes = passes.load (std::memory_order_relaxed);
    s.displayPass = displayPass.load (std::memory_order_relaxed);
    s.progress = progress.load (std::memory_order_relaxed);
    s.result = result.load (std::memory_order_relaxed);
    s.validCount = validCount.load (std::memory_order_relaxed);
    return calibrationStatusText (s);
}

bool LatencyCalibration::takeLatencyCalibrationResult (int& ms) noexcept
{
    // Exchange makes each result taken once; a failed run (-1) is consumed and reports false.
    if (! resultReady.exchange (false, std::memory_order_acq_rel))
        return false;
    ms = result.load (std::memory_order_relaxed);
    return ms >= 0;
}

// ---- detection worker ----

void LatencyCalibration::ensureWorker()
{
    // One worker thread, started on first use and kept until destruction.
    if (! worker.joinable())
        worker = std::thread ([this] { workerLoop(); });
}

void LatencyCalibration::signalWorker() noexcept
{
    // Bumping the counter before notifying means a worker that read the old value and then waits
    // on it wakes at once.
    workerSignal.fetch_add (1, std::memory_order_release);
    workerSignal.notify_one();
}

void LatencyCalibration::workerLoop()
{
    while (! workerQuit.load (std::memory_order_acquire))
    {
        // Read before looking for work, so a hand-over between the look and the wait changes the
        // counter and the wait returns.
        const int seen = workerSignal.load (std::memory_order_acquire);
        if (runOneDetection())
            continue;
        if (workerQuit.load (std::memory_order_acquire))
            break;
        workerSignal.wait (seen, std::memory_order_acquire);
    }
}

bool LatencyCalibration::runOneDetection()
{
    // Passes are handed over in order; the lower one goes first so the median sees all eight.
    int buffer = -1, pass = INT_MAX;
    // Takes the lower pending pass of the two buffers, so passes are detected in capture order.
    for (int b = 0; b < 2; ++b)
    {
        const int p = bufferPass[(size_t) b].load (std::memory_order_acquire);
        if (p >= 0 && p < pass)
        {
            buffer = b;
            pass = p;
        }
    }
    if (buffer < 0)
        return false;

    const auto& ping = pings[(size_t) pass];
    const int found = findCalibrationPing (captures[(size_t) buffer].data(), captureLength, ping.data(),
                                           (int) ping.size(), pingStarts[(size_t) pass], captureRate);
    passResults[(size_t) pass].store (found, std::memory_order_relaxed);
    std::array<int, passCount> results {};
    int valid = 0;
    for (size_t i = 0; i < results.size(); ++i)
    {
        results[i] = passResults[i].load (std::memory_order_relaxed);
        valid += results[i] >= 0 ? 1 : 0;
    }
    validCount.store (valid, std::memory_order_relaxed);
    // Frees the buffer with release; the audio thread waits on this before filling it for the next
    // pass.
    bufferPass[(size_t) buffer].store (-1, std::memory_order_release);
    finishedDetections.fetch_add (1);

    // Detection of the final pass ends the run: median over all pass results, status, full
    // progress, and running cleared for a new start.
    if (pass >= passes.load (std::memory_order_relaxed) - 1)
    {
        const int ms = medianCalibrationMs (results.data(), (int) results.size());
        result.store (ms, std::memory_order_relaxed);
        status.store (ms >= 0 ? 2 : 3, std::memory_order_relaxed);
        progress.store (1000, std::memory_order_relaxed);
        resultReady.store (ms >= 0, std::memory_order_release);
        running.store (false, std::memory_order_release);
    }
    return true;
}

// ---- audio set-up ----

void LatencyCalibration::prepare (double sampleRate, int maximumBlockSize, int channels)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int block = std::max (1, maximumBlockSize);

    // Tap check: two beats at 120 BPM plus a second (at least 8000 samples) of room.
    const int beat = (int) std::max<long long> (1, roundHalfAway (rate * 0.5));
    const int twoBeats = std::max (1, 2 * beat);
    tap.ring.assign ((size_t) (twoBeats + std::max<long long> (8000, roundHalfAway (rate))) + 1, 0.0f);
    tap.reset();
    tap.active = false;

    // Output delay: the longest delay plus the largest block.
    delayLine.capacity = block + (int) roundHalfAway (maxOutputDelayMs * rate / 1000.0) + 1;
    delayLine.rings.assign ((size_t) std::max (0, channels), std::vector<float> ((size_t) delayLine.capacity, 0.0f));
    delayLine.length = delayLine.delay = delayLine.channels = delayLine.writeIndex = delayLine.written = 0;
}

// ---- audio thread ----

void LatencyCalibration::captureInput (const juce::AudioBuffer<float>& deviceBuffer, int inputChannels) noexcept
{
    // Reset every block, so mixSample and finishBlock do nothing for a block that does not
    // capture.
    capturingThisBlock = false;
    blockLength = deviceBuffer.getNumSamples();
    if (! capturing.load (std::memory_order_acquire))
        return;
    // After a pass ends, the next one waits (without capture or ping) until the worker frees the
    // other buffer.
    if (waitingForBuffer)
    {
        // The worker still reads the buffer this pass fills: the pass starts once it is free.
        if (bufferPass[(size_t) activeBuffer].load (std::memory_order_acquire) >= 0)
            return;
        waitingForBuffer = false;
    }
    capturingThisBlock = true;

    // Never writes beyond the capture's end; the last block may be cut short.
    const int count = std::min (deviceBuffer.getNumSamples(), captureLength - capturePos);
    if (count <= 0)
        return;
    float* dst = captures[(size_t) activeBuffer].data() + capturePos;
    const int channels = std::min (inputChannels, deviceBuffer.getNumChannels());
    // Two or more inputs are averaged, one is copied, and none gives silence.
    if (channels >= 2)
    {
        const float* a = deviceBuffer.getReadPointer (0);
        const float* b = deviceBuffer.getReadPointer (1);
        for (int j = 0; j < count; ++j)
            dst[j] = 0.5f * (a[j] + b[j]);
    }
    else if (channels == 1)
        std::copy_n (deviceBuffer.getReadPointer (0), count, dst);
    else
        std::fill_n (dst, count, 0.0f);
}

int64_t LatencyCalibration::recordOffsetSamples (bool someStripSendsToLoop, double sampleRate) const noexcept
{
    // Only recordings that take a strip's loop send are shifted: 20 ms at 48000 Hz is 960 samples.
    if (! someStripSendsToLoop || ! (sampleRate > 0.0))
        return 0;
    return roundHalfAway (getLoopSyncOffsetMs() * sampleRate / 1000.0);
}

void LatencyCalibration::TapCheck::reset() noexcept
{
    length = writePos = written = 0;
    sampleCounter = 0;
    beepLeft = beepIndex = 0;
    beepPhase = 0.0;
    beepFrequency = 1800.0;
}

bool LatencyCalibration::beginSampleBlock (const juce::AudioBuffer<float>& input, int inputChannels,
                                           double sampleRate) noexcept
{
    // Rebuilt each block from the current rate and loop sync offset.
    tap.active = false;
    if (tapCheckEnabled.load (std::memory_order_relaxed) && sampleRate > 0.0)
    {
        tap.rate = sampleRate;
        tap.beat = (int) std::max<long long> (1, roundHalfAway (sampleRate * 0.5));
        const int twoBeats = std::max (1, 2 * tap.beat);
        const auto offset = roundHalfAway (getLoopSyncOffsetMs() * sampleRate / 1000.0);
        // The input comes back two beats later minus the loop sync offset: 48000 Hz and 20 ms give
        // 48000 - 960 = 47040 samples.
        tap.delay = (int) std::clamp<long long> (twoBeats - offset, 0, twoBeats);
        const int length = std::max (twoBeats + (int) std::max<long long> (8000, roundHalfAway (sampleRate)),
                                     tap.delay + 1);
        // The ring was sized for the prepared rate; it only starts afresh (silent) when its length changes.
        if (length <= (int) tap.ring.size())
        {
            if (length != tap.length)
            {
                tap.reset();
                tap.length = length;
            }
            tap.beepLength = (int) roundHalfAway (sampleRate * 0.013);
            const int channels = std::min (inputChannels, input.getNumChannels());
            tap.in0 = channels >= 1 ? input.getReadPointer (0) : nullptr;
            tap.in1 = channels >= 2 ? input.getReadPointer (1) : nullptr;
            tap.active = true;
        }
    }
    else if (tap.length != 0 || tap.sampleCounter != 0 || tap.beepLeft != 0)
    {
        tap.reset();
    }
    // True when mixSample has work this block.
    return tap.active || capturingThisBlock;
}

void LatencyCalibration::mixSample (int j, float& left, float& right) noexcept
{
    if (tap.active)
    {
        // Stereo input is averaged to one sample, mono input is used as it is.
        const float x = tap.in0 == nullptr ? 0.0f : (tap.in1 == nullptr ? tap.in0[j] : 0.5f * (tap.in0[j] + tap.in1[j]));
        // Written before it is read, so a delay of 0 plays the input straight back.
        tap.ring[(size_t) tap.writePos] = x;
        const float y = tap.written >= tap.delay
                            ? tap.ring[(size_t) ((tap.writePos - tap.delay + tap.length) % tap.length)]
                            : 0.0f;
        tap.writePos = (tap.writePos + 1) % tap.length;
        tap.written = std::min (tap.written + 1, tap.length);
        // tanh soft-limits the sum; silence is skipped so the output stays untouched.
        if (std::abs (y) > 1.0e-9f)
        {
            left = std::tanh (1.2f * y + left);
            right = std::tanh (1.2f * y + right);
        }
        // A 13 ms beep on every beat, the first of each four at 2400 Hz and the rest at 1700 Hz.
        // Its amplitude fades linearly from 0.2.
        if (tap.sampleCounter % tap.beat == 0)
        {
            tap.beepLeft = tap.beepLength;
            tap.beepFrequency = tap.beepIndex == 0 ? 2400.0 : 1700.0;
            tap.beepIndex = (tap.beepIndex + 1) % 4;
            tap.beepPhase = 0.0;
        }
        if (tap.beepLeft > 0)
        {
            const float s = (float) (std::sin (tap.beepPhase) * tap.beepLeft / std::max (1, tap.beepLength) * 0.2);
            left = std::tanh (s + left);
            right = std::tanh (s + right);
            tap.beepPhase += juce::MathConstants<double>::twoPi * tap.beepFrequency / tap.rate;
            --tap.beepLeft;
        }
        ++tap.sampleCounter;
    }

    if (capturingThisBlock)
    {
        const auto& ping = pings[(size_t) passIndex];
        // Position in the ping: the block's start in the capture plus j, less the pass's ping
        // start. With capturePos 4800, j 10 and start 4800, q is 10.
        const int q = capturePos + j - pingStarts[(size_t) passIndex];
        if (q >= 0 && q < (int) ping.size())
        {
            left = std::tanh (ping[(size_t) q] + left);
            right = std::tanh (ping[(size_t) q] + right);
        }
    }
}

void LatencyCalibration::finishBlock() noexcept
{
    const int numSamples = blockLength;
    if (! capturingThisBlock)
        return;
    const int passTotal = passes.load (std::memory_order_relaxed);
    // Progress runs 0..1000 over all passes: pass index 2 of 8 with half a capture done gives
    // 2.5/8 * 1000 = 312.5, rounded to 313.
    capturePos = std::clamp (capturePos + numSamples, 0, captureLength);
    const int e = std::clamp (passIndex, 0, passTotal - 1);
    const double done = std::max (0.0, capturePos + (double) captureLength * e);
    const double whole = std::max (1.0, (double) captureLength * std::max (1, passTotal));
    progress.store ((int) std::clamp<long long> (roundHalfAway (done * 1000.0 / whole), 0, 1000),
                    std::memory_order_relaxed);

    if (capturePos < captureLength)
        return;
    // A full capture goes to the worker, tagged with its pass index.
    bufferPass[(size_t) activeBuffer].store (e, std::memory_order_release);
    handedCaptures.fetch_add (1, std::memory_order_relaxed);
    signalWorker();
    // The next pass fills the other buffer and waits until the worker frees it.
    if (e + 1 < passTotal)
    {
        passIndex = e + 1;
        displayPass.store (e + 2, std::memory_order_relaxed);
        capturePos = 0;
        activeBuffer ^= 1;
        waitingForBuffer = true;
    }
    else
    {
        // Capture ends, but running stays set until the worker finishes the last pass.
        capturing.store (false, std::memory_order_release);
    }
}

void LatencyCalibration::applyOutputDelay (juce::AudioBuffer<float>& buffer, double sampleRate) noexcept
{
    auto& dl = delayLine;
    const int ms = getOutputSyncDelayMs();
    const int numSamples = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), (int) dl.rings.size());
    // Off or unusable: state is cleared so a later delay starts from silence.
    if (ms <= 0 || channels <= 0 || numSamples <= 0 || ! (sampleRate > 1000.0))
    {
        dl.length = dl.delay = dl.channels = dl.writeIndex = dl.written = 0;
        return;
    }
    // Delay in samples: 50 ms at 48000 Hz is 2400.
    const int d = (int) roundHalfAway (std::min (ms, maxOutputDelayMs) * sampleRate / 1000.0);
    if (d + 1 > dl.capacity)
        return; // a rate above the prepared one: the rings are too short, and none is made here
    // Each sample is written before the one d places back is read, so the line works for any block
    // length. The rings keep their prepared length while the delay stays: a device whose block lengths
    // vary hears the delayed audio without a gap.
    const int length = dl.capacity; // at least d + 1
    if (d != dl.delay || channels != dl.channels || length != dl.length)
    {
        // A new delay starts afresh: what was not written since reads as silence.
        dl.length = length;
        dl.delay = d;
        dl.channels = channels;
        dl.writeIndex = 0;
        dl.written = 0;
    }

    for (int c = 0; c < channels; ++c)
    {
        float* ring = dl.rings[(size_t) c].data();
        float* data = buffer.getWritePointer (c);
        int w = dl.writeIndex;
        int written = dl.written;
        for (int i = 0; i < numSamples; ++i)
        {
            ring[w] = data[i];
            // Wraps the read index: w 10 and d 2400 read at 10 - 2400 + length.
            const int r = w >= d ? w - d : w - d + length;
            // Until d samples have gone in, the output is silence.
            data[i] = written >= d ? ring[r] : 0.0f;
            w = w + 1 == length ? 0 : w + 1;
            written = written < length ? written + 1 : written;
        }
    }
    // Each channel starts from the same index, so the shared position advances once after all
    // channels.
    dl.writeIndex = (dl.writeIndex + numSamples) % length;
    dl.written = std::min (dl.written + numSamples, length);
}
} // namespace korvalune
