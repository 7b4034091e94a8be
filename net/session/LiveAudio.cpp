/*
 * Carries live audio both ways between the audio thread and a worker thread. On the audio thread,
 * streamLiveChunk feeds the send mix to the cutter, and emitBlock copies each finished block into
 * an OutSlot. Each slot's atomic state (idle, writing, ready, reading) decides which side owns it,
 * and the worker's sendWaitingBlocks turns the oldest ready slot into a LoopChunk. In the other
 * direction, the worker pops received chunks, drops echoes and refusals, resamples them and pushes
 * them into the incoming queue, which processLiveChunks drains into the store; buffers the store
 * lets go of come back through the returned queue and are freed on the worker. prepare must run
 * before audio starts, since it sizes the slots and starts the worker.
 */
#include "net/session/LiveAudio.h"
#include "base/JuceIncludes.h"
#include "engine/RemoteLoopPlayback.h"
#include "net/LiveIntake.h"
#include "net/NetLog.h"

#include <chrono>
#include <cmath>

namespace korvalune
{
namespace
{
int64_t steadyMs()
{
    // A steady clock, so that changes of the wall clock cannot stretch or cut the worker's
    // two-second activity window.
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

LiveAudio::LiveAudio (NetEngine& n, std::function<uint32_t()> own, const std::atomic<double>& rate,
                      std::function<void()> save)
    : net (n), ownSenderId (std::move (own)), deviceSampleRate (rate), saveSettings (std::move (save))
{
}

LiveAudio::~LiveAudio()
{
    // Joins the worker, so that its thread never touches members of a destroyed object.
    stop();
}

void LiveAudio::stop()
{
    if (worker.joinable())
    {
        // The listener is cleared first, so that NetEngine no longer calls wakeWorker on this
        // object once the thread is gone.
        net.setLiveArrivalListener ({});
        {
            // running is cleared under wakeMutex because the worker tests its wait predicate under
            // the same mutex; otherwise the notify could fall between its test and its wait and be
            // lost.
            std::lock_guard<std::mutex> lock (wakeMutex);
            running.store (false);
        }
        wake.notify_all();
        worker.join();
    }
}

bool LiveAudio::setLiveMonitorEnabled (bool on)
{
    // exchange returns the old value, so a repeated value changes nothing, saves nothing and
    // returns false.
    if (enabled.exchange (on) == on)
        return false;
    // The worker's wait interval depends on enabled, so it is woken to choose again.
    wakeWorker();
    if (saveSettings)
        saveSettings();
    return true;
}

bool LiveAudio::setLiveMonitorChunkMs (int ms)
{
    // The snapped values are compared, so two requests that snap to the same length save only
    // once.
    const int snapped = snapLiveMonitorChunkMs (ms);
    if (chunkMs.exchange (snapped) == snapped)
        return false;
    if (saveSettings)
        saveSettings();
    return true;
}

void LiveAudio::loadSettings (bool on, int ms) noexcept
{
    enabled.store (on);
    chunkMs.store (snapLiveMonitorChunkMs (ms));
    wakeWorker();
}

void LiveAudio::streamLiveChunk (const juce::AudioBuffer<float>& mix, int inputChannels) noexcept
{
    // Example: inputChannels 0 becomes 1; a width above maxLiveChannels is cut to it.
    const int channels = juce::jlimit (1, maxLiveChannels, inputChannels);
    const float* left = mix.getNumChannels() > 0 ? mix.getReadPointer (0) : nullptr;
    // A mono input sends only channel 0, even when the mix buffer has a second channel.
    const float* right = channels > 1 && mix.getNumChannels() > 1 ? mix.getReadPointer (1) : nullptr;
    streamLiveChunk (left, right, mix.getNumSamples(), channels);
}

void LiveAudio::playLiveChunks (juce::AudioBuffer<float>& output, const PeerGains* gains) noexcept
{
    const int channels = output.getNumChannels();
    float* left = channels > 0 ? output.getWritePointer (0) : nullptr;
    float* right = channels > 1 ? output.getWritePointer (1) : nullptr;
    playLiveChunks (left, right, output.getNumSamples(), channels,
          [gains] (uint32_t id) { return gains != nullptr ? gains->gainFor (id) : 1.0f; });
}

// Sized for longestLiveBlockMs, so that any chunk length chosen later fits without the audio
// thread allocating.
void LiveAudio::prepare (double sampleRate)
{
    const int frames = liveBlockFrames (longestLiveBlockMs, sampleRate);
    cutter.prepare (frames);
    // Room for an interleaved block of the widest channel count.
    const auto values = (std::size_t) frames * (std::size_t) maxLiveChannels;
    // Slots the worker is reading keep their size; the audio thread checks it before writing.
    for (auto& slot : outSlots)
    {
        int expected = idle;
        // The slot is claimed from idle, so the worker cannot start reading it while it is
        // resized; emitBlock's size check skips any slot that kept a smaller buffer.
        if (slot.state.compare_exchange_strong (expected, writing))
        {
            if (slot.samples.size() < values)
                slot.samples.assign (values, 0.0f);
            // Release publishes the resized vector before the slot can be claimed again.
            slot.state.store (idle, std::memory_order_release);
        }
    }
    sendFlag = false;
    // Seconds to frames: 1.28 s at 48000 Hz gives 61440 frames.
    store.setWaitingLimitFrames ((int64_t) std::llround (waitingLimitSeconds * sampleRate));
    // The store belongs to the audio thread, which empties it at its next processLiveChunks.
    clearRequested.store (true);
    // The worker is started only once; in test mode the passes are run by hand instead.
    if (! steppedByTest && ! worker.joinable())
    {
        running.store (true);
        net.setLiveArrivalListener ([this] { wakeWorker(); });
        worker = std::thread ([this] { workerLoop(); });
    }
}

// ---- audio thread ----------------------------------------------------------------------------------

bool LiveAudio::updateSendFlag (bool stripWasLiveSending, bool stripHasLiveSend) noexcept
{
    // Example: live on, no strip sent this block, flag set last block and a strip still has live
    // send on, so the flag stays set; once it is cleared, only an actual send sets it again.
    sendFlag = enabled.load (std::memory_order_relaxed) && (stripWasLiveSending || (sendFlag && stripHasLiveSend));
    // This copy only steers the worker's polling interval, so relaxed order is enough.
    sendFlagShared.store (sendFlag, std::memory_order_relaxed);
    return sendFlag;
}

void LiveAudio::processLiveChunks() noexcept
{
    if (clearRequested.exchange (false))
        store.clear();
    for (auto& r : removeRequests)
        if (const auto id = r.exchange (0, std::memory_order_acquire); id != 0)
            store.removeSender (id);

    // The cap bounds the audio thread's work per block; the rest wait in the queue.
    for (int i = 0; i < maxArrivalsPerBlock; ++i)
    {
        const bool took = incoming.pop ([this] (const Incoming& in) {
            // start is read before accept, which takes the arrival over.
            const int64_t start = in.arrival.block.start;
            if (store.accept (in.arrival) == LiveStore::Result::NoRoom)
                noStreamRoom.fetch_add (1, std::memory_order_relaxed);
            else
            {
                lastStoredStart.store (start, std::memory_order_relaxed);
                arrivalsStored.fetch_add (1, std::memory_order_relaxed);
            }
        });
        if (! took)
            break;
    }
    // Mirrored so that retainSenders on the message thread sees the current senders.
    mirrorStreams();
}

void LiveAudio::mirrorStreams() noexcept
{
    const auto& table = store.table();
    for (size_t i = 0; i < table.size(); ++i)
        streamIds[i].store (table[i].inUse ? table[i].senderId : 0, std::memory_order_relaxed);
}

void LiveAudio::streamLiveChunk (const float* left, const float* right, int frames, int channels) noexcept
{
    // The block length is recomputed every call from the current chunk length and device rate, so
    // a change applies without a restart.
    const int ms = getLiveMonitorChunkMs();
    const int n = liveBlockFrames (ms, deviceSampleRate.load (std::memory_order_relaxed));
    cutter.push (left, right, frames, channels, sendFlag, n,
                 [this] (const float* data, int c, int f, int64_t start) { emitBlock (data, c, f, start); });
}

void LiveAudio::transportStopped (bool stripHasLiveSend) noexcept
{
    // While live is on and a strip still sends, a stop keeps the store and the partly cut block.
    if (enabled.load (std::memory_order_relaxed) && stripHasLiveSend)
        return;
    store.clear();
    cutter.discardPartial();
    // Mirrored so that the message thread sees the emptied table.
    mirrorStreams();
}

void LiveAudio::emitBlock (const float* data, int channels, int frames, int64_t start) noexcept
{
    lastCutStart.store (start, std::memory_order_relaxed);
    blocksCut.fetch_add (1, std::memory_order_relaxed);
    const auto values = (std::size_t) channels * (std::size_t) frames;
    OutSlot* target = nullptr;
    int waiting = 0;
    // Ready slots are counted first: once maxWaitingBlocks wait, a free slot is not used, so the
    // new block displaces the oldest waiting one.
    for (auto& slot : outSlots)
        waiting += slot.state.load (std::memory_order_acquire) == ready ? 1 : 0;
    for (auto& slot : outSlots)
    {
        if (waiting >= maxWaitingBlocks)
            break;
        int expected = idle;
        // The size check skips a slot that kept its old, smaller buffer because it was being read
        // during prepare.
        if (slot.samples.size() >= values && slot.state.compare_exchange_strong (expected, writing, std::memory_order_acquire))
        {
            target = &slot;
            break;
        }
    }
    if (target == nullptr)
    {
        // Two blocks wait already: the oldest of them makes room, unless the worker just took it.
        OutSlot* oldest = nullptr;
        for (auto& slot : outSlots)
            if (slot.state.load (std::memory_order_acquire) == ready && slot.samples.size() >= values
                && (oldest == nullptr || slot.sequence.load (std::memory_order_relaxed) < oldest->sequence.load (std::memory_order_relaxed)))
                oldest = &slot;
        int expected = ready;
        // This fails if the worker has just moved the slot to reading, and the new block is then
        // lost.
        if (oldest != nullptr && oldest->state.compare_exchange_strong (expected, writing, std::memory_order_acquire))
            target = oldest;
        // Counted in both cases: either the oldest waiting block or the new one is dropped.
        outDropped.fetch_add (1, std::memory_order_relaxed);
        if (target == nullptr)
            return;
    }
    std::copy (data, data + values, target->samples.begin());
    target->channels = channels;
    target->frames = frames;
    target->start = start;
    target->sampleRate = (int) deviceSampleRate.load (std::memory_order_relaxed);
    // Rising sequence numbers let both threads find the oldest ready slot.
    target->sequence.store (nextSequence++, std::memory_order_relaxed);
    // Release makes the samples and fields visible before the worker can see the slot as ready.
    target->state.store (ready, std::memory_order_release);
}

void LiveAudio::ReturnSink::giveBack (std::vector<float>& samples) noexcept
{
    // Never full: no more buffers are alive than the ring holds (maxLiveBuffers).
    owner.returned.push ([&samples] (Returned& r) {
        // The swap hands the buffer to the queue entry, and the caller gets back whatever the
        // entry held.
        r.samples.swap (samples);
        return true;
    });
}

// ---- worker ---------------------------------------------------------------------------------------

void LiveAudio::wakeWorker()
{
    {
        std::lock_guard<std::mutex> lock (wakeMutex);
        // Set under the mutex, so a wake that falls between a pass and the wait is not lost.
        workPending = true;
    }
    wake.notify_one();
}

void LiveAudio::workerLoop()
{
    // Received chunks, the switch and stop wake the worker; what the audio thread hands over (blocks
    // to send, buffers to free) it cannot announce, so the worker looks for it: every millisecond
    // while blocks are being cut or anything moved in the last two seconds, every 20 ms while live is
    // on or buffers are out, and not at all otherwise. A block takes at least 40 ms to cut, so the
    // worker is polling fast again before the first one of a new send is complete.
    while (running.load())
    {
        const bool busy = workerPass();
        workerPasses.fetch_add (1);
        const auto nowMs = steadyMs();
        if (busy)
            lastActivityMs = nowMs;
        const bool active = busy || sendFlagShared.load (std::memory_order_relaxed) || nowMs - lastActivityMs < 2000;
        const bool handOverPossible = enabled.load() || liveBuffers.load() > 0;
        const auto woken = [this] { return workPending || ! running.load(); };
        std::unique_lock<std::mutex> lock (wakeMutex);
        if (busy)
            ; // the next pass at once
        else if (active)
            wake.wait_for (lock, std::chrono::milliseconds (1), woken);
        else if (handOverPossible)
            wake.wait_for (lock, std::chrono::milliseconds (20), woken);
        else
            wake.wait (lock, woken);
        // Cleared after every wait, whether it was woken or timed out.
        workPending = false;
    }
}

bool LiveAudio::workerPass()
{
    bool busy = sendWaitingBlocks();
    // The call comes before ||, so each step runs even when an earlier one was busy.
    busy = freeReturnedBuffers() || busy;
    busy = takeReceivedChunks() || busy;
    logCounterChanges();
    return busy;
}

bool LiveAudio::sendWaitingBlocks()
{
    bool sent = false;
    for (;;)
    {
        OutSlot* oldest = nullptr;
        // The oldest first, so that blocks leave in the order they were cut.
        for (auto& slot : outSlots)
            if (slot.state.load (std::memory_order_acquire) == ready && (oldest == nullptr || slot.sequence.load (std::memory_order_relaxed) < oldest->sequence.load (std::memory_order_relaxed)))
                oldest = &slot;
        if (oldest == nullptr)
            return sent;
        int expected = ready;
        // On failure the audio thread has reclaimed the slot, and the scan starts again.
        if (! oldest->state.compare_exchange_strong (expected, reading, std::memory_order_acquire))
            continue; // the audio thread took it back for a newer block

        LoopChunk c;
        c.senderId = ownSenderId ? ownSenderId() : 0;
        c.loopId = 0;
        c.partIndex = 0;
        c.partCount = 2;
        c.slot = 0;
        c.sampleRate = (uint32_t) std::max (0, oldest->sampleRate);
        c.channels = (uint32_t) oldest->channels;
        c.frames = (uint32_t) oldest->frames;
        c.startSample = (uint64_t) oldest->start;
        c.codec = ChunkCodec::Pcm;
        c.frameMs = 0;
        // Only channels × frames values are copied; the slot's buffer may be larger.
        c.samples.assign (oldest->samples.begin(), oldest->samples.begin() + (std::ptrdiff_t) oldest->channels * oldest->frames);
        // The slot is freed only after the copy, so the audio thread cannot overwrite it mid-copy.
        oldest->state.store (idle, std::memory_order_release);

        if (chunkSink)
            chunkSink (std::move (c));
        else
            net.queueLiveChunk (c);
        blocksQueued.fetch_add (1);
        sent = true;
    }
}

bool LiveAudio::freeReturnedBuffers()
{
    bool any = false;
    std::vector<float> doomed;
    // The swap moves each returned buffer into doomed; clearing it frees the memory on the worker,
    // never on the audio thread.
    while (returned.pop ([&doomed] (const Returned& r) { doomed.swap (r.samples); }))
    {
        doomed = {};
        // Lowering the count lets takeReceivedChunks create buffers again.
        liveBuffers.fetch_sub (1);
        any = true;
    }
    return any;
}

bool LiveAudio::takeReceivedChunks()
{
    bool any = false;
    const double rate = deviceSampleRate.load();
    LoopChunk c;
    // isFull is tested before popping, so no chunk is taken that could not be pushed.
    while (! incoming.isFull() && net.popLiveChunk (c))
    {
        any = true;
        const uint32_t own = ownSenderId ? ownSenderId() : 0;
        // Chunks without a sender, or with our own id, are dropped; only our own count as echoes.
        if (c.senderId == 0 || c.senderId == own)
        {
            echoes.fetch_add (c.senderId == 0 ? 0 : 1);
            continue;
        }
        // Without a positive device rate (including NaN), there is nothing to resample to, and the
        // chunk is discarded silently.
        if (! (rate > 0.0))
            continue;
        if (const char* why = liveChunkRefusal (c))
        {
            logRefusal (c.senderId, why);
            continue;
        }
        // The count covers buffers waiting in the queue, held by the store and on their way back.
        if (liveBuffers.load() >= maxLiveBuffers)
        {
            const auto total = noBuffer.fetch_add (1) + 1;
            if (isCountWorthALine (total))
                pushNetLog ("Live: dropped chunk sender=" + juce::String ((int64_t) c.senderId) + " (buffers full, total="
                            + juce::String ((int64_t) total) + ")");
            continue;
        }
        LiveArrival arrival;
        // The rate is rounded to an integer, e.g. 44100.0 becomes 44100.
        if (! makeLiveArrival (c, (int) std::llround (rate), arrival))
        {
            logRefusal (c.senderId, "resample");
            continue;
        }
        // Counted before the push; freeReturnedBuffers counts it down when the buffer comes back.
        liveBuffers.fetch_add (1);
        incoming.push ([&arrival] (Incoming& in) {
            in.arrival.senderId = arrival.senderId;
            in.arrival.sampleRate = arrival.sampleRate;
            in.arrival.senderSampleRate = arrival.senderSampleRate;
            in.arrival.block.start = arrival.block.start;
            in.arrival.block.channels = arrival.block.channels;
            in.arrival.block.frames = arrival.block.frames;
            // The arrival is moved in field by field; the swap leaves no allocation behind.
            in.arrival.block.samples.swap (arrival.block.samples); // the slot's old buffer (none) comes back here
            return true;
        });
    }
    return any;
}

void LiveAudio::logRefusal (uint32_t senderId, const char* why)
{
    // total includes this refusal; isCountWorthALine decides whether it gets a log line.
    const auto total = refused.fetch_add (1) + 1;
    if (isCountWorthALine (total))
        pushNetLog ("Live: refused chunk sender=" + juce::String ((int64_t) senderId) + " (" + why + ", total="
                    + juce::String ((int64_t) total) + ")");
}

void LiveAudio::logCounterChanges()
{
    const auto out = outDropped.load();
    // Only the difference since the last line is logged, so each drop is reported once.
    if (out != loggedOutDropped)
    {
        pushNetLog ("Live: dropped " + juce::String ((int64_t) (out - loggedOutDropped)) + " outgoing block(s) (total="
                    + juce::String ((int64_t) out) + ")");
        loggedOutDropped = out;
    }
    const auto room = noStreamRoom.load();
    if (room != loggedNoStreamRoom)
    {
        pushNetLog ("Live: dropped " + juce::String ((int64_t) (room - loggedNoStreamRoom)) + " chunk(s) of senders beyond "
                    + juce::String (LiveStore::maxStreams) + " streams (total=" + juce::String ((int64_t) room) + ")");
        loggedNoStreamRoom = room;
    }
}

LiveAudio::Counters LiveAudio::getCounters() const noexcept
{
    // Each field is loaded separately, so the snapshot can mix values from slightly different
    // moments.
    Counters c;
    c.blocksCut = blocksCut.load();
    c.blocksQueued = blocksQueued.load();
    c.outDropped = outDropped.load();
    c.arrivalsStored = arrivalsStored.load();
    c.refused = refused.load();
    c.echoes = echoes.load();
    c.noStreamRoom = noStreamRoom.load();
    c.noBuffer = noBuffer.load();
    c.lastCutStart = lastCutStart.load();
    c.lastStoredStart = lastStoredStart.load();
    return c;
}
} // namespace korvalune
