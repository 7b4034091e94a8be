#pragma once
// The plain records that travel between the processor, NetEngine and the transports.
// Kept free of JUCE so that the wire-format code and its fuzz target build without it.

#include <cstdint>
#include <string>
#include <vector>

namespace korvalune
{

// How a chunk's audio is held. Readers treat every value other than Opus as PCM; an unknown
// value read from the wire is kept as it is.
enum class ChunkCodec : std::uint32_t
{
    Pcm = 0,
    Opus = 1
};

// Text used in log lines: "opus" for Opus, "pcm" for everything else.
inline const char* chunkCodecText (ChunkCodec codec) noexcept
{
    return codec == ChunkCodec::Opus ? "opus" : "pcm";
}

// One part of a recorded loop, or one block of live audio.
struct LoopChunk
{
    std::string room;              // never on the wire: the receiving transport fills in its own room
    std::uint32_t senderId = 0;
    std::uint32_t loopId = 0;
    std::uint32_t partIndex = 0;
    std::uint32_t partCount = 2;
    std::uint16_t slot = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 2;
    std::uint32_t frames = 0;
    std::uint64_t startSample = 0;
    ChunkCodec codec = ChunkCodec::Pcm;
    std::uint32_t frameMs = 0;     // Opus frame length; 0 for PCM
    std::vector<float> samples;    // interleaved
    std::vector<std::uint16_t> opusPacketSizes;
    std::vector<std::uint8_t> opusData;

    bool isOpus() const noexcept { return codec == ChunkCodec::Opus; }
};

enum class ControlType : std::uint8_t
{
    Start = 1,
    Stop = 2,
    Settings = 3
};

inline const char* controlTypeText (ControlType type) noexcept
{
    switch (type)
    {
        case ControlType::Stop:     return "stop";
        case ControlType::Settings: return "settings";
        case ControlType::Start:    break;
    }
    return "start";
}

// One control message. Start and stop carry only senderId and type; settings carry the rest.
struct ControlChunk
{
    std::uint32_t senderId = 0;
    ControlType type = ControlType::Start;
    double bpm = 120.0;
    std::int32_t beatsPerBar = 4;
    std::int32_t recordBars = 1;
    std::int32_t playLoops = 0;
    std::int32_t countInBeats = 0;
    bool remoteDuringRecord = true;
    std::vector<std::int32_t> cyclicOrder;
    std::vector<std::int32_t> cyclicOffsets;
    std::vector<std::int32_t> cyclicColourIds;     // pairs with cyclicColourValues by index
    std::vector<std::int32_t> cyclicColourValues;
    std::string cyclicPresetId;
    std::int32_t cyclicChunkBars = 1;
    bool cyclicEnabled = false;
    bool hasCyclicEnabled = false;                 // set on receipt only; never sent
    // 0: for the whole room. Otherwise the one player it is meant for (the room's state told to a
    // player who came into the room); the others let it pass by.
    std::uint32_t forSenderId = 0;
};

// One participant of a room as the server reports it.
struct PeerIdentity
{
    std::uint32_t senderId = 0;
    std::string nickname;
    std::string clientId;
};

} // namespace korvalune
