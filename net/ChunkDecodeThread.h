#pragma once
// A thread of its own for the work a received chunk costs (Base64, unpacking, Opus decoding,
// validation), so the socket's network thread only frames messages and queues them: it keeps
// reading and answering pings whatever a peer sends.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvalune
{
class ChunkDecodeThread
{
public:
    // What waits here is bounded by the bytes as received; beyond the budget the oldest job goes,
    // with a counted line through `log`.
    explicit ChunkDecodeThread (std::size_t byteBudget, std::function<void (const char* line)> log = {});
    ~ChunkDecodeThread();   // waits for the job in progress; jobs still waiting are dropped
    ChunkDecodeThread (const ChunkDecodeThread&) = delete;
    ChunkDecodeThread& operator= (const ChunkDecodeThread&) = delete;

    // `bytes`: what the job holds as received (its share of the budget).
    void post (std::function<void()> job, std::size_t bytes);

    // Drops every job not yet started.
    void discardWaiting();

    // Returns once no job waits or runs (tests and shutdown).
    void waitUntilIdle();
    // Whether a job waits or runs.
    bool isBusy() const;

    std::size_t getByteBudget() const noexcept { return byteBudget; }
    std::uint64_t getDroppedCount() const;

private:
    struct Job
    {
        std::function<void()> run;
        std::size_t bytes = 0;
    };

    const std::size_t byteBudget;
    std::function<void (const char*)> log;

    mutable std::mutex mutex;
    std::condition_variable wake;   // a job arrived or the thread should end
    std::condition_variable idle;   // the queue ran empty with nothing running
    std::deque<Job> jobs;
    std::size_t queuedBytes = 0;
    bool running = false;           // a job is being run
    bool quit = false;
    std::uint64_t dropped = 0;
    std::thread thread;

    void loop();
};
} // namespace korvalune
