/*
 * Builds the socket.io messages of the audio bridge: common() fills the fields every message
 * shares, and the hello and pcm makers add their own. Helpers turn the device rate, a frame count
 * and the drop count into the values those messages carry. Another helper writes the samples as a
 * little-endian byte attachment.
 */
#include "net/BridgePacket.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvalune::bridge
{
namespace
{
const std::string schemaSource = "korvalune-program";
const std::string streamType = "PROGRAM_MIX";
const std::string format = "f32le";

sio::message::ptr common()
{
    auto m = sio::object_message::create();
    auto& map = m->get_map();
    map["schemaVersion"] = sio::int_message::create (1);
    map["source"] = sio::string_message::create (schemaSource);
    map["streamType"] = sio::string_message::create (streamType);
    map["format"] = sio::string_message::create (format);
    map["channels"] = sio::int_message::create (BridgePacket::channelCount);
    return m;
}
} // namespace

int32_t announcedSampleRate (double deviceRate) noexcept
{
    // NaN or infinity announces 48000.
    if (! std::isfinite (deviceRate))
        return 48000;
    const double limited = std::clamp (deviceRate, 8000.0, 192000.0);
    // Limited, then rounded: 44100.4 gives 44100, 4000 gives 8000.
    return static_cast<int32_t> (std::llround (limited));
}

int64_t captureTimeMs (int64_t timeBaseMs, uint64_t framesSincePrepare, int32_t sampleRate) noexcept
{
    const int32_t rate = sampleRate > 0 ? sampleRate : 48000;
    // Base 1000 with 24000 frames at 48000 gives 1500; a rate of 0 or less counts as 48000.
    return timeBaseMs + std::llround (static_cast<double> (framesSincePrepare) * 1000.0 / rate);
}

int32_t droppedForWire (uint64_t dropped) noexcept
{
    constexpr auto most = static_cast<uint64_t> (std::numeric_limits<int32_t>::max());
    // Saturates: 3 billion drops go out as 2147483647.
    return static_cast<int32_t> (std::min (dropped, most));
}

std::string sampleBytesLittleEndian (const BridgePacket& packet)
{
    std::string bytes (BridgePacket::sampleBytes, '\0');
    for (int i = 0; i < BridgePacket::sampleCount; ++i)
    {
        uint32_t bits = 0;
        // The float's bits are copied out, then written low byte first, so the order is the same
        // on any host.
        std::memcpy (&bits, &packet.samples[i], sizeof bits);
        for (int b = 0; b < 4; ++b)
            bytes[static_cast<std::size_t> (i * 4 + b)] = static_cast<char> ((bits >> (8 * b)) & 0xffu);
    }
    return bytes;
}

sio::message::ptr makeHelloMessage (int32_t sampleRate)
{
    auto m = common();
    auto& map = m->get_map();
    map["sampleRate"] = sio::int_message::create (sampleRate);
    map["framesPerPacket"] = sio::int_message::create (BridgePacket::framesPerPacket);
    return m;
}

sio::message::ptr makePcmMessage (const BridgePacket& packet, uint64_t droppedSinceSent)
{
    auto m = common();
    auto& map = m->get_map();
    map["seq"] = sio::int_message::create (static_cast<int64_t> (packet.seq));
    map["captureTsMs"] = sio::int_message::create (packet.captureTsMs);
    map["captureSamplePos"] = sio::int_message::create (static_cast<int64_t> (packet.captureSamplePos));
    map["frames"] = sio::int_message::create (packet.frames);
    map["sampleRate"] = sio::int_message::create (packet.sampleRate);
    // Replaces the channel count common() wrote with the packet's own.
    map["channels"] = sio::int_message::create (packet.channels);
    map["dropped"] = sio::int_message::create (droppedForWire (droppedSinceSent));
    return m;
}
} // namespace korvalune::bridge
