#include "engine/TakeCycle.h"
#include "engine/CyclicEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace korvalune
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

bool isRunningMode (LooperMode m) noexcept
{
    return m == LooperMode::CountIn || m == LooperMode::Record || m == LooperMode::Playback;
}

int samplesPerBeatFor (double tempo, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || ! std::isfinite (tempo) || ! (tempo > 0.0))
        return 0;
    const double value = 60.0 / tempo * sampleRate;
    if (! (value < 1.0e9))
        return 0;
    return static_cast<int> (std::llround (value));
}
} // namespace

PartOverwrite nextTakeOverwrite (int64_t partStart, int64_t partFrames, int64_t loopLength, int64_t recordOffset) noexcept
{
    if (loopLength < 1 || partFrames < 1)
        return {};
    const int64_t firstWritten = cyclic::positiveMod (-recordOffset, loopLength);
    if (firstWritten >= partStart && firstWritten < partStart + partFrames)
        return { firstWritten - partStart, 0 };
    return { 0, cyclic::positiveMod (partStart - firstWritten, loopLength) };
}

TakeCycle::TakeCycle (TransportSettings& s, CyclicEngine& c, RemoteLoopPlayback& r)
    : settings (s), cyclic (c), remote (r)
{
    chunkSampleCounts.reserve (maxChunkCount);
    chunkSampleCounts.assign (2, 0);
    chunkSentFlagCount.store (2);
}

TakeCycle::~TakeCycle()
{
    delete spareLoop.exchange (nullptr);
    freeRetiredLoopStorage();
}

int64_t TakeCycle::loopLengthForSettings() const noexcept
{
    return static_cast<int64_t> (settings.recordBars.load()) * samplesPerBeatFor (settings.tempo.load(), sampleRate)
           * settings.beatsPerBar.load();
}

void TakeCycle::prepareLoopStorage()
{
    freeRetiredLoopStorage();
    // Before the first prepare the rate is a guess and prepare sizes the loop for the settings as they
    // then stand: buffers made now would be cleared only to be thrown away (a returning player's
    // saved song sets the metre, tempo and bars while the processor is built).
    if (! rateKnown)
        return;
    const int64_t wanted = loopLengthForSettings();
    if (wanted <= loopCapacity.load() || wanted > getMaxLoopSamples())
        return;
    if (spareLoop.load() != nullptr && spareCapacity >= wanted)
        return;
    auto fresh = std::make_unique<LoopStorage>();
    fresh->left.assign (static_cast<size_t> (wanted), 0.0f);
    fresh->right.assign (static_cast<size_t> (wanted), 0.0f);
    loopFramesCleared.fetch_add (wanted);
    spareCapacity = wanted;
    delete spareLoop.exchange (fresh.release());
}

int64_t TakeCycle::barLengthForSettings() const noexcept
{
    return static_cast<int64_t> (samplesPerBeatFor (settings.tempo.load(), sampleRate)) * settings.beatsPerBar.load();
}

void TakeCycle::retireLoopStorage (LoopStorage* storage) noexcept
{
    storage->nextRetired = retiredLoops.load();
    while (! retiredLoops.compare_exchange_weak (storage->nextRetired, storage))
    {
    }
}

void TakeCycle::freeRetiredLoopStorage()
{
    for (auto* s = retiredLoops.exchange (nullptr); s != nullptr;)
    {
        auto* next = s->nextRetired;
        delete s;
        s = next;
    }
}

int64_t TakeCycle::getMaxLoopSamples() const noexcept
{
    return static_cast<int64_t> (std::llround (maxLoopSeconds * std::max (0.0, sampleRate)));
}

bool TakeCycle::prepare (double newSampleRate, int cycleBars)
{
    // Audio is stopped and the loop is cleared below: a take whose end was still being recorded loses
    // its last parts.
    cutOffUnsentParts();
    // Buffers made for the old rate are of no use.
    delete spareLoop.exchange (nullptr);
    spareCapacity = 0;
    freeRetiredLoopStorage();
    sampleRate = newSampleRate;
    activeBeatsPerBar = settings.beatsPerBar.load();
    activeCountInBeats = settings.countInBeats.load();
    samplesPerBeat = samplesPerBeatFor (settings.tempo.load(), sampleRate);
    beatSamplesPerBeat = samplesPerBeat;
    samplesPerBar = static_cast<int64_t> (samplesPerBeat) * activeBeatsPerBar;
    beatIndex = barIndex = 0;
    beatPhase = 0.0;

    bool accepted = true;
    const int64_t length = static_cast<int64_t> (std::max (0, cycleBars)) * samplesPerBar;
    if (length < 0 || length > getMaxLoopSamples())
    {
        refusedTakes.fetch_add (1);
        lastRefusedLength.store (length);
        accepted = false;
    }
    else
    {
        // A loop of this length that no take has written since it was cleared stays as it is (the
        // wrapper prepares again when it opens the device after the player was set).
        if (loopWrittenSinceClear.exchange (false) || static_cast<int64_t> (loopLeft.size()) != length)
        {
            loopLeft.assign (static_cast<size_t> (length), 0.0f);
            loopRight.assign (static_cast<size_t> (length), 0.0f);
            loopFramesCleared.fetch_add (length);
        }
        loopLenSamples = length;
        loopCapacity.store (length);
    }
    rateKnown = true;
    loopPlayLenSamples = loopLenSamples;

    mode = LooperMode::Idle;
    phaseSamplePos = globalSamplePos = takeAnchorSample = nextBeatSample = 0;
    beatIndexInPhase = 0;
    beatInBar = 1;
    loopWritePos = loopReadPos = 0;
    loopsPlayed = 0;
    repeatIteration = 0;
    loopId = 0;
    loopIdRestart = true;
    recordRequested = countInDone = countInClickRequested = false;
    clickTone = {};
    tapBeep = {};
    startPending.store (false);

    chunkSamples = 0;
    chunkCount = 2;
    nextChunkToSend = 0;
    chunkSampleCounts.reserve (maxChunkCount);
    chunkSampleCounts.assign (2, 0);
    offsetTail = {};
    for (auto& flag : chunkSentFlags)
        flag.store (0, std::memory_order_relaxed);
    chunkSentFlagCount.store (2);

    remote.clearLatched();
    writeDisplay();
    return accepted;
}

