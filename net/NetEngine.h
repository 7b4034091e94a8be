#pragma once
#include "net/ChunkValidation.h"
#include "net/ControlRecord.h"
#include "net/ITransport.h"
#include "net/NetRecords.h"
#include "base/SpscQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvalune
{

enum class ConnectionState : int
{
    NotConnected = 0,
    Connecting = 1,
    Connected = 2
};

// The one object between the processor and the network. Producers put records into queues; a worker
// thread hands outgoing ones to the transport, the transport's callbacks fill the incoming ones and the
// processor drains those on the message thread or the audio thread. It also owns the reconnect back-off
// that runs after a refused attempt or a normal close.
class NetEngine
{
public:
    // Outgoing chunk queues keep only the newest chunks: a slow link must not delay audio.
    static constexpr std::size_t maxQueuedOutChunks = 2;
    // Incoming queues are drained only while an audio device runs, and peers decide how much arrives,
    // so each has a cap far above normal use; the oldest record goes first.
    static constexpr std::size_t maxInLoopChunks = 256;
    static constexpr std::size_t maxInLiveChunks = 512;
    // A received chunk may be large, so the chunk queues are also capped by the bytes they hold
    // (samples and packets); the newest chunk is always kept. The loop budget holds the longest
    // part a sender can make (128 s of 48 kHz stereo floats, about 47 MiB) from each of four
    // players at once; the live budget about 20 s of 48 kHz stereo.
    static constexpr std::size_t longestPartBytes = std::size_t (128) * 48000 * 2 * sizeof (float);
    static constexpr std::size_t maxInLoopChunkBytes = 4 * longestPartBytes;
    static constexpr std::size_t maxInLiveChunkBytes = std::size_t (16) << 20;
    // Received control messages wait for the audio thread in a ring of fixed records (a few arrive per
    // take); when it is full the newest is dropped.
    static constexpr std::size_t maxInControls = 64;
    static constexpr std::size_t maxInPeerIdentities = 1024;
    static constexpr std::size_t maxInPeerLists = 64;

    // Steady time in nanoseconds.
    using Clock = std::function<int64_t()>;

    // How the loop chunk queues hold their records.
    struct ReceivedLoopPart
    {
        AdmittedLoopChunk chunk;
        uint64_t mark = 0; // transportMark as it arrived
    };
    struct OutLoopChunk
    {
        LoopChunk chunk;
        uint64_t generation = 0; // outLoopGeneration as it was queued
    };

    NetEngine();
    ~NetEngine();

    void setTransport (std::unique_ptr<ITransport> t);
    ITransport* getTransport() const noexcept { return transport.get(); }
    void setOpusEnabled (bool on);
    bool isOpusEnabled() const noexcept { return opusEnabled.load(); }

    bool connect (const std::string& url, const std::string& room, uint32_t senderId,
                  const std::string& clientId, const std::string& nickname);
    void stop();

    ConnectionState getState() const noexcept;
    bool isConnected() const noexcept { return state.load() == Link::Connected; }
    // Also while the transport's client makes a dropped connection again by itself.
    bool isConnecting() const noexcept { return getState() == ConnectionState::Connecting; }
    // An established connection dropped and the transport's client is making it again by itself, to the
    // same server (it reads as connecting meanwhile), without limit: whoever holds the player there
    // (the editor's failover) decides how long that may take.
    bool isResuming() const noexcept { return state.load() == Link::Resuming; }
    bool isAutoReconnect() const noexcept { return autoReconnect.load(); }
    bool isRunning() const noexcept { return running.load(); }

    int getRetryCount() const;
    int getMsUntilRetry() const;

    // Times the room was joined again: a member list naming this player arrived, the first since its
    // connection opened, for the room it was last in. Such a list comes after the server took the
    // player in, so whatever is sent from then on reaches the others after it.
    uint64_t getRoomRejoinCount() const noexcept { return roomRejoins.load(); }
    // Own loop chunks waiting for the worker.
    std::size_t getQueuedOutLoopChunks();

    // Outgoing records (copies; a loop chunk handed over as an rvalue is moved, samples and all).
    // A loop chunk is a new part: it goes before any part sent again, and supersedes one of its
    // index waiting to be sent again.
    void queueLoopChunk (const LoopChunk& c);
    void queueLoopChunk (LoopChunk&& c);
    // A part sent again, in the form the transport sent it (see popSentLoopChunk). One waits at most:
    // the worker sends it only while no new part waits and the transport's send backlog is at most
    // maxResendBacklogBytes, so new parts never queue behind a loop sent again. False when one waits.
    bool queueResentLoopChunk (std::shared_ptr<const LoopChunk> c);
    bool hasResentLoopChunkWaiting();
    static constexpr std::size_t maxResendBacklogBytes = 16 * 1024;
    // Any thread, also the audio thread (a stop): the loop chunks queued so far, new or sent again,
    // are not sent, and the coded forms of those sent so far are not handed back.
    void discardQueuedLoopChunks() noexcept { outLoopGeneration.fetch_add (1); }
    // The worker hands back the coded form of each new loop chunk it handed to the transport (also
    // when the transport was not connected), for whoever keeps what was sent. Off until switched on.
    void setHandsBackSentLoopChunks (bool on) noexcept { handsBackSent.store (on); }
    // Message thread: the next such coded chunk, oldest first (at most maxSentLoopChunks wait).
    std::optional<LoopChunk> popSentLoopChunk();
    static constexpr std::size_t maxSentLoopChunks = 64;

    // The room's transport as received (and stopped here): a stop ends the take it stopped for every
    // loop part received before it and for every one received after it until the next start, since
    // players record only between a start and a stop, which the server relays to all in one order.
    // Any thread: this player stopped (a local stop, before the room relays it back).
    void noteLocalStop() noexcept { markStop(); }
    // Any thread: from a stop (received or local) to the next start. Own loop chunks queued before a
    // stop are discarded by it.
    bool isTransportStopped() const noexcept { return (transportMark.load() & 1) != 0; }
    // Received loop parts dropped because a stop came between their take and their being taken.
    uint64_t getStoppedTakePartDrops() const noexcept { return stoppedTakeDrops.load(); }
    void queueLiveChunk (const LoopChunk& c);
    // A control message for the room. Once the player has been in a room, one queued while the
    // connection is down waits and goes out after the next join (a message for one player only, the
    // room's state told to a newcomer, is dropped instead).
    void queueControl (const ControlChunk& m);
    void queuePeerUpdate (uint32_t senderId, const std::string& nickname, const std::string& clientId);

    // Incoming records, oldest first. A loop part comes as it passed the gate at the edge; the others
    // are moved into out (false, out untouched, when none waits).
    std::optional<AdmittedLoopChunk> popLoopChunk();
    bool popLiveChunk (LoopChunk& out);
    // Audio thread: the oldest received control message, copied without the heap.
    bool popControl (ControlRecord& out);
    std::size_t queuedControlCount() const noexcept { return inControls.size(); }
    // Message or network thread: works out, before a received message is queued, what the audio thread
    // will need to apply it (set before connecting; it runs on the thread that receives).
    using ControlPreparer = std::function<void (ControlRecord&)>;
    void setControlPreparer (ControlPreparer preparer);
    // Any thread: judges a received loop part from its header before it is decoded (on the thread that
    // decodes); false drops it. Empty: every part is decoded. Cleared by its owner before it goes.
    using LoopPartGate = ITransport::LoopPartGate;
    void setLoopPartGate (LoopPartGate gate);
    bool admitsLoopPart (const ChunkHeaderFields& header);
    bool popPeerIdentity (PeerIdentity& out);
    bool popPeerList (std::vector<PeerIdentity>& out);
    // Called on the receiving thread after each received live chunk is queued, so that the thread
    // that takes them can sleep while none arrive. Empty: nobody is told.
    void setLiveArrivalListener (std::function<void()> listener);

    // Incoming records dropped because their queue was full, per queue, since construction.
    struct InDropCounts { uint64_t loopChunks = 0, liveChunks = 0, controls = 0, peerIdentities = 0, peerLists = 0; };
    InDropCounts getInDropCounts() const noexcept;
    // What the incoming chunk queues hold now (samples and packets), for the memory budget's checks.
    std::size_t getInLoopChunkBytes();
    std::size_t getInLiveChunkBytes();

    // Handlers installed into every transport (public so that transports can be driven in tests).
    // `arrival`: the transport's arrival mark for the part (0: judged as it is queued here).
    void onLoopChunkReceived (AdmittedLoopChunk&& c, uint64_t arrival = 0); // taken over
    void onLiveChunkReceived (const LoopChunk& c);
    void onControlReceived (const ControlChunk& m);
    void onPeerIdentityReceived (uint32_t senderId, const std::string& nickname, const std::string& clientId);
    void onPeerListReceived (const std::vector<PeerTriple>& peers);
    void onConnectionChanged (bool up);
    void onTransportReconnecting();

    // Tests step the worker instead of waiting for it: from this call on (make it before connect),
    // connect starts no worker thread, the engine reads the time from c, and each
    // runWorkerPassForTesting() is one pass of the worker at that time.
    void stepWorkerForTesting (Clock c);
    // One pass: a due reconnect attempt, then at most one record of each kind handed to the
    // transport. True when it attempted or sent anything.
    bool runWorkerPassForTesting() { return workerPass(); }

private:
    // The connection state as kept: the public states, with "connecting" split in two by who makes
    // the connection (one value, so a reader never sees the two halves disagree).
    enum class Link : int
    {
        NotConnected,
        Connecting, // connect or a worker attempt
        Connected,
        Resuming    // the transport's client, after an established connection dropped
    };
    std::atomic<Link> state { Link::NotConnected };
    std::atomic<bool> running { false };
    std::thread worker;
    std::unique_ptr<ITransport> transport;
    std::atomic<bool> opusEnabled { true };
    std::atomic<bool> autoReconnect { false };

    mutable std::mutex retryMutex;
    int64_t nextRetryTime = 0;
    int retryCount = 0;

    // The connect parameters, for the worker's reconnect attempts. The worker keeps the nickname as
    // renamed since (connect writes them while no worker runs).
    std::string url, room, clientId, nickname;
    uint32_t senderId = 0;

    // Receiving thread only (one connection at a time): whether a member list named this player since
    // the connection opened, and the room of the last such list.
    std::atomic<bool> listedSinceOpen { false };
    std::string listedRoom;
    std::atomic<uint64_t> roomRejoins { 0 };
    // Set by the first connection that opens: from then on what the player changes while the connection
    // is down is kept for the room.
    std::atomic<bool> everConnected { false };

    // The room's session state as this player saw it relayed (the last settings message, whether the
    // last start or stop was a stop), told to whoever comes into the room; and what was relayed since
    // this player's own join, which makes the room's state told to it stale. Receiving thread (tests:
    // any one thread).
    struct RoomState
    {
        std::optional<ControlChunk> settings;
        bool stopped = false;
        bool settingsSinceJoin = false, runSinceJoin = false;
        std::vector<uint32_t> lastListed; // the previous member list of this connection (none yet: empty)
    };
    std::mutex roomStateMutex;
    RoomState roomState;

    // Even while the room's transport runs (or nothing was heard of it), odd from a stop to the next
    // start; every stop moves it on.
    std::atomic<uint64_t> transportMark { 0 };
    std::atomic<uint64_t> stoppedTakeDrops { 0 };
    void markStop() noexcept;
    void markStart() noexcept;
    bool sendLoopChunks(); // worker: a new own part, or else one sent again when the link has room
    std::atomic<uint64_t> outLoopGeneration { 0 };
    std::atomic<bool> handsBackSent { false };
    std::mutex resendMutex;
    std::shared_ptr<const LoopChunk> resentChunk; // under resendMutex
    uint64_t resentGeneration = 0;                // under resendMutex

    template <typename T>
    struct Queue
    {
        std::mutex mutex;
        std::deque<T> items;
        std::size_t bytes = 0; // of the chunk queues' payloads
    };

    Queue<OutLoopChunk> outLoopChunks;
    Queue<OutLoopChunk> sentLoopChunks;
    Queue<ReceivedLoopPart> inLoopChunks;
    Queue<LoopChunk> outLiveChunks;
    Queue<LoopChunk> inLiveChunks;
    Queue<ControlChunk> outControls;
    Queue<PeerIdentity> outPeerUpdates;
    // One producer at a time (the receiving thread; the mutex is never taken by the audio thread).
    std::mutex inControlProducerMutex;
    SpscQueue<ControlRecord, maxInControls> inControls;
    ControlPreparer controlPreparer;
    std::mutex loopPartGateMutex; // held while the gate runs, so clearing it waits for a call in progress
    LoopPartGate loopPartGate;
    Queue<PeerIdentity> inPeerIdentities;
    Queue<std::vector<PeerIdentity>> inPeerLists;

    std::mutex liveArrivalMutex; // guards liveArrivalListener
    std::function<void()> liveArrivalListener;

    std::atomic<uint64_t> inLoopDrops { 0 }, inLiveDrops { 0 }, inControlDrops { 0 }, inIdentityDrops { 0 }, inListDrops { 0 };

    Clock clock;
    bool steppedByTest = false;

    // The worker sleeps until there is work (wakeWorker) or a reconnect attempt falls due.
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    bool wakePending = false; // guarded by wakeMutex

    int64_t now() const { return clock(); }
    void installCallbacks (ITransport& t);
    void workerLoop();
    bool workerPass();
    bool sendOneControl();
    bool admitReceivedControl (const ControlChunk& m);
    void tellNewcomers (const std::vector<uint32_t>& listed);
    void wakeWorker();
    int64_t nextAttemptDue() const;
    void joinWorker();

    template <typename T>
    void pushIncoming (Queue<T>& q, T&& item, std::size_t cap, std::size_t byteCap, std::atomic<uint64_t>& drops, const char* what);
    template <typename T, typename Out>
    static bool popFrom (Queue<T>& q, Out& out);
};
} // namespace korvalune
