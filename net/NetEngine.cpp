#include "net/NetEngine.h"
#include "net/NetLog.h"
#include "net/Transport_Dummy.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

namespace korvalune
{

namespace
{
int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t nsPerMs = 1000000;
} // namespace

NetEngine::NetEngine()
    : clock (steadyNowNs)
{
    transport = std::make_unique<Transport_Dummy>();
    installCallbacks (*transport);
    transport->setOpusEnabled (opusEnabled.load());
}

NetEngine::~NetEngine()
{
    stop();
    // The transport's callbacks point at this engine and its queues: it goes before anything they touch.
    transport.reset();
}

ConnectionState NetEngine::getState() const noexcept
{
    switch (state.load())
    {
        case Link::Connected:    return ConnectionState::Connected;
        case Link::Connecting:
        case Link::Resuming:     return ConnectionState::Connecting;
        case Link::NotConnected: break;
    }
    return ConnectionState::NotConnected;
}

void NetEngine::stepWorkerForTesting (Clock c)
{
    clock = c ? std::move (c) : Clock (steadyNowNs);
    steppedByTest = true;
}

void NetEngine::installCallbacks (ITransport& t)
{
    t.setLoopChunkCallback ([this] (AdmittedLoopChunk&& c, uint64_t arrival) { onLoopChunkReceived (std::move (c), arrival); });
    // A part waits to be decoded after it arrived: it is judged by the starts and stops before its arrival.
    t.setArrivalMark ([this] { return transportMark.load() + 1; });
    t.setLiveChunkCallback ([this] (const LoopChunk& c) { onLiveChunkReceived (c); });
    t.setControlCallback ([this] (const ControlChunk& m) { onControlReceived (m); });
    t.setConnectionCallback ([this] (bool up) { onConnectionChanged (up); });
    t.setReconnectingCallback ([this] { onTransportReconnecting(); });
    t.setPeerIdentityCallback ([this] (uint32_t id, const std::string& nick, const std::string& cid) { onPeerIdentityReceived (id, nick, cid); });
    t.setPeerListCallback ([this] (const std::vector<PeerTriple>& peers) { onPeerListReceived (peers); });
    t.setLoopPartGate ([this] (const ChunkHeaderFields& header) { return admitsLoopPart (header); });
}

void NetEngine::setTransport (std::unique_ptr<ITransport> t)
{
    stop();
    transport = std::move (t);
    if (transport == nullptr)
        return;
    installCallbacks (*transport);
    transport->setOpusEnabled (opusEnabled.load());
}

void NetEngine::setOpusEnabled (bool on)
{
    opusEnabled.store (on);
    if (transport != nullptr)
        transport->setOpusEnabled (on);
}

bool NetEngine::connect (const std::string& newUrl, const std::string& newRoom, uint32_t newSenderId,
                         const std::string& newClientId, const std::string& newNickname)
{
    if (transport == nullptr)
        return false;

    // Callers stop first; should one not, its worker is ended here rather than left running beside a
    // second one.
    if (worker.joinable())
        stop();

    if (room != newRoom)
    {
        {
            // What this player saw of another room is not this room's state.
            std::lock_guard<std::mutex> lock (roomStateMutex);
            roomState = {};
        }
        // A stop heard in another room (or pressed before any) ended no take of this one: its parts
        // are taken in until this room's own stop.
        markStart();
    }
    url = newUrl;
    room = newRoom;
    senderId = newSenderId;
    clientId = newClientId;
    nickname = newNickname;

    state.exchange (Link::Connecting);
    running.exchange (true);
    autoReconnect.exchange (true);
    {
        std::lock_guard<std::mutex> lock (retryMutex);
        retryCount = 0;
        nextRetryTime = 0;
    }

    if (! transport->connect (url, room, senderId, clientId, nickname))
    {
        state.exchange (Link::NotConnected);
        running.exchange (false);
        return false;
    }

    if (! steppedByTest)
        worker = std::thread ([this] { workerLoop(); });
    return true;
}

void NetEngine::joinWorker()
{
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
}

void NetEngine::stop()
{
    running.exchange (false);
    state.exchange (Link::NotConnected);
    autoReconnect.exchange (false);
    wakeWorker();

    // The worker is joined before the transport is closed: a reconnect attempt still in flight on the
    // worker would otherwise open the connection again right after it was closed.
    joinWorker();

    if (transport != nullptr)
        transport->disconnect();

    // A connection that opened while the transport was closing leaves no "connected" behind.
    state.exchange (Link::NotConnected);
}

void NetEngine::onConnectionChanged (bool up)
{
    state.exchange (up ? Link::Connected : Link::NotConnected);

    if (up)
    {
        listedSinceOpen = false; // the transport joins the room after this
        everConnected = true;
        {
            std::lock_guard<std::mutex> lock (roomStateMutex);
            roomState.settingsSinceJoin = roomState.runSinceJoin = false;
            roomState.lastListed.clear();
        }
        {
            // The room's state told to a newcomer belongs to the connection that saw it come in.
            std::lock_guard<std::mutex> lock (outControls.mutex);
            auto& items = outControls.items;
            items.erase (std::remove_if (items.begin(), items.end(), [] (const ControlChunk& c) { return c.forSenderId != 0; }), items.end());
        }
        {
            std::lock_guard<std::mutex> lock (retryMutex);
            retryCount = 0;
            nextRetryTime = 0;
        }
        wakeWorker(); // what waited for the join goes now
        return;
    }

    if (! (autoReconnect.load() && running.load()))
        return;

    int64_t delayMs = 0;
    {
        std::lock_guard<std::mutex> lock (retryMutex);
        retryCount = std::min (retryCount + 1, 6);
        delayMs = std::min<int64_t> (int64_t (500) << retryCount, 8000);
        nextRetryTime = now() + delayMs * nsPerMs;
    }
    logNetworkEvent ("NetEngine: reconnect in " + juce::String (delayMs) + " ms");
    wakeWorker(); // its deadline moved
}

void NetEngine::onTransportReconnecting()
{
    // The transport's client retries by itself, so no back-off is scheduled here; until it reports
    // the connection open again the engine reads as connecting, as it does while the first connection
    // is being made, and as resuming: the client comes back to the same server by itself, so the
    // connection is not lost. Only an established connection moves: a stop or an attempt in flight
    // stays as it is.
    auto expected = Link::Connected;
    state.compare_exchange_strong (expected, Link::Resuming);
}

void NetEngine::wakeWorker()
{
    {
        std::lock_guard<std::mutex> lock (wakeMutex);
        wakePending = true;
    }
    wakeCondition.notify_one();
}

// The steady time of the next reconnect attempt the worker has to make, or 0 when none waits.
int64_t NetEngine::nextAttemptDue() const
{
    if (! (autoReconnect.load() && state.load() == Link::NotConnected))
        return 0;
    std::lock_guard<std::mutex> lock (retryMutex);
    return nextRetryTime;
}

void NetEngine::workerLoop()
{
    // Between passes the worker sleeps: 1 ms after a pass that sent or attempted something, so
    // records of a kind still leave at most one per millisecond; otherwise until a record is queued,
    // the schedule changes or the next attempt is due. An idle engine thus costs nothing.
    while (running.load())
    {
        const bool busy = workerPass();
        const int64_t due = busy ? 0 : nextAttemptDue();

        std::unique_lock<std::mutex> lock (wakeMutex);
        if (busy)
            wakeCondition.wait_for (lock, std::chrono::milliseconds (1), [this] { return ! running.load(); });
        else if (due != 0)
            wakeCondition.wait_for (lock, std::chrono::nanoseconds (std::max<int64_t> (due - now(), 0)),
                                    [this] { return wakePending || ! running.load(); });
        else
            wakeCondition.wait (lock, [this] { return wakePending || ! running.load(); });
        wakePending = false;
    }
}

bool NetEngine::workerPass()
{
    bool busy = false;
    if (autoReconnect.load() && state.load() == Link::NotConnected)
    {
        bool attempt = false;
        {
            std::lock_guard<std::mutex> lock (retryMutex);
            const auto t = now();
            if (nextRetryTime != 0 && t >= nextRetryTime)
            {
                // Keeps later passes from firing again while this attempt is in flight.
                nextRetryTime = t + 1000 * nsPerMs;
                attempt = true;
            }
        }
        if (attempt)
        {
            busy = true;
            state.exchange (Link::Connecting);
            if (! transport->connect (url, room, senderId, clientId, nickname))
            {
                state.exchange (Link::NotConnected);
                onConnectionChanged (false);
            }
        }
    }

    busy = sendOneControl() || busy;

    PeerIdentity peer;
    if (popFrom (outPeerUpdates, peer))
    {
        // A transport out of the room keeps the name for its next join, which then carries it.
        nickname = peer.nickname;
        transport->sendPeerUpdate (peer.senderId, peer.nickname, peer.clientId);
        busy = true;
    }

    busy = sendLoopChunks() || busy;

    LoopChunk live;
    if (popFrom (outLiveChunks, live))
    {
        transport->sendLiveChunk (live);
        busy = true;
    }
    return busy;
}

// A control message goes to the transport only while the player is in the room, once it has been in
// one: until the join, the room's messages wait (in order) and one for a single player is dropped. One
// that the transport could not send after all (the connection went down just then) waits again.
bool NetEngine::sendOneControl()
{
    ControlChunk control;
    bool holding = false;
    {
        std::lock_guard<std::mutex> lock (outControls.mutex);
        auto& items = outControls.items;
        if (items.empty())
            return false;
        holding = everConnected.load() && state.load() != Link::Connected;
        if (holding && items.front().forSenderId == 0)
            return false;
        control = std::move (items.front());
        items.pop_front();
    }
    if (holding)
    {
        logNetworkEvent ("NetEngine: dropped the room's state for senderId=" + juce::String (static_cast<int32_t> (control.forSenderId))
                         + " (not connected)");
        return true;
    }
    logNetworkEvent ("NetEngine: sending control type=" + juce::String ((int32_t) static_cast<int> (control.type))
             + " senderId=" + juce::String (static_cast<int32_t> (control.senderId)));
    if (transport->sendControl (control) || ! everConnected.load() || control.forSenderId != 0)
        return true;
    {
        std::lock_guard<std::mutex> lock (outControls.mutex);
        outControls.items.push_front (std::move (control));
    }
    logNetworkEvent ("NetEngine: control kept for after the next join");
    // Sleeps until the connection opens again (or more is queued) rather than trying every pass.
    return false;
}

int NetEngine::getRetryCount() const
{
    std::lock_guard<std::mutex> lock (retryMutex);
    return retryCount;
}

int NetEngine::getMsUntilRetry() const
{
    std::lock_guard<std::mutex> lock (retryMutex);
    if (nextRetryTime == 0)
        return -1;
    const int64_t remaining = nextRetryTime - now();
    return remaining > 0 ? (int) (remaining / nsPerMs) : 0;
}

bool NetEngine::sendLoopChunks()
{
    // New parts first, in the form the transport sends, which goes back to whoever keeps it; what a
    // stop discarded meanwhile goes nowhere.
    OutLoopChunk next;
    if (popFrom (outLoopChunks, next))
    {
        if (next.generation != outLoopGeneration.load())
            return true;
        auto coded = transport->codeLoopChunk (std::move (next.chunk));
        if (next.generation != outLoopGeneration.load())
            return true;
        transport->sendChunk (coded);
        if (handsBackSent.load())
        {
            std::lock_guard<std::mutex> lock (sentLoopChunks.mutex);
            while (sentLoopChunks.items.size() >= maxSentLoopChunks)
                sentLoopChunks.items.pop_front();
            sentLoopChunks.items.push_back ({ std::move (coded), next.generation });
        }
        return true;
    }

    // A part sent again only while the link has room: a new part completed meanwhile leaves behind
    // at most what waits now. The worker keeps looking while one waits.
    std::shared_ptr<const LoopChunk> again;
    {
        std::lock_guard<std::mutex> lock (resendMutex);
        if (resentChunk == nullptr)
            return false;
        if (resentGeneration == outLoopGeneration.load() && transport->getSendBacklog() > maxResendBacklogBytes)
            return true;
        again = std::move (resentChunk);
        if (resentGeneration != outLoopGeneration.load())
            return true;
    }
    transport->sendChunk (*again);
    return true;
}

bool NetEngine::queueResentLoopChunk (std::shared_ptr<const LoopChunk> c)
{
    std::shared_ptr<const LoopChunk> replaced; // let go outside the lock
    {
        std::lock_guard<std::mutex> lock (resendMutex);
        if (resentChunk != nullptr && resentGeneration == outLoopGeneration.load())
            return false;
        replaced = std::move (resentChunk);
        resentChunk = std::move (c);
        resentGeneration = outLoopGeneration.load();
    }
    wakeWorker();
    return true;
}

bool NetEngine::hasResentLoopChunkWaiting()
{
    std::lock_guard<std::mutex> lock (resendMutex);
    return resentChunk != nullptr && resentGeneration == outLoopGeneration.load();
}

std::optional<LoopChunk> NetEngine::popSentLoopChunk()
{
    for (;;)
    {
        OutLoopChunk sent;
        if (! popFrom (sentLoopChunks, sent))
            return std::nullopt;
        if (sent.generation == outLoopGeneration.load())
            return std::move (sent.chunk);
    }
}

void NetEngine::markStop() noexcept
{
    // The own take stopped too: nothing of it queued goes out.
    discardQueuedLoopChunks();
    auto m = transportMark.load();
    while (! transportMark.compare_exchange_weak (m, m + ((m & 1) != 0 ? 2 : 1)))
    {
    }
}

void NetEngine::markStart() noexcept
{
    auto m = transportMark.load();
    while ((m & 1) != 0 && ! transportMark.compare_exchange_weak (m, m + 1))
    {
    }
}

namespace
{
template <typename Q, typename T>
void pushCapped (Q& q, T&& c, const char* what)
{
    std::lock_guard<std::mutex> lock (q.mutex);
    std::size_t removed = 0;
    while (q.items.size() >= NetEngine::maxQueuedOutChunks)
    {
        q.items.pop_front();
        ++removed;
    }
    if (removed > 0)
        logNetworkEvent ("NetEngine: dropped " + juce::String ((int64_t) removed) + " queued " + what + " (max="
                 + juce::String ((int) NetEngine::maxQueuedOutChunks) + ")");
    q.items.push_back (std::forward<T> (c));
}
} // namespace

void NetEngine::queueLoopChunk (const LoopChunk& c)
{
    queueLoopChunk (LoopChunk (c));
}

void NetEngine::queueLoopChunk (LoopChunk&& c)
{
    std::shared_ptr<const LoopChunk> superseded; // let go outside the lock
    {
        // A part waiting to be sent again would follow its newer version and replace it everywhere.
        std::lock_guard<std::mutex> lock (resendMutex);
        if (resentChunk != nullptr && resentChunk->senderId == c.senderId && resentChunk->partIndex == c.partIndex)
            superseded = std::move (resentChunk);
    }
    pushCapped (outLoopChunks, OutLoopChunk { std::move (c), outLoopGeneration.load() }, "chunks");
    wakeWorker();
}

void NetEngine::queueLiveChunk (const LoopChunk& c)
{
    pushCapped (outLiveChunks, c, "live chunks");
    wakeWorker();
}

void NetEngine::queueControl (const ControlChunk& m)
{
    {
        std::lock_guard<std::mutex> lock (outControls.mutex);
        outControls.items.push_back (m);
    }
    wakeWorker();
}

void NetEngine::queuePeerUpdate (uint32_t id, const std::string& nick, const std::string& cid)
{
    PeerIdentity p;
    p.senderId = id;
    p.nickname = nick;
    p.clientId = cid;
    {
        std::lock_guard<std::mutex> lock (outPeerUpdates.mutex);
        outPeerUpdates.items.push_back (std::move (p));
    }
    wakeWorker();
}

namespace
{
std::size_t payloadBytes (const LoopChunk& c) noexcept
{
    return c.samples.size() * sizeof (float) + c.opusData.size() + c.opusPacketSizes.size() * sizeof (uint16_t);
}
std::size_t payloadBytes (const NetEngine::ReceivedLoopPart& c) noexcept
{
    return payloadBytes (c.chunk.get());
}
template <typename T>
std::size_t payloadBytes (const T&) noexcept
{
    return 0;
}
} // namespace

template <typename T, typename Out>
bool NetEngine::popFrom (Queue<T>& q, Out& out)
{
    std::lock_guard<std::mutex> lock (q.mutex);
    if (q.items.empty())
        return false;
    q.bytes -= std::min (q.bytes, payloadBytes (q.items.front()));
    out = std::move (q.items.front());
    q.items.pop_front();
    return true;
}

std::optional<AdmittedLoopChunk> NetEngine::popLoopChunk()
{
    for (;;)
    {
        std::optional<ReceivedLoopPart> got;
        if (! popFrom (inLoopChunks, got))
            return std::nullopt;
        // Received while stopped, or a stop has come since: a part of a take the room stopped.
        const auto mark = transportMark.load();
        if ((got->mark & 1) == 0 && got->mark == mark)
            return std::move (got->chunk);
        const auto total = stoppedTakeDrops.fetch_add (1) + 1;
        const auto line = "NetEngine: dropped a received part of a take stopped before it was taken in (sender="
                          + juce::String ((int64_t) got->chunk->senderId) + " loop id=" + juce::String ((int64_t) got->chunk->loopId)
                          + " part=" + juce::String ((int64_t) got->chunk->partIndex) + ", " + juce::String ((int64_t) total) + " in all)";
        if (isCountWorthALine (total))
            logNetworkEvent (line);
        else
            pushNetLog (line);
    }
}
bool NetEngine::popLiveChunk (LoopChunk& out) { return popFrom (inLiveChunks, out); }
bool NetEngine::popControl (ControlRecord& out)
{
    // Copy assignment reuses out's storage; the prepared state it held stays referenced by whoever
    // prepared it, so letting it go here frees nothing.
    return inControls.pop ([&out] (const ControlRecord& r) { out = r; });
}

void NetEngine::setControlPreparer (ControlPreparer preparer)
{
    std::lock_guard<std::mutex> lock (inControlProducerMutex);
    controlPreparer = std::move (preparer);
}
void NetEngine::setLoopPartGate (LoopPartGate gate)
{
    std::lock_guard<std::mutex> lock (loopPartGateMutex);
    loopPartGate = std::move (gate);
}

bool NetEngine::admitsLoopPart (const ChunkHeaderFields& header)
{
    std::lock_guard<std::mutex> lock (loopPartGateMutex);
    return ! loopPartGate || loopPartGate (header);
}

bool NetEngine::popPeerIdentity (PeerIdentity& out) { return popFrom (inPeerIdentities, out); }
bool NetEngine::popPeerList (std::vector<PeerIdentity>& out) { return popFrom (inPeerLists, out); }

template <typename T>
void NetEngine::pushIncoming (Queue<T>& q, T&& item, std::size_t cap, std::size_t byteCap, std::atomic<uint64_t>& drops, const char* what)
{
    const auto itemBytes = payloadBytes (item);
    uint64_t loggedTotal = 0;
    {
        std::lock_guard<std::mutex> lock (q.mutex);
        while (! q.items.empty() && (q.items.size() >= cap || q.bytes + itemBytes > byteCap))
        {
            q.bytes -= std::min (q.bytes, payloadBytes (q.items.front()));
            q.items.pop_front();
            const auto total = drops.fetch_add (1) + 1;
            if (isCountWorthALine (total))
                loggedTotal = total;
        }
        q.bytes += itemBytes;
        q.items.push_back (std::move (item));
    }
    // Logged after the queue is released: the audio thread takes the control queue's lock.
    if (loggedTotal != 0)
        logNetworkEvent ("NetEngine: dropped oldest incoming " + juce::String (what) + " (max=" + juce::String ((int64_t) cap)
                 + " total=" + juce::String ((int64_t) loggedTotal) + ")");
}

void NetEngine::onLoopChunkReceived (AdmittedLoopChunk&& c, uint64_t arrival)
{
    const uint64_t mark = arrival != 0 ? arrival - 1 : transportMark.load();
    pushIncoming (inLoopChunks, ReceivedLoopPart { std::move (c), mark }, maxInLoopChunks, maxInLoopChunkBytes, inLoopDrops,
                  "loop chunk");
}

void NetEngine::onLiveChunkReceived (const LoopChunk& c)
{
    pushIncoming (inLiveChunks, LoopChunk (c), maxInLiveChunks, maxInLiveChunkBytes, inLiveDrops, "live chunk");
    std::lock_guard<std::mutex> lock (liveArrivalMutex);
    if (liveArrivalListener)
        liveArrivalListener();
}

void NetEngine::setLiveArrivalListener (std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock (liveArrivalMutex);
    liveArrivalListener = std::move (listener);
}

// Keeps track of the room's state as relayed, and judges a message meant for this player alone (the
// room's state as it stood when this player came in): it is stale once a message of its kind for the
// whole room arrived after this player's join, and one meant for someone else is not for this player.
bool NetEngine::admitReceivedControl (const ControlChunk& m)
{
    std::lock_guard<std::mutex> lock (roomStateMutex);
    const bool isSettings = m.type == ControlType::Settings;
    if (m.forSenderId != 0)
    {
        if (m.forSenderId != senderId)
            return false;
        if (isSettings ? roomState.settingsSinceJoin : roomState.runSinceJoin)
        {
            logNetworkEvent ("NetEngine: the room's state from senderId=" + juce::String (static_cast<int32_t> (m.senderId))
                             + " not applied (type=" + controlTypeText (m.type) + "): newer since the join");
            return false;
        }
    }
    if (isSettings)
    {
        roomState.settings = m;
        roomState.settings->forSenderId = 0;
        roomState.settingsSinceJoin = true;
    }
    else
    {
        roomState.stopped = m.type == ControlType::Stop;
        roomState.runSinceJoin = true;
    }
    return true;
}

// A member list that names someone the previous one of this connection did not (a player who came in,
// or came back: also while the server still lists its dropped connection) makes one member listed
// before, the lowest sender id of those on both lists, tell each newcomer the room's state: the last
// settings as relayed and, when the room stands stopped, a stop. What a newcomer changed itself while
// away goes to the whole room after its join: the newcomer then lets this pass as older, and everybody
// else applies that change after what they had, so all end on it.
void NetEngine::tellNewcomers (const std::vector<uint32_t>& listed)
{
    std::vector<ControlChunk> answers;
    {
        std::lock_guard<std::mutex> lock (roomStateMutex);
        // Only a list of this connection names this player (the previous one is cleared at each join).
        const bool knowsRoom = std::find (roomState.lastListed.begin(), roomState.lastListed.end(), senderId) != roomState.lastListed.end();
        auto before = std::move (roomState.lastListed);
        roomState.lastListed = listed;
        if (! knowsRoom || senderId == 0)
            return;

        std::vector<uint32_t> newcomers;
        uint32_t lowestStayer = UINT32_MAX;
        for (const auto id : listed)
        {
            const auto it = std::find (before.begin(), before.end(), id);
            if (it == before.end())
            {
                if (id != senderId && std::find (newcomers.begin(), newcomers.end(), id) == newcomers.end())
                    newcomers.push_back (id);
                continue;
            }
            before.erase (it);
            lowestStayer = std::min (lowestStayer, id);
        }
        if (newcomers.empty() || lowestStayer != senderId)
            return;
        for (const auto id : newcomers)
        {
            if (roomState.settings.has_value())
            {
                auto settings = *roomState.settings;
                settings.senderId = senderId;
                settings.forSenderId = id;
                answers.push_back (std::move (settings));
            }
            if (roomState.stopped)
            {
                ControlChunk stop;
                stop.type = ControlType::Stop;
                stop.senderId = senderId;
                stop.forSenderId = id;
                answers.push_back (std::move (stop));
            }
        }
    }
    for (const auto& answer : answers)
    {
        logNetworkEvent ("NetEngine: telling senderId=" + juce::String (static_cast<int32_t> (answer.forSenderId))
                         + " the room's state (type=" + controlTypeText (answer.type) + ")");
        queueControl (answer);
    }
}

void NetEngine::onControlReceived (const ControlChunk& m)
{
    if (! admitReceivedControl (m))
        return;
    std::string refusal;
    uint64_t droppedTotal = 0;
    {
        std::lock_guard<std::mutex> lock (inControlProducerMutex);
        if (inControls.isFull())
        {
            droppedTotal = inControlDrops.fetch_add (1) + 1;
        }
        else
        {
            bool queued = false;
            inControls.push ([&] (ControlRecord& slot) {
                if (! makeControlRecord (m, slot, refusal))
                    return false;
                if (controlPreparer)
                    controlPreparer (slot);
                queued = true;
                return true;
            });
            // In the order the server sent it, before any loop part that came after it.
            if (queued && m.type == ControlType::Stop)
                markStop();
            else if (queued && m.type == ControlType::Start)
                markStart();
        }
    }
    if (! refusal.empty())
        logNetworkEvent ("NetEngine: refused incoming control type=" + juce::String ((int32_t) static_cast<int> (m.type))
                 + " senderId=" + juce::String (static_cast<int32_t> (m.senderId)) + " (" + juce::String (refusal) + ")");
    if (isCountWorthALine (droppedTotal))
        logNetworkEvent ("NetEngine: dropped newest incoming control (max=" + juce::String ((int64_t) maxInControls)
                 + " total=" + juce::String ((int64_t) droppedTotal) + ")");
}

void NetEngine::onPeerIdentityReceived (uint32_t id, const std::string& nick, const std::string& cid)
{
    PeerIdentity p;
    p.senderId = id;
    p.nickname = nick;
    p.clientId = cid;
    pushIncoming (inPeerIdentities, std::move (p), maxInPeerIdentities, SIZE_MAX, inIdentityDrops, "peer identity");
}

void NetEngine::onPeerListReceived (const std::vector<PeerTriple>& peers)
{
    std::vector<PeerIdentity> list;
    std::vector<uint32_t> listed;
    list.reserve (peers.size());
    listed.reserve (peers.size());
    bool namesOwn = false;
    for (const auto& [id, nick, cid] : peers)
    {
        namesOwn = namesOwn || (id == senderId && senderId != 0);
        PeerIdentity p;
        p.senderId = id;
        p.nickname = nick;
        p.clientId = cid;
        list.push_back (std::move (p));
        listed.push_back (id);
    }
    pushIncoming (inPeerLists, std::move (list), maxInPeerLists, SIZE_MAX, inListDrops, "peer list");
    tellNewcomers (listed);

    if (namesOwn && ! listedSinceOpen.exchange (true))
    {
        if (listedRoom == room)
            roomRejoins.fetch_add (1);
        listedRoom = room;
    }
}

std::size_t NetEngine::getQueuedOutLoopChunks()
{
    std::lock_guard<std::mutex> lock (outLoopChunks.mutex);
    return outLoopChunks.items.size();
}

NetEngine::InDropCounts NetEngine::getInDropCounts() const noexcept
{
    InDropCounts c;
    c.loopChunks = inLoopDrops.load();
    c.liveChunks = inLiveDrops.load();
    c.controls = inControlDrops.load();
    c.peerIdentities = inIdentityDrops.load();
    c.peerLists = inListDrops.load();
    return c;
}

std::size_t NetEngine::getInLoopChunkBytes()
{
    std::lock_guard<std::mutex> lock (inLoopChunks.mutex);
    return inLoopChunks.bytes;
}

std::size_t NetEngine::getInLiveChunkBytes()
{
    std::lock_guard<std::mutex> lock (inLiveChunks.mutex);
    return inLiveChunks.bytes;
}
} // namespace korvalune
