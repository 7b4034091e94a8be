#pragma once
#include "net/NetRecords.h"
#include "net/sio/sio_message.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvalune
{
// The socket.io message forms of the session protocol: what the session transport sends and how it
// reads what arrives. Everything here reads other people's data, so every read is by kind and bounded.

// Lists and texts of a received settings message are applied on the audio thread later: anything longer
// than these is cut (lists) or ignored (the preset id) while parsing.
constexpr std::size_t maxControlListLength = 256;
constexpr std::size_t maxPresetIdLength = 256;

// The "control_chunk" object of a control message.
sio::message::ptr makeControlMessage (const ControlChunk& m);

// Reads a received "control_chunk" object into a fresh record. A settings field of another kind than its
// own (a text or a double where an integer belongs, a number where a boolean belongs, an integer outside
// 32 bits) is ignored as if missing; so are such list elements (a colour pair with one of them). Each problem worth knowing about (a list
// cut, a preset id ignored) is reported through `note`.
ControlChunk readControlMessage (const sio::message& object, const std::function<void (const std::string&)>& note);

// A sender id as a peer event carries it: an integer (cut to 32 bits), a double (integer part; nothing
// when it lies outside the 64-bit integer range or is not finite), or a decimal text. A text reads like
// an unsigned decimal number with leading blanks and a sign allowed and trailing characters ignored;
// no digits, or a value outside -2147483648 ... 4294967295, give 0; a negative value is the 32-bit
// two's complement, so the text "-1" is 4294967295, as the number -1 is. Other kinds give nothing.
std::optional<uint32_t> readPeerSenderId (const sio::message& value);
uint32_t parsePeerIdText (const std::string& text) noexcept;

// One member of a room from a "peer_identity" object or a "peer_list" element; nothing when the value is
// not an object, has no usable "senderId" or its id is 0.
struct PeerFields
{
    uint32_t senderId = 0;
    std::string nickname;
    std::string clientId;
};
std::optional<PeerFields> readPeerObject (const sio::message::ptr& value);

// "join", "leave" and "peer_update" objects. Sender ids are written as signed 32-bit numbers.
sio::message::ptr makeJoinMessage (const std::string& room, uint32_t senderId, const std::string& clientId, const std::string& nickname);
sio::message::ptr makeLeaveMessage (const std::string& room, uint32_t senderId, const std::string& clientId, const std::string& nickname);
sio::message::ptr makePeerUpdateMessage (const std::string& room, uint32_t senderId, const std::string& nickname, const std::string& clientId);
} // namespace korvalune
