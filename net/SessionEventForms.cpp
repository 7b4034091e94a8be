/*
 * Builds and reads the socket.io messages for session control, join, leave and peer updates.
 * Outgoing forms write 32-bit sender ids as signed integers. The readers accept those, as well as
 * doubles and decimal text, and map each back to the same unsigned id. Received settings are read
 * field by field: a field of the wrong kind or out of range keeps its default instead of failing
 * the whole message. Lists are capped at maxControlListLength, and each cap is reported through
 * the optional note callback.
 */
#include "net/SessionEventForms.h"

#include <cmath>
#include <limits>
#include <vector>

namespace korvalune
{
namespace
{
// Ids above 2147483647 go out negative: 4294967295 is sent as -1, which readPeerSenderId and
// parsePeerIdText turn back into 4294967295.
sio::message::ptr signedId (uint32_t id)
{
    return sio::int_message::create (static_cast<int32_t> (id));
}

sio::message::ptr intArray (const std::vector<int32_t>& values)
{
    auto array = sio::array_message::create();
    auto& items = array->get_vector();
    items.reserve (values.size());
    for (auto v : values)
        items.push_back (sio::int_message::create (v));
    return array;
}

// A field of a received settings message counts only when it has the kind the field has: anything
// else (a text where a number belongs, a number outside 32 bits) is ignored as a missing one would be.
std::optional<int32_t> intField (const sio::message::ptr& value)
{
    // get_int is 64-bit, so a value such as 3000000000 is refused here rather than wrapped into a
    // negative 32-bit number.
    if (value == nullptr || value->get_flag() != sio::message::flag_integer)
        return std::nullopt;
    const auto v = value->get_int();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t> (v);
}

std::optional<bool> boolField (const sio::message::ptr& value)
{
    if (value == nullptr || value->get_flag() != sio::message::flag_boolean)
        return std::nullopt;
    return value->get_bool();
}

std::optional<double> numberField (const sio::message::ptr& value)
{
    // Integers are accepted as well as doubles, so a bpm sent as 120 still counts.
    if (value == nullptr || (value->get_flag() != sio::message::flag_integer && value->get_flag() != sio::message::flag_double))
        return std::nullopt;
    return value->get_double();
}

void readIntList (const sio::message& object, const char* key, std::vector<int32_t>& list,
                  const std::function<void (const std::string&)>& note)
{
    // An absent key or one that is not an array returns before the clear, leaving the list with
    // its prior contents.
    const auto& value = object.at (key);
    if (value == nullptr || value->get_flag() != sio::message::flag_array)
        return;
    const auto& items = value->get_vector();
    list.clear();
    const auto n = std::min (items.size(), maxControlListLength);
    list.reserve (n);
    // Items that are not 32-bit integers are skipped, so the list can end up shorter than n; the
    // cap counts items read, not items kept.
    for (std::size_t i = 0; i < n; ++i)
        if (const auto v = intField (items[i]))
            list.push_back (*v);
    if (items.size() > n && note)
        note (std::string ("list capped key=") + key + " size=" + std::to_string (items.size())
              + " max=" + std::to_string (maxControlListLength));
}
} // namespace

sio::message::ptr makeControlMessage (const ControlChunk& m)
{
    auto object = sio::object_message::create();
    auto& o = static_cast<sio::object_message&> (*object);
    o.insert ("senderId", signedId (m.senderId));
    o.insert ("type", std::string (controlTypeText (m.type)));
    // A forSenderId of 0 is left out, and the reader then leaves that field untouched.
    if (m.forSenderId != 0)
        o.insert ("forSenderId", signedId (m.forSenderId));
    // Messages other than settings carry only the sender, the type and the optional target.
    if (m.type != ControlType::Settings)
        return object;

    o.insert ("bpm", sio::double_message::create (m.bpm));
    o.insert ("beatsPerBar", sio::int_message::create (m.beatsPerBar));
    o.insert ("recordBars", sio::int_message::create (m.recordBars));
    o.insert ("playLoops", sio::int_message::create (m.playLoops));
    o.insert ("countInBeats", sio::int_message::create (m.countInBeats));
    o.insert ("remoteDuringRecord", sio::bool_message::create (m.remoteDuringRecord));
    if (! m.cyclicOrder.empty())
        o.insert ("cyclicOrder", intArray (m.cyclicOrder));
    if (! m.cyclicOffsets.empty())
        o.insert ("cyclicOffsets", intArray (m.cyclicOffsets));
    // Colour lists go out only as pairs of equal length; if the lengths differ, neither list is
    // sent.
    if (! m.cyclicColourIds.empty() && m.cyclicColourIds.size() == m.cyclicColourValues.size())
    {
        o.insert ("cyclicColourIds", intArray (m.cyclicColourIds));
        o.insert ("cyclicColourValues", intArray (m.cyclicColourValues));
    }
    if (! m.cyclicPresetId.empty())
        o.insert ("cyclicPresetId", m.cyclicPresetId);
    o.insert ("cyclicChunkBars", sio::int_message::create (m.cyclicChunkBars));
    o.insert ("cyclicEnabled", sio::bool_message::create (m.cyclicEnabled));
    return object;
}

ControlChunk readControlMessage (const sio::message& object, const std::function<void (const std::string&)>& note)
{
    ControlChunk m;

    if (const auto& id = object.at ("senderId"))
        m.senderId = static_cast<uint32_t> (id->get_int());
    if (const auto& id = object.at ("forSenderId"); id != nullptr && id->get_flag() == sio::message::flag_integer)
        m.forSenderId = static_cast<uint32_t> (id->get_int());

    if (const auto& type = object.at ("type"))
    {
        // The type may be text or a number. "stop" or 2 gives Stop, "settings" or 3 gives
        // Settings, and any other string or integer gives Start. Any other kind leaves the type as
        // constructed.
        if (type->get_flag() == sio::message::flag_string)
        {
            const auto& text = type->get_string();
            m.type = text == "stop" ? ControlType::Stop : text == "settings" ? ControlType::Settings : ControlType::Start;
        }
        else if (type->get_flag() == sio::message::flag_integer)
        {
            const auto v = type->get_int();
            m.type = v == 2 ? ControlType::Stop : v == 3 ? ControlType::Settings : ControlType::Start;
        }
    }

    // Only settings messages read the remaining fields.
    if (m.type != ControlType::Settings)
        return m;

    // value_or keeps the constructed value of each field that is missing or of the wrong kind.
    m.bpm = numberField (object.at ("bpm")).value_or (m.bpm);
    m.beatsPerBar = intField (object.at ("beatsPerBar")).value_or (m.beatsPerBar);
    m.recordBars = intField (object.at ("recordBars")).value_or (m.recordBars);
    m.playLoops = intField (object.at ("playLoops")).value_or (m.playLoops);
    m.countInBeats = intField (object.at ("countInBeats")).value_or (m.countInBeats);
    m.cyclicChunkBars = intField (object.at ("cyclicChunkBars")).value_or (m.cyclicChunkBars);
    m.remoteDuringRecord = boolField (object.at ("remoteDuringRecord")).value_or (m.remoteDuringRecord);

    readIntList (object, "cyclicOrder", m.cyclicOrder, note);
    readIntList (object, "cyclicOffsets", m.cyclicOffsets, note);

    const auto& ids = object.at ("cyclicColourIds");
    const auto& values = object.at ("cyclicColourValues");
    // Both keys must be arrays; they are read in step up to the shorter length, then capped.
    if (ids != nullptr && values != nullptr && ids->get_flag() == sio::message::flag_array
        && values->get_flag() == sio::message::flag_array)
    {
        const auto& a = ids->get_vector();
        const auto& b = values->get_vector();
        const auto pairs = std::min (a.size(), b.size());
        const auto n = std::min (pairs, maxControlListLength);
        m.cyclicColourIds.clear();
        m.cyclicColourValues.clear();
        m.cyclicColourIds.reserve (n);
        m.cyclicColourValues.reserve (n);
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto id = intField (a[i]);
            const auto value = intField (b[i]);
            // A pair is kept only when both halves are integers, so the two lists stay the same
            // length and aligned by index.
            if (id && value)
            {
                m.cyclicColourIds.push_back (*id);
                m.cyclicColourValues.push_back (*value);
            }
        }
        // The reported size is the number of pairs, not the length of either array.
        if (pairs > n && note)
            note ("list capped key=cyclicColourIds size=" + std::to_string (pairs) + " max=" + std::to_string (maxControlListLength));
    }