bool TakeCycle::resumeRunningTake (double newSampleRate) const noexcept
{
    // Every sample position of the take is counted at the rate it began with.
    return rateKnown && newSampleRate == sampleRate && isRunningMode (mode);
}

void TakeCycle::recomputeBeatGeometry() noexcept
{
    samplesPerBeat = samplesPerBeatFor (settings.tempo.load(), sampleRate);
    beatSamplesPerBeat = samplesPerBeat;
    samplesPerBar = static_cast<int64_t> (samplesPerBeat) * activeBeatsPerBar;
}

void TakeCycle::applyTempoChange() noexcept
{
    if (! settings.tempoChanged.exchange (false) || ! (sampleRate > 0.0))
        return;
    const int newSamplesPerBeat = samplesPerBeatFor (settings.tempo.load(), sampleRate);
    if (newSamplesPerBeat <= 0)
        return;

    if (isRunningMode (mode))
    {
        // Keep the samples already elapsed in the current beat.
        if (samplesPerBeat > 0)
        {
            beatPhase = beatPhase * samplesPerBeat / newSamplesPerBeat;
            if (beatPhase < 0.0)
                beatPhase = 0.0;
            while (beatPhase >= 1.0)
                beatPhase -= 1.0;
        }
        samplesPerBeat = beatSamplesPerBeat = newSamplesPerBeat;
        samplesPerBar = static_cast<int64_t> (newSamplesPerBeat) * activeBeatsPerBar;
        return;
    }

    samplesPerBeat = beatSamplesPerBeat = newSamplesPerBeat;
    samplesPerBar = static_cast<int64_t> (newSamplesPerBeat) * activeBeatsPerBar;
    if (loopLenSamples > 0)
    {
        // The buffers keep their size until the next take; only the playback length follows.
        const int64_t wanted = static_cast<int64_t> (settings.recordBars.load()) * samplesPerBar;
        loopPlayLenSamples = std::clamp<int64_t> (wanted, 1, loopLenSamples);
        loopReadPos %= loopPlayLenSamples;
    }
    else
    {
        loopPlayLenSamples = 0;
    }
    if (beatInBar <= 0)
        beatInBar = 1;
    nextBeatSample = takeAnchorSample + samplesPerBeat;
}

void TakeCycle::startRequestedRecording() noexcept
{
    if (! recordRequested)
        return;
    recordRequested = false;
    mode = LooperMode::Record;
    phaseSamplePos = 0;
    beatIndexInPhase = 0;
    startRecord();
}

void TakeCycle::startCountInClick() noexcept
{
    if (! countInClickRequested)
        return;
    countInClickRequested = false;
    if (settings.clickEnabled.load())
    {
        clickTone.frequency = 2600.0;
        clickTone.samplesLeft = static_cast<int> (sampleRate * 0.01);
        clickTone.phase = 0.0;
    }
}

void TakeCycle::startTapBeepIfRequested() noexcept
{
    if (tapBeepRequests.exchange (0) > 0 && sampleRate > 0.0)
    {
        tapBeep.frequency = 2000.0;
        tapBeep.samplesLeft = static_cast<int> (std::llround (sampleRate * 0.015));
        tapBeep.phase = 0.0;
    }
}

bool TakeCycle::runTapCountdown (int numSamples) noexcept
{
    int64_t left = tapCountdownSamples.load();
    if (left <= 0 || isRunningMode (mode))
        return false;
    const int64_t next = left - numSamples;
    // A count-down set meanwhile by another thread wins; it is taken up at the next block.
    if (! tapCountdownSamples.compare_exchange_strong (left, next > 0 ? next : 0))
        return false;
    return next <= 0;
}

