#pragma once
#include "net/ChunkDecodeThread.h"
#include "net/ITransport.h"
#include "net/OpusChunkCoding.h"
#include "net/sio/sio_client.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace korvalune
{
// One socket.io client and whether its connection is open (from the open event until a fail, a close,
// a drop or disconnect). The session transport and the studio bridge each own one.
struct ClientHolder
{
    sio::client client;
    std::atomic<bool> connected { false };
};

// The session transport: joins a room on the session server and turns records into socket.io events
// and back, Opus-coded on the way. Connect, disconnect and the sends run on the message thread or
// NetEngine's worker; listeners and event handlers run on the client's network thread.
class Transport_SocketIO final : public ITransport
{
public:
    Transport_SocketIO();
    ~Transport_SocketIO() override;

    void setOpusEnabled (bool on) override;
    bool isOpusEnabled() const noexcept { return opusEnabled.load(); }
    bool isDummy() const override { return false; }
    bool connect (const std::string& url, const std::string& room, uint32_t senderId,
                  const std::string& clientId, const std::string& nickname) override;
    void disconnect() override;
    bool sendChunk (const LoopChunk& c) override;
    bool sendLiveChunk (const LoopChunk& c) override;
    bool sendControl (const ControlChunk& m) override;
    bool sendPeerUpdate (uint32_t senderId, const std::string& nickname, const std::string& clientId) override;
    LoopChunk codeLoopChunk (LoopChunk c) override { return prepareOutgoingChunk (c, false); }
    std::size_t getSendBacklog() const override { return client != nullptr ? client->client.send_backlog() : 0; }

    bool isJoined() const noexcept { return client != nullptr && client->connected.load(); }
    bool isActive() const noexcept { return active.load(); }
    std::string getRoom() const;
    // The namespace "/" socket (tests emit their own events on it).
    const sio::socket::ptr& getSessionSocket() const noexcept { return sessionSocket; }

    // Event handlers, as the client calls them on its network thread (tests feed them raw events).
    void onPeerIdentity (sio::event& e);
    void onPeerList (sio::event& e);
    void onLoopChunk (sio::event& e);
    void onLoopChunkB64 (sio::event& e);
    void onLiveChunk (sio::event& e);
    void onLiveChunkB64 (sio::event& e);
    void onDebugPing (sio::event& e);
    void onLoopChunkNotice (sio::event& e);
    void onControlChunk (sio::event& e);
    void onBinaryTest (sio::event& e);

    // Received chunks are decoded on a thread of their own; what waits for it is capped by the
    // bytes as received (two of the largest messages the client accepts).
    static constexpr std::size_t maxWaitingReceivedBytes = std::size_t (128) << 20;
    // Returns once every chunk handed over so far is delivered or refused (tests).
    void waitForReceivedChunks() { decodeThread->waitUntilIdle(); }
    // Whether received chunks are still being decoded or wait for it.
    bool isDecodingReceivedChunks() const { return decodeThread->isBusy(); }
    std::uint64_t getDroppedReceivedChunks() const { return decodeThread->getDroppedCount(); }
    // Received chunks dropped undecoded because their sender was not a member of the room.
    std::uint64_t getUnadmittedReceivedChunks() const { return decodeThread->getUnadmittedCount(); }

    // The chunk as it goes on the wire: Opus at 48 kHz when the switch is on and the chunk can be coded,
    // otherwise PCM at its own rate (after a line saying why).
    LoopChunk prepareOutgoingChunk (const LoopChunk& c, bool live);

    // Opus coding of this transport's chunks (loop and live coders under separate locks).
    bool encodeOpusChunk (const LoopChunk& in, LoopChunk& out, bool live) { return coders.encodeOpusChunk (in, out, live); }
    bool decodeOpusChunk (LoopChunk& chunk, bool live) { return coders.decodeOpusChunk (chunk, live); }
    void clearOpusCoders() { coders.clearOpusCoders(); }
    OpusChunkCoders& getCoders() noexcept { return coders; }

private:
    // Identity of the last connect, the nickname as last renamed. The network thread reads them for
    // each join; the lock also orders the join against a rename and against leaving the joined state.
    mutable std::mutex identityMutex;
    std::string room;
    uint32_t senderId = 0;
    std::string clientId;
    std::string nickname;

    std::atomic<bool> active { false };
    std::unique_ptr<ClientHolder> client;
    sio::socket::ptr sessionSocket;   // namespace "/" of the client
    std::atomic<bool> opusEnabled { false };
    OpusChunkCoders coders;
    std::unique_ptr<ChunkDecodeThread> decodeThread;

    void onEngineOpen();
    void leaveJoinedState();
    bool sendAudioChunk (const LoopChunk& c, bool live);
    void receiveChunk (const sio::message::ptr& first, bool binaryForm, bool live);
    void decodeReceivedChunk (const sio::message& first, bool binaryForm, bool live, uint64_t arrival);
};
} // namespace korvalune
