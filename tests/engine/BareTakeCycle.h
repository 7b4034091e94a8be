/*
 * Test harness that owns a TakeCycle along with the settings, cyclic engine and remote playback it
 * is built from, and records what each block produces by acting as the cycle's chunk listener. The
 * constructor fixes 120 bpm in 4/4 with the click off. It sizes both the cyclic engine and the
 * cycle to the given number of bars, and registers itself as listener before calling prepare.
 * Tests call block or run repeatedly. The counter n keeps one absolute sample timeline, so input
 * callbacks, reported chunks and the appended output and mode histories all line up.
 */
#pragma once
#include "engine/CyclicEngine.h"
#include "engine/TakeCycle.h"

#include <functional>
#include <vector>

namespace korvalune::test
{
// The take cycle on its own, driven block by block in the order the audio callback uses, with the
// record offset, the remote snapshot, the peer gains and the own cyclic offset under the test's control.
struct BareTakeCycle : TakeCycleListener
{
    // A reported loop chunk, with both channels copied into owned vectors and tagged with the
    // absolute sample range of the block in which it was reported.
    struct Chunk
    {
        LoopChunkView view;
        std::vector<float> left, right;
        // Taken from n and currentBlock. Both are set before processing and n only advances after
        // endBlock, so a chunk reported inside block carries that block's start and end.
        int64_t blockStart = 0, blockEnd = 0;
    };

    BareTakeCycle (double rate, int cycleBars)
    {
        settings.tempo = 120.0;
        settings.beatsPerBar = 4;
        settings.recordBars = cycleBars;
        settings.clickEnabled = false;
        cyclic.setCycleBars (cycleBars);
        cycle.setListener (this);
        cycle.prepare (rate, cycleBars);
    }

    void loopChunkCompleted (const LoopChunkView& v) override
    {
        chunks.push_back ({ v, std::vector<float> (v.left, v.left + v.frames), std::vector<float> (v.right, v.right + v.frames),
                            n, n + currentBlock });
    }

    // One block; `input` gives the loop-send sample for an absolute sample index (both channels,
    // the right one negated).
    void block (int numSamples, const std::function<float (int64_t)>& input = {})
    {
        // Set before any cycle call, so the chunk callback can record the current block's length.
        currentBlock = numSamples;
        sendLeft.assign ((size_t) numSamples, 0.0f);
        sendRight.assign ((size_t) numSamples, 0.0f);
        // Without an input function, both send buffers stay silent for the whole block.
        if (input)
            for (int i = 0; i < numSamples; ++i)
            {
                sendLeft[(size_t) i] = input (n + i);
                sendRight[(size_t) i] = -input (n + i);
            }
        std::vector<float> left ((size_t) numSamples, 0.0f), right ((size_t) numSamples, 0.0f);

        // The pending-request hooks run first. Then the take and the remote block begin with the
        // current snapshot, gains and own offset. Any change a test makes to those fields between
        // blocks therefore applies from the next block boundary.
        cycle.applyTempoChange();
        cycle.startRequestedRecording();
        cycle.startCountInClick();
        cycle.startTapBeepIfRequested();
        cycle.beginTake();
        cycle.beginRemoteBlock (snapshot, &gains, ownOffset);
        TakeCycle::BlockIO io;
        io.sendLeft = sendLeft.data();
        io.sendRight = sendRight.data();
        io.outLeft = left.data();
        io.outRight = right.data();
        io.numSamples = numSamples;
        io.recordOffset = recordOffset;
        cycle.processSamples (io);
        cycle.endBlock();

        outLeft.insert (outLeft.end(), left.begin(), left.end());
        outRight.insert (outRight.end(), right.begin(), right.end());
        // One mode entry per block, read after endBlock, so its index is the block number and not
        // a sample index.
        modes.push_back (cycle.getMode());
        n += numSamples;
    }

    // Splits the span into full blocks plus a shorter last one. For example, 1000 samples at block
    // size 256 run as 256, 256, 256 and 232. A span of zero or less runs nothing.
    void run (int64_t samples, int blockSize, const std::function<float (int64_t)>& input = {})
    {
        while (samples > 0)
        {
            const int count = (int) std::min<int64_t> (blockSize, samples);
            block (count, input);
            samples -= count;
        }
    }

    TransportSettings settings;
    CyclicEngine cyclic;
    RemoteLoopPlayback remote;
    // Declared after the three members it takes by argument, so they are already constructed when
    // it is.
    TakeCycle cycle { settings, cyclic, remote };

    std::shared_ptr<const RemoteLoopMap> snapshot;
    PeerGains gains;
    int64_t ownOffset = 0;
    int64_t recordOffset = 0;

    int64_t n = 0;
    int currentBlock = 0;
    std::vector<Chunk> chunks;
    std::vector<float> sendLeft, sendRight, outLeft, outRight;
    std::vector<LooperMode> modes;
};
} // namespace korvalune::test
