/*
 * Fetches the room service's room list and creates rooms over HTTP, then runs these requests on
 * detached worker threads for the session window. parseRoomList turns a {"rooms": [...]} answer
 * into join names and list text, capping its size and count and counting entries that have no
 * usable name. fetchRoomList wraps the GET, logs what went wrong and falls back to the test rooms.
 * RoomServiceClient shares one Shared block between itself and every worker, so a worker that
 * outlives the client still has a valid mutex, flags and options. Results reach the Sink only
 * through a weak pointer, so anything posted after the destructor drops the Sink is discarded.
 */
#include "ui/RoomService.h"
#include "base/OutsideJson.h"
#include "base/ThreadContracts.h"
#include "ui/ServerEndpoints.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvalune
{
namespace
{
// A setting's number, given as a number or as text: outside the range the JSON reader accepts for
// numbers, or not finite, it reads 0 (as a refused number does).
double readNumber (const juce::var& v)
{
    // Starting at 0 makes every other var type (void, object, array) read as 0.
    double d = 0.0;
    if (v.isString())
        d = v.toString().getDoubleValue();
    else if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        d = (double) v;
    if (! std::isfinite (d) || d < -2147483648.0 || d > 4294967295.0)
        return 0.0;
    return d;
}

int readInt (const juce::var& v)
{
    const double d = readNumber (v);
    // readNumber lets values up to 4294967295 through, which is past int's maximum, so 3000000000
    // reads 0 here instead of overflowing the cast; inside the range the cast truncates toward
    // zero (3.9 gives 3, -3.9 gives -3).
    if (d < (double) std::numeric_limits<int>::min() || d > (double) std::numeric_limits<int>::max())
        return 0;
    return (int) d;
}

// A room's name: text, or a number as its text. Anything else (an object, an array, true) would be
// listed by its conversion ("Object 0x...", "[Array]", "1") and sent to the server on a join.
juce::String readRoomName (const juce::var& v)
{
    // An empty string also gives an empty name, which the caller counts as skipped.
    if (v.isString() || v.isInt() || v.isInt64() || v.isDouble())
        return v.toString();
    return {};
}

} // namespace

juce::String formatRoomItemText (const juce::String& name, double bpm, int beatsPerBar, int recordBars, int playLoops)
{
    // The bpm is shown with one decimal, and the denominator is always 4 whatever the beats per
    // bar.
    return name + " (BPM " + juce::String (bpm, 1) + ", " + juce::String (beatsPerBar) + "/4, Rec "
         + juce::String (recordBars) + ", Loops " + juce::String (playLoops) + ")";
}

RoomListReading parseRoomList (const juce::String& jsonText)
{
    const char* bytes = jsonText.toRawUTF8();
    return parseRoomList (bytes, std::strlen (bytes));
}

RoomListReading parseRoomList (const char* bytes, std::size_t size)
{
    RoomListReading out;
    auto& rooms = out.rooms;
    // The checks run in this order: empty, too large, not JSON, no "rooms" array. Each one sets
    // problem and returns with no rooms and skipped at 0.
    if (size == 0)
    {
        out.problem = "empty answer";
        return out;
    }
    // The size is checked before parsing, so an oversized answer is never parsed; exactly 262144
    // bytes is still accepted.
    if (size > (std::size_t) RoomServiceLimits::maxResponseBytes)
    {
        out.problem = "answer over " + juce::String (RoomServiceLimits::maxResponseBytes) + " bytes";
        return out;
    }
    const auto read = readOutsideJson (bytes, size, RoomServiceLimits::maxJsonNesting);
    if (! read.wasRead())
    {
        out.problem = "answer is not JSON (" + read.error + ")";
        return out;
    }
    const auto& parsed = read.value;
    auto* object = parsed.getDynamicObject();
    // A top-level array or scalar has no object, and a "rooms" property that is not an array has
    // no array; both end in the same problem.
    const auto* list = object != nullptr ? object->getProperty ("rooms").getArray() : nullptr;
    if (list == nullptr)
    {
        out.problem = "answer has no \"rooms\" list";
        return out;
    }

    for (const auto& element : *list)
    {
        // The cap counts kept rooms, not elements, so skipped entries do not use it up. Elements
        // after the 256th kept room are neither kept nor counted as skipped.
        if ((int) rooms.size() >= RoomServiceLimits::maxRooms)
            break;
        auto* entry = element.getDynamicObject();
        // An element is either an object carrying "room" or a bare name: ["a", 7] gives the rooms
        // "a" and "7". An object without "room" reads void and is skipped.
        const auto name = readRoomName (entry != nullptr ? entry->getProperty ("room") : element);
        if (name.isEmpty())
        {
            ++out.skipped;
            continue;
        }
        // Without a settings object the list shows the bare name. Missing settings fields read 0,
        // so {"bpm":120} shows "x (BPM 120.0, 0/4, Rec 0, Loops 0)".
        auto text = name;
        if (entry != nullptr)
            if (auto* s = entry->getProperty ("settings").getDynamicObject())
                text = formatRoomItemText (name, readNumber (s->getProperty ("bpm")), readInt (s->getProperty ("beatsPerBar")),
                                           readInt (s->getProperty ("recordBars")), readInt (s->getProperty ("playLoops")));
        // Duplicate names are kept as separate entries.
        rooms.push_back ({ name, text });
    }
    return out;
}

RoomList testRooms()
{
    return { { "test-session-a", formatRoomItemText ("test-session-a", 120.0, 4, 1, 0) },
             { "test-session-b", formatRoomItemText ("test-session-b", 100.0, 4, 1, 0) } };
}

juce::String buildCreateRoomBody (const juce::String& roomName)
{
    // The var holds the reference-counted object, and toString with true writes it on one line.
    auto* object = new juce::DynamicObject();
    object->setProperty ("room", roomName);
    return juce::JSON::toString (juce::var (object), true);
}

HttpRequestOptions roomRequestOptions (int timeoutMs, int requestLimitMs)
{
    HttpRequestOptions options;
    options.timeoutMs = timeoutMs;
    options.totalTimeoutMs = requestLimitMs;
    options.maxBodyBytes = (std::size_t) RoomServiceLimits::maxResponseBytes;
    // The trust paths are read from the environment each time options are built, and Shared builds
    // them for every request.
    options.trust = sio::trust_paths_from_environment();
    return options;
}

RoomFetch fetchRoomList (const juce::String& baseUrl, const HttpRequestOptions& options)
{
    RoomFetch out;
    const auto answer = httpGet (baseUrl + "/sessions", options);
    out.problem = answer.problem();
    out.stopped = answer.stopped;
    if (out.problem.isNotEmpty())
    {
        if (! out.stopped) // else the client is going: nobody is left to tell
            juce::Logger::writeToLog ("[Korvalune][Net] room list request failed base=" + baseUrl + " reason=" + out.problem);
    }
    else
    {
        // This runs only when the request itself succeeded. An unreadable body still fills problem
        // and leaves the rooms empty.
        auto reading = parseRoomList (answer.body.data(), answer.body.size());
        out.rooms = std::move (reading.rooms);
        out.problem = reading.problem;
        if (out.problem.isNotEmpty())
            juce::Logger::writeToLog ("[Korvalune][Net] room list answer unreadable base=" + baseUrl + " reason=" + out.problem);
        if (reading.skipped > 0)
            juce::Logger::writeToLog ("[Korvalune][Net] room list entries skipped base=" + baseUrl + " count=" + juce::String (reading.skipped)
                                      + " (no room name as text)");
        // noRooms is set only for a valid list that yielded no entry, which includes a list whose
        // entries were all skipped.
        if (out.problem.isEmpty() && out.rooms.empty())
        {
            out.noRooms = true;
            juce::Logger::writeToLog ("[Korvalune][Net] room list holds no rooms base=" + baseUrl + " (showing test rooms)");
        }
    }
    // This covers every failure, a stopped request included, so the returned rooms are never
    // empty.
    if (out.rooms.empty())
        out.rooms = testRooms();
    return out;
}

juce::String roomServiceStatusText (const RoomFetch& fetched)
{
    // noRooms needs an empty problem, so at most one of the two messages can apply.
    if (fetched.problem.isNotEmpty())
        return "Room service unavailable: " + fetched.problem + " (showing test rooms)";
    if (fetched.noRooms)
        return "The room service lists no rooms (showing test rooms)";
    return {};
}

juce::String createRoom (const juce::String& baseUrl, const juce::String& roomName, const HttpRequestOptions& options)
{
    // Only problem() decides the outcome; the answer's body is not examined.
    const auto answer = httpPost (baseUrl + "/sessions", buildCreateRoomBody (roomName), options);
    const auto failure = answer.problem();
    if (failure.isNotEmpty() && ! answer.stopped)
        juce::Logger::writeToLog ("[Korvalune][Net] room create request failed base=" + baseUrl + " reason=" + failure);
    return failure;
}

juce::String roomCreateFailureText (const juce::String& roomName, const juce::String& problem)
{
    return "Room \"" + roomName + "\" not created: " + problem;
}

//==============================================================================
struct RoomServiceClient::Sink
{
    // Set in the constructor and read only by lambdas posted to the message thread.
    ListCallback callback;
    // Written on the message thread (asserted) and read there by posted lambdas, so it needs no
    // lock.
    CreateFailureCallback createFailed;
};

// The client and every worker thread each hold a shared_ptr to this block.
struct RoomServiceClient::Shared
{
    Options options;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle; // a worker ended
    // Guarded by the mutex and read only through baseUrl().
    juce::String serverUrl;
    // Guarded by the mutex. It governs worker starts and the poll loop, while stopRequests is read
    // lock-free by requests in flight and by post.
    bool stopping = false;
    int workers = 0; // worker threads running (under the mutex)
    // Every request of this client watches it; set when the client is destroyed.
    std::atomic<bool> stopRequests { false };
    // Keeps list fetches to one at a time.
    std::atomic<bool> fetchBusy { false };
    std::atomic<bool> pollStarted { false };
    // Weak, so workers never keep the Sink alive; the client's member is its lasting owner.
    std::weak_ptr<Sink> sink;

    juce::String baseUrl() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        // The base is derived under the lock on each call, so a concurrent setServerUrl is seen
        // either whole or not at all.
        return ServerEndpoints::httpBaseUrl (serverUrl);
    }

    HttpRequestOptions requestOptions() const
    {
        auto o = roomRequestOptions (options.timeoutMs, options.requestLimitMs);
        // This points into Shared, which outlives the request because the worker holds a
        // shared_ptr to it.
        o.stop = &stopRequests;
        return o;
    }

    // False once the client is going: no new worker starts then.
    bool workerStarts()
    {
        // Counting under the same lock as stopping means that, once the destructor has set
        // stopping, it waits only for workers counted before that.
        std::lock_guard<std::mutex> lock (mutex);
        if (stopping)
            return false;
        ++workers;
        return true;
    }

    void workerEnds()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            --workers;
        }
        idle.notify_all();
    }

    // Runs `f` with the sink on the message thread, unless the client has gone by then.
    template <typename F>
    void post (F&& f) const
    {
        // This flag is checked before queuing. A lambda already queued still finds the sink gone,
        // because both it and the destructor's reset run on the message thread.
        if (stopRequests.load())
            return;
        juce::MessageManager::callAsync ([weakSink = sink, f = std::forward<F> (f)] {
            if (auto s = weakSink.lock())
                f (*s);
        });
    }

    static void requestList (const std::shared_ptr<Shared>& self)
    {
        // exchange returns the previous value: while a fetch runs, this call does nothing, and
        // nothing is queued for later.
        if (self->fetchBusy.exchange (true))
            return;
        if (! self->workerStarts())
        {
            // Without this reset, a start refused at shutdown would leave isFetchBusy true.
            self->fetchBusy.store (false);
            return;
        }
        // The base is read before the thread starts, so a later URL change affects only the next
        // fetch.
        const auto base = self->baseUrl();
        std::thread ([self, base] {
            {
                const auto fetched = fetchRoomList (base, self->requestOptions());
                self->post ([fetched] (Sink& s) {
                    if (s.callback)
                        s.callback (fetched);
                });
            }
            self->fetchBusy.store (false);
            self->workerEnds();
        }).detach();
    }
};

