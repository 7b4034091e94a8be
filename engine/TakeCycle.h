#pragma once
#include "base/LargePageBuffer.h"
#include "engine/ChunkEventLog.h"
#include "engine/LooperMode.h"
#include "engine/PerfMeters.h"
#include "engine/RemoteLoopPlayback.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class CyclicEngine;

namespace korvalune
{
// Transport settings: written by the setters (message thread, or the audio thread applying a received
// session state), read by the take cycle at its next block.
struct TransportSettings
{
    std::atomic<double> tempo { 120.0 };
    std::atomic<bool> tempoChanged { false }; // set with every tempo change, taken by the callback
    std::atomic<int> beatsPerBar { 8 };
    std::atomic<int> countInBeats { 0 };
    std::atomic<int> recordBars { 1 };
    std::atomic<int> playLoops { 0 };
    std::atomic<bool> remoteDuringRecord { true };
    std::atomic<bool> clickEnabled { true };
    std::atomic<float> clickVolume { 1.0f };
};

// Debug switches of the take cycle (set from the debug window).
struct TakeCycleDebugSwitches
{
    std::atomic<bool> skipRecordWrite { false };
    std::atomic<bool> skipChunkProgress { false };
    std::atomic<bool> skipChunkSend { false };
    std::atomic<bool> muteCyclicPlayback { false };
};

// A completed chunk of the own loop, described completely: whoever sends it needs nothing else.
// The sample pointers are valid only during the call.
struct LoopChunkView
{
    int32_t loopId = 0;
    int partIndex = 0;
    int partCount = 0;
    uint16_t slot = 0;        // bar of the sender's shifted cycle at which the part begins
    int sampleRate = 0;
    int channels = 2;
    int frames = 0;
    int64_t startFrame = 0;   // position of the chunk in the loop
    int64_t startSample = 0;  // the take's anchor on the sender's clock
    const float* left = nullptr;
    const float* right = nullptr;
    // When the recording comes back over the part in the loop buffers (as the settings stand): the
    // frame of the part it writes first, and how many samples may pass after the one that completed
    // the part before that write. Whoever copies the part later starts at that frame, before then.
    int64_t firstOverwrittenFrame = 0;
    int64_t samplesBeforeOverwrite = 0;
    // The take's recording that completed the part (0 for its first): the one after it writes over
    // the part next, with the record offset it latches as it begins (see TakeWrites).
    int recording = 0;
};

// Where a take that records the loop from its start writes first into the part [start, start +
// frames): the frame of the part it reaches first and the samples it records before reaching it.
// The take writes one sample per sample from the loop index the record offset puts its first sample
// at, wrapping at the loop's end.
struct PartOverwrite
{
    int64_t firstFrame = 0;
    int64_t samplesBefore = 0;
};
PartOverwrite nextTakeOverwrite (int64_t partStart, int64_t partFrames, int64_t loopLength, int64_t recordOffset) noexcept;

// What the take begun last has recorded into the loop buffers so far: `recorded` samples, one per
// sample, each at its write position less the record offset, wrapping at `loopLength` (the whole loop
// once its first recording is complete): the run of `recorded` samples from the loop index
// -`recordOffset`. A recording keeps the offset it began with to its end (and its offset tail);
// before the recording begins, `recordOffset` is the offset now in force.
//
// The take's recordings follow one another over the same loop. `recording` is the one recording or
// last ended (0 for the first, -1 before the first begins or once the take stopped), which has written
// `recordingWritten` samples, the run from the loop index -`recordOffset` (the whole loop once it
// ended or when it cleared the loop). `offsetInForce` is the offset the next recording would latch now.
struct TakeWrites
{
    int64_t loopLength = 0;
    int64_t recordOffset = 0;
    int64_t recorded = 0;
    int recording = -1;
    int64_t recordingWritten = 0;
    int64_t offsetInForce = 0;
};

// What the take cycle tells its owner, on the audio thread. Every call must be real-time safe.
class TakeCycleListener
{
public:
    virtual ~TakeCycleListener() = default;
    virtual void loopChunkCompleted (const LoopChunkView&) {}
    virtual void takeBegun() {}
    virtual void barStarted() {}
    virtual void beatStarted (int /*beatInBar*/, int /*beatsPerBar*/) {}
    // Mixes the tap check and the calibration ping into one output sample (called only for blocks
    // that ask for it, after the click and the tap beep).
    virtual void mixSampleExtras (int /*sampleIndex*/, float& /*left*/, float& /*right*/) {}
};

// Copies of the take cycle's state for readers on other threads, written at the end of every block.
struct TakeCycleState
{
    LooperMode mode = LooperMode::Idle;
    int32_t loopId = 0;
    int chunkCount = 0;
    int displayBeat = 0, displayBar = 0, displayActive = 0;
    int beatsPerBarForDisplay = 1, recordBarsForDisplay = 1, playbackBarCounter = 0, displayPlayLoops = 0;
    bool playbackCounting = false;
    int64_t phaseSamplePos = 0, globalSamplePos = 0, takeAnchorSample = 0, nextBeatSample = 0;
    int64_t beatIndex = 0, barIndex = 0, beatIndexInPhase = 0;
    double beatPhase = 0.0;
    int beatSamplesPerBeat = 0, samplesPerBeat = 0;
    int64_t samplesPerBar = 0;
    int activeBeatsPerBar = 0, activeCountInBeats = 0, activePlayLoops = 0;
    int64_t loopLenSamples = 0, loopPlayLenSamples = 0, loopWritePos = 0, loopReadPos = 0;
    int loopsPlayed = 0, repeatIteration = 0;
    bool beatPhaseValid = true, beatIndexValid = true, readPosValid = true;
};

// The looper's clock and take cycle: count-in, recording of the own loop, playback, the automatic
// next take, the chunks of the recording, the click and the tap beep, and the remote loops mixed in
// through RemoteLoopPlayback. All members run on the audio thread unless they say otherwise.
class TakeCycle
{
public:
    // Longest loop accepted: a take length comes from shared session state, so it is bounded well
    // above musical use (512 bars of 16 beats at 30 BPM would need gigabytes).
    static constexpr double maxLoopSeconds = 600.0;
    // Enough for the longest loop cut into the shortest bars (one beat at 300 BPM).
    static constexpr int maxChunkCount = 4096;

