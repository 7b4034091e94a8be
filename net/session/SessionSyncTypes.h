#pragma once
#include "base/JuceIncludes.h"
#include <atomic>
#include <cstdint>

// One row of the editor's timing table: per remote sender, the loop ids of parts 0 and 1.
struct PeerChunkStats
{
    uint32_t senderId = 0;
    juce::String nickname;
    uint32_t hi0 = 0, hi1 = 0;     // highest loop id received for part 0 / part 1
    uint32_t miss0 = 0, miss1 = 0; // first loop id not yet received in order, part 0 / part 1
};

namespace korvalune
{
// Debug switches of the chunk exchange (the debug window's "Chunks" tab sets them).
struct ChunkExchangeDebugSwitches
{
    std::atomic<bool> skipChunkIngest { false };    // "Skip chunk ingest (debug)"
    std::atomic<bool> freezeChunkReplace { false }; // "Freeze chunk replace (debug)"
    std::atomic<bool> skipChunkLog { false };       // "Skip chunk log (debug)"
};

// Display name of a sender: its nickname, or "#" and the id as a signed 32-bit number.
inline juce::String senderDisplayName (uint32_t senderId, const juce::String& nickname)
{
    if (nickname.isNotEmpty())
        return nickname;
    return "#" + juce::String (static_cast<int32_t> (senderId));
}
} // namespace korvalune
