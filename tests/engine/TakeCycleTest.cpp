#include "support/HeapCalls.h"
#include "support/ProcessorHarness.h"
#include "engine/TakeCycle.h"
#include "engine/CyclicEngine.h"
#include "BareTakeCycle.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

using korvalune::test::ProcessorHarness;
namespace heap_calls = korvalune::test::heap_calls;

namespace
{
// Every input sample carries its own absolute index: left n / 2^20, right the negative. Exact in float.
float valueAt (int64_t n) { return static_cast<float> (n) / 1048576.0f; }

// A sample rate at which one beat at 120 BPM is 2048 samples, so the beat clock adds exact binary
// fractions and beat crossings fall on predictable samples.
constexpr double testRate = 4096.0;
constexpr int64_t beat = 2048;
constexpr int64_t bar = 4 * beat;

struct SentChunk
{
    korvalune::LoopChunkView view;
    std::vector<float> left, right;
    int64_t blockStart = 0, blockEnd = 0;
};

// Drives the processor block by block with index-encoded input and keeps what comes out.
struct LooperRun
{
    explicit LooperRun (int blockSize) : harness ({ "--skip-identity", "--no-leds" }, testRate, blockSize), bs (blockSize)
    {
        auto& s = proc().sessionTransport().settings();
        s.tempo = 120.0;
        s.beatsPerBar = 4;
        s.clickEnabled = false;
        proc().cyclicEngine().setCycleBars (2);
        // Strip 1 still records, but its input is not monitored: the output holds only the loops.
        proc().mixerStripBank().setStripInputEnabled (0, false);
        proc().ownPartSender().setLoopChunkSink ([this] (const korvalune::LoopChunkView& v) {
            SentChunk c;
            c.view = v;
            c.left.assign (v.left, v.left + v.frames);
            c.right.assign (v.right, v.right + v.frames);
            c.blockStart = n;
            c.blockEnd = n + currentBlock;
            chunks.push_back (std::move (c));
        });
        harness.prepare (testRate, blockSize);
    }

    RaduzOruvAdiduzProcessor& proc() { return harness.processor(); }

    void run (int64_t samples)
    {
        juce::MidiBuffer midi;
        while (samples > 0)
        {
            currentBlock = static_cast<int> (std::min<int64_t> (bs, samples));
            juce::AudioBuffer<float> buffer (2, currentBlock);
            for (int i = 0; i < currentBlock; ++i)
            {
                const bool on = ! inputOn || inputOn (n + i);
                buffer.setSample (0, i, on ? valueAt (n + i) : 0.0f);
                buffer.setSample (1, i, on ? -valueAt (n + i) : 0.0f);
            }
            harness.processBlock (buffer, midi);
            for (int i = 0; i < currentBlock; ++i)
            {
                outLeft.push_back (buffer.getSample (0, i));
                outRight.push_back (buffer.getSample (1, i));
            }
            n += currentBlock;
            samples -= currentBlock;
            blockEnds.push_back ({ n, proc().takeCycle().getState() });
        }
    }
    void runUntil (int64_t absoluteSample) { run (absoluteSample - n); }

    // First block boundary at or after `sample`.
    int64_t boundaryAtOrAfter (int64_t sample) const { return (sample + bs - 1) / bs * bs; }

    ProcessorHarness harness;
    int bs;
    int currentBlock = 0;
    int64_t n = 0;
    std::function<bool (int64_t)> inputOn; // input silent where this says false
    std::vector<SentChunk> chunks;
    std::vector<float> outLeft, outRight;
    std::vector<std::pair<int64_t, korvalune::TakeCycleState>> blockEnds;
};

void expectChunkHolds (const SentChunk& c, int64_t firstInputSample)
{
    for (int i = 0; i < c.view.frames; ++i)
    {
        ASSERT_EQ (c.left[(size_t) i], valueAt (firstInputSample + i)) << "frame " << i;
        ASSERT_EQ (c.right[(size_t) i], -valueAt (firstInputSample + i)) << "frame " << i;
    }
}
} // namespace