    struct BlockIO
    {
        const float* sendLeft = nullptr;  // the loop-send mix
        const float* sendRight = nullptr; // the left one again for a mono device
        float* outLeft = nullptr;
        float* outRight = nullptr;        // null for a mono device
        int numSamples = 0;
        int64_t recordOffset = 0;         // loop sync offset in samples
        bool mixExtras = false;           // the tap check or a calibration ping runs this block
    };

    TakeCycle (TransportSettings& settings, CyclicEngine& cyclic, RemoteLoopPlayback& remote);
    ~TakeCycle();
    TakeCycle (const TakeCycle&) = delete;
    TakeCycle& operator= (const TakeCycle&) = delete;

    void setListener (TakeCycleListener* newListener) noexcept { listener = newListener; }
    TakeCycleDebugSwitches& debugSwitches() noexcept { return debug; }
    const TakeCycleDebugSwitches& debugSwitches() const noexcept { return debug; }
    // Message thread, before audio runs: where the take's steps are timed (null: not timed).
    void setPerfMeters (PerfMeters* meters) noexcept { perf = meters; }

    // Message thread, before audio runs: geometry at the sample rate, loop buffers for the cycle,
    // Idle. Returns false (and keeps the previous buffers) when the loop would exceed the cap.
    bool prepare (double sampleRate, int cycleBars);
    // Message thread, before audio runs again after the device restarted its callback: a take that
    // runs (count-in, recording or playback) at this sample rate goes on where it stood, with its
    // loop, its loop id and the parts still to leave. Returns false and changes nothing when no take
    // runs or the rate differs (then `prepare` resets).
    bool resumeRunningTake (double sampleRate) const noexcept;

