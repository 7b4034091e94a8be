#pragma once
#include "engine/RemoteLoopStore.h"
#include "net/NetRecords.h"

#include <cstdint>
#include <string>

namespace korvalune
{
// A take is at most 512 bars and a part at least one bar: no honest sender declares more parts.
inline constexpr uint32_t kMaxRemotePartCount = 512;
// Remote loops held at once; a room of this many players is far beyond real use.
inline constexpr size_t kMaxRemoteSenders = 64;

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

// Stores one received part (already validated) in its sender's entry of the working remote-loop map,
// resampled to the device rate, with its peaks; once every part is present the loop is ready and its
// overview is made from the parts' peaks. Parts of a newer take replace parts of the same index, so a
// complete loop is renewed part by part. The rvalue form takes the chunk's samples over.
void assembleRemoteChunk (RemoteLoopMap& map, LoopChunk&& chunk, const RemoteAssemblyContext& ctx,
                          RemoteAssemblyOutcome& outcome);
void assembleRemoteChunk (RemoteLoopMap& map, const LoopChunk& chunk, const RemoteAssemblyContext& ctx,
                          RemoteAssemblyOutcome& outcome);
} // namespace korvalune