// Count-in, the clock restart at the take, chunks as bars complete, the next take at once.
TEST (TakeCycle, CountInThenTakesWithoutPlayback)
{
    struct Case { int blockSize; int countIn; };
    for (const Case c : { Case { 1, 4 }, Case { 37, 4 }, Case { 512, 4 }, Case { 1, 0 }, Case { 37, 0 }, Case { 512, 0 } })
    {
        SCOPED_TRACE (testing::Message() << "block " << c.blockSize << " count-in " << c.countIn);
        LooperRun run (c.blockSize);
        auto& s = run.proc().sessionTransport().settings();
        s.recordBars = 2;
        s.playLoops = 0;
        s.countInBeats = c.countIn;
        run.run (3 * c.blockSize);
        const int64_t start = run.n;
        run.proc().takeCycle().requestStart();

        const int64_t loopLength = 2 * bar;
        // The count-in ends at the sample c.countIn beats in; recording begins at the next block.
        const int64_t recordStart = start + run.boundaryAtOrAfter (c.countIn * beat + 1);
        run.runUntil (recordStart + 3 * loopLength + 10);

        ASSERT_EQ (run.chunks.size(), 6u);
        for (int take = 0; take < 3; ++take)
        {
            // A re-armed take anchors at the end-of-take sample and writes from the next one.
            const int64_t anchor = recordStart + take * loopLength;
            const int64_t firstWritten = anchor + (take == 0 ? 0 : 1);
            for (int part = 0; part < 2; ++part)
            {
                const auto& chunk = run.chunks[(size_t) (take * 2 + part)];
                SCOPED_TRACE (testing::Message() << "take " << take << " part " << part);
                EXPECT_EQ (chunk.view.loopId, take);
                EXPECT_EQ (chunk.view.partIndex, part);
                EXPECT_EQ (chunk.view.partCount, 2);
                EXPECT_EQ (chunk.view.frames, bar);
                EXPECT_EQ (chunk.view.startFrame, part * bar);
                EXPECT_EQ (chunk.view.startSample, anchor - start);
                EXPECT_EQ (chunk.view.sampleRate, 4096);
                EXPECT_EQ (chunk.view.channels, 2);
                expectChunkHolds (chunk, firstWritten + part * bar);
                // Sent in the block in which its last sample was written.
                const int64_t completedAt = firstWritten + (part + 1) * bar - 1;
                EXPECT_GE (completedAt, chunk.blockStart);
                EXPECT_LT (completedAt, chunk.blockEnd);
            }
        }

        for (const auto& [end, state] : run.blockEnds)
        {
            EXPECT_NE (state.mode, LooperMode::Playback);
            if (end <= start)
                continue;
            // The beat clock runs from the count-in and starts again with the take.
            const int64_t origin = end <= recordStart ? start : recordStart;
            const auto expectedMode = end <= recordStart ? LooperMode::CountIn : LooperMode::Record;
            ASSERT_EQ (state.mode, expectedMode) << "block ending " << end;
            ASSERT_EQ (state.beatIndex, ((end - origin) / beat) % 4) << "block ending " << end;
            ASSERT_EQ (state.barIndex, ((end - origin) / bar) % 2) << "block ending " << end;
        }
    }
}

// Two playbacks of the take, then the next take records at once, without a count-in.
TEST (TakeCycle, PlaybackTwiceThenNextTake)
{
    for (const int blockSize : { 1, 37, 512 })
    {
        SCOPED_TRACE (testing::Message() << "block " << blockSize);
        LooperRun run (blockSize);
        auto& s = run.proc().sessionTransport().settings();
        s.recordBars = 2;
        s.playLoops = 2;
        s.countInBeats = 2; // only the first take counts in
        run.run (blockSize);
        const int64_t start = run.n;
        run.proc().takeCycle().requestStart();

        const int64_t loopLength = 2 * bar;
        const int64_t recordStart = start + run.boundaryAtOrAfter (2 * beat + 1);
        const int64_t playbackStart = recordStart + loopLength + 1;
        const int64_t nextAnchor = recordStart + 3 * loopLength;
        // Silent input while the loop plays, so only the loop itself can sound there.
        run.inputOn = [=] (int64_t i) { return i < playbackStart || i > nextAnchor; };
        run.runUntil (nextAnchor + loopLength + 5);

        for (int64_t i = start; i <= nextAnchor + loopLength; ++i)
        {
            const bool playing = i >= playbackStart && i <= nextAnchor;
            const float expectedLeft = playing ? std::tanh (valueAt (recordStart + (i - playbackStart) % loopLength)) : 0.0f;
            ASSERT_FLOAT_EQ (run.outLeft[(size_t) i], expectedLeft) << "sample " << i;
            ASSERT_FLOAT_EQ (run.outRight[(size_t) i], -expectedLeft) << "sample " << i;
        }

        ASSERT_EQ (run.chunks.size(), 4u);
        EXPECT_EQ (run.chunks[2].view.loopId, 1);
        EXPECT_EQ (run.chunks[2].view.startSample, nextAnchor - start);
        expectChunkHolds (run.chunks[2], nextAnchor + 1);
        expectChunkHolds (run.chunks[3], nextAnchor + 1 + bar);

        const auto last = run.proc().takeCycle().getState();
        EXPECT_EQ (last.mode, LooperMode::Playback); // the second take plays back in turn
        EXPECT_EQ (last.repeatIteration, 1);
        EXPECT_EQ (last.loopId, 1);
    }
}

