#include "net/ChunkDecodeThread.h"

#include <string>
#include <utility>

namespace korvalune
{
ChunkDecodeThread::ChunkDecodeThread (std::size_t budget, std::function<void (const char*)> logLine)
    : byteBudget (budget), log (std::move (logLine))
{
    thread = std::thread ([this] { loop(); });
}

ChunkDecodeThread::~ChunkDecodeThread()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        quit = true;
        jobs.clear();
        queuedBytes = 0;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void ChunkDecodeThread::post (std::function<void()> job, std::size_t bytes)
{
    std::uint64_t loggedTotal = 0;
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (quit)
            return;
        while (! jobs.empty() && queuedBytes + bytes > byteBudget)
        {
            queuedBytes -= jobs.front().bytes;
            jobs.pop_front();
            ++dropped;
            // The first drop and then every hundredth: a flooding peer must not wash the log out.
            if (dropped == 1 || dropped % 100 == 0)
                loggedTotal = dropped;
        }
        queuedBytes += bytes;
        jobs.push_back ({ std::move (job), bytes });
    }
    wake.notify_one();
    if (loggedTotal != 0 && log)
        log (("dropped oldest received chunk before decoding (budget=" + std::to_string (byteBudget)
              + " bytes total=" + std::to_string (loggedTotal) + ")").c_str());
}

void ChunkDecodeThread::discardWaiting()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        jobs.clear();
        queuedBytes = 0;
    }
    idle.notify_all();
}

void ChunkDecodeThread::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock (mutex);
    idle.wait (lock, [this] { return quit || (jobs.empty() && ! running); });
}

bool ChunkDecodeThread::isBusy() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return running || ! jobs.empty();
}

std::uint64_t ChunkDecodeThread::getDroppedCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return dropped;
}

void ChunkDecodeThread::loop()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        wake.wait (lock, [this] { return quit || ! jobs.empty(); });
        if (quit)
            break;
        auto job = std::move (jobs.front());
        jobs.pop_front();
        queuedBytes -= job.bytes;
        running = true;
        lock.unlock();
        job.run();
        job.run = nullptr;   // what the job holds is freed outside the lock
        lock.lock();
        running = false;
        if (jobs.empty())
            idle.notify_all();
    }
    running = false;
    idle.notify_all();
}
} // namespace korvalune
