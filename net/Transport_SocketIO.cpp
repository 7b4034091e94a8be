#include "net/Transport_SocketIO.h"
#include "net/Base64.h"
#include "net/ChunkValidation.h"
#include "net/ChunkWireFormat.h"
#include "net/NetLog.h"
#include "net/SessionEventForms.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_set>

namespace korvalune
{
namespace
{
const std::string defaultNamespace = "/";

void logNet (const juce::String& line)
{
    pushNetLog (line);
}

juce::String str (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

int flagOf (const sio::message& m)
{
    return static_cast<int> (m.get_flag());
}

// The first bytes of a received chunk, at most count: the binary's own, or what the text's first
// characters decode to (every 4 base64 characters make 3 bytes). Fewer when the chunk is shorter or
// its text does not decode.
std::vector<uint8_t> chunkHead (const sio::message& m, bool binaryForm, std::size_t count)
{
    std::vector<uint8_t> head;
    if (binaryForm)
    {
        const auto& data = *m.get_binary();
        const auto* bytes = reinterpret_cast<const uint8_t*> (data.data());
        head.assign (bytes, bytes + std::min (data.size(), count));
        return head;
    }
    const auto& text = m.get_string();
    const auto chars = std::min (text.size(), (count + 2) / 3 * 4) / 4 * 4;
    if (! base64Decode (std::string_view (text).substr (0, chars), head))
        head.clear();
    return head;
}
} // namespace

Transport_SocketIO::Transport_SocketIO()
    : client (std::make_unique<ClientHolder>()),
      decodeThread (std::make_unique<ChunkDecodeThread> (maxWaitingReceivedBytes,
                                                         [] (const char* line) { logNetworkEvent ("SocketIO: " + juce::String (line)); }))
{
    // Made once here, so the worker and the network thread only ever use the existing socket.
    sessionSocket = client->client.socket (defaultNamespace);
    // What is emitted belongs to the connection it was emitted on: an event that cannot go out now
    // (the connection dropped, the client makes it again, perhaps to another server) is dropped, not
    // sent on the next connection ahead of its join, where the server would refuse it anyway.
    sessionSocket->set_live_only (true);
    // Chunks are decoded only for the members of the room; the server lists them when this client joins.
    decodeThread->admitNobody();
}

Transport_SocketIO::~Transport_SocketIO()
{
    clearOpusCoders();
    disconnect();
    // The decoding thread delivers through this transport's callbacks: it ends with the client.
    decodeThread.reset();
    // The client's listeners and handlers point at this transport: the client ends before the rest.
    sessionSocket.reset();
    client.reset();
}

std::string Transport_SocketIO::getRoom() const
{
    std::lock_guard<std::mutex> lock (identityMutex);
    return room;
}

void Transport_SocketIO::setOpusEnabled (bool on)
{
    opusEnabled.exchange (on);
    if (! on)
        clearOpusCoders();
}

bool Transport_SocketIO::connect (const std::string& url, const std::string& newRoom, uint32_t newSenderId,
                                  const std::string& newClientId, const std::string& newNickname)
{
    logNetworkEvent ("SocketIO: connect url=" + str (url));
    try
    {
        {
            std::lock_guard<std::mutex> lock (identityMutex);
            if (room != newRoom)
                room = newRoom;
            senderId = newSenderId;
            if (clientId != newClientId)
                clientId = newClientId;
            if (nickname != newNickname)
                nickname = newNickname;
        }
        active.exchange (true);

        auto& c = client->client;
        c.set_logs_default();
        // The client's own lines (why a connection failed, a certificate refused, a namespace not
        // acknowledged) belong with the transport's.
        c.set_log_handler ([] (const std::string& line) { logNetworkEvent ("SocketIO: client " + str (line)); });
        c.set_reconnect_attempts (0x7fffffff);
        c.set_reconnect_delay (250);
        c.set_reconnect_delay_max (1000);

        c.set_open_listener ([this] { onEngineOpen(); });
        c.set_fail_listener ([this]
        {
            logNetworkEvent ("SocketIO: FAIL");
            client->connected.store (false);
            if (connectionCallback)
                connectionCallback (false);
        });
        c.set_close_listener ([this] (const sio::client::close_reason& reason)
        {
            logNetworkEvent ("SocketIO: CLOSE reason=" + juce::String ((int) reason));
            client->connected.store (false);
            if (connectionCallback)
                connectionCallback (false);
        });
        c.set_reconnecting_listener ([] { logNetworkEvent ("SocketIO: RECONNECTING"); });
        c.set_reconnect_listener ([this] (unsigned attempt, unsigned delayMs)
        {
            logNetworkEvent ("SocketIO: RECONNECT attempt=" + juce::String (attempt) + " delayMs=" + juce::String (delayMs));
            // Out of the room until the next open joins it again: sends skip meanwhile, so whoever
            // queued them keeps them for after the join.
            leaveJoinedState();
            // A drop is reported neither as a failure nor as a close while the client retries, so this
            // is where the engine learns that the connection is gone.
            if (reconnectingCallback)
                reconnectingCallback();
        });
        c.set_socket_open_listener ([] (const std::string& nsp) { logNetworkEvent ("SocketIO: SOCKET OPEN nsp=" + str (nsp)); });
        c.set_socket_close_listener ([this] (const std::string& nsp)
        {
            logNetworkEvent ("SocketIO: SOCKET CLOSE nsp=" + str (nsp));
            if (nsp == defaultNamespace)
                leaveJoinedState();
        });

        auto& s = sessionSocket;
        s->on ("peer_identity", [this] (sio::event& e) { onPeerIdentity (e); });
        s->on ("peer_list", [this] (sio::event& e) { onPeerList (e); });
        s->on ("loop_chunk", [this] (sio::event& e) { onLoopChunk (e); });
        s->on ("loop_chunk_b64", [this] (sio::event& e) { onLoopChunkB64 (e); });
        s->on ("live_chunk", [this] (sio::event& e) { onLiveChunk (e); });
        s->on ("live_chunk_b64", [this] (sio::event& e) { onLiveChunkB64 (e); });
        s->on ("debug_ping", [this] (sio::event& e) { onDebugPing (e); });
        s->on ("loop_chunk_notice", [this] (sio::event& e) { onLoopChunkNotice (e); });
        s->on ("control_chunk", [this] (sio::event& e) { onControlChunk (e); });
        s->on ("binary_test", [this] (sio::event& e) { onBinaryTest (e); });

        c.connect (url);
        return true;
    }
    catch (const std::exception& e)
    {
        logNetworkEvent ("SocketIO: connect exception=" + juce::String (e.what()));
    }
    catch (...)
    {
        logNetworkEvent ("SocketIO: connect exception=<unknown>");
    }
    return false;
}

void Transport_SocketIO::onEngineOpen()
{
    logNetworkEvent ("ENGINE.IO OPEN");
    {
        // The join carries the name as it is now: a rename while the connection was down is stored
        // here (sendPeerUpdate) under the same lock, so it is either in this join or sent after it.
        std::lock_guard<std::mutex> lock (identityMutex);
        client->connected.store (true);
        // The join goes out before NetEngine learns of the connection, so nothing of the worker can
        // reach the server ahead of it.
        sessionSocket->emit ("join", makeJoinMessage (room, senderId, clientId, nickname));
    }
    logNet ("SocketIO: join emitted");
    if (connectionCallback)
        connectionCallback (true);
}

void Transport_SocketIO::leaveJoinedState()
{
    std::lock_guard<std::mutex> lock (identityMutex);
    client->connected.store (false);
}

void Transport_SocketIO::disconnect()
{
    if (! active.exchange (false))
        return;

    try
    {
        std::string r, cid, nick;
        uint32_t id = 0;
        {
            std::lock_guard<std::mutex> lock (identityMutex);
            r = room;
            id = senderId;
            cid = clientId;
            nick = nickname;
        }
        if (client->connected.load() && ! r.empty() && id != 0)
            sessionSocket->emit ("leave", makeLeaveMessage (r, id, cid, nick));
    }
    catch (...)
    {
    }

    try
    {
        client->client.sync_close();
    }
    catch (...)
    {
    }

    try
    {
        client->client.clear_con_listeners();
    }
    catch (...)
    {
    }

    client->connected.store (false);
    // Chunks of the room just left are of no use any more; the next room lists its own members.
    decodeThread->discardWaiting();
    decodeThread->admitNobody();
}

bool Transport_SocketIO::sendChunk (const LoopChunk& c)
{
    return sendAudioChunk (c, false);
}

bool Transport_SocketIO::sendLiveChunk (const LoopChunk& c)
{
    return sendAudioChunk (c, true);
}

LoopChunk Transport_SocketIO::prepareOutgoingChunk (const LoopChunk& c, bool live)
{
    const char* word = live ? "live_chunk" : "loop_chunk";
    LoopChunk out;
    if (opusEnabled.load())
    {
        LoopChunk at48k;
        if (! resampleChunkTo48k (c, at48k))
            logNet ("SocketIO: send " + juce::String (word) + " opus disabled (sr=" + juce::String (c.sampleRate)
                    + " ch=" + juce::String (c.channels) + ")");
        else if (encodeOpusChunk (at48k, out, live))
            return out;
        else
            logNet ("SocketIO: send " + juce::String (word) + " opus encode failed");
    }

    out = c;
    out.codec = ChunkCodec::Pcm;
    out.frameMs = 0;
    out.opusPacketSizes.clear();
    out.opusData.clear();
    return out;
}

bool Transport_SocketIO::sendAudioChunk (const LoopChunk& c, bool live)
{
    if (client == nullptr || ! client->connected.load())
    {
        logNetworkEvent (live ? "SocketIO: sendLiveChunk skipped (not connected)" : "SocketIO: sendChunk skipped (not connected)");
        return false;
    }

    // A loop chunk coded already (codeLoopChunk) goes as it is.
    const bool coded = c.codec == ChunkCodec::Opus && ! c.opusPacketSizes.empty();
    const auto out = coded ? c : prepareOutgoingChunk (c, live);
    const auto bytes = packChunk (out);
    if (live)
        logNetworkEvent ("SocketIO: send live_chunk senderId=" + juce::String (c.senderId) + " codec=" + chunkCodecText (out.codec));
    else
        logNetworkEvent ("SocketIO: send loop_chunk senderId=" + juce::String (c.senderId) + " part=" + juce::String (c.partIndex)
                 + " codec=" + chunkCodecText (out.codec));

    sio::message::list args;
    args.push (sio::string_message::create (getRoom()));
    args.push (sio::string_message::create (base64Encode (bytes)));
    return sessionSocket->emit (live ? "live_chunk_b64" : "loop_chunk_b64", args);
}

bool Transport_SocketIO::sendControl (const ControlChunk& m)
{
    if (client == nullptr || ! client->connected.load())
    {
        logNetworkEvent ("SocketIO: sendControl skipped (not connected)");
        return false;
    }
    logNet ("SocketIO: sendControl type=" + juce::String (controlTypeText (m.type)));
    sio::message::list args;
    args.push (sio::string_message::create (getRoom()));
    args.push (makeControlMessage (m));
    // False also when the connection went down just now: the caller keeps the message.
    return sessionSocket->emit ("control_chunk", args);
}

bool Transport_SocketIO::sendPeerUpdate (uint32_t id, const std::string& nick, const std::string& cid)
{
    std::lock_guard<std::mutex> lock (identityMutex);
    // Kept for the next join, which thus names the player as it is called now.
    nickname = nick;
    if (client == nullptr || ! client->connected.load())
        return false;
    return sessionSocket->emit ("peer_update", makePeerUpdateMessage (room, id, nick, cid));
}

void Transport_SocketIO::receiveChunk (const sio::message::ptr& first, bool binaryForm, bool live)
{
    const juce::String prefix = juce::String ("SocketIO: recv ") + (live ? "live_chunk" : "loop_chunk");
    if (first == nullptr)
    {
        logNet (prefix + " (null msg)");
        return;
    }

    std::size_t bytes = 0;
    if (binaryForm)
    {
        if (first->get_flag() != sio::message::flag_binary)
        {
            logNet (prefix + " non-binary flag=" + juce::String (flagOf (*first)));
            return;
        }
        if (first->get_binary() == nullptr)
        {
            logNet (prefix + " (null binary)");
            return;
        }
        bytes = first->get_binary()->size();
    }
    else
    {
        if (first->get_flag() != sio::message::flag_string)
        {
            logNet (prefix + " non-string flag=" + juce::String (flagOf (*first)));
            return;
        }
        bytes = first->get_string().size();
    }
    // The sender id ends the header's first 12 bytes.
    const auto head = chunkHead (*first, binaryForm, 12);
    const std::uint32_t sender = peekChunkSenderId (head.data(), head.size());

    // The message is shared, not copied: the network thread goes back to the socket at once. Senders
    // take turns on the decoding thread.
    const uint64_t arrival = ! live && arrivalMark ? arrivalMark() : 0;
    decodeThread->post ([this, first, binaryForm, live, arrival] { decodeReceivedChunk (*first, binaryForm, live, arrival); }, bytes,
                        sender);
}

void Transport_SocketIO::decodeReceivedChunk (const sio::message& first, bool binaryForm, bool live, uint64_t arrival)
{
    const juce::String prefix = juce::String ("SocketIO: recv ") + (live ? "live_chunk" : "loop_chunk");
    // A loop part is judged by its header first: one the receiver would refuse costs no decoding.
    if (! live && loopPartGate)
    {
        ChunkHeaderFields header;
        const auto head = chunkHead (first, binaryForm, kChunkHeaderBytes);
        const bool read = peekChunkHeader (head.data(), head.size(), header);
        if (read && ! loopPartGate (header))
            return;
    }

    LoopChunk chunk;
    bool unpacked = false;
    if (binaryForm)
    {
        const auto& data = *first.get_binary();
        unpacked = unpackChunk (reinterpret_cast<const uint8_t*> (data.data()), data.size(), chunk);
    }
    else
    {
        std::vector<uint8_t> bytes;
        if (! base64Decode (first.get_string(), bytes))
        {
            logNet (prefix + " decode failed");
            return;
        }
        unpacked = unpackChunk (bytes, chunk);
    }

    if (! unpacked)
    {
        logNet (prefix + " unpack failed");
        return;
    }

    chunk.room = getRoom();
    logNet (prefix + " codec=" + chunkCodecText (chunk.codec));

    if (chunk.codec == ChunkCodec::Opus)
    {
        auto refused = ChunkDefect::None;
        if (! coders.decodeOpusChunk (chunk, live, &refused))
        {
            logNet (prefix + " opus decode failed"
                    + (refused != ChunkDefect::None ? " (" + juce::String (chunkDefectText (refused)) + ")" : juce::String()));
            return;
        }
    }

    // Sizes and rates come from another machine: nothing reads the samples before they are checked,
    // and nothing checks them again after this.
    if (live)
    {
        const auto defect = checkReceivedChunk (chunk);
        if (defect != ChunkDefect::None)
            logNet (prefix + " rejected (" + chunkDefectText (defect) + ")");
        else if (liveChunkCallback)
            liveChunkCallback (chunk);
        return;
    }

    auto defect = ChunkDefect::None;
    auto admitted = admitLoopChunk (std::move (chunk), defect);
    if (! admitted)
        logNet (prefix + " rejected (" + chunkDefectText (defect) + ")");
    else if (loopChunkCallback)
        loopChunkCallback (std::move (*admitted), arrival);
}

void Transport_SocketIO::onLoopChunk (sio::event& e) { receiveChunk (e.get_message(), true, false); }
void Transport_SocketIO::onLoopChunkB64 (sio::event& e) { receiveChunk (e.get_message(), false, false); }
void Transport_SocketIO::onLiveChunk (sio::event& e) { receiveChunk (e.get_message(), true, true); }
void Transport_SocketIO::onLiveChunkB64 (sio::event& e) { receiveChunk (e.get_message(), false, true); }

void Transport_SocketIO::onControlChunk (sio::event& e)
{
    const auto& first = e.get_message();
    if (first == nullptr)
    {
        logNet ("SocketIO: recv control_chunk (null msg)");
        return;
    }
    if (first->get_flag() != sio::message::flag_object)
    {
        logNet ("SocketIO: recv control_chunk non-object flag=" + juce::String (flagOf (*first)));
        return;
    }

    const auto m = readControlMessage (*first, [] (const std::string& note) { logNet ("SocketIO: recv control_chunk " + str (note)); });
    logNet ("SocketIO: recv control_chunk type=" + juce::String ((int) static_cast<int> (m.type)));
    if (controlCallback)
        controlCallback (m);
}

void Transport_SocketIO::onPeerIdentity (sio::event& e)
{
    const auto peer = readPeerObject (e.get_message());
    if (peer.has_value() && peerIdentityCallback)
        peerIdentityCallback (peer->senderId, peer->nickname, peer->clientId);
}

void Transport_SocketIO::onPeerList (sio::event& e)
{
    const auto& first = e.get_message();
    if (first == nullptr || first->get_flag() != sio::message::flag_array)
        return;

    std::vector<PeerTriple> peers;
    std::unordered_set<uint32_t> members;
    for (const auto& element : first->get_vector())
        if (auto peer = readPeerObject (element))
        {
            members.insert (peer->senderId);
            peers.emplace_back (peer->senderId, std::move (peer->nickname), std::move (peer->clientId));
        }
    // Chunks arrive on this thread in the order the server sent them, after the list that names
    // their sender: from now on only these members' chunks are decoded.
    decodeThread->admitSenders (std::move (members));

    if (peerListCallback)
        peerListCallback (peers);
}

void Transport_SocketIO::onDebugPing (sio::event& e)
{
    juce::String line ("SocketIO: recv debug_ping");
    const auto& first = e.get_message();
    if (first != nullptr && first->get_flag() == sio::message::flag_object && first->has ("room"))
        line << " room=" << str (first->at ("room")->get_string());
    logNet (line);
}

void Transport_SocketIO::onLoopChunkNotice (sio::event& e)
{
    juce::String line ("SocketIO: recv loop_chunk_notice");
    const auto& first = e.get_message();
    if (first != nullptr && first->get_flag() == sio::message::flag_object && first->has ("bytes"))
        line << " bytes=" << juce::String (static_cast<int32_t> (first->at ("bytes")->get_int()));
    logNet (line);
}

void Transport_SocketIO::onBinaryTest (sio::event& e)
{
    const auto& first = e.get_message();
    if (first == nullptr)
    {
        logNet ("SocketIO: recv binary_test (null msg)");
        return;
    }
    juce::String line ("SocketIO: recv binary_test flag=" + juce::String (flagOf (*first)));
    if (first->get_flag() == sio::message::flag_binary && first->get_binary() != nullptr)
        line << " bytes=" << juce::String ((int64_t) first->get_binary()->size());
    logNet (line);
}
} // namespace korvalune