TEST (TakeCycle, StopGoesIdleAndRestartsLoopIds)
{
    LooperRun run (64);
    auto& s = run.proc().sessionTransport().settings();
    s.recordBars = 1;
    s.playLoops = 0;
    run.proc().takeCycle().requestStart();
    run.run (3 * bar);
    EXPECT_GE (run.proc().takeCycle().getState().loopId, 1);
    EXPECT_FALSE (run.proc().takeCycle().getChunkSentFlags().empty());

    run.proc().requestStopFromControl();
    run.run (64);
    const auto stopped = run.proc().takeCycle().getState();
    EXPECT_EQ (stopped.mode, LooperMode::Idle);
    EXPECT_EQ (stopped.loopId, 0);
    EXPECT_EQ (stopped.displayActive, 0);
    EXPECT_TRUE (run.proc().takeCycle().getChunkSentFlags().empty());
    const auto stoppedAt = stopped.globalSamplePos;
    run.run (640);
    EXPECT_EQ (run.proc().takeCycle().getState().globalSamplePos, stoppedAt + 640); // samples still count

    run.chunks.clear();
    run.proc().takeCycle().requestStart();
    run.run (2 * bar);
    ASSERT_FALSE (run.chunks.empty());
    EXPECT_EQ (run.chunks.front().view.loopId, 0);
}

TEST (TakeCycle, TempoChangeInPlaybackKeepsElapsedBeatAndBuffers)
{
    LooperRun run (37);
    auto& s = run.proc().sessionTransport().settings();
    s.recordBars = 2;
    s.playLoops = 4;
    run.proc().takeCycle().requestStart();
    run.run (2 * bar + 3 * beat + 700); // well inside the first playback
    const auto before = run.proc().takeCycle().getState();
    ASSERT_EQ (before.mode, LooperMode::Playback);

    s.tempo = 96.0; // 2560 samples per beat at this rate
    s.tempoChanged = true;
    run.bs = 1;
    run.run (1);
    const auto after = run.proc().takeCycle().getState();
    EXPECT_EQ (after.samplesPerBeat, 2560);
    EXPECT_EQ (after.samplesPerBar, 4 * 2560);
    EXPECT_EQ (after.loopLenSamples, before.loopLenSamples);
    EXPECT_EQ (after.loopPlayLenSamples, before.loopPlayLenSamples);
    EXPECT_EQ (after.beatIndex, before.beatIndex);
    // The samples already elapsed in the beat stay; then one sample passes at the new tempo.
    EXPECT_NEAR (after.beatPhase * 2560.0, before.beatPhase * 2048.0 + 1.0, 1e-6);
}

TEST (TakeCycle, TempoChangeWhileIdleFollowsRecordBarsWithinTheBuffer)
{
    struct Case { double tempo; int recordBars; int64_t playLength; };
    for (const Case c : { Case { 96.0, 1, 4 * 2560 }, Case { 60.0, 2, 2 * bar } /* longer than the buffer */ })
    {
        LooperRun run (128);
        auto& s = run.proc().sessionTransport().settings();
        s.recordBars = 2;
        s.playLoops = 1;
        run.proc().takeCycle().requestStart();
        run.run (2 * bar + 3000);
        run.proc().requestStopFromControl();
        run.run (128);
        const auto idle = run.proc().takeCycle().getState();
        ASSERT_EQ (idle.mode, LooperMode::Idle);

        s.recordBars = c.recordBars;
        s.tempo = c.tempo;
        s.tempoChanged = true;
        run.run (128);
        const auto after = run.proc().takeCycle().getState();
        EXPECT_EQ (after.loopLenSamples, 2 * bar) << "buffers keep their size until the next take";
        EXPECT_EQ (after.loopPlayLenSamples, c.playLength);
        EXPECT_EQ (after.nextBeatSample, idle.takeAnchorSample + after.samplesPerBeat);
    }
}

