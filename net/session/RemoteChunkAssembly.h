#pragma once
#include "engine/RemoteLoopStore.h"
#include "net/ChunkValidation.h"
#include "net/NetRecords.h"

#include <cstdint>
#include <vector>

namespace korvalune
{
// Remote loops held at once; a room of this many players is far beyond real use.
inline constexpr size_t kMaxRemoteSenders = 64;

// Whether a part of this sender may be stored: it has an entry already, or the map has room for one.
inline bool hasRoomForSender (const RemoteLoopMap& map, uint32_t senderId)
{
    return map.size() < kMaxRemoteSenders || map.find (senderId) != map.end();
}

// What the remote loops may hold in memory, at the device rate. Peers decide what they send, so the
// store is bounded by what honest players make: one sender's loop by the longest take a player can
// record, all loops together by a room of kRemoteStoreRoomPlayers other players each looping such a
// take (about 920 MB at 48 kHz).
inline constexpr int kRemoteStoreRoomPlayers = 4;
struct RemoteStoreLimits
{
    int64_t senderFrames = 0;  // frames of one sender's loop, its parts together
    int64_t totalSamples = 0;  // sample values (frames x channels) of every loop together
};
// Without a device rate the limits are those of 48 kHz.
RemoteStoreLimits remoteStoreLimitsFor (double deviceSampleRate) noexcept;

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

// Why a received part was not stored.
enum class RemotePartRefusal
{
    None,
    TooManySenders,   // a new sender while the store holds kMaxRemoteSenders loops
    ResampleFailed,   // the part at the device rate would be larger than a chunk may be
    LongerThanATake,  // the sender's loop would be longer than the longest take (same loop id)
    StoreFull         // every loop together would hold more than the store's limit
};
inline constexpr int kRemotePartRefusalKinds = 5;
const char* remotePartRefusalText (RemotePartRefusal refusal) noexcept;

struct RemoteAssemblyOutcome
{
    bool stored = false;       // the part's samples were stored
    bool newlyPresent = false; // the part was missing before
    bool assembled = false;    // every part is present (the loop is ready)
    RemotePartRefusal refusal = RemotePartRefusal::None; // why nothing was stored (None also when the index is out of range)
    std::vector<float> overview; // 200-point overview of the loop the parts make, when assembled
};

// Stores one received part in its sender's entry of the working remote-loop map, resampled to the
// device rate, with its peaks; once every part is present the loop is ready and its overview is made
// from the parts' peaks. Parts of a newer take replace parts of the same index, so a complete loop is
// renewed part by part; a part of a newer take that would make the loop longer than the longest take
// starts the entry afresh instead. A refused part changes nothing. The part was checked at the network
// edge and its samples are taken over; the caller has made sure the map has room for its sender
// (hasRoomForSender).
void assembleRemoteChunk (RemoteLoopMap& map, AdmittedLoopChunk&& chunk, const RemoteAssemblyContext& ctx,
                          RemoteAssemblyOutcome& outcome);
} // namespace korvalune
