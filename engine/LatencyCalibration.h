#pragma once
#include "engine/CalibrationSignal.h"

#include <array>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace korvalune
{
// What the settings file keeps of the sync offsets and the output delay.
struct SyncOffsetSettings
{
    int loopSyncOffsetMs = 0;   // "loopSyncOffsetMs", 0..1000
    int displayDelayMs = 0;     // "displaySyncDelayMs", -2000..2000
    int outputDelayMs = 0;      // "outputSyncDelayMs", 0..2000
};

// Latency compensation: the loop sync offset, the display and output delays, the latency calibration,
// the tap check and the output delay line.
//
// Threads: the values are atomics set on the message thread and read anywhere. A calibration is started
// on the message thread, which builds every buffer before it publishes the capturing flag; the audio
// thread then captures and plays the pings and hands each finished second of input to a worker that
// looks for the ping, while it fills the other of two capture buffers. The tap-check ring and the
// output-delay rings are sized in prepare() and only reused on the audio thread.
class LatencyCalibration
{
public:
    static constexpr int passCount = 8;
    static constexpr int maxOutputDelayMs = 2000;

    // `saveSettings` runs on the message thread when a setter changed a value.
    explicit LatencyCalibration (std::function<void()> saveSettings);
    ~LatencyCalibration();

    // ---- persistent values (any thread reads; the setters clamp and save when the value changed) ----
    int getLoopSyncOffsetMs() const noexcept { return std::clamp (loopSyncOffsetMs.load(), 0, 1000); }
    void setLoopSyncOffsetMs (int ms);
    int getDisplaySyncDelayMs() const noexcept { return std::clamp (displaySyncDelayMs.load(), -2000, 2000); }
    void setDisplaySyncDelayMs (int ms);
    int getOutputSyncDelayMs() const noexcept { return std::clamp (outputSyncDelayMs.load(), 0, maxOutputDelayMs); }
    void setOutputSyncDelayMs (int ms);
    // The settings file's values: stored as they are (the reader clamped them), nothing saved.
    void applySettings (const SyncOffsetSettings& sync) noexcept;
    void gatherSettings (SyncOffsetSettings& sync) const noexcept;

    // ---- tap check (never saved) ----
    bool isTapCheckEnabled() const noexcept { return tapCheckEnabled.load(); }
    void setTapCheckEnabled (bool on) noexcept { tapCheckEnabled.store (on); }
    juce::String getTapCheckText() const { return tapCheckText (isTapCheckEnabled(), getLoopSyncOffsetMs()); }

    // ---- calibration (message thread) ----
    // Starts eight passes unless one runs. `sampleRate` is the device's (48000 when not above 0).
    void startLatencyCalibration (double sampleRate);
    bool isLatencyCalibrationRunning() const noexcept { return running.load (std::memory_order_acquire); }
    juce::String getLatencyCalibrationStatusText() const;
    // A finished calibration's result, once: true and `ms` when it found the latency.
    bool takeLatencyCalibrationResult (int& ms) noexcept;
    // Captures handed to the worker, and detections it finished, since construction (tests, benchmarks).
    int getHandedCaptureCount() const noexcept { return handedCaptures.load(); }
    int getFinishedDetectionCount() const noexcept { return finishedDetections.load(); }

    // ---- audio set-up (message thread, audio callback stopped) ----
    void prepare (double sampleRate, int maximumBlockSize, int channels);

    // ---- audio thread, in the order of the callback ----
    // Appends the device input (before the input gain) to the capture when a calibration captures.
    void captureInput (const juce::AudioBuffer<float>& deviceBuffer, int inputChannels) noexcept;
    // Samples of the loop-send mix are recorded this much late when some strip sends to the loop.
    int64_t recordOffsetSamples (bool someStripSendsToLoop, double sampleRate) const noexcept;
    // Tap check set-up for the block; `input` is the input after the gain. True when the tap check or a
    // calibration ping may sound this block (mixSample is then called for each sample).
    bool beginSampleBlock (const juce::AudioBuffer<float>& input, int inputChannels, double sampleRate) noexcept;
    void mixSample (int sampleIndex, float& left, float& right) noexcept;
    // Capture bookkeeping after the per-sample loop (for the block captureInput saw); hands a full
    // capture to the worker.
    void finishBlock() noexcept;
    // The last step: everything heard is delayed by the output delay.
    void applyOutputDelay (juce::AudioBuffer<float>& buffer, double sampleRate) noexcept;

private:
    void storeAndSave (std::atomic<int>& field, int value);
    void ensureWorker();
    void workerLoop();
    bool runOneDetection();
    void signalWorker() noexcept;

    std::function<void()> save;
    std::atomic<int> loopSyncOffsetMs { 0 }, displaySyncDelayMs { 0 }, outputSyncDelayMs { 0 };
    std::atomic<bool> tapCheckEnabled { false };

    // ---- calibration: the running flag stops a second start; the capturing flag tells the audio thread
    // the buffers are ready. Status, progress and counters are read by the status text only. ----
    std::atomic<bool> running { false }, capturing { false }, resultReady { false };
    std::atomic<int> status { 0 }, progress { 0 }, passes { passCount }, displayPass { 1 }, validCount { 0 },
        result { -1 };
    std::array<std::atomic<int>, passCount> passResults {};
    int captureLength = 0;
    double captureRate = 48000.0;
    std::array<std::vector<float>, 2> captures;
    std::array<std::vector<float>, passCount> pings;
    std::array<int, passCount> pingStarts {};
    // Which pass a capture buffer holds for the worker (-1: free for the audio thread).
    std::array<std::atomic<int>, 2> bufferPass { { -1, -1 } };
    // Audio thread only (set by the start before the capturing flag is published).
    int capturePos = 0, passIndex = 0, activeBuffer = 0, blockLength = 0;
    bool waitingForBuffer = false, capturingThisBlock = false;

    std::thread worker;
    std::atomic<bool> workerQuit { false };
    std::atomic<int> workerSignal { 0 };
    std::atomic<int> handedCaptures { 0 }, finishedDetections { 0 };

    // ---- tap check (audio thread; ring sized in prepare) ----
    struct TapCheck
    {
        std::vector<float> ring;
        int length = 0, writePos = 0, written = 0, delay = 0, beat = 0, beepLength = 0;
        int64_t sampleCounter = 0;
        int beepLeft = 0, beepIndex = 0;
        double beepFrequency = 1800.0, beepPhase = 0.0, rate = 0.0;
        const float* in0 = nullptr;
        const float* in1 = nullptr;
        bool active = false;
        void reset() noexcept;
    } tap;

    // ---- output delay (audio thread; rings sized in prepare) ----
    struct OutputDelay
    {
        std::vector<std::vector<float>> rings;
        int capacity = 0, length = 0, delay = 0, channels = 0, writeIndex = 0, written = 0;
    } delayLine;

    JUCE_DECLARE_NON_COPYABLE (LatencyCalibration)
};
} // namespace korvalune