// Count-in clicks are short and high; in the take beat 1 is high and the other beats low, both longer.
TEST (TakeCycle, ClickPitchesAndLengths)
{
    constexpr double rate = 8192.0; // one beat at 120 BPM: 4096 samples
    ProcessorHarness h ({ "--skip-identity", "--no-leds" }, rate, 256);
    auto& p = h.processor();
    auto& s = p.sessionTransport().settings();
    s.beatsPerBar = 4;
    s.recordBars = 1;
    s.countInBeats = 2;
    s.clickEnabled = true;
    s.clickVolume = 1.0f;
    p.cyclicEngine().setCycleBars (1);
    h.prepare (rate, 256);
    p.takeCycle().requestStart();

    std::vector<float> out;
    juce::MidiBuffer midi;
    for (int b = 0; b < 100; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        h.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
    }

    const int shortLength = (int) (rate * 0.01), longLength = (int) (rate * 0.015);
    auto expectClick = [&] (int64_t at, double frequency, int length) {
        SCOPED_TRACE (testing::Message() << "click at " << at << " " << frequency << " Hz");
        double phase = 0.0;
        for (int k = 0; k < length; ++k)
        {
            const float s = (float) std::sin (phase) * ((float) (length - k) / longLength) * 0.25f;
            ASSERT_NEAR (out[(size_t) (at + k)], std::tanh (s), 1e-5) << k;
            phase += 6.283185307179586 / rate * frequency;
        }
        ASSERT_EQ (out[(size_t) (at + length)], 0.0f);
        if (at > 0)
            ASSERT_EQ (out[(size_t) (at - 1)], 0.0f);
    };
    const int64_t beatLength = 4096;
    const int64_t recordStart = (2 * beatLength + 1 + 255) / 256 * 256;
    expectClick (256, 2600.0, shortLength);                   // asked for by the take's start, sounds from the next block
    expectClick (beatLength - 1, 2600.0, shortLength);        // second count-in beat
    expectClick (recordStart + beatLength - 1, 2000.0, longLength);
    expectClick (recordStart + 4 * beatLength - 1, 2600.0, longLength); // next bar's beat 1
}

TEST (TakeCycle, LoopLongerThanTheLimitIsRefusedAndLogged)
{
    struct Case { double rate; double tempo; int beatsPerBar; int recordBars; };
    for (const Case c : { Case { 48000.0, 30.0, 16, 512 }, Case { 192000.0, 30.0, 16, 512 }, Case { 48000.0, 60.0, 4, 200 } })
    {
        ProcessorHarness h ({ "--skip-identity", "--no-leds" }, c.rate, 512);
        auto& p = h.processor();
        p.cyclicEngine().setCycleBars (1);
        h.prepare (c.rate, 512);
        const auto before = p.takeCycle().getState();
        ASSERT_GT (before.loopLenSamples, 0);

        auto& s = p.sessionTransport().settings();
        s.tempo = c.tempo;
        s.beatsPerBar = c.beatsPerBar;
        s.recordBars = c.recordBars;
        p.takeCycle().requestStart();
        h.runSilence (2048, 512);
        const auto after = p.takeCycle().getState();
        EXPECT_EQ (after.mode, LooperMode::Idle);
        EXPECT_EQ (after.loopLenSamples, before.loopLenSamples);
        EXPECT_EQ (p.takeCycle().getLoopLeft().size(), (size_t) before.loopLenSamples);
        EXPECT_EQ (p.takeCycle().getRefusedTakeCount(), 1);

        h.tick();
        const auto events = korvalune::test::readLogEvents ("korvalune_processor.log");
        EXPECT_EQ (events.indexOf (" take refused: loop of " + juce::String (c.recordBars * (int64_t) (c.beatsPerBar * std::llround (60.0 / c.tempo * c.rate)))
                                   + " samples exceeds the limit of " + juce::String ((int64_t) (600 * c.rate)) + " samples"), events.size() - 1)
            << events.joinIntoString ("\n");
    }
}

// A loop sync offset records the take's first samples late: with playback, the offset tail writes the
// take's own audio at the loop's end while the loop plays, and the last chunk leaves complete when the
// tail ends, never with audio from before the take. Without playback there is no tail.
TEST (TakeCycle, RecordOffsetTailCompletesTheLastChunk)
{
    constexpr int64_t offset = 480, loopLength = 2 * bar;
    for (const int playLoops : { 1, 0 })
    {
        SCOPED_TRACE (testing::Message() << "play loops " << playLoops);
        korvalune::test::BareTakeCycle t (testRate, 2);
        t.settings.playLoops = playLoops;
        t.recordOffset = offset;
        t.cycle.requestStart();
        t.run (loopLength + offset + 2 * 37 * 10, 37, valueAt);

        const int64_t recordStart = 37; // count-in 0: recording begins with the second block
        ASSERT_GE (t.chunks.size(), 2u);
        const auto& first = t.chunks[0];
        const auto& last = t.chunks[1];
        EXPECT_EQ (last.view.partIndex, 1);
        for (int i = 0; i < bar; ++i)
            ASSERT_EQ (first.left[(size_t) i], valueAt (recordStart + i + offset)) << i;

        int64_t sentAt = 0;
        for (int64_t i = bar; i < loopLength; ++i)
        {
            float expected;
            if (i < loopLength - offset)
                expected = valueAt (recordStart + i + offset);
            else if (playLoops > 0)
                expected = valueAt (recordStart + i + offset + 1); // written by the tail
            else
                expected = valueAt (recordStart + i - (loopLength - offset)); // as recorded, wrapped
            ASSERT_EQ (last.left[(size_t) (i - bar)], expected) << i;
            ASSERT_EQ (last.right[(size_t) (i - bar)], -expected) << i;
        }
        sentAt = playLoops > 0 ? recordStart + loopLength + offset : recordStart + loopLength - 1;
        EXPECT_GE (sentAt, last.blockStart);
        EXPECT_LT (sentAt, last.blockEnd);
    }
}