    if (const auto& v = object.at ("cyclicPresetId"); v != nullptr && v->get_flag() == sio::message::flag_string)
    {
        // An overlong preset id is dropped whole rather than truncated.
        if (v->get_string().size() <= maxPresetIdLength)
            m.cyclicPresetId = v->get_string();
        else if (note)
            note ("cyclicPresetId ignored length=" + std::to_string (v->get_string().size())
                  + " max=" + std::to_string (maxPresetIdLength));
    }

    if (const auto enabled = boolField (object.at ("cyclicEnabled")))
    {
        m.cyclicEnabled = *enabled;
        // hasCyclicEnabled tells a value that was sent apart from a missing key.
        m.hasCyclicEnabled = true;
    }
    return m;
}

uint32_t parsePeerIdText (const std::string& text) noexcept
{
    std::size_t i = 0;
    const auto n = text.size();
    // These are the six characters the C locale treats as white space, tested without depending on
    // the current locale.
    auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < n && isSpace (text[i]))
        ++i;
    bool negative = false;
    // Only one sign is taken, so "--5" has no digits after the sign and gives 0.
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    // Digits are summed with an explicit bound: anything past 4294967295 is out of range, whatever
    // width the platform's unsigned long has.
    uint64_t value = 0;
    bool anyDigit = false;
    bool tooLarge = false;
    // Digits are still consumed past the limit, so an overlong number is refused as a whole
    // instead of being cut to its leading digits. Text after the digits is ignored, so "12abc"
    // gives 12.
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        anyDigit = true;
        if (! tooLarge)
        {
            value = value * 10 + uint64_t (text[i] - '0');
            if (value > 0xffffffffull)
                tooLarge = true;
        }
    }
    // 0 doubles as the failure value, so empty text, text without digits and "0" all give 0.
    if (! anyDigit || tooLarge)
        return 0;
    if (negative)
    {
        // A negative value wraps as 32-bit arithmetic would: "-1" gives 4294967295 and
        // "-2147483648" gives 2147483648. Anything below -2147483648 gives 0.
        if (value > 0x80000000ull)
            return 0;
        return static_cast<uint32_t> (0x100000000ull - value);
    }
    return static_cast<uint32_t> (value);
}

