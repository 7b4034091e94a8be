#pragma once
#include "net/sio/sio_message.h"

#include <cstdint>
#include <string>

namespace korvalune
{
// One packet of the program mix on its way to the companion program: 960 stereo frames with where
// and when its first frame was captured.
struct BridgePacket
{
    static constexpr int framesPerPacket = 960;
    static constexpr int channelCount = 2;
    static constexpr int sampleCount = framesPerPacket * channelCount;
    static constexpr std::size_t sampleBytes = sampleCount * sizeof (float); // 7680

    uint64_t seq = 0;              // counted from 0 at each prepare; gaps show drops
    uint64_t captureSamplePos = 0; // the processor's sample position of the first frame
    int64_t captureTsMs = 0;       // wall-clock milliseconds since 1970 of the first frame
    int32_t sampleRate = 48000;
    uint16_t channels = channelCount;
    uint16_t frames = framesPerPacket;
    float samples[sampleCount] {}; // interleaved left, right
};

static_assert (sizeof (BridgePacket) == 7712, "a packet is 7712 bytes");

namespace bridge
{
inline constexpr const char* namespaceName = "/bridge-audio-local";
inline constexpr const char* helloEvent = "bridge:hello";
inline constexpr const char* pcmEvent = "bridge:pcm";
inline constexpr int defaultPort = 3101;

// The rate the bridge announces for a device rate: rounded, then limited to 8000 .. 192000.
int32_t announcedSampleRate (double deviceRate) noexcept;

// Wall-clock time of a frame: the time of prepare plus the frames since then at the bridge's rate.
int64_t captureTimeMs (int64_t timeBaseMs, uint64_t framesSincePrepare, int32_t sampleRate) noexcept;

// The "dropped" field is a signed 32-bit number: a larger count is sent as its largest value.
int32_t droppedForWire (uint64_t dropped) noexcept;

// The samples as the companion reads them: 32-bit little-endian floats, interleaved.
std::string sampleBytesLittleEndian (const BridgePacket& packet);

// The first argument of "bridge:hello" and of "bridge:pcm" (the attachment goes beside it).
sio::message::ptr makeHelloMessage (int32_t sampleRate);
sio::message::ptr makePcmMessage (const BridgePacket& packet, uint64_t droppedSinceSent);
} // namespace bridge
} // namespace korvalune