// A completed part may be copied off the loop buffers later (when no buffer was ready for it): the
// recording leaves it as it was for exactly the samples its view says, and then writes first at the
// frame the view names. Checked sample by sample against what the recording really does.
TEST (TakeCycle, APartStaysAsRecordedUntilItsViewSaysTheRecordingComesBack)
{
    struct Case { int recordBars; int playLoops; int64_t offset; };
    const Case cases[] = { { 2, 0, 0 }, { 1, 0, 0 }, { 2, 1, 0 }, { 1, 2, 0 },
                           { 2, 0, 100 }, { 1, 0, 100 }, { 2, 1, 100 }, { 1, 1, 100 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "record bars " << c.recordBars << " play loops " << c.playLoops << " offset " << c.offset);
        korvalune::test::BareTakeCycle t (testRate, c.recordBars);
        t.settings.tempo = 480.0; // one beat per bar: bars of 512 samples
        t.settings.beatsPerBar = 1;
        t.settings.playLoops = c.playLoops;
        t.settings.countInBeats = 0;
        t.recordOffset = c.offset;
        t.cycle.requestStart();

        const int64_t loop = c.recordBars * 512;
        const auto& loopLeft = t.cycle.getLoopLeft();
        std::vector<size_t> watched;
        size_t seen = 0;
        int checked = 0;
        while (t.n < 6 * loop * (1 + c.playLoops))
        {
            t.block (1, valueAt);
            for (; seen < t.chunks.size(); ++seen)
                watched.push_back (seen);
            for (auto it = watched.begin(); it != watched.end();)
            {
                const auto& part = t.chunks[*it];
                const float* now = loopLeft.data() + part.view.startFrame;
                int64_t changed = -1;
                for (int64_t k = 0; k < part.view.frames && changed < 0; ++k)
                    if (now[k] != part.left[(size_t) k])
                        changed = k;
                if (changed < 0)
                {
                    ++it;
                    continue;
                }
                SCOPED_TRACE (testing::Message() << "loop id " << part.view.loopId << " part " << part.view.partIndex);
                const int64_t rewriteSample = t.n - 1;
                EXPECT_EQ (rewriteSample - part.blockStart - 1, part.view.samplesBeforeOverwrite);
                EXPECT_EQ (changed, part.view.firstOverwrittenFrame);
                ++checked;
                it = watched.erase (it);
            }
        }
        EXPECT_GE (checked, 4);
    }
}

// What a take writes into the loop follows the "Skip record write" switch as its recording began, to
// the recording's end: with it on then, the loop was cleared whole and nothing is written; with it off,
// every sample is recorded. Switching it while the take records changes neither the writes nor what is
// reported of them (which decides whether parts of the take before, still being copied off, are
// intact); the next recording takes the switch as it stands.
TEST (TakeCycle, TheTakesWritesFollowTheSkipRecordWriteSwitchAsTheRecordingBegan)
{
    for (const bool skipAtStart : { true, false })
    {
        SCOPED_TRACE (skipAtStart ? "on as the recording began" : "off as the recording began");
        korvalune::test::BareTakeCycle t (testRate, 2);
        t.settings.countInBeats = 0;
        t.cycle.debugSwitches().skipRecordWrite = skipAtStart;
        t.cycle.requestStart();
        t.block (64, valueAt); // the count-in ends at its first sample
        t.block (64, valueAt); // the recording begins at sample 64
        ASSERT_EQ (t.cycle.getMode(), LooperMode::Record);
        t.cycle.debugSwitches().skipRecordWrite = ! skipAtStart;
        t.block (64, valueAt);
        const auto writes = t.cycle.getTakeWrites();
        EXPECT_EQ (writes.recorded, skipAtStart ? 2 * bar : 128);
        EXPECT_EQ (writes.recordingWritten, skipAtStart ? 2 * bar : 128);
        EXPECT_EQ (t.cycle.getState().loopWritePos, skipAtStart ? 0 : 128);
        int64_t wrong = 0;
        for (int64_t i = 0; i < 2 * bar; ++i)
            wrong += t.cycle.getLoopLeft()[(size_t) i] != (! skipAtStart && i < 128 ? valueAt (64 + i) : 0.0f) ? 1 : 0;
        EXPECT_EQ (wrong, 0) << "loop frames not as the recording began";

        // The take's end, then the next recording: it records with the switch as it stands.
        t.run (2 * bar, 64, valueAt);
        ASSERT_EQ (t.cycle.getState().repeatIteration, 1);
        const auto next = t.cycle.getTakeWrites();
        EXPECT_EQ (next.recording, 1);
        if (skipAtStart)
            EXPECT_GT (next.recordingWritten, 0);
        else
            EXPECT_EQ (next.recordingWritten, 2 * bar);
        EXPECT_EQ (t.cycle.getState().loopWritePos, skipAtStart ? next.recordingWritten : 0);
    }
}