// The default Options are a 4000 ms timeout, a 60000 ms request limit and a 5000 ms poll interval.
RoomServiceClient::RoomServiceClient (ListCallback onList) : RoomServiceClient (std::move (onList), Options {}) {}

RoomServiceClient::RoomServiceClient (ListCallback onList, Options options)
    : shared (std::make_shared<Shared>()), sink (std::make_shared<Sink>())
{
    shared->options = options;
    sink->callback = std::move (onList);
    shared->sink = sink;
}

RoomServiceClient::~RoomServiceClient()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD(); // the sink it drops is read there
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        // Setting it under the lock means a concurrent workerStarts or the poll loop's check sees
        // it.
        shared->stopping = true;
    }
    shared->stopRequests.store (true);
    // This wakes the poll thread from its wait, so the join below does not sit out a whole poll
    // interval.
    shared->wake.notify_all();
    if (pollThread.joinable())
        pollThread.join();
    // A request sees its stop flag within a few tens of milliseconds; one still running past the wait
    // (a name look-up libcurl cannot cut short) keeps its own share of the state.
    std::unique_lock<std::mutex> lock (shared->mutex);
    // The wait is at most stopWaitMs (1000 ms). On timeout the count is logged and destruction
    // carries on.
    if (! shared->idle.wait_for (lock, std::chrono::milliseconds (RoomServiceLimits::stopWaitMs), [this] { return shared->workers == 0; }))
        juce::Logger::writeToLog ("[Korvalune][Net] room service requests still running at close count=" + juce::String (shared->workers));
    lock.unlock();
    sink.reset(); // results still in flight are dropped
}