    // Message thread: when the settings ask for a longer loop than the audio thread holds, makes the
    // buffers for it now, so the take that needs them only swaps them in; frees buffers the audio
    // thread gave back. Called when a setting changes and by the timer.
    void prepareLoopStorage();
    // The loop length the current settings ask for (message thread).
    int64_t loopLengthForSettings() const noexcept;
    // The bar length the current settings ask for (message thread).
    int64_t barLengthForSettings() const noexcept;
    // Takes that found no buffers ready and grew the loop on the audio thread (a start that came in
    // the same timer period as the setting that lengthened the loop).
    int getLoopsGrownInCallback() const noexcept { return loopsGrownInCallback.load(); }
    // Frames of loop buffer (per channel) zeroed so far, wherever it happened: each length is
    // cleared once on its way to the audio thread.
    int64_t getLoopFramesCleared() const noexcept { return loopFramesCleared.load(); }

    // Any thread: ask for a take to begin at the next block (a received "start").
    void requestStart() noexcept { startPending.store (true); }
    bool isStartPending() const noexcept { return startPending.load(); }
    // Any thread: ask for a tap beep.
    void requestTapBeep() noexcept { tapBeepRequests.fetch_add (1); }
    // Any thread: count down this many samples while stopped, then tell the owner to start the room.
    void setTapCountdown (int64_t samples) noexcept { tapCountdownSamples.store (samples); }
    int64_t getTapCountdown() const noexcept { return tapCountdownSamples.load(); }

    // Block steps, in the callback's order.
    void applyTempoChange() noexcept;            // when the tempo changed
    void startRequestedRecording() noexcept;     // Count-In finished in the previous block
    void startCountInClick() noexcept;
    void startTapBeepIfRequested() noexcept;
    bool runTapCountdown (int numSamples) noexcept; // true when the count-down just ran out
    void beginTake() noexcept;                   // acts only when a start is pending
    void startTake() noexcept;                   // a received "start", applied in this block
    void beginRemoteBlock (std::shared_ptr<const RemoteLoopMap> snapshot, const PeerGains* gains,
                           int64_t ownOffset) noexcept;
    void processSamples (const BlockIO& io) noexcept;
    void endBlock() noexcept;                    // display copies; releases the block's snapshot

    // The take-cycle part of a stop: Idle, positions and requests cleared, the next take is loop id 0,
    // the pending chunk size applies, the latched snapshot is released.
    void resetToIdle() noexcept;

    // Any thread.
    TakeCycleState getState() const noexcept;
    LooperMode getMode() const noexcept { return static_cast<LooperMode> (shown.mode.load (std::memory_order_relaxed)); }
    // Where the looper stood at the end of the last block, for chunk life-cycle events.
    ChunkEventContext getEventContext() const noexcept
    {
        constexpr auto r = std::memory_order_relaxed;
        return { shown.repeatIteration.load (r), shown.globalSamplePos.load (r), static_cast<uint8_t> (shown.mode.load (r)) };
    }
    bool isRunning() const noexcept;
    std::vector<uint8_t> getChunkSentFlags() const;
    // Audio thread: the clock as it stands (for the drum player and the plug-in play head).
    struct ClockPosition
    {
        LooperMode mode = LooperMode::Idle;
        int64_t globalSamplePos = 0, barIndex = 0, beatIndex = 0, loopLenSamples = 0;
        double beatPhase = 0.0, sampleRate = 0.0;
        int samplesPerBeat = 0, activeBeatsPerBar = 0;
        int64_t takeAnchorSample = 0;
    };
    ClockPosition getClockPosition() const noexcept
    {
        return { mode, globalSamplePos, barIndex, beatIndex, loopLenSamples, beatPhase, sampleRate, samplesPerBeat, activeBeatsPerBar,
                 takeAnchorSample };
    }