// The offset tail is the end of the recording before it, under the same latch: a recording begun with
// "Skip record write" on leaves the whole loop cleared, its tail included, and its last part leaves as
// that silence; one begun with it off writes its tail although the switch is on by then.
TEST (TakeCycle, TheOffsetTailFollowsItsRecordingsSkipRecordWriteSwitch)
{
    constexpr int64_t offset = 480, loopLength = 2 * bar, recordStart = 64;
    for (const bool skipAtStart : { true, false })
    {
        SCOPED_TRACE (skipAtStart ? "on as the recording began" : "off as the recording began");
        korvalune::test::BareTakeCycle t (testRate, 2);
        t.settings.countInBeats = 0;
        t.settings.playLoops = 1;
        t.recordOffset = offset;
        t.cycle.debugSwitches().skipRecordWrite = skipAtStart;
        t.cycle.requestStart();
        t.block (64, valueAt);
        t.block (64, valueAt);
        ASSERT_EQ (t.cycle.getMode(), LooperMode::Record);
        t.cycle.debugSwitches().skipRecordWrite = ! skipAtStart;
        t.run (loopLength + offset + 64, 64, valueAt); // the take, its tail and some playback
        ASSERT_EQ (t.cycle.getMode(), LooperMode::Playback);

        int64_t wrong = 0, firstWrong = -1;
        for (int64_t i = 0; i < loopLength; ++i)
        {
            float expected = 0.0f;
            if (! skipAtStart)
                expected = valueAt (recordStart + i + offset + (i < loopLength - offset ? 0 : 1));
            if (t.cycle.getLoopLeft()[(size_t) i] != expected && wrong++ == 0)
                firstWrong = i;
        }
        EXPECT_EQ (wrong, 0) << "first at loop frame " << firstWrong;

        ASSERT_FALSE (t.chunks.empty());
        const auto& last = t.chunks.back();
        EXPECT_EQ (last.view.partIndex, last.view.partCount - 1) << "the last part left with the tail's end";
        if (skipAtStart)
            EXPECT_EQ (std::count (last.left.begin(), last.left.end(), 0.0f), (long) last.left.size())
                << "the last part sent silence";
    }
}

