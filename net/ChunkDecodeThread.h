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
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace korvalune
{
class ChunkDecodeThread
{
public:
    // What waits here is bounded by the bytes as received; beyond the budget the oldest job of the
    // sender with the most bytes waiting goes, with a counted line through `log`.
    explicit ChunkDecodeThread (std::size_t byteBudget, std::function<void (const char* line)> log = {});
    ~ChunkDecodeThread();   // waits for the job in progress; jobs still waiting are dropped
    ChunkDecodeThread (const ChunkDecodeThread&) = delete;
    ChunkDecodeThread& operator= (const ChunkDecodeThread&) = delete;

    // `bytes`: what the job holds as received (its share of the budget). `sender`: whose chunk it is.
    // Senders take turns, one job each, and each sender's jobs run in the order posted, so a peer
    // that sends much (or costly) work delays its own chunks, not everybody's.
    // A job of a sender not admitted (see admitSenders) is dropped at once, with a counted line.
    void post (std::function<void()> job, std::size_t bytes, std::uint32_t sender = 0);

    // The senders whose jobs are taken from now on: the members of the room as last listed, so a peer
    // that writes other ids into its chunks gets no turns for them. Waiting jobs of senders no longer
    // admitted go. Until the first call every sender is admitted; after admitNobody() none is.
    void admitSenders (std::unordered_set<std::uint32_t> senders);
    void admitNobody();

    // Drops every job not yet started.
    void discardWaiting();

    // Returns once no job waits or runs (tests and shutdown).
    void waitUntilIdle();
    // Whether a job waits or runs.
    bool isBusy() const;

    std::size_t getByteBudget() const noexcept { return byteBudget; }
    // Jobs dropped for the budget.
    std::uint64_t getDroppedCount() const;
    // Jobs given up because memory ran out while they ran.
    std::uint64_t getOutOfMemoryCount() const;
    // Jobs dropped because their sender was not admitted (when posted or when the list changed).
    std::uint64_t getUnadmittedCount() const;

private:
    struct Job
    {
        std::function<void()> run;
        std::size_t bytes = 0;
    };
    struct SenderJobs
    {
        std::deque<Job> jobs;
        std::size_t bytes = 0;
    };

    const std::size_t byteBudget;
    std::function<void (const char*)> log;

    mutable std::mutex mutex;
    std::condition_variable wake;   // a job arrived or the thread should end
    std::condition_variable idle;   // the queue ran empty with nothing running
    std::unordered_map<std::uint32_t, SenderJobs> waiting;   // senders with jobs waiting
    std::deque<std::uint32_t> turns;                          // those senders, in the order they are served
    std::size_t queuedBytes = 0;
    bool running = false;           // a job is being run
    bool quit = false;
    std::uint64_t dropped = 0;
    std::uint64_t outOfMemory = 0;
    bool admitsAll = true;
    std::unordered_set<std::uint32_t> admitted;   // when not admitsAll
    std::uint64_t unadmitted = 0;
    std::thread thread;

    void loop();
    void clearWaitingLocked();
    void dropOneLocked();
    bool isAdmittedLocked (std::uint32_t sender) const;
    void logLine (const std::string& line);
};
} // namespace korvalune
