#pragma once
#include "engine/RemoteLoopStore.h"
#include "net/ChunkValidation.h"
#include "net/NetRecords.h"

#include <cstdint>
#include <string>

namespace korvalune
{
// Remote loops held at once; a room of this many players is far beyond real use.
inline constexpr size_t kMaxRemoteSenders = 64;

// Whether a part of this sender may be stored: it has an entry already, or the map has room for one.
inline bool hasRoomForSender (const RemoteLoopMap& map, uint32_t senderId)
{
    return map.size() < kMaxRemoteSenders || map.find (senderId) != map.end();
}

// What the receiving side knows of its own transport when a part arrives.
struct RemoteAssemblyContext
{
    double deviceSampleRate = 0.0;
    int64_t loopLenSamples = 0;
    int64_t globalSamplePos = 0;
    int64_t takeAnchorSample = 0;
    int64_t samplesPerBar = 0;
    int cycleBars = 0;
    bool freezeReplace = false; // keep a present part instead of replacing it (debug switch)
};

struct RemoteAssemblyOutcome
{
    bool stored = false;       // the part's samples were stored
    bool newlyPresent = false; // the part was missing before
    bool assembled = false;    // every part is present (the loop is ready)
    std::string refusal;       // why nothing was stored (empty when stored or index out of range)
    std::vector<float> overview; // 200-point overview of the loop the parts make, when assembled
};

// Stores one received part in its sender's entry of the working remote-loop map, resampled to the
// device rate, with its peaks; once every part is present the loop is ready and its overview is made
// from the parts' peaks. Parts of a newer take replace parts of the same index, so a complete loop is
// renewed part by part. The part was checked at the network edge and its samples are taken over; the
// caller has made sure the map has room for its sender (hasRoomForSender).
void assembleRemoteChunk (RemoteLoopMap& map, AdmittedLoopChunk&& chunk, const RemoteAssemblyContext& ctx,
                          RemoteAssemblyOutcome& outcome);
} // namespace korvalune