// The device restarts its callback at the same settings whenever JACK's set of connected ports changes
// (and when the watchdog reopens it): the wrapper releases the processor and prepares it again. A take
// running through that goes on as if nothing had happened, wherever it stood: the same parts with the
// same loop ids and audio, the same output, as a run without the restart.
TEST (TakeCycle, ADeviceRestartAtTheSameSettingsKeepsTheRunningTake)
{
    constexpr int blockSize = 64;
    constexpr int64_t loopLength = 2 * bar, countIn = 2 * beat;
    struct Case
    {
        const char* what;
        int playLoops;
        int64_t restartAt; // samples after the start
        LooperMode mode;   // the take's at the restart
    };
    const Case cases[] = {
        { "in the count-in", 1, countIn / 2, LooperMode::CountIn },
        { "mid-recording", 1, countIn + loopLength / 2 + 7 * blockSize, LooperMode::Record },
        { "in the playback", 1, countIn + loopLength + 3 * blockSize, LooperMode::Playback },
        { "in the third take", 0, countIn + 2 * loopLength + bar, LooperMode::Record },
    };
    const auto looper = [&] (int playLoops) {
        auto run = std::make_unique<LooperRun> (blockSize);
        auto& s = run->proc().sessionTransport().settings();
        s.recordBars = 2;
        s.playLoops = playLoops;
        s.countInBeats = 2;
        run->proc().takeCycle().requestStart();
        return run;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int64_t length = countIn + 4 * loopLength;
        auto reference = looper (c.playLoops);
        reference->run (length);

        auto run = looper (c.playLoops);
        run->run (c.restartAt);
        auto& p = run->proc();
        const auto before = p.takeCycle().getState();
        ASSERT_EQ (before.mode, c.mode);
        const auto loopBefore = p.takeCycle().getLoopLeft();
        p.releaseResources();
        run->harness.prepare (testRate, blockSize);
        const auto after = p.takeCycle().getState();
        EXPECT_EQ (after.mode, before.mode);
        EXPECT_EQ (after.loopId, before.loopId);
        EXPECT_EQ (after.globalSamplePos, before.globalSamplePos);
        EXPECT_EQ (after.loopWritePos, before.loopWritePos);
        EXPECT_TRUE (p.takeCycle().getLoopLeft() == loopBefore) << "the loop is kept";
        run->run (length - c.restartAt);

        ASSERT_EQ (run->chunks.size(), reference->chunks.size());
        ASSERT_GE (run->chunks.size(), 4u);
        for (size_t i = 0; i < run->chunks.size(); ++i)
        {
            const auto& got = run->chunks[i];
            const auto& want = reference->chunks[i];
            SCOPED_TRACE (testing::Message() << "part " << i);
            EXPECT_EQ (got.view.loopId, want.view.loopId);
            EXPECT_EQ (got.view.partIndex, want.view.partIndex);
            EXPECT_EQ (got.view.startSample, want.view.startSample);
            EXPECT_TRUE (got.left == want.left) << "the same audio";
        }
        EXPECT_TRUE (run->outLeft == reference->outLeft) << "the same output";
        EXPECT_EQ (p.getTakeStoppedNote(), "");
    }
}

