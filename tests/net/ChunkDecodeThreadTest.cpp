#include "net/ChunkDecodeThread.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace korvalune;

namespace
{
// A decoding thread whose first job holds it until released, so that what is posted meanwhile waits
// and the order it then runs in shows; every job notes its name when it runs.
struct HeldThread
{
    explicit HeldThread (std::size_t budget)
        : thread (budget, [this] (const char* line) {
              std::lock_guard<std::mutex> lock (mutex);
              lines.push_back (line);
          })
    {
        auto gate = release.get_future().share();
        thread.post ([this, gate] { held = true; gate.wait(); }, 0, 999);
        EXPECT_TRUE (test::waitFor ([this] { return held.load(); }));
    }
    ~HeldThread()
    {
        if (! released)
            release.set_value();
    }

    void post (const std::string& name, std::size_t bytes, std::uint32_t sender)
    {
        thread.post ([this, name] { note (name); }, bytes, sender);
    }
    void note (const std::string& name)
    {
        std::lock_guard<std::mutex> lock (mutex);
        ran += (ran.empty() ? "" : " ") + name;
    }
    std::string runAll()
    {
        released = true;
        release.set_value();
        thread.waitUntilIdle();
        std::lock_guard<std::mutex> lock (mutex);
        return ran;
    }

    std::promise<void> release;
    bool released = false;
    std::atomic<bool> held { false };
    std::mutex mutex;
    std::string ran;
    std::vector<std::string> lines;
    ChunkDecodeThread thread; // last: it ends (and joins) before what its jobs touch
};
} // namespace

// Over the budget, the sender with the most bytes waiting gives up its oldest job; the newest job
// is kept, whoever sent it.
TEST (ChunkDecodeThread, OverTheBudgetTheLargestSenderGivesUpItsOldestJob)
{
    HeldThread t (100);
    t.post ("b1", 10, 2);
    t.post ("a1", 40, 1);
    t.post ("a2", 40, 1);
    t.post ("b2", 20, 2); // 110 bytes: a1 goes, not the older b1
    EXPECT_EQ (t.runAll(), "b1 a2 b2");
    EXPECT_EQ (t.thread.getDroppedCount(), 1u);
    ASSERT_EQ (t.lines.size(), 1u);
    EXPECT_EQ (t.lines[0], "dropped oldest received chunk before decoding (budget=100 bytes total=1)");
}

// A job that runs out of memory (a decode buffer too large for what is left) is given up with a
// counted line, and the thread goes on with the next.
TEST (ChunkDecodeThread, AJobThatRunsOutOfMemoryIsDroppedAndCounted)
{
    HeldThread t (1000);
    for (int i = 0; i < 2; ++i)
        t.thread.post ([] { throw std::bad_alloc(); }, 10, 5);
    t.post ("after", 10, 5);
    EXPECT_EQ (t.runAll(), "after");
    EXPECT_EQ (t.thread.getOutOfMemoryCount(), 2u);
    ASSERT_EQ (t.lines.size(), 1u) << "the first of a kind and then every hundredth";
    EXPECT_EQ (t.lines[0], "dropped a received chunk: out of memory while decoding it (total=1)");
    EXPECT_EQ (t.thread.getDroppedCount(), 0u);
}
