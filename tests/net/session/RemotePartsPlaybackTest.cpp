// Received parts, stored by the assembly, played by the remote loop playback: the output must be,
// sample for sample, what a loop joined from the same parts plays under the playback rule.
#include "engine/CyclicEngine.h"
#include "engine/RemoteLoopPlayback.h"
#include "net/OpusChunkCoding.h"
#include "net/session/RemoteChunkAssembly.h"
#include "support/AdmittedChunk.h"
#include <gtest/gtest.h>

#include <cmath>

using namespace korvalune;

namespace
{
constexpr double deviceRate = 48000.0;
constexpr int blockFrames = 128;

struct Case
{
    const char* name;
    uint32_t partCount;
    int chunkBars;
    uint32_t rate;       // the sender's rate
    uint32_t channels;
    int64_t ownOffset;
    uint32_t slotShift;  // sender b's slots are shifted this far against sender a's
};

LoopChunk makePart (uint32_t sender, uint32_t index, const Case& c, int cycleBars, int64_t barFrames)
{
    LoopChunk part;
    part.senderId = sender;
    part.loopId = 3;
    part.partIndex = index;
    part.partCount = c.partCount;
    part.slot = cyclic::slotForPart (sender == 11 ? 0 : c.slotShift, c.chunkBars, index, cycleBars);
    part.sampleRate = c.rate;
    part.channels = c.channels;
    // The sender's own bar length at its rate, so resampling lands near (not always on) the local bar.
    part.frames = (uint32_t) std::llround ((double) barFrames * c.chunkBars * c.rate / deviceRate);
    part.samples.resize ((size_t) part.frames * c.channels);
    for (size_t i = 0; i < part.samples.size(); ++i)
        part.samples[i] = std::sin (0.001f * (float) i * (float) (sender + index + 1)) * 0.4f;
    return part;
}

// The reference: one loop joined from the parts, each resampled as the assembly does, played with the
// rule as written (the first present part whose slot covers the local bar, its frame read with that
// part's own bounds), every entry through tanh in the map's order.
struct JoinedLoop
{
    std::vector<float> joined;
    std::vector<int64_t> partStart, partSamples;
    std::vector<uint16_t> slots;
    uint32_t channels = 0;
    uint32_t senderId = 0;
};

JoinedLoop joinParts (uint32_t sender, const std::vector<LoopChunk>& parts)
{
    JoinedLoop j;
    j.senderId = sender;
    j.channels = parts.front().channels;
    for (const auto& p : parts)
    {
        std::vector<float> samples;
        uint32_t frames = 0;
        if (p.sampleRate != (uint32_t) deviceRate)
            EXPECT_TRUE (resampleLinear (p.samples, p.sampleRate, (uint32_t) deviceRate, p.channels, p.frames, samples, frames));
        else
            samples = p.samples;
        j.partStart.push_back ((int64_t) j.joined.size());
        j.partSamples.push_back ((int64_t) samples.size());
        j.slots.push_back (p.slot);
        j.joined.insert (j.joined.end(), samples.begin(), samples.end());
    }
    return j;
}

void referenceSample (const JoinedLoop& j, int64_t elapsed, int64_t bar, int cycleBars, int chunkBars,
                      int64_t ownOffset, float gain, float& left, float& right)
{
    const int64_t q = elapsed % (bar * cycleBars);
    const int64_t localBar = cyclic::positiveMod (q / bar + ownOffset, cycleBars);
    for (size_t p = 0; p < j.slots.size(); ++p)
    {
        const int64_t d = cyclic::positiveMod (localBar - cyclic::positiveMod (j.slots[p], cycleBars), cycleBars);
        if (d >= chunkBars)
            continue;
        const int64_t index = (q % bar + d * bar) * j.channels;
        float l = 0.0f, r = 0.0f;
        if (index + (j.channels > 1 ? 1 : 0) < j.partSamples[p])
        {
            const float* data = j.joined.data() + j.partStart[p];
            l = gain * data[index];
            r = j.channels > 1 ? gain * data[index + 1] : l;
        }
        left = std::tanh (l + left);
        right = std::tanh (r + right);
        return;
    }
}
} // namespace

TEST (RemotePartsPlayback, PlaysWhatTheJoinedLoopWouldPlay)
{
    const Case cases[] = {
        { "one part, one bar", 1, 1, 48000, 2, 0, 0 },
        { "two parts", 2, 1, 48000, 2, 1, 1 },
        { "four parts of two bars", 4, 2, 48000, 2, 0, 2 },
        { "sixteen parts, own offset 3", 16, 1, 48000, 2, 3, 5 },
        { "44.1 kHz sender", 4, 1, 44100, 2, 0, 1 },
        { "44.1 kHz mono sender, four-bar parts", 2, 4, 44100, 1, 2, 4 },
        { "96 kHz sender", 3, 1, 96000, 2, 1, 0 },
        { "parts in the same slots", 4, 1, 48000, 2, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int cycleBars = (int) c.partCount * c.chunkBars;
        const int64_t bar = 4800; // short bars keep the run quick; the rule does not care
        RemoteAssemblyContext ctx;
        ctx.deviceSampleRate = deviceRate;
        ctx.loopLenSamples = bar * cycleBars;
        ctx.samplesPerBar = bar;
        ctx.cycleBars = cycleBars;

        RemoteLoopMap map;
        std::vector<JoinedLoop> reference;
        for (uint32_t sender : { 11u, 12u })
        {
            std::vector<LoopChunk> parts;
            for (uint32_t i = 0; i < c.partCount; ++i)
                parts.push_back (makePart (sender, i, c, cycleBars, bar));
            reference.push_back (joinParts (sender, parts));
            // Arriving in reverse order, as parts of a synced room may.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            {
                RemoteAssemblyOutcome out;
                assembleRemoteChunk (map, test::admitted (*it), ctx, out);
                ASSERT_TRUE (out.stored);
            }
        }
        PeerGains gains;
        gains.set (12, 0.5f);

        auto snapshot = std::make_shared<const RemoteLoopMap> (map);
        RemoteLoopPlayback playback;
        RemoteLoopPlayback::Geometry geometry;
        geometry.samplesPerBar = bar;
        geometry.cycleBars = cycleBars;
        geometry.chunkBars = c.chunkBars;
        geometry.ownOffset = c.ownOffset;

        int64_t mismatches = 0, sounding = 0;
        const int64_t total = 2 * bar * cycleBars + 333; // two cycles and into a third
        for (int64_t start = 0; start < total; start += blockFrames)
        {
            playback.beginBlock (snapshot, &gains, geometry);
            for (int64_t e = start; e < std::min (total, start + blockFrames); ++e)
            {
                float left = 0.0f, right = 0.0f;
                playback.mix (false, e, left, &right);
                float wantLeft = 0.0f, wantRight = 0.0f;
                for (const auto& [id, loop] : *snapshot)
                    for (const auto& j : reference)
                        if (j.senderId == id)
                            referenceSample (j, e, bar, cycleBars, c.chunkBars, c.ownOffset, gains.gainFor (id), wantLeft, wantRight);
                if (left != wantLeft || right != wantRight)
                    ++mismatches;
                if (left != 0.0f)
                    ++sounding;
            }
            playback.endBlock();
        }
        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (sounding, total / 2) << "the parts were heard";
    }
}