// At another sample rate (the take's positions count samples at the old one) or block size the device
// restart stops a running take, and the player is told why on the audio line and in the log; so does
// the watchdog's restart of a device that stood still for seconds (the take would run that far behind
// the room). Once the player has started again, that is no longer said. A restart with no take running
// says nothing.
TEST (TakeCycle, ADeviceRestartAtOtherSettingsStopsTheTakeAndSaysWhy)
{
    struct Case
    {
        const char* what;
        double rate;
        int blockSize;
        bool stalled;
        const char* shown;
        const char* logged;
    };
    const Case cases[] = {
        { "another rate", 2 * testRate, 64, false, "take stopped: device now 8192 Hz / 64",
          "the audio device changed to 8192 Hz, blocks of 64 (was 4096 Hz, blocks of 64)" },
        { "another block size", testRate, 128, false, "take stopped: device now 4096 Hz / 128",
          "the audio device changed to 4096 Hz, blocks of 128 (was 4096 Hz, blocks of 64)" },
        { "a stall the watchdog restarts", testRate, 64, true, "take stopped: device stalled",
          "the audio device stood still and was restarted" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LooperRun run (64);
        auto& p = run.proc();
        p.sessionTransport().settings().playLoops = 1;
        p.takeCycle().requestStart();
        run.run (bar + 64);
        ASSERT_EQ (p.takeCycle().getState().mode, LooperMode::Record);
        if (c.stalled)
        {
            run.harness.nowMs += 2500.0; // no callback meanwhile
            run.harness.tick();
            ASSERT_TRUE (p.audioWatchdog().isWatchdogRestartPending());
        }
        p.releaseResources();
        run.harness.prepare (c.rate, c.blockSize);
        EXPECT_EQ (p.takeCycle().getState().mode, LooperMode::Idle);
        EXPECT_EQ (p.getTakeStoppedNote(), c.shown);
        const auto events = korvalune::test::readLogEvents ("korvalune_processor.log");
        EXPECT_TRUE (events.contains (juce::String (" take stopped: ") + c.logged)) << events.joinIntoString ("\n");

        p.releaseResources();
        run.harness.prepare (c.rate, c.blockSize); // nothing running: nothing new to say
        EXPECT_EQ (p.getTakeStoppedNote(), c.shown);
        p.takeCycle().requestStart();
        juce::AudioBuffer<float> buffer (2, c.blockSize);
        juce::MidiBuffer midi;
        run.harness.processBlock (buffer, midi);
        ASSERT_TRUE (p.isRunning());
        EXPECT_EQ (p.getTakeStoppedNote(), "") << "started again";
        EXPECT_EQ (korvalune::test::readLogEvents ("korvalune_processor.log").size(), events.size());
    }
}

// Chunks of two bars over a three-bar loop: the last chunk is one bar, and leaves with the take's end.
TEST (TakeCycle, ShorterLastChunk)
{
    for (const int blockSize : { 1, 37, 512 })
    {
        SCOPED_TRACE (testing::Message() << "block " << blockSize);
        LooperRun run (blockSize);
        auto& s = run.proc().sessionTransport().settings();
        s.recordBars = 3;
        s.playLoops = 0;
        run.proc().cyclicEngine().setCycleBars (3);
        run.proc().cyclicEngine().setRequestedChunkBars (2);
        run.proc().cyclicEngine().applyPendingChunkBars();
        run.proc().takeCycle().requestStart();
        const int64_t recordStart = blockSize; // count-in 0
        run.runUntil (recordStart + 3 * bar + 1);

        ASSERT_EQ (run.chunks.size(), 2u);
        const int64_t frames[] = { 2 * bar, bar };
        const uint16_t slots[] = { 0, 2 };
        for (int part = 0; part < 2; ++part)
        {
            const auto& chunk = run.chunks[(size_t) part];
            EXPECT_EQ (chunk.view.partCount, 2);
            EXPECT_EQ (chunk.view.frames, frames[part]);
            EXPECT_EQ (chunk.view.startFrame, part * 2 * bar);
            EXPECT_EQ (chunk.view.slot, slots[part]);
            expectChunkHolds (chunk, recordStart + part * 2 * bar);
            const int64_t completedAt = recordStart + part * 2 * bar + frames[part] - 1;
            EXPECT_GE (completedAt, chunk.blockStart);
            EXPECT_LT (completedAt, chunk.blockEnd);
        }
    }
}

// The callback blocks that used to reach for the heap: a take whose loop grew (the buffers are made by
// the message thread when the setting changes and swapped in), and a received settings message (its
// cyclic state is made on the receiving thread). Neither allocates nor frees on the audio thread.
TEST (TakeCycle, GrownTakeAndReceivedSettingsLeaveTheHeapAlone)
{
    ASSERT_TRUE (heap_calls::install()) << "the allocator hooks come with the sanitizer build";
    {
        static void* volatile probe = nullptr;
        heap_calls::begin();
        probe = std::malloc (64);
        std::free (probe);
        ASSERT_EQ (heap_calls::end(), 2) << "the hooks see this thread's malloc and free";
    }

    ProcessorHarness h ({ "--skip-identity", "--no-leds" }, 48000.0, 128);
    auto& p = h.processor();
    p.sessionJoin().ensureSenderId();
    p.sessionTransport().setTempo (120.0);
    p.sessionTransport().setBeatsPerBar (4);
    p.sessionTransport().setRecordBars (2);
    h.prepare (48000.0, 128);
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    const auto block = [&] {
        buffer.clear();
        heap_calls::begin();
        p.processBlock (buffer, midi);
        return heap_calls::end();
    };
    const auto receive = [&] (korvalune::ControlChunk m) {
        m.senderId = p.roster().getSenderId();
        p.netEngine().onControlReceived (m);
    };
    korvalune::ControlChunk start;
    start.type = korvalune::ControlType::Start;
    receive (start);
    for (int i = 0; i < 40; ++i)
        block();

    // The room now asks for a loop eight times as long; the message thread sees the change, then the
    // start arrives.
    p.sessionTransport().setRecordBars (16);
    h.tick();
    receive (start);
    EXPECT_EQ (block(), 0) << "grown take start";
    EXPECT_EQ (p.takeCycle().getState().loopLenSamples, 16 * 4 * 24000);
    EXPECT_EQ (p.takeCycle().getLoopsGrownInCallback(), 0);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ (block(), 0) << "block " << i << " of the grown take";

    korvalune::ControlChunk settings;
    settings.type = korvalune::ControlType::Settings;
    settings.bpm = 120.0;
    settings.beatsPerBar = 4;
    settings.recordBars = 16;
    settings.cyclicOrder = { (int32_t) p.roster().getSenderId(), 77, 78 };
    settings.cyclicOffsets = { 0, 5, 9 };
    settings.cyclicColourIds = { 77, 78 };
    settings.cyclicColourValues = { 0x11223344, 0x55667788 };
    settings.cyclicChunkBars = 1;
    settings.hasCyclicEnabled = true;
    settings.cyclicEnabled = true;
    receive (settings);
    EXPECT_EQ (block(), 0) << "settings received";
    EXPECT_EQ (p.cyclicEngine().getOrder(), (std::vector<uint32_t> { p.roster().getSenderId(), 77, 78 }));
    EXPECT_EQ (p.cyclicEngine().getOffsetForParticipant (78), 9) << "published by the callback";
    EXPECT_EQ (p.cyclicEngine().getColourMap().at (78), 0x55667788u);
    h.tick(); // the message thread frees what the audio thread let go
}