bool TakeCycle::adoptPreparedLoop (int64_t length) noexcept
{
    auto* prepared = spareLoop.exchange (nullptr);
    if (prepared == nullptr)
        return false;
    if (static_cast<int64_t> (prepared->left.size()) < length)
    {
        retireLoopStorage (prepared); // made for an earlier setting; the message thread frees it
        return false;
    }
    // The prepared buffers come in, the old ones go back to the message thread inside the same
    // storage: nothing is allocated or freed here.
    loopLeft.swap (prepared->left);
    loopRight.swap (prepared->right);
    loopCapacity.store (static_cast<int64_t> (loopLeft.size()));
    retireLoopStorage (prepared);
    return true;
}

bool TakeCycle::growLoop (int64_t length) noexcept
{
    // Last resort, when the start came before the message thread saw the new length: the buffers
    // are made here. The old ones are still freed on the message thread.
    try
    {
        auto grown = std::make_unique<LoopStorage>();
        grown->left.assign (static_cast<size_t> (length), 0.0f);
        grown->right.assign (static_cast<size_t> (length), 0.0f);
        loopFramesCleared.fetch_add (length);
        loopLeft.swap (grown->left);
        loopRight.swap (grown->right);
        loopCapacity.store (length);
        retireLoopStorage (grown.release());
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    loopsGrownInCallback.fetch_add (1);
    return true;
}

void TakeCycle::refuseTake (int64_t length) noexcept
{
    refusedTakes.fetch_add (1);
    lastRefusedLength.store (length);
    resetToIdle();
}

void TakeCycle::beginTake() noexcept
{
    PerfMeters::Scope timed (perf, PerfSectionId::BeginTake);
    if (startPending.exchange (false))
        startTake();
}

void TakeCycle::startTake() noexcept
{
    startPending.store (false);
    remote.clearLatched();
    activeBeatsPerBar = settings.beatsPerBar.load();
    activeCountInBeats = settings.countInBeats.load();
    activePlayLoops = settings.playLoops.load();
    recomputeBeatGeometry();

    const int64_t length = static_cast<int64_t> (settings.recordBars.load()) * samplesPerBar;
    if (length < 0 || length > getMaxLoopSamples())
    {
        refuseTake (length);
        return;
    }
    PerfMeters::Scope resizeTimed (perf, PerfSectionId::LoopResize);
    const bool loopReady = length <= loopCapacity.load (std::memory_order_relaxed) || adoptPreparedLoop (length)
                           || growLoop (length);
    resizeTimed.stop();
    if (! loopReady)
    {
        refuseTake (length);
        return;
    }
    // A take that ended moments ago may still be recording its last samples (the offset tail):
    // its last parts are cut off here, before the chunk geometry changes.
    cutOffUnsentParts();
    // The loop is not cleared: nothing reads it before the take has written it (see startRecord).
    loopLenSamples = length;

    loopWritePos = loopReadPos = 0;
    loopsPlayed = 0;
    globalSamplePos = takeAnchorSample = nextBeatSample = 0;
    loopPlayLenSamples = loopLenSamples;

    chunkSamples = 0;
    chunkCount = 2;
    nextChunkToSend = 0;
    chunkSampleCounts.assign (2, 0);
    chunkSentFlagCount.store (2);
    chunkSentFlags[0].store (0, std::memory_order_relaxed);
    chunkSentFlags[1].store (0, std::memory_order_relaxed);

    repeatIteration = 0;
    beatIndex = barIndex = 0;
    beatPhase = 0.0;
    beatInBar = 1;
    // The previous take's offset tail would go on writing into the new take's loop during the count-in
    // (over parts of that take still being copied off); the new take records every sample of it anyway.
    offsetTail = {};
    recordOffsetLatched = false;
    if (listener != nullptr)
        listener->takeBegun();

    mode = LooperMode::CountIn;
    phaseSamplePos = 0;
    beatIndexInPhase = 0;
    countInClickRequested = true;
}

void TakeCycle::startRecord() noexcept
{
    PerfMeters::Scope timed (perf, PerfSectionId::StartRecord);
    // Every sample of the loop is written again before anything reads it (playback starts after the
    // whole take, chunks leave once written), so clearing several megabytes in this block would be
    // wasted time. Only a take that does not write keeps the cleared loop it would otherwise have.
    // Latched to the recording's end, writes and all: writes begun part-way would land from the loop
    // index of the recording's first sample on, out of step with the take, and writes stopped
    // part-way would leave parts that never complete.
    recordingSkipsWrites = debug.skipRecordWrite.load (std::memory_order_relaxed);
    // So is the record offset, at the recording's first sample: an offset that moved while the take
    // records would shift the rest of it, leaving frames with older audio in them and writing others
    // twice. A strip's loop mode or the loop sync offset changed meanwhile counts from the next
    // recording on.
    recordOffsetLatched = false;
    if (recordingSkipsWrites)
    {
        PerfMeters::Scope clearTimed (perf, PerfSectionId::LoopClear);
        const auto used = static_cast<std::ptrdiff_t> (loopLenSamples);
        std::fill (loopLeft.begin(), loopLeft.begin() + used, 0.0f);
        std::fill (loopRight.begin(), loopRight.begin() + used, 0.0f);
    }
    loopWritePos = loopReadPos = 0;
    loopsPlayed = 0;
    beatIndexInPhase = 0;
    loopWrittenSinceClear.store (true, std::memory_order_relaxed);

    takeAnchorSample = nextBeatSample = globalSamplePos;

    if (countInDone)
    {
        countInDone = false;
        beatIndex = barIndex = 0;
        beatPhase = 0.0;
        beatInBar = 1;
    }

    chunkSamples = std::max<int64_t> (1, std::max (1, cyclic.getActiveChunkBars()) * samplesPerBar);
    int64_t count = loopLenSamples > 0 ? (loopLenSamples + chunkSamples - 1) / chunkSamples : 1;
    if (count > maxChunkCount)
    {
        // Only reachable with a tempo far above the take's: fewer, longer chunks keep the flags bounded.
        chunkSamples = (loopLenSamples + maxChunkCount - 1) / maxChunkCount;
        count = (loopLenSamples + chunkSamples - 1) / chunkSamples;
    }
    chunkCount = static_cast<int> (std::max<int64_t> (1, count));
    nextChunkToSend = 0;
    chunkSampleCounts.assign (static_cast<size_t> (chunkCount), 0);
    offsetTail = {};
    for (int i = 0; i < chunkCount; ++i)
        chunkSentFlags[static_cast<size_t> (i)].store (0, std::memory_order_relaxed);
    chunkSentFlagCount.store (chunkCount);

    if (loopIdRestart)
    {
        loopIdRestart = false;
        loopId = 0;
    }
    else
    {
        ++loopId;
    }
    shown.loopId.store (loopId, std::memory_order_relaxed);
    shown.chunkCount.store (chunkCount, std::memory_order_relaxed);
}

void TakeCycle::armRecording() noexcept
{
    ++repeatIteration;
    mode = LooperMode::Record;
    phaseSamplePos = 0;
    beatIndexInPhase = 0;
    startRecord();
    latchRecordOffset (blockRecordOffset); // begun inside the block: its offset is known already
}

void TakeCycle::latchRecordOffset (int64_t offset) noexcept
{
    recordingOffset = offset;
    recordOffsetLatched = true;
}

void TakeCycle::cutOffUnsentParts() noexcept
{
    // Only the offset tail completes parts after the take's end; without it every part has left.
    if (! offsetTail.active || ! offsetTail.sendAfterTail || blockSkipChunkProgress || blockSkipChunkSend)
        return;
    int cut = 0;
    for (int chunk = nextChunkToSend; chunk < chunkCount; ++chunk)
        if (chunkLength (chunk) > 0)
            ++cut;
    partsCutOff.fetch_add (cut, std::memory_order_relaxed);
    offsetTail = {};
}

int64_t TakeCycle::chunkLength (int chunk) const noexcept
{
    const int64_t start = static_cast<int64_t> (chunk) * chunkSamples;
    return std::min (loopLenSamples, start + chunkSamples) - start;
}

void TakeCycle::noteChunkProgress (int64_t index) noexcept
{
    if (chunkSamples < 1 || chunkCount < 1 || loopLenSamples < 1 || blockSkipChunkProgress || index < 0
        || index >= loopLenSamples || chunkSampleCounts.size() != static_cast<size_t> (chunkCount))
        return;

    const int chunk = static_cast<int> (std::clamp<int64_t> (index / chunkSamples, 0, chunkCount - 1));
    auto& count = chunkSampleCounts[static_cast<size_t> (chunk)];
    if (count < chunkLength (chunk))
        ++count;

    while (nextChunkToSend < chunkCount)
    {
        const int64_t length = chunkLength (nextChunkToSend);
        if (length > 0)
        {
            if (chunkSampleCounts[static_cast<size_t> (nextChunkToSend)] < length)
                break;
            if (! blockSkipChunkSend)
                sendChunk (nextChunkToSend);
            chunkSentFlags[static_cast<size_t> (nextChunkToSend)].store (1, std::memory_order_relaxed);
        }
        ++nextChunkToSend;
    }
}

void TakeCycle::sendRemainingChunks() noexcept
{
    if (chunkSamples < 1 || chunkCount < 1)
        return;
    for (; nextChunkToSend < chunkCount; ++nextChunkToSend)
    {
        const int64_t start = static_cast<int64_t> (nextChunkToSend) * chunkSamples;
        const int64_t end = std::min (loopLenSamples, start + chunkSamples);
        if (start < end && ! blockSkipChunkSend)
        {
            sendChunk (nextChunkToSend);
            chunkSentFlags[static_cast<size_t> (nextChunkToSend)].store (1, std::memory_order_relaxed);
        }
    }
}

void TakeCycle::sendChunk (int chunk) noexcept
{
    const int64_t start = static_cast<int64_t> (chunk) * chunkSamples;
    const int64_t frames = chunkLength (chunk);
    if (frames <= 0 || start < 0 || loopLenSamples <= 0 || start + frames > loopLenSamples || listener == nullptr)
        return;

    LoopChunkView view;
    view.loopId = loopId;
    view.partIndex = chunk;
    view.partCount = chunkCount;
    view.slot = cyclic::slotForPart (blockOwnOffset, cyclic.getActiveChunkBars(), chunk, cyclic.getCycleBars());
    view.sampleRate = static_cast<int> (sampleRate);
    view.channels = 2;
    view.frames = static_cast<int> (frames);
    view.startFrame = start;
    view.startSample = takeAnchorSample;
    view.left = loopLeft.data() + start;
    view.right = loopRight.data() + start;
    const auto overwrite = overwriteOfPart (start, frames);
    view.firstOverwrittenFrame = overwrite.firstFrame;
    view.samplesBeforeOverwrite = overwrite.samplesBefore;
    view.recording = repeatIteration;
    listener->loopChunkCompleted (view);
}

PartOverwrite TakeCycle::overwriteOfPart (int64_t start, int64_t frames) const noexcept
{
    // Counted from the sample that completed the part. A take ends at the sample at which
    // phaseSamplePos reaches the loop length; the next recording writes from the sample after it.
    const int64_t playLength = loopPlayLenSamples >= 1 ? loopPlayLenSamples : loopLenSamples;
    auto next = nextTakeOverwrite (start, frames, loopLenSamples, blockRecordOffset);
    if (mode == LooperMode::Record)
    {
        const int64_t restOfTake = std::max<int64_t> (0, loopLenSamples - phaseSamplePos);
        if (activePlayLoops == 0)
            return { next.firstFrame, restOfTake + next.samplesBefore };
        // Playback follows; its first samples rewrite the loop's end (this recording's offset tail).
        const int64_t tail = recordingOffset >= 1 ? std::min (loopLenSamples, recordingOffset) : 0;
        const int64_t tailStart = loopLenSamples - tail;
        if (tail > 0 && start + frames > tailStart)
            return { std::max<int64_t> (0, tailStart - start), restOfTake };
        return { next.firstFrame, restOfTake + static_cast<int64_t> (activePlayLoops) * playLength + next.samplesBefore };
    }
    if (mode == LooperMode::Playback)
    {
        // Completed by the offset tail, which writes past it; the next take follows the playback.
        const int64_t restOfPlayback = static_cast<int64_t> (std::max (0, activePlayLoops - loopsPlayed)) * playLength - loopReadPos - 1;
        return { next.firstFrame, std::max<int64_t> (0, restOfPlayback) + next.samplesBefore };
    }
    return {};
}

TakeWrites TakeCycle::getTakeWrites() const noexcept
{
    TakeWrites w;
    w.loopLength = loopLenSamples;
    w.recordOffset = recordOffsetLatched ? recordingOffset : blockRecordOffset;
    w.offsetInForce = blockRecordOffset;
    if (mode != LooperMode::Record && mode != LooperMode::Playback)
        return w;
    w.recording = repeatIteration;
    // A recording that skips its writes cleared the loop as it began.
    w.recordingWritten = mode == LooperMode::Playback || recordingSkipsWrites ? loopLenSamples : loopWritePos;
    w.recorded = repeatIteration > 0 ? loopLenSamples : w.recordingWritten;
    return w;
}

void TakeCycle::beginRemoteBlock (std::shared_ptr<const RemoteLoopMap> snapshot, const PeerGains* gains,
                                  int64_t ownOffset) noexcept
{
    blockOwnOffset = ownOffset;
    RemoteLoopPlayback::Geometry geometry;
    geometry.samplesPerBar = samplesPerBar;
    geometry.cycleBars = cyclic.getCycleBars();
    geometry.chunkBars = cyclic.getActiveChunkBars();
    geometry.ownOffset = ownOffset;
    remote.beginBlock (std::move (snapshot), gains, geometry);
}

void TakeCycle::processSamples (const BlockIO& io) noexcept
{
    blockClickOn = settings.clickEnabled.load (std::memory_order_relaxed);
    blockClickVolume = settings.clickVolume.load (std::memory_order_relaxed);
    blockRemoteDuringRecord = settings.remoteDuringRecord.load (std::memory_order_relaxed);
    blockMuteRemote = debug.muteCyclicPlayback.load (std::memory_order_relaxed);
    blockSkipChunkProgress = debug.skipChunkProgress.load (std::memory_order_relaxed);
    blockSkipChunkSend = debug.skipChunkSend.load (std::memory_order_relaxed);

    const double beatStep = samplesPerBeat > 0 ? 1.0 / samplesPerBeat : 0.0;
    const int64_t playLength = loopPlayLenSamples >= 1 ? loopPlayLenSamples : loopLenSamples;
    const int toneNorm = static_cast<int> (sampleRate * 0.015);
    const float toneGain = blockClickVolume * 0.25f;
    const double clickStep = sampleRate > 0.0 ? twoPi / sampleRate : 0.0;
    blockRecordOffset = io.recordOffset;
    if (mode == LooperMode::Record && ! recordOffsetLatched)
        latchRecordOffset (blockRecordOffset); // the recording began at this block's start
    const bool haveRight = io.outRight != nullptr;

    for (int j = 0; j < io.numSamples; ++j)
    {
        float left = io.outLeft[j];
        float right = haveRight ? io.outRight[j] : 0.0f;
        const float inLeft = io.sendLeft[j];
        const float inRight = io.sendRight[j];

        // 1. Click switched off: the tone stops at once.
        if (! blockClickOn && clickWasOn)
        {
            clickTone.samplesLeft = 0;
            clickTone.phase = 0.0;
        }
        clickWasOn = blockClickOn;

        // 2. Beat clock.
        if (isRunningMode (mode) && beatStep > 0.0)
        {
            beatPhase += beatStep;
            if (beatPhase >= 1.0)
            {
                const int beatsPerBar = std::max (1, activeBeatsPerBar);
                while (beatPhase >= 1.0)
                {
                    beatPhase -= 1.0;
                    if (++beatIndex >= beatsPerBar)
                    {
                        beatIndex = 0;
                        ++barIndex;
                        const int64_t barsInLoop = samplesPerBar > 0 ? std::max<int64_t> (1, loopLenSamples / samplesPerBar) : 1;
                        if (barIndex >= barsInLoop)
                            barIndex = 0;
                        if (listener != nullptr)
                            listener->barStarted();
                    }
                }
                beatInBar = static_cast<int> (beatIndex) + 1;
                beatIndexInPhase = beatIndex + static_cast<int64_t> (activeBeatsPerBar) * barIndex;
                if (listener != nullptr)
                    listener->beatStarted (beatInBar, activeBeatsPerBar);

                if (mode == LooperMode::CountIn)
                {
                    clickTone.frequency = 2600.0;
                    clickTone.samplesLeft = static_cast<int> (sampleRate * 0.01);
                }
                else
                {
                    clickTone.frequency = beatIndex == 0 ? 2600.0 : 2000.0;
                    clickTone.samplesLeft = toneNorm;
                }
                if (blockClickOn)
                    clickTone.phase = 0.0;
                else
                    clickTone.samplesLeft = 0;
            }
        }

        // 3. Offset tail: the first samples after the take, recorded late by the loop sync offset.
        if (offsetTail.active && offsetTail.written < offsetTail.length && loopLenSamples > 0)
        {
            const int64_t index = offsetTail.written + loopLenSamples - offsetTail.length;
            // The tail is the end of the recording before it and keeps that recording's latch: one that
            // skipped its writes leaves the loop as cleared, tail included.
            if (index >= 0 && index < loopLenSamples && ! offsetTail.skipsWrites)
            {
                loopLeft[static_cast<size_t> (index)] = inLeft;
                loopRight[static_cast<size_t> (index)] = inRight;
                noteChunkProgress (index);
            }
            if (++offsetTail.written >= offsetTail.length)
            {
                const bool send = offsetTail.sendAfterTail;
                offsetTail = {};
                if (send && ! blockSkipChunkProgress)
                    sendRemainingChunks();
            }
        }

        // 4. By mode.
        switch (mode)
        {
            case LooperMode::CountIn:
                if (! recordRequested && phaseSamplePos >= static_cast<int64_t> (activeCountInBeats) * samplesPerBeat)
                    countInDone = recordRequested = true;
                break;

            case LooperMode::Record:
            {
                const int64_t offset = recordingOffset; // this recording's: one begun mid-block latched its own
                if (loopWritePos < loopLenSamples && ! recordingSkipsWrites)
                {
                    const int64_t index = cyclic::positiveMod (loopWritePos - offset, loopLenSamples);
                    loopLeft[static_cast<size_t> (index)] = inLeft;
                    loopRight[static_cast<size_t> (index)] = inRight;
                    // The first `offset` samples land at the loop's end, where the offset tail writes
                    // the take's own audio over them once playback starts; counting them now would
                    // send the last chunk with audio from before the take.
                    const bool tailRewrites = activePlayLoops > 0 && offset >= 1 && loopWritePos < offset;
                    if (! tailRewrites)
                        noteChunkProgress (index);
                    ++loopWritePos;
                }
                if (phaseSamplePos >= loopLenSamples)
                {
                    if (activePlayLoops == 0 || offset < 1 || loopLenSamples < 1)
                    {
                        if (! blockSkipChunkProgress)
                            sendRemainingChunks();
                    }
                    else
                    {
                        offsetTail.active = true;
                        offsetTail.length = std::min (loopLenSamples, offset);
                        offsetTail.written = 0;
                        offsetTail.sendAfterTail = true;
                        offsetTail.skipsWrites = recordingSkipsWrites;
                    }
                    remote.clearLatched();
                    if (activePlayLoops == 0)
                    {
                        armRecording();
                    }
                    else
                    {
                        mode = LooperMode::Playback;
                        phaseSamplePos = 0;
                        beatIndexInPhase = 0;
                        loopReadPos = 0;
                        loopsPlayed = 0;
                        nextBeatSample = globalSamplePos;
                    }
                }
                break;
            }

            case LooperMode::Playback:
                if (playLength > 0 && loopReadPos < static_cast<int64_t> (loopLeft.size()))
                {
                    const auto index = static_cast<size_t> (loopReadPos);
                    left = std::tanh (loopLeft[index] + left);
                    if (haveRight)
                        right = std::tanh (loopRight[index] + right);
                    if (++loopReadPos >= playLength)
                    {
                        loopReadPos = 0;
                        ++loopsPlayed;
                        if (activePlayLoops > 0 && loopsPlayed >= activePlayLoops)
                        {
                            remote.latchPublished();
                            armRecording();
                        }
                    }
                }
                break;

            case LooperMode::Idle:
            case LooperMode::Done:
                break;
        }

        // 5. Remote loops.
        const bool recordHearsRemote = mode == LooperMode::Record && blockRemoteDuringRecord;
        if (! blockMuteRemote && (mode == LooperMode::CountIn || mode == LooperMode::Playback || recordHearsRemote))
        {
            const bool useLatched = recordHearsRemote && activePlayLoops > 0 && repeatIteration > 0;
            remote.mix (useLatched, globalSamplePos - takeAnchorSample, left, haveRight ? &right : nullptr);
        }

        // 6. Click.
        if (blockClickOn && clickTone.samplesLeft > 0)
        {
            const float envelope = toneNorm > 0 ? static_cast<float> (clickTone.samplesLeft) / toneNorm : 0.0f;
            const float s = static_cast<float> (std::sin (clickTone.phase)) * envelope * toneGain;
            left = std::tanh (s + left);
            if (haveRight)
                right = std::tanh (s + right);
            clickTone.phase += clickStep * clickTone.frequency;
            --clickTone.samplesLeft;
        }

        // 7. Tap beep.
        if (tapBeep.samplesLeft > 0)
        {
            const float envelope = toneNorm > 0 ? static_cast<float> (tapBeep.samplesLeft) / toneNorm : 0.0f;
            const float s = static_cast<float> (std::sin (tapBeep.phase)) * envelope * toneGain;
            left = std::tanh (s + left);
            if (haveRight)
                right = std::tanh (s + right);
            tapBeep.phase += clickStep * 2000.0;
            --tapBeep.samplesLeft;
        }

        // 8-9. Tap check and calibration ping.
        if (io.mixExtras && listener != nullptr)
            listener->mixSampleExtras (j, left, right);

        io.outLeft[j] = left;
        if (haveRight)
            io.outRight[j] = right;

        ++phaseSamplePos;
        ++globalSamplePos;
    }
}

void TakeCycle::endBlock() noexcept
{
    remote.endBlock();
    writeDisplay();
}

void TakeCycle::resetToIdle() noexcept
{
    mode = LooperMode::Idle;
    phaseSamplePos = nextBeatSample = 0;
    beatIndexInPhase = 0;
    beatPhase = 0.0;
    loopWritePos = loopReadPos = 0;
    loopsPlayed = 0;
    clickTone.samplesLeft = 0;
    clickTone.phase = 0.0;
    startPending.store (false);
    recordRequested = countInDone = countInClickRequested = false;
    repeatIteration = 0;
    loopIdRestart = true;
    cyclic.applyPendingChunkBars();
    remote.clearLatched();
    chunkSentFlagCount.store (0);
    writeDisplay();
    shown.loopId.store (0, std::memory_order_relaxed);
    shown.chunkCount.store (0, std::memory_order_relaxed);
}

void TakeCycle::writeDisplay() noexcept
{
    constexpr auto r = std::memory_order_relaxed;
    shown.mode.store (static_cast<int> (mode), r);
    const int beatsPerBarShown = std::max (1, activeBeatsPerBar);
    const int recordBars = settings.recordBars.load (r);
    if (! isRunningMode (mode))
    {
        shown.displayActive.store (0, r);
        shown.displayBeat.store (0, r);
        shown.displayBar.store (0, r);
        shown.beatsPerBarForDisplay.store (beatsPerBarShown, r);
        shown.recordBarsForDisplay.store (recordBars, r);
        shown.playbackCounting.store (false, r);
        shown.playbackBarCounter.store (0, r);
        shown.displayPlayLoops.store (activePlayLoops, r);
    }
    else
    {
        int64_t beat = 0, bar = 0;
        if (mode == LooperMode::CountIn)
        {
            beat = samplesPerBeat < 1 ? 0 : (phaseSamplePos / samplesPerBeat) % beatsPerBarShown;
            bar = 0;
        }
        else
        {
            beat = beatIndex;
            bar = barIndex + 1;
        }
        const int recordBarsShown = std::max (1, recordBars);
        const bool counting = mode == LooperMode::Playback && activePlayLoops > 0;
        shown.displayBeat.store (static_cast<int> (beat + 1), r);
        shown.displayBar.store (static_cast<int> (bar), r);
        shown.displayActive.store (1, r);
        shown.beatsPerBarForDisplay.store (beatsPerBarShown, r);
        shown.recordBarsForDisplay.store (recordBarsShown, r);
        shown.playbackCounting.store (counting, r);
        shown.displayPlayLoops.store (activePlayLoops, r);
        const int64_t counter = counting ? (bar >= 1 ? bar - 1 : 0) + static_cast<int64_t> (recordBarsShown) * loopsPlayed : 0;
        shown.playbackBarCounter.store (static_cast<int> (counter), r);
    }
    shown.phaseSamplePos.store (phaseSamplePos, r);
    shown.globalSamplePos.store (globalSamplePos, r);
    shown.takeAnchorSample.store (takeAnchorSample, r);
    shown.nextBeatSample.store (nextBeatSample, r);
    shown.beatIndex.store (beatIndex, r);
    shown.barIndex.store (barIndex, r);
    shown.beatIndexInPhase.store (beatIndexInPhase, r);
    shown.beatPhase.store (beatPhase, r);
    shown.beatSamplesPerBeat.store (beatSamplesPerBeat, r);
    shown.samplesPerBeat.store (samplesPerBeat, r);
    shown.samplesPerBar.store (samplesPerBar, r);
    shown.activeBeatsPerBar.store (activeBeatsPerBar, r);
    shown.activeCountInBeats.store (activeCountInBeats, r);
    shown.activePlayLoops.store (activePlayLoops, r);
    shown.loopLenSamples.store (loopLenSamples, r);
    shown.loopPlayLenSamples.store (loopPlayLenSamples, r);
    shown.loopWritePos.store (loopWritePos, r);
    shown.loopReadPos.store (loopReadPos, r);
    shown.loopsPlayed.store (loopsPlayed, r);
    shown.repeatIteration.store (repeatIteration, r);
    shown.beatPhaseValid.store (beatPhase >= 0.0 && beatPhase < 1.0, r);
    shown.beatIndexValid.store (beatIndex < std::max (1, activeBeatsPerBar), r);
    shown.readPosValid.store (loopPlayLenSamples < 1 || (loopReadPos >= 0 && loopReadPos < loopPlayLenSamples), r);
}

TakeCycleState TakeCycle::getState() const noexcept
{
    constexpr auto r = std::memory_order_relaxed;
    TakeCycleState s;
    s.mode = static_cast<LooperMode> (shown.mode.load (r));
    s.loopId = shown.loopId.load (r);
    s.chunkCount = shown.chunkCount.load (r);
    s.displayBeat = shown.displayBeat.load (r);
    s.displayBar = shown.displayBar.load (r);
    s.displayActive = shown.displayActive.load (r);
    s.beatsPerBarForDisplay = shown.beatsPerBarForDisplay.load (r);
    s.recordBarsForDisplay = shown.recordBarsForDisplay.load (r);
    s.playbackBarCounter = shown.playbackBarCounter.load (r);
    s.displayPlayLoops = shown.displayPlayLoops.load (r);
    s.playbackCounting = shown.playbackCounting.load (r);
    s.phaseSamplePos = shown.phaseSamplePos.load (r);
    s.globalSamplePos = shown.globalSamplePos.load (r);
    s.takeAnchorSample = shown.takeAnchorSample.load (r);
    s.nextBeatSample = shown.nextBeatSample.load (r);
    s.beatIndex = shown.beatIndex.load (r);
    s.barIndex = shown.barIndex.load (r);
    s.beatIndexInPhase = shown.beatIndexInPhase.load (r);
    s.beatPhase = shown.beatPhase.load (r);
    s.beatSamplesPerBeat = shown.beatSamplesPerBeat.load (r);
    s.samplesPerBeat = shown.samplesPerBeat.load (r);
    s.samplesPerBar = shown.samplesPerBar.load (r);
    s.activeBeatsPerBar = shown.activeBeatsPerBar.load (r);
    s.activeCountInBeats = shown.activeCountInBeats.load (r);
    s.activePlayLoops = shown.activePlayLoops.load (r);
    s.loopLenSamples = shown.loopLenSamples.load (r);
    s.loopPlayLenSamples = shown.loopPlayLenSamples.load (r);
    s.loopWritePos = shown.loopWritePos.load (r);
    s.loopReadPos = shown.loopReadPos.load (r);
    s.loopsPlayed = shown.loopsPlayed.load (r);
    s.repeatIteration = shown.repeatIteration.load (r);
    s.beatPhaseValid = shown.beatPhaseValid.load (r);
    s.beatIndexValid = shown.beatIndexValid.load (r);
    s.readPosValid = shown.readPosValid.load (r);
    return s;
}

bool TakeCycle::isRunning() const noexcept
{
    return isRunningMode (getMode());
}

std::vector<uint8_t> TakeCycle::getChunkSentFlags() const
{
    const int count = std::clamp (chunkSentFlagCount.load(), 0, maxChunkCount);
    std::vector<uint8_t> flags (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        flags[static_cast<size_t> (i)] = chunkSentFlags[static_cast<size_t> (i)].load (std::memory_order_relaxed);
    return flags;
}
} // namespace korvalune