    // Audio thread: what the take begun last has written into the loop buffers. Called from the
    // listener's takeBegun, only its length and record offset mean anything yet.
    TakeWrites getTakeWrites() const noexcept;

    // Any thread: parts of a take that never left because its end was cut off: a new take or a device
    // restart came while the first samples of its playback still recorded the take's last ones.
    int getPartsCutOff() const noexcept { return partsCutOff.load (std::memory_order_relaxed); }

    // Takes refused because the loop would have exceeded the cap, and the length last refused.
    int getRefusedTakeCount() const noexcept { return refusedTakes.load(); }
    int64_t getLastRefusedLength() const noexcept { return lastRefusedLength.load(); }
    int64_t getMaxLoopSamples() const noexcept;

    // Tests and benchmarks: the own loop as recorded (at least loopLenSamples long: the buffers only
    // grow, a shorter take uses their beginning).
    const LargePageSamples& getLoopLeft() const noexcept { return loopLeft; }
    const LargePageSamples& getLoopRight() const noexcept { return loopRight; }

private:
    void startRecord() noexcept;
    void armRecording() noexcept;
    void noteChunkProgress (int64_t index) noexcept;
    void sendRemainingChunks() noexcept;
    void sendChunk (int chunk) noexcept;
    void recomputeBeatGeometry() noexcept;
    bool growLoop (int64_t length) noexcept;
    bool adoptPreparedLoop (int64_t length) noexcept;
    void refuseTake (int64_t length) noexcept;
    void writeDisplay() noexcept;
    int64_t chunkLength (int chunk) const noexcept;
    void cutOffUnsentParts() noexcept;
    void latchRecordOffset (int64_t offset) noexcept;
    PartOverwrite overwriteOfPart (int64_t start, int64_t frames) const noexcept;

    TransportSettings& settings;
    CyclicEngine& cyclic;
    RemoteLoopPlayback& remote;
    TakeCycleListener* listener = nullptr;
    PerfMeters* perf = nullptr;
    TakeCycleDebugSwitches debug;

    double sampleRate = 48000.0;
    LooperMode mode = LooperMode::Idle;

    // Latched at beginTake.
    int activeBeatsPerBar = 8, activeCountInBeats = 0, activePlayLoops = 0;

    // Clock.
    int samplesPerBeat = 0, beatSamplesPerBeat = 0;
    int64_t samplesPerBar = 0;
    int64_t beatIndex = 0, barIndex = 0;
    double beatPhase = 0.0;
    int beatInBar = 1;
    int64_t beatIndexInPhase = 0;
    int64_t phaseSamplePos = 0, globalSamplePos = 0, takeAnchorSample = 0, nextBeatSample = 0;

    // Take-cycle requests.
    std::atomic<bool> startPending { false };
    bool recordRequested = false, countInDone = false, countInClickRequested = false;
    int32_t loopId = 0;
    bool loopIdRestart = true;
    int repeatIteration = 0;

    // Own loop. The buffers hold loopCapacity samples; a take uses the first loopLenSamples.
    LargePageSamples loopLeft, loopRight;
    // Buffers travel between the message thread, which makes and frees them, and the audio thread,
    // which swaps them in: a prepared pair waits in spareLoop, the pairs the audio thread let go
    // wait in the retired list.
    struct LoopStorage
    {
        LargePageSamples left, right;
        LoopStorage* nextRetired = nullptr;
    };
    void retireLoopStorage (LoopStorage* storage) noexcept;
    void freeRetiredLoopStorage();
    std::atomic<LoopStorage*> spareLoop { nullptr };
    std::atomic<LoopStorage*> retiredLoops { nullptr };
    std::atomic<int64_t> loopCapacity { 0 };
    int64_t spareCapacity = 0; // message thread: the length the spare in spareLoop was made for
    std::atomic<int> loopsGrownInCallback { 0 };
    std::atomic<int64_t> loopFramesCleared { 0 };
    bool rateKnown = false;                             // message thread: prepare has run
    std::atomic<bool> loopWrittenSinceClear { false };  // set by a take's start, taken by prepare
    int64_t loopLenSamples = 0, loopPlayLenSamples = 0, loopWritePos = 0, loopReadPos = 0;
    int loopsPlayed = 0;
    // Latched as a take's recording begins: whether it skips its writes (it cleared the loop instead),
    // and the record offset it writes with to its end (not yet known when a recording begins at a
    // block's start: it is taken from that block).
    bool recordingSkipsWrites = false;
    bool recordOffsetLatched = false;
    int64_t recordingOffset = 0;