std::optional<uint32_t> readPeerSenderId (const sio::message& value)
{
    switch (value.get_flag())
    {
        case sio::message::flag_integer:
            // Only the low 32 bits of the 64-bit integer are kept, so -1 becomes 4294967295,
            // completing signedId's round trip.
            return static_cast<uint32_t> (value.get_int());
        case sio::message::flag_double:
        {
            // The value is truncated toward zero: 7.9 gives 7, and -1.5 gives -1 and so
            // 4294967295.
            const double d = std::trunc (value.get_double());
            // Casting a double outside the 64-bit range is undefined; such a value carries no id.
            if (! std::isfinite (d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
                return std::nullopt;
            return static_cast<uint32_t> (static_cast<int64_t> (d));
        }
        case sio::message::flag_string:
            return parsePeerIdText (value.get_string());
        default:
            return std::nullopt;
    }
}

std::optional<PeerFields> readPeerObject (const sio::message::ptr& value)
{
    if (value == nullptr || value->get_flag() != sio::message::flag_object)
        return std::nullopt;
    const auto& idValue = value->at ("senderId");
    if (idValue == nullptr)
        return std::nullopt;
    const auto id = readPeerSenderId (*idValue);
    // Id 0 is refused, which covers both an explicit zero and every text the parser could not
    // read.
    if (! id.has_value() || *id == 0)
        return std::nullopt;

    PeerFields p;
    p.senderId = *id;
    if (const auto& nick = value->at ("nickname"))
        p.nickname = nick->get_string();
    if (const auto& cid = value->at ("clientId"))
        p.clientId = cid->get_string();
    return p;
}

sio::message::ptr makeJoinMessage (const std::string& room, uint32_t senderId, const std::string& clientId, const std::string& nickname)
{
    auto object = sio::object_message::create();
    auto& o = static_cast<sio::object_message&> (*object);
    o.insert ("room", room);
    o.insert ("senderId", signedId (senderId));
    o.insert ("clientId", clientId);
    o.insert ("nickname", nickname);
    return object;
}

// Unlike the join form, leave omits an empty clientId or nickname.
sio::message::ptr makeLeaveMessage (const std::string& room, uint32_t senderId, const std::string& clientId, const std::string& nickname)
{
    auto object = sio::object_message::create();
    auto& o = static_cast<sio::object_message&> (*object);
    o.insert ("room", room);
    o.insert ("senderId", signedId (senderId));
    if (! clientId.empty())
        o.insert ("clientId", clientId);
    if (! nickname.empty())
        o.insert ("nickname", nickname);
    return object;
}

// This form takes nickname before clientId, the opposite order to the join and leave forms.
sio::message::ptr makePeerUpdateMessage (const std::string& room, uint32_t senderId, const std::string& nickname, const std::string& clientId)
{
    auto object = sio::object_message::create();
    auto& o = static_cast<sio::object_message&> (*object);
    o.insert ("room", room);
    o.insert ("senderId", signedId (senderId));
    o.insert ("nickname", nickname);
    o.insert ("clientId", clientId);
    return object;
}
} // namespace korvalune
