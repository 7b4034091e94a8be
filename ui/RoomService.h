#pragma once
#include "base/JuceIncludes.h"
#include "net/HttpRequest.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvalune
{
// One room of the room service: the name used to join and the text shown in the list.
struct RoomEntry
{
    juce::String name;
    juce::String itemText;
    bool operator== (const RoomEntry& o) const { return name == o.name && itemText == o.itemText; }
};
using RoomList = std::vector<RoomEntry>;

// Limits on what the room service may send us.
struct RoomServiceLimits
{
    static constexpr int maxResponseBytes = 256 * 1024;
    static constexpr int maxRooms = 256;
    // The answer needs four levels; JUCE's parser recurses once per level.
    static constexpr int maxJsonNesting = 16;
    static constexpr int defaultTimeoutMs = 4000;
    // A whole request, redirects included: long enough for a few KB of rooms over a slow link.
    static constexpr int requestLimitMs = 60000;
    // How long the client, when destroyed, waits for its requests to notice they are stopped.
    static constexpr int stopWaitMs = 1000;
};

// name + " (BPM 96.0, 3/4, Rec 4, Loops 2)".
juce::String formatRoomItemText (const juce::String& name, double bpm, int beatsPerBar, int recordBars, int playLoops);
// What an answer of the room service holds: the entries of a {"rooms": [...]} object (at most
// maxRooms), or why it is no such object.
struct RoomListReading
{
    RoomList rooms;
    juce::String problem; // empty when the answer is a room list (which may hold no entries)
    int skipped = 0;      // entries left out for want of a room name as text or number
};
RoomListReading parseRoomList (const juce::String& jsonText);
// The same for the answer's bytes as they came.
RoomListReading parseRoomList (const char* bytes, std::size_t size);
// The two rooms offered when no list can be had.
RoomList testRooms();
// The POST body {"room": name}, written by the JSON writer so quotes and backslashes stay intact.
juce::String buildCreateRoomBody (const juce::String& roomName);

// A room-service request's limits, trusting over https what the session connection trusts: the system
// store plus the authorities "SSL_CERT_FILE" / "SSL_CERT_DIR" name now.
HttpRequestOptions roomRequestOptions (int timeoutMs = RoomServiceLimits::defaultTimeoutMs,
                                       int requestLimitMs = RoomServiceLimits::requestLimitMs);

// A room-list request's outcome: the rooms to show, and why they are the test rooms when they are.
struct RoomFetch
{
    RoomList rooms;
    juce::String problem;   // the service could not be reached or its answer could not be used; else empty
    bool noRooms = false;   // the answer was a room list without a room to show
    bool stopped = false;   // the request was given up because its client is going
};

// Blocking, for worker threads. GET base + "/sessions"; the two test rooms when no entry could be had.
// A failed request, a status outside 2xx, an answer that is no room list and a list without rooms are
// logged (a stopped request is not).
RoomFetch fetchRoomList (const juce::String& baseUrl, const HttpRequestOptions& options = roomRequestOptions());
// What the session window says about a fetch that gave the test rooms; empty when the list is the
// service's.
juce::String roomServiceStatusText (const RoomFetch& fetched);
// POST base + "/sessions" with {"room": name}; the answer is read and ignored. Returns why no answer
// with a 2xx status came (logged, unless the request was stopped), or empty when one did.
juce::String createRoom (const juce::String& baseUrl, const juce::String& roomName,
                         const HttpRequestOptions& options = roomRequestOptions());
// What the session window says about a room that could not be created.
juce::String roomCreateFailureText (const juce::String& roomName, const juce::String& problem);

// The session window's link to the room service: fetches on short worker threads (one at a time), a
// poll every few seconds once started, room creation. Worker threads share only the state below with
// the owner; results are posted to the message thread and dropped once the client is destroyed. The
// destructor stops the requests in flight and waits a moment for them to end, so none is still inside
// libcurl or OpenSSL when the program goes on to end.
class RoomServiceClient
{
public:
    using ListCallback = std::function<void (const RoomFetch&)>;
    // A room that could not be created, and why.
    using CreateFailureCallback = std::function<void (const juce::String& roomName, const juce::String& problem)>;

    struct Options
    {
        int timeoutMs = RoomServiceLimits::defaultTimeoutMs;
        int requestLimitMs = RoomServiceLimits::requestLimitMs;
        int pollIntervalMs = 5000;
    };

    explicit RoomServiceClient (ListCallback onList);
    RoomServiceClient (ListCallback onList, Options options);
    ~RoomServiceClient();

    // The session server URL the room service lives at (copied; any thread may read it).
    void setServerUrl (const juce::String& serverUrl);
    juce::String getHttpBaseUrl() const;

    // Starts a fetch unless one is in flight.
    void requestSessionList();
    // The first call starts the poll; later calls do nothing.
    void startPolling();
    // Creates the room on a worker thread, then fetches the list again.
    void createSession (const juce::String& roomName);
    // Called on the message thread when a creation failed (set before the first createSession).
    void setCreateFailureCallback (CreateFailureCallback onFailure);

    bool isFetchBusy() const noexcept;
    bool isPolling() const noexcept;
    // Waits until no worker thread runs (tests).
    bool waitUntilIdle (int timeoutMs) const;

private:
    struct Shared;
    struct Sink;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Sink> sink;
    std::thread pollThread;

    JUCE_DECLARE_NON_COPYABLE (RoomServiceClient)
};
} // namespace korvalune