    // Chunk progress. The sent flags are read by the cyclic views on other threads.
    int64_t chunkSamples = 0;
    int chunkCount = 2;
    int nextChunkToSend = 0;
    std::vector<int64_t> chunkSampleCounts; // capacity maxChunkCount, never reallocated here
    std::array<std::atomic<uint8_t>, maxChunkCount> chunkSentFlags {};
    std::atomic<int> chunkSentFlagCount { 0 };

    struct OffsetTail
    {
        bool active = false;
        int64_t length = 0, written = 0;
        bool sendAfterTail = false;
        bool skipsWrites = false; // the recording's "Skip record write" latch, carried to its tail
    } offsetTail;

    // Tones.
    struct Tone
    {
        double frequency = 0.0, phase = 0.0;
        int samplesLeft = 0;
    } clickTone, tapBeep;
    std::atomic<int> tapBeepRequests { 0 };
    std::atomic<int64_t> tapCountdownSamples { 0 };
    bool clickWasOn = true;

    // Per-block values.
    bool blockClickOn = true;
    float blockClickVolume = 1.0f;
    bool blockRemoteDuringRecord = true;
    bool blockMuteRemote = false;
    bool blockSkipChunkProgress = false, blockSkipChunkSend = false;
    int64_t blockOwnOffset = 0;
    int64_t blockRecordOffset = 0; // the offset in force: the one the next recording will latch

    std::atomic<int> partsCutOff { 0 };
    std::atomic<int> refusedTakes { 0 };
    std::atomic<int64_t> lastRefusedLength { 0 };

    // Display copies (relaxed atomics: each value is whole, the set is not taken at one instant).
    struct Shown
    {
        std::atomic<int> mode { 0 }, loopId { 0 }, chunkCount { 0 };
        std::atomic<int> displayBeat { 0 }, displayBar { 0 }, displayActive { 0 };
        std::atomic<int> beatsPerBarForDisplay { 1 }, recordBarsForDisplay { 1 }, playbackBarCounter { 0 }, displayPlayLoops { 0 };
        std::atomic<bool> playbackCounting { false };
        std::atomic<int64_t> phaseSamplePos { 0 }, globalSamplePos { 0 }, takeAnchorSample { 0 }, nextBeatSample { 0 };
        std::atomic<int64_t> beatIndex { 0 }, barIndex { 0 }, beatIndexInPhase { 0 };
        std::atomic<double> beatPhase { 0.0 };
        std::atomic<int> beatSamplesPerBeat { 0 }, samplesPerBeat { 0 };
        std::atomic<int64_t> samplesPerBar { 0 };
        std::atomic<int> activeBeatsPerBar { 0 }, activeCountInBeats { 0 }, activePlayLoops { 0 };
        std::atomic<int64_t> loopLenSamples { 0 }, loopPlayLenSamples { 0 }, loopWritePos { 0 }, loopReadPos { 0 };
        std::atomic<int> loopsPlayed { 0 }, repeatIteration { 0 };
        std::atomic<bool> beatPhaseValid { true }, beatIndexValid { true }, readPosValid { true };
    } shown;
};
} // namespace korvalune
