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

// What the remote loops may hold in memory, at the device rate. Peers decide what they send, so the
// store is bounded by what honest players make: one sender's loop by the longest take a player can
// record, all loops together by a room of kRemoteStoreRoomPlayers other players each looping such a
// take (about 920 MB at 48 kHz). Each sender holds room for its whole loop from its first stored part
// on: the room's loop length, or more when its parts declare more (the part count times its longest
// part), at most the longest take. Room is given in the order senders were first stored: a newer,
// longer take of a sender takes room from those stored after it (their loops go), never from those
// stored before it, so the senders stored first keep their loops whole, and one that does not fit
// beside those before it is refused whole.
inline constexpr int kRemoteStoreRoomPlayers = 4;
struct RemoteStoreLimits
{
    int64_t senderFrames = 0;   // frames of one sender's loop, its parts together
    int64_t totalSamples = 0;   // sample values (frames x channels) of every loop's room together
    int64_t roomLoopFrames = 0; // the room's loop length: the least room a sender holds (0: unknown)
};
// Without a device rate the limits are those of 48 kHz. roomLoopFrames: the room's loop length at the
// device rate, as the receiver's own take cycle knows it.
RemoteStoreLimits remoteStoreLimitsFor (double deviceSampleRate, int64_t roomLoopFrames = 0) noexcept;

// What the receiving side knows of its own transport when a part arrives.
struct RemoteAssemblyContext
{
    double deviceSampleRate = 0.0;
    int64_t loopLenSamples = 0;
    int64_t roomLoopFrames = 0; // the room's loop length (see RemoteStoreLimits)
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
    StoreFull,        // the sender's loop does not fit beside the loops of the senders stored before it
    NotInRoom,        // the sender is not a member of the room as last listed
    KindCount         // not a refusal: the number of kinds above (keep it last)
};
inline constexpr size_t kRemotePartRefusalKinds = static_cast<size_t> (RemotePartRefusal::KindCount);
const char* remotePartRefusalText (RemotePartRefusal refusal) noexcept;

// A received part as its header declares it, before anything is decoded or resampled.
struct DeclaredRemotePart
{
    uint32_t senderId = 0;
    int32_t loopId = 0;
    uint32_t partIndex = 0;
    uint32_t partCount = 0;
    uint32_t channels = 0;
    int64_t frames = 0; // at the device rate; below 0: more than the resampler can make
};

// The rate a received part is stored at: the device's, or the part's own while the device has none.
uint32_t remoteStoreRate (double deviceSampleRate, uint32_t partRate) noexcept;

// How many frames a part of this many frames at partRate holds once stored; -1 when a part with
// frames would resample to none.
int64_t framesAtStoreRate (uint32_t partRate, uint64_t frames, double deviceSampleRate) noexcept;

// A received part as the store would hold it, from its header (or its unpacked chunk) and the frames
// it declares at its own rate.
template <typename Header>
DeclaredRemotePart declareRemotePart (const Header& header, uint64_t frames, double deviceSampleRate) noexcept
{
    DeclaredRemotePart part;
    part.senderId = header.senderId;
    part.loopId = static_cast<int32_t> (header.loopId);
    part.partIndex = header.partIndex;
    part.partCount = header.partCount;
    part.channels = header.channels;
    part.frames = framesAtStoreRate (header.sampleRate, frames, deviceSampleRate);
    return part;
}

// What storing a part would do to its sender's entry, judged from the part's declared length alone.
struct RemotePartPlan
{
    RemotePartRefusal refusal = RemotePartRefusal::None;
    bool stores = false;         // the part's samples would be stored (not: index out of range, or frozen)
    bool afresh = false;         // the sender's entry starts again with this part
    bool presentBefore = false;  // the part replaces a present part
    std::vector<uint32_t> dropped; // senders stored after this one whose loops go to give it room
};
// Judges a part against the map without changing it: the store's room per sender and in total, the
// longest take, the number of senders and the largest part a chunk may hold at the device rate. A
// refusal allocates nothing.
RemotePartPlan planRemotePart (const RemoteLoopMap& map, const DeclaredRemotePart& part,
                               const RemoteStoreLimits& limits, bool freezeReplace);

struct RemoteAssemblyOutcome
{
    bool stored = false;       // the part's samples were stored
    bool newlyPresent = false; // the part was missing before
    bool assembled = false;    // every part is present (the loop is ready)
    bool afresh = false;       // the sender's entry started again with this part (its other parts went)
    std::vector<uint32_t> dropped; // senders whose loops went to give this one room
    RemotePartRefusal refusal = RemotePartRefusal::None; // why nothing was stored (None also when the index is out of range)
    std::vector<float> overview; // 200-point overview of the loop the parts make, when assembled
};

// Stores one received part in its sender's entry of the working remote-loop map, resampled to the
// device rate, with its peaks; once every part is present the loop is ready and its overview is made
// from the parts' peaks. Parts of a newer take replace parts of the same index, so a complete loop is
// renewed part by part; a part of a newer take that would make the loop longer than the longest take
// starts the entry afresh instead; the loops of senders stored after it that no longer fit go. The
// part is judged (planRemotePart) before it is resampled: a refused part changes nothing and costs no
// resampling. The part was checked at the network edge and
// its samples are taken over.
void assembleRemoteChunk (RemoteLoopMap& map, AdmittedLoopChunk&& chunk, const RemoteAssemblyContext& ctx,
                          RemoteAssemblyOutcome& outcome);
} // namespace korvalune