void RoomServiceClient::setServerUrl (const juce::String& serverUrl)
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    shared->serverUrl = serverUrl;
}

juce::String RoomServiceClient::getHttpBaseUrl() const { return shared->baseUrl(); }

void RoomServiceClient::requestSessionList() { Shared::requestList (shared); }

void RoomServiceClient::startPolling()
{
    // Only the first caller starts the thread, even when calls come from several threads at once.
    if (shared->pollStarted.exchange (true))
        return;
    pollThread = std::thread ([s = shared] {
        std::unique_lock<std::mutex> lock (s->mutex);
        while (! s->stopping)
        {
            // The lock is released because requestList takes the same non-recursive mutex in
            // workerStarts and baseUrl.
            lock.unlock();
            // A tick that comes while a fetch is still running is skipped by fetchBusy.
            Shared::requestList (s);
            lock.lock();
            // The predicate cuts the wait short only when stopping is set; spurious wakeups go
            // back to waiting.
            s->wake.wait_for (lock, std::chrono::milliseconds (s->options.pollIntervalMs), [&s] { return s->stopping; });
        }
    });
}

void RoomServiceClient::createSession (const juce::String& roomName)
{
    const auto name = roomName.trim();
    // workerStarts runs only for a non-empty name, so the count never rises without a thread
    // behind it.
    if (name.isEmpty() || ! shared->workerStarts())
        return;
    const auto base = shared->baseUrl();
    std::thread ([s = shared, name, base] {
        {
            const auto problem = createRoom (base, name, s->requestOptions());
            if (problem.isNotEmpty())
                s->post ([name, problem] (Sink& sink) {
                    if (sink.createFailed)
                        sink.createFailed (name, problem);
                });
        }
        // The follow-up fetch counts as its own worker and starts before this one ends. It is also
        // skipped while an earlier fetch is still in flight.
        Shared::requestList (s); // nothing once the client is going
        s->workerEnds();
    }).detach();
}

void RoomServiceClient::setCreateFailureCallback (CreateFailureCallback onFailure)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    sink->createFailed = std::move (onFailure);
}

bool RoomServiceClient::isFetchBusy() const noexcept { return shared->fetchBusy.load(); }
bool RoomServiceClient::isPolling() const noexcept { return shared->pollStarted.load(); }

bool RoomServiceClient::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (shared->mutex);
    // This uses the same predicate as the destructor and returns true if no worker ran before the
    // timeout.
    return shared->idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return shared->workers == 0; });
}
} // namespace korvalune
