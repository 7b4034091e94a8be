#pragma once
#include "engine/ChunkEventLog.h"
#include "base/JuceIncludes.h"
#include "engine/TakeCycle.h"

#include <map>
#include <vector>

namespace korvalune
{
// One row of the chunk report: a part of one loop of one sender, with the stages it went through.
struct ChunkReportRow
{
    uint32_t senderId = 0;
    juce::String name;
    uint32_t loopId = 0;
    int32_t value = 0;
    int16_t part = 0, partCount = 0, slot = 0;
    uint8_t recv = 0, ready = 0, play1 = 0, play2 = 0, done = 0, send = 0;
    int64_t sample = 0;
    int32_t repeat = 0;
    uint32_t firstSeq = 0, recvSeq = 0, sendSeq = 0; // 0 = not seen
};

// Pads with blanks or cuts to `width` characters (characters, not bytes: nicknames come from peers).
juce::String fitColumn (const juce::String& text, int width);

// Names for the report: the peers' nicknames, and the own sender id with its nickname ("You" when empty).
struct ChunkReportNames
{
    std::map<uint32_t, juce::String> peers;
    uint32_t ownSenderId = 0;
    juce::String ownNickname;
};

// The rows the events make, receive list and send list, each sorted newest first.
struct ChunkReportLists
{
    std::vector<ChunkReportRow> received, sent;
};
ChunkReportLists buildChunkReportRows (const std::vector<ChunkLifecycleEvent>& events, const ChunkReportNames& names);

// The "Chunks" text: the receive and the send list, 24 rows each at most.
juce::String buildChunkReport (const std::vector<ChunkLifecycleEvent>& events, const ChunkReportNames& names);

// The "Timing" text from the take cycle's display copies and the remote playback's values.
juce::String buildTimingReport (const TakeCycleState& s, const RemotePlaybackDebugValues& cyclic);
} // namespace korvalune
