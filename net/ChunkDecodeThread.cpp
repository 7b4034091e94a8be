/*
 * Runs posted jobs on one worker thread, queued per sender. post adds a job to its sender's deque
 * and, for a sender with nothing waiting, appends that sender to turns. loop takes the front
 * sender's oldest job and puts the sender back at the end while it has more. One mutex guards the
 * queues, counters and admission list; wake tells the worker of new work or quit, and idle tells
 * waiters the queue drained. queuedBytes is the sum of the bytes of every waiting job, and each
 * path that adds or removes a job keeps it in step.
 */
#include "net/ChunkDecodeThread.h"
#include "net/NetLog.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace korvalune
{
ChunkDecodeThread::ChunkDecodeThread (std::size_t budget, std::function<void (const char*)> logLine)
    : byteBudget (budget), log (std::move (logLine))
{
    // Assigned in the constructor body, after every member is initialised, so the budget and log
    // are set before loop reads them.
    thread = std::thread ([this] { loop(); });
}

ChunkDecodeThread::~ChunkDecodeThread()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        quit = true;
        // The waiting jobs are removed together with setting the flag under the lock, so the
        // worker sees quit on waking and runs none of them; the join waits for a job already
        // running.
        clearWaitingLocked();
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void ChunkDecodeThread::clearWaitingLocked()
{
    waiting.clear();
    turns.clear();
    queuedBytes = 0;
}

void ChunkDecodeThread::dropOneLocked()
{
    // The sender with the most bytes waiting gives up its oldest job: a flood costs the flooder.
    auto largest = waiting.begin();
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if (it->second.bytes > largest->second.bytes)
            largest = it;
    auto& own = largest->second;
    queuedBytes -= own.jobs.front().bytes;
    own.bytes -= own.jobs.front().bytes;
    own.jobs.pop_front();
    if (own.jobs.empty())
    {
        // A sender leaves turns exactly when its deque empties, so every key of waiting appears in
        // turns once.
        turns.erase (std::find (turns.begin(), turns.end(), largest->first));
        waiting.erase (largest);
    }
    ++dropped;
}

void ChunkDecodeThread::logLine (const std::string& line)
{
    if (log)
        log (line.c_str());
}

bool ChunkDecodeThread::isAdmittedLocked (std::uint32_t sender) const
{
    return admitsAll || admitted.count (sender) != 0;
}

void ChunkDecodeThread::post (std::function<void()> job, std::size_t bytes, std::uint32_t sender)
{
    std::uint64_t loggedTotal = 0;
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (quit)
            return;
        if (! isAdmittedLocked (sender))
        {
            const auto total = ++unadmitted;
            lock.unlock();
            // What the job holds is let go outside the lock.
            job = nullptr;
            if (isCountWorthALine (total))
                logLine ("dropped a received chunk of sender " + std::to_string (static_cast<std::int32_t> (sender))
                         + ", not a member of the room (total=" + std::to_string (total) + ")");
            return;
        }
        // Drops continue until the new job fits. Once nothing else waits, a job larger than the
        // whole budget is still queued. Only the last loggable total is kept, so one line reports
        // a burst of drops.
        while (! waiting.empty() && queuedBytes + bytes > byteBudget)
        {
            dropOneLocked();
            if (isCountWorthALine (dropped))
                loggedTotal = dropped;
        }
        // operator[] creates the sender's entry on its first job.
        auto& own = waiting[sender];
        if (own.jobs.empty())
            turns.push_back (sender);
        own.jobs.push_back ({ std::move (job), bytes });
        own.bytes += bytes;
        queuedBytes += bytes;
    }
    wake.notify_one();
    if (loggedTotal != 0)
        logLine ("dropped oldest received chunk before decoding (budget=" + std::to_string (byteBudget)
                 + " bytes total=" + std::to_string (loggedTotal) + ")");
}

void ChunkDecodeThread::admitSenders (std::unordered_set<std::uint32_t> senders)
{
    // This local counts the jobs of senders no longer admitted; it is added to unadmitted, not to
    // the budget counter.
    std::uint64_t dropped = 0, total = 0;
    std::vector<Job> gone;   // let go outside the lock
    {
        std::lock_guard<std::mutex> lock (mutex);
        admitted = std::move (senders);
        admitsAll = false;
        for (auto it = waiting.begin(); it != waiting.end();)
        {
            if (admitted.count (it->first) != 0)
            {
                ++it;
                continue;
            }
            queuedBytes -= it->second.bytes;
            dropped += it->second.jobs.size();
            for (auto& job : it->second.jobs)
                gone.push_back (std::move (job));
            turns.erase (std::find (turns.begin(), turns.end(), it->first));
            it = waiting.erase (it);
        }
        total = unadmitted += dropped;
    }
    if (dropped != 0)
    {
        // Removing jobs may leave the queue empty, so anyone in waitUntilIdle is woken to check.
        idle.notify_all();
        logLine ("dropped " + std::to_string (dropped) + " received chunks waiting to be decoded: their senders left the room (total="
                 + std::to_string (total) + ")");
    }
}

void ChunkDecodeThread::admitNobody()
{
    admitSenders ({});
}

std::uint64_t ChunkDecodeThread::getUnadmittedCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return unadmitted;
}

void ChunkDecodeThread::discardWaiting()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        clearWaitingLocked();
    }
    idle.notify_all();
}

void ChunkDecodeThread::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock (mutex);
    // Also wakes on quit, so a caller never blocks on a thread that has ended.
    idle.wait (lock, [this] { return quit || (turns.empty() && ! running); });
}

bool ChunkDecodeThread::isBusy() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return running || ! turns.empty();
}

std::uint64_t ChunkDecodeThread::getDroppedCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return dropped;
}

std::uint64_t ChunkDecodeThread::getOutOfMemoryCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return outOfMemory;
}

void ChunkDecodeThread::loop()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        wake.wait (lock, [this] { return quit || ! turns.empty(); });
        if (quit)
            break;
        // The sender whose turn it is runs its oldest job and, with more waiting, goes to the back.
        const auto sender = turns.front();
        turns.pop_front();
        auto found = waiting.find (sender);
        // Every sender in turns has a non-empty entry in waiting, so found and front() are valid
        // here.
        auto job = std::move (found->second.jobs.front());
        found->second.jobs.pop_front();
        found->second.bytes -= job.bytes;
        if (found->second.jobs.empty())
            waiting.erase (found);
        else
            turns.push_back (sender);
        queuedBytes -= job.bytes;
        // running covers the job once it is off the queue, so isBusy and waitUntilIdle still see
        // it while it runs unlocked.
        running = true;
        lock.unlock();
        bool ranOutOfMemory = false;
        try
        {
            job.run();
        }
        catch (const std::bad_alloc&)
        {
            // One chunk too large for the memory left is given up; the thread goes on with the rest.
            ranOutOfMemory = true;
        }
        job.run = nullptr;   // what the job holds is freed outside the lock
        lock.lock();
        running = false;
        if (ranOutOfMemory)
        {
            const auto total = ++outOfMemory;
            if (isCountWorthALine (total))
            {
                // The log is called without the lock held, as in post.
                lock.unlock();
                logLine ("dropped a received chunk: out of memory while decoding it (total=" + std::to_string (total) + ")");
                lock.lock();
            }
        }
        // Only a drained queue wakes idle waiters; their predicate also checks running.
        if (turns.empty())
            idle.notify_all();
    }
    // On quit, callers of waitUntilIdle are released, because their predicate accepts quit.
    running = false;
    idle.notify_all();
}
} // namespace korvalune
