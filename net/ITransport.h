#pragma once
#include "net/ChunkValidation.h"
#include "net/ChunkWireFormat.h"
#include "net/NetRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace korvalune
{

// One member of a room as a transport reports it: (sender id, nickname, client id).
using PeerTriple = std::tuple<uint32_t, std::string, std::string>;

// The network side as NetEngine sees it. The callbacks run on the transport's own network thread
// (NetEngine also reports a refused reconnect attempt through the connection handler on its worker).
class ITransport
{
public:
    // Loop parts are handed on only once they passed the gate (admitLoopChunk); live chunks after
    // checkReceivedChunk. A loop part comes with what the arrival mark read as it arrived (0 without one).
    using AdmittedLoopChunkCallback = std::function<void (AdmittedLoopChunk&&, uint64_t arrival)>;
    // Asked on the receiving thread as a loop part arrives, in order with the control messages, before
    // the part waits to be decoded.
    using ArrivalMark = std::function<uint64_t()>;
    using LoopChunkCallback = std::function<void (const LoopChunk&)>;
    using ControlCallback = std::function<void (const ControlChunk&)>;
    using ConnectionCallback = std::function<void (bool up)>;
    // The connection dropped and the transport's client is making it again by itself (reported
    // before each of its attempts); the connection callback reports it open again.
    using ReconnectingCallback = std::function<void()>;
    using PeerIdentityCallback = std::function<void (uint32_t senderId, const std::string& nickname, const std::string& clientId)>;
    using PeerListCallback = std::function<void (const std::vector<PeerTriple>&)>;
    // Asked, on the thread that decodes, before a received loop part is decoded: false drops it (the
    // gate says why). Lets the receiver refuse what it would not keep before spending anything on it.
    using LoopPartGate = std::function<bool (const ChunkHeaderFields&)>;

    virtual ~ITransport() = default;

    void setLoopChunkCallback (AdmittedLoopChunkCallback&& cb) { loopChunkCallback = std::move (cb); }
    void setLiveChunkCallback (LoopChunkCallback&& cb) { liveChunkCallback = std::move (cb); }
    void setControlCallback (ControlCallback&& cb) { controlCallback = std::move (cb); }
    void setConnectionCallback (ConnectionCallback&& cb) { connectionCallback = std::move (cb); }
    void setReconnectingCallback (ReconnectingCallback&& cb) { reconnectingCallback = std::move (cb); }
    void setPeerIdentityCallback (PeerIdentityCallback&& cb) { peerIdentityCallback = std::move (cb); }
    void setPeerListCallback (PeerListCallback&& cb) { peerListCallback = std::move (cb); }
    void setLoopPartGate (LoopPartGate&& gate) { loopPartGate = std::move (gate); }
    void setArrivalMark (ArrivalMark&& mark) { arrivalMark = std::move (mark); }

    virtual void setOpusEnabled (bool on) = 0;
    virtual bool isDummy() const = 0;
    virtual bool connect (const std::string& url, const std::string& room, uint32_t senderId,
                          const std::string& clientId, const std::string& nickname) = 0;
    virtual void disconnect() = 0;
    virtual bool sendChunk (const LoopChunk& chunk) = 0;
    virtual bool sendLiveChunk (const LoopChunk& chunk) = 0;
    // False when the message did not go out (not in the room): NetEngine keeps it for after the join.
    virtual bool sendControl (const ControlChunk& message) = 0;
    // The name is kept for the transport's next join also when it is not in the room (false).
    virtual bool sendPeerUpdate (uint32_t senderId, const std::string& nickname, const std::string& clientId) = 0;
    // A loop chunk in the form it goes on the wire (coded, when the transport codes); sendChunk sends
    // a chunk in that form as it is. Also while not connected: the sender keeps what it sent.
    virtual LoopChunk codeLoopChunk (LoopChunk chunk) { return chunk; }
    // Bytes handed to the transport that still wait to leave this machine (as far as it can tell).
    virtual std::size_t getSendBacklog() const { return 0; }

protected:
    AdmittedLoopChunkCallback loopChunkCallback;
    LoopChunkCallback liveChunkCallback;
    ControlCallback controlCallback;
    ConnectionCallback connectionCallback;
    ReconnectingCallback reconnectingCallback;
    PeerIdentityCallback peerIdentityCallback;
    PeerListCallback peerListCallback;
    LoopPartGate loopPartGate;
    ArrivalMark arrivalMark;
};
} // namespace korvalune
