/*
 * Tests the input stage, which routes each input block through the mixer strips into work,
 * monitor, loop-send and live-send mixes, along with the strip bank's accessors, save hooks, strip
 * add and remove, and the input meter. StageFixture calls InputStage::process directly with its
 * own buffers, strip bank and racks, while the harness tests go through the processor's input
 * mixer. Inputs are constant blocks with 0.5 on the left, 0.25 on the right and 0.9 on any further
 * channels, so each expected value is a known gain times one of these numbers. The clock's 24000
 * samples per beat at 48 kHz, which is 120 BPM, places the beats for the ducker tests.
 */
#include "support/ProcessorHarness.h"
#include "support/MidiRecorderPlugin.h"
#include "engine/InputStage.h"
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace korvalune;
using korvalune::test::ProcessorHarness;

namespace
{
// The two channels carry different values, so a swapped, copied or averaged channel shows up;
// their mono average is 0.375.
constexpr float kLeft = 0.5f;
constexpr float kRight = 0.25f;

// Each channel is cleared before it is filled, so channels 2 and up hold exactly 0.9. That value
// lets a leak from channels beyond the two processor inputs show in any mix.
juce::AudioBuffer<float> constantBlock (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        b.clear (ch, 0, samples);
    if (channels > 0)
        juce::FloatVectorOperations::fill (b.getWritePointer (0), kLeft, samples);
    if (channels > 1)
        juce::FloatVectorOperations::fill (b.getWritePointer (1), kRight, samples);
    for (int ch = 2; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), 0.9f, samples);
    return b;
}

// True when every sample of the channel equals the value.
::testing::AssertionResult channelIs (const juce::AudioBuffer<float>& b, int ch, float value)
{
    // Uses an absolute tolerance of 1e-6 and reports only the first sample that differs.
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (ch, i) - value) > 1.0e-6f)
            return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << " is " << b.getSample (ch, i)
                                                 << ", expected " << value;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult isSilent (const juce::AudioBuffer<float>& b)
{
    // Stops at the first channel that is not silent and returns that channel's failure message.
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        if (auto r = channelIs (b, ch, 0.0f); ! r)
            return r;
    return ::testing::AssertionSuccess();
}

// A stage with its own buffers, strips and racks, driven without the processor.
struct StageFixture
{
    MixerStripBank strips;
    // There is one rack per possible strip, and process receives them as a plain array through
    // racks.data().
    std::array<PluginRack, maxMixerStrips> racks;
    InputStage stage;
    juce::AudioBuffer<float> work, monitor, loopSend, liveSend;
    InputStageParams params;
    InputStageClock clock;

    // prepare sizes the stage's buffers for this channel count and largest block; the clock is set
    // to 48 kHz with 24000 samples per beat.
    explicit StageFixture (int maxBlock = 512, int channels = 2)
    {
        stage.prepare (channels, maxBlock, mixes());
        clock.sampleRate = 48000.0;
        clock.samplesPerBeat = 24000;
    }
    // The four mix buffers are bundled afresh for every call, and the same bundle is passed to
    // prepare and to each process call.
    InputStageMixes mixes() { return { work, monitor, loopSend, liveSend }; }
    MixerStripSettings& strip (int i) { return strips.strip ((unsigned) i); }
    // Returns what process returns. The live-send tests expect true exactly when a strip sends
    // live in the current mode, even when monitor level zero leaves the send silent.
    bool run (const juce::AudioBuffer<float>& block, const juce::MidiBuffer& midi = {})
    {
        return stage.process (block, midi, strips, params, clock, racks.data(), mixes());
    }
};

using korvalune::test::MidiRecorderPlugin;
} // namespace

TEST (InputStage, RoutingByChannelCountInputSelectAndMono)
{
    // Select 0 takes the left input and select 1 the right, select 2 keeps stereo and select 3
    // gives silence. Mono changes only the stereo case, where both sides become (0.5 + 0.25) / 2 =
    // 0.375.
    const float avg = (kLeft + kRight) * 0.5f;
    struct Case { int channels; int select; bool mono; float s0, s1; };
    const Case cases[] = {
        { 2, 0, false, kLeft, kLeft },   { 2, 0, true, kLeft, kLeft },
        { 2, 1, false, kRight, kRight }, { 2, 1, true, kRight, kRight },
        { 2, 2, false, kLeft, kRight },  { 2, 2, true, avg, avg },
        { 2, 3, false, 0.0f, 0.0f },     { 2, 3, true, 0.0f, 0.0f },
        { 1, 0, false, kLeft, 0.0f },    { 1, 0, true, kLeft, 0.0f },
        { 1, 1, false, 0.0f, 0.0f },     { 1, 1, true, 0.0f, 0.0f },
        { 1, 2, false, kLeft, 0.0f },    { 1, 2, true, kLeft, 0.0f },
        { 1, 3, false, 0.0f, 0.0f },     { 1, 3, true, 0.0f, 0.0f },
        // Channels beyond the processor's two inputs never reach a strip.
        { 4, 2, false, kLeft, kRight },  { 4, 0, true, kLeft, kLeft },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::formatted ("channels %d select %d mono %d", c.channels, c.select, (int) c.mono).toStdString());
        // The fixture is prepared for four channels so that the two-, one- and four-channel blocks
        // all fit.
        StageFixture f (64, 4);
        f.strips.setCount (1);
        f.strip (0).inputSelect = c.select;
        f.strip (0).inputMono = c.mono;
        const auto block = constantBlock (c.channels, 64);
        f.run (block);

        // The monitor mix takes the block's channel count; with one input channel, select 1 and 3
        // give silence, while select 0 and 2 put the left input on channel 0 only.
        ASSERT_EQ (f.monitor.getNumChannels(), c.channels);
        ASSERT_EQ (f.monitor.getNumSamples(), 64);
        EXPECT_TRUE (channelIs (f.monitor, 0, c.s0));
        if (c.channels >= 2)
            EXPECT_TRUE (channelIs (f.monitor, 1, c.s1));
        // Input channels 2 and 3 hold 0.9, yet the matching monitor channels must stay at zero.
        for (int ch = 2; ch < c.channels; ++ch)
            EXPECT_TRUE (channelIs (f.monitor, ch, 0.0f));
    }
}

TEST (InputStage, WorkBufferRepeatsInputZeroBeyondTheProcessorInputs)
{
    StageFixture f (64, 4);
    // With one processor input, work channels 1 and 2 repeat channel 0 (0.5) instead of carrying
    // the block's 0.25 and 0.9; with none, the work buffer is silent.
    f.params.processorInputChannels = 1;
    f.run (constantBlock (3, 64));
    EXPECT_TRUE (channelIs (f.work, 0, kLeft));
    EXPECT_TRUE (channelIs (f.work, 1, kLeft));
    EXPECT_TRUE (channelIs (f.work, 2, kLeft));

    f.params.processorInputChannels = 0;
    f.run (constantBlock (2, 64));
    EXPECT_TRUE (isSilent (f.work));
}

TEST (InputStage, DefaultsHearAndRecordOnlyStripOne)
{
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    h.prepare (48000.0, 256);
    auto& p = h.processor();
    EXPECT_EQ (p.mixerStripBank().count(), 3);

    InputStageClock clock;
    clock.mode = LooperMode::Record;
    clock.samplesPerBeat = 24000;
    const auto block = constantBlock (2, 256);
    // False here means no live send took place during recording with the default strips.
    EXPECT_FALSE (p.inputMixer().processInputStageForBlock (block, {}, clock));

    // All three strips take the same input: more than one heard or recorded would sum above it.
    EXPECT_TRUE (channelIs (p.inputMixer().getMonitorMix(), 0, kLeft));
    EXPECT_TRUE (channelIs (p.inputMixer().getMonitorMix(), 1, kRight));
    EXPECT_TRUE (channelIs (p.inputMixer().getLoopSendMix(), 0, kLeft));
    EXPECT_TRUE (channelIs (p.inputMixer().getLoopSendMix(), 1, kRight));
    EXPECT_TRUE (isSilent (p.inputMixer().getLiveSendMix()));
}

// A single strip with monitor level 0.5 gets a doubled input, and raw monitoring adds the doubled
// input on top of it.
TEST (InputStage, GainAndRawMonitorFeedTheMonitorMix)
{
    StageFixture f;
    f.strips.setCount (1);
    f.strip (0).monitorLevel = 0.5f;
    f.params.inputGain = 2.0f;
    f.params.rawInputMonitor = true;
    f.run (constantBlock (2, 128));
    // raw (2x) + strip (2x at level 0.5)
    EXPECT_TRUE (channelIs (f.monitor, 0, kLeft * 3.0f));
    EXPECT_TRUE (channelIs (f.monitor, 1, kRight * 3.0f));

    f.params.inputGain = 9.0f; // clamped to 4
    f.params.rawInputMonitor = false;
    f.run (constantBlock (2, 128));
    // Gain 4 at monitor level 0.5 doubles the input, so the left monitor reads 1.0.
    EXPECT_TRUE (channelIs (f.monitor, 0, kLeft * 2.0f));
}

TEST (InputStage, LoopSendOnlyWhileRecordingOrPlaying)
{
    struct Case { LooperMode mode; bool recorded; };
    const Case cases[] = { { LooperMode::Idle, false }, { LooperMode::CountIn, false }, { LooperMode::Record, true },
                           { LooperMode::Playback, true }, { LooperMode::Done, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (getLooperModeName (c.mode));
        StageFixture f;
        f.clock.mode = c.mode;
        // Every case comes after Record, so only the current mode decides the loop send: Record
        // and Playback feed it, while Idle, CountIn and Done do not.
        f.clock.previousMode = LooperMode::Record;
        f.run (constantBlock (2, 128));
        if (c.recorded)
            EXPECT_TRUE (channelIs (f.loopSend, 0, kLeft));
        else
            EXPECT_TRUE (isSilent (f.loopSend));
        EXPECT_TRUE (channelIs (f.monitor, 0, kLeft)); // monitoring does not depend on the mode
    }
}

TEST (InputStage, LiveSendFollowsModeOrPreviousMode)
{
    using M = LooperMode;
    // While the looper runs (CountIn, Record, Playback) a strip sends live only with
    // liveWhilePlaying; when it is stopped (Idle, Done) it needs sendLive. Idle counts as running
    // when the previous block was Playback or Record.
    struct Case { M mode, previous; bool sendLive, liveWhilePlaying, expected; };
    const Case cases[] = {
        { M::Idle, M::Idle, true, false, true },
        { M::Idle, M::Idle, false, true, false },
        { M::CountIn, M::Idle, false, true, true },
        { M::CountIn, M::Idle, true, false, false },
        { M::Playback, M::Playback, true, false, false },
        { M::Record, M::CountIn, false, true, true },
        // The block right after a stop still counts as running.
        { M::Idle, M::Playback, false, true, true },
        { M::Idle, M::Record, true, false, false },
        { M::Idle, M::Done, true, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (getLooperModeName (c.mode)) + " after " + getLooperModeName (c.previous)
                      + " live " + juce::String ((int) c.sendLive) + " lwp " + juce::String ((int) c.liveWhilePlaying));
        StageFixture f;
        f.strips.setCount (1);
        // The loop send is off, so the live send is the only send this strip can feed.
        f.strip (0).sendLoop = false;
        f.strip (0).sendLive = c.sendLive;
        f.strip (0).liveWhilePlaying = c.liveWhilePlaying;
        f.clock.mode = c.mode;
        f.clock.previousMode = c.previous;
        EXPECT_EQ (f.run (constantBlock (2, 64)), c.expected);
        if (c.expected)
            EXPECT_TRUE (channelIs (f.liveSend, 1, kRight));
        else
            EXPECT_TRUE (isSilent (f.liveSend));
    }
}

// Level zero takes the strip out of every mix while run still reports the live send; level 2 then
// gives 1.0 on the left in both the monitor and the live send.
TEST (InputStage, MonitorLevelZeroKeepsStripOutOfMixesButStillLiveSends)
{
    StageFixture f;
    f.strips.setCount (1);
    f.strip (0).sendLive = true;
    f.strip (0).monitorLevel = 0.0f;
    f.clock.mode = LooperMode::Record;
    f.strip (0).sendLoop = false;
    f.strip (0).liveWhilePlaying = true;
    EXPECT_TRUE (f.run (constantBlock (2, 64)));
    EXPECT_TRUE (isSilent (f.monitor));
    EXPECT_TRUE (isSilent (f.loopSend));
    EXPECT_TRUE (isSilent (f.liveSend));

    // Level 2 doubles the strip in every mix it feeds.
    f.strip (0).monitorLevel = 2.0f;
    f.run (constantBlock (2, 64));
    EXPECT_TRUE (channelIs (f.monitor, 0, kLeft * 2.0f));
    EXPECT_TRUE (channelIs (f.liveSend, 0, kLeft * 2.0f));
}

TEST (InputStage, ChannelMaskFiltersOnlyChannelVoiceMessages)
{
    // Channel messages sit at positions 0 to 7 (note on channel 1, CC channel 5, pitch wheel
    // channel 16, pressure channel 10, program change channel 2), followed by clock, SysEx and
    // start at 9, 11 and 12.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (5, 7, 64), 3);
    midi.addEvent (juce::MidiMessage::pitchWheel (16, 9000), 5);
    midi.addEvent (juce::MidiMessage::channelPressureChange (10, 20), 6);
    midi.addEvent (juce::MidiMessage::programChange (2, 4), 7);
    midi.addEvent (juce::MidiMessage::midiClock(), 9);
    const juce::uint8 sysex[] = { 0x7D, 0x01, 0x02 };
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, 3), 11);
    midi.addEvent (juce::MidiMessage::midiStart(), 12);

    struct Case { juce::uint16 mask; std::vector<int> positions; };
    // Bit n-1 enables channel n. System messages at 9, 11 and 12 pass whatever the mask, so mask 0
    // passes only those, and 0x7FFF drops only the pitch wheel at 5.
    const Case cases[] = {
        { 0x0000, { 9, 11, 12 } },
        { 0xFFFF, { 0, 3, 5, 6, 7, 9, 11, 12 } },
        { 0x0001 | 0x0010, { 0, 3, 9, 11, 12 } },       // channels 1 and 5
        { 0x8000 | 0x0200, { 5, 6, 9, 11, 12 } },       // channels 16 and 10
        { 0x7FFF, { 0, 3, 6, 7, 9, 11, 12 } },          // all but channel 16
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString ((int) c.mask).toStdString());
        StageFixture f;
        f.strips.setCount (2);
        std::vector<MidiRecorderPlugin::Event> got0, got1;
        for (int s = 0; s < 2; ++s)
        {
            auto plugin = std::make_unique<MidiRecorderPlugin>();
            plugin->sink = s == 0 ? &got0 : &got1;
            // Each strip's rack gets a recorder in slot 0 and is enabled, so every event that
            // reaches a rack lands in that strip's vector.
            ASSERT_TRUE (f.racks[(size_t) s].replaceSlot (0, std::move (plugin), 48000.0, 512, 2, 2));
            f.racks[(size_t) s].setEnabled (true);
        }
        f.strip (0).midiChannelMask = c.mask;
        // Strip 2 has every send off and still runs its rack; its mask is the default.
        f.run (constantBlock (2, 64), midi);

        std::vector<int> positions;
        for (const auto& e : got0)
            positions.push_back (e.position);
        EXPECT_EQ (positions, c.positions);
        // The second strip keeps the default mask and receives all eight events.
        EXPECT_EQ (got1.size(), 8u);
        // With mask 0, the second event received is the SysEx; its bytes start with 0xF0 because
        // createSysExMessage adds that framing to the three payload bytes.
        if (! got0.empty() && c.mask == 0)
            EXPECT_EQ (got0[1].bytes.front(), 0xF0); // the SysEx arrives whole
    }
}

TEST (InputStage, DuckerUntouchedWhenIdleOrSwitchedOff)
{
    // Each case turns ducking off in one way: Idle mode, modulation disabled, depth 0, or no beat
    // length.
    struct Case { LooperMode mode; bool enabled; float depth; int64_t samplesPerBeat; };
    const Case cases[] = {
        { LooperMode::Idle, true, 0.6f, 24000 },
        { LooperMode::Record, false, 0.6f, 24000 },
        { LooperMode::Record, true, 0.0f, 24000 },
        { LooperMode::Playback, true, 0.6f, 0 },
    };
    for (const auto& c : cases)
    {
        StageFixture f (4800);
        f.strips.setCount (1);
        // Select 0 puts the left value on both monitor channels, so 0.5 is expected on each.
        f.strip (0).inputSelect = 0;
        f.strip (0).modEnabled = c.enabled;
        f.strip (0).modDepth = c.depth;
        f.clock.mode = c.mode;
        f.clock.samplesPerBeat = c.samplesPerBeat;
        f.clock.globalSamplePos = 0; // a beat falls on the first sample
        f.run (constantBlock (2, 4800));
        EXPECT_TRUE (channelIs (f.monitor, 0, kLeft));
        EXPECT_TRUE (channelIs (f.monitor, 1, kLeft));
        const auto& st = f.stage.duckerState (0);
        // The ducker state stays at rest: the envelope is zero, the gain is 1, and the smoothed
        // depth equals the configured depth.
        EXPECT_EQ (st.envelope, 0.0f);
        EXPECT_EQ (st.depthSmoothed, c.depth);
        EXPECT_EQ (st.gain, 1.0f);
    }
}

TEST (InputStage, DuckerDipStartsPhaseMsBeforeEachBeat)
{
    // 120 BPM at 48 kHz: a beat every 24000 samples. The block starts one sample after a beat, so
    // with no phase shift the next dip is at its last sample.
    struct Case { int phaseMs; int firstDip; };
    // At 48 kHz, 100 ms is 4800 samples, so a positive phase moves the dip earlier from the beat
    // at sample 23999 (19199 for 100 ms, 11999 for 250 ms). At -100 ms the dip follows the beat at
    // block sample -1 and appears at 4799.
    const Case cases[] = { { 0, 23999 }, { 100, 23999 - 4800 }, { -100, 4799 }, { 250, 23999 - 12000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.phaseMs);
        StageFixture f (24000);
        f.strips.setCount (1);
        f.strip (0).modEnabled = true;
        f.strip (0).modPhaseMs = c.phaseMs;
        f.clock.mode = LooperMode::Playback;
        // The block starts one sample after the tenth beat, so the next beat falls on its last
        // sample.
        f.clock.globalSamplePos = 24000 * 10 + 1;
        f.run (constantBlock (2, 24000));

        int firstDip = -1;
        for (int i = 0; i < 24000 && firstDip < 0; ++i)
            if (f.monitor.getSample (0, i) < kLeft)
                firstDip = i;
        EXPECT_EQ (firstDip, c.firstDip);
        // Both channels duck together.
        EXPECT_EQ (f.monitor.getSample (0, 23999) / kLeft, f.monitor.getSample (1, 23999) / kRight);
    }

    // Over a few beats the gain pulls clearly down after each beat and recovers before the next.
    StageFixture f (24000);
    f.strips.setCount (1);
    f.strip (0).modEnabled = true;
    f.strip (0).modDepth = 1.0f;
    f.strip (0).modReleaseMs = 50;
    f.clock.mode = LooperMode::Record;
    // Four blocks in a row, each starting on a beat; only the last block is checked. Sample 2400
    // lies 50 ms after the beat.
    for (int beat = 0; beat < 4; ++beat)
    {
        f.clock.globalSamplePos = beat * 24000;
        f.run (constantBlock (2, 24000));
    }
    EXPECT_LT (f.monitor.getSample (0, 2400), kLeft * 0.75f); // 50 ms after the beat
    EXPECT_GT (f.monitor.getSample (0, 23000), kLeft * 0.95f); // ~480 ms after, recovered
}

TEST (InputStage, BuffersDoNotMoveWithinThePreparedSize)
{
    StageFixture f (512);
    // Pointers are taken at the prepared size of 512. Every later block, whether smaller or equal,
    // must reuse the same memory while the monitor's sample count follows the block length.
    f.strips.setCount (8);
    const float* monitor0 = f.monitor.getReadPointer (0);
    const float* strip0 = f.stage.stripBuffer (7).getReadPointer (0);
    for (int n : { 512, 64, 511, 1, 128, 512 })
    {
        f.run (constantBlock (2, n));
        EXPECT_EQ (f.monitor.getReadPointer (0), monitor0);
        EXPECT_EQ (f.stage.stripBuffer (7).getReadPointer (0), strip0);
        EXPECT_EQ (f.monitor.getNumSamples(), n);
    }
}

TEST (MixerStripAccessors, OutOfRangeIndexAddressesStripZeroAndValuesAreClamped)
{
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    auto& p = h.processor();
    // Valid indexes are 0 to 7, so 8, 12 and 99 all read or write strip 0.
    p.mixerStripBank().setStripModDepth (0, 0.3f);
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripModDepth (12), 0.3f);
    p.mixerStripBank().setStripModDepth (8, 0.9f);
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripModDepth (0), 0.9f);
    p.mixerStripBank().setStripMonitorLevel (99, 0.25f);
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripMonitorLevel (0), 0.25f);
    EXPECT_EQ (p.mixerStripBank().name (12), "Strip 8"); // names clamp to the last entry instead
    EXPECT_EQ (p.mixerStripBank().name (-3), "Strip 1");

    // Ranges: monitor level 0 to 2, mod depth 0 to 1, release 10 to 2000 ms, filter 1 to 100 Hz,
    // phase -250 to 250 ms, input select 0 to 3, input gain up to 4. A NaN level becomes 0.
    p.mixerStripBank().setStripMonitorLevel (1, 5.0f);
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripMonitorLevel (1), 2.0f);
    p.mixerStripBank().setStripMonitorLevel (1, -1.0f);
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripMonitorLevel (1), 0.0f);
    p.mixerStripBank().setStripModDepth (1, 1.5f);
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripModDepth (1), 1.0f);
    p.mixerStripBank().setStripModReleaseMs (1, 1);
    EXPECT_EQ (p.mixerStripBank().getStripModReleaseMs (1), 10);
    p.mixerStripBank().setStripModReleaseMs (1, 5000);
    EXPECT_EQ (p.mixerStripBank().getStripModReleaseMs (1), 2000);
    p.mixerStripBank().setStripModFilterHz (1, 0);
    EXPECT_EQ (p.mixerStripBank().getStripModFilterHz (1), 1);
    p.mixerStripBank().setStripModFilterHz (1, 101);
    EXPECT_EQ (p.mixerStripBank().getStripModFilterHz (1), 100);
    p.mixerStripBank().setStripModPhaseMs (1, -300);
    EXPECT_EQ (p.mixerStripBank().getStripModPhaseMs (1), -250);
    p.mixerStripBank().setStripModPhaseMs (1, 300);
    EXPECT_EQ (p.mixerStripBank().getStripModPhaseMs (1), 250);
    p.mixerStripBank().setStripInputSelect (1, 7);
    EXPECT_EQ (p.mixerStripBank().getStripInputSelect (1), 3);
    p.mixerStripBank().setStripInputSelect (1, -1);
    EXPECT_EQ (p.mixerStripBank().getStripInputSelect (1), 0);
    p.mixerStripBank().setInputGain (10.0f);
    EXPECT_FLOAT_EQ (p.mixerStripBank().getInputGain(), 4.0f);
    p.mixerStripBank().setStripMonitorLevel (1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripMonitorLevel (1), 0.0f);
}

TEST (MixerStripAccessors, SettersSaveOnlyWhenAValueChanges)
{
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    auto& p = h.processor();
    const int before = p.mixerStripBank().getSaveRequestCount();
    // Only the change from 1 to 2 counts as a save; writing 7 and then 3 clamps to 2 both times.
    p.mixerStripBank().setStripMonitorLevel (0, 1.0f); // already 1
    p.mixerStripBank().setStripMonitorLevel (0, 7.0f); // -> 2
    p.mixerStripBank().setStripMonitorLevel (0, 3.0f); // still 2 after the clamp
    EXPECT_EQ (p.mixerStripBank().getSaveRequestCount(), before + 1);

    // Loop mode "Synced (loop)" -> "Live (low latency)": both setters change something and save.
    ASSERT_TRUE (p.mixerStripBank().isStripSendLoop (0));
    // liveWhilePlaying and sendLoop are never both on: turning one on clears the other, and each
    // such change adds one save request.
    p.mixerStripBank().setStripLiveWhilePlaying (0, true);
    EXPECT_FALSE (p.mixerStripBank().isStripSendLoop (0));
    EXPECT_TRUE (p.mixerStripBank().isStripLiveWhilePlaying (0));
    p.mixerStripBank().setStripSendLoop (0, false); // nothing changes
    EXPECT_EQ (p.mixerStripBank().getSaveRequestCount(), before + 2);
    p.mixerStripBank().setStripSendLoop (0, true);
    EXPECT_TRUE (p.mixerStripBank().isStripSendLoop (0));
    EXPECT_FALSE (p.mixerStripBank().isStripLiveWhilePlaying (0));
    EXPECT_EQ (p.mixerStripBank().getSaveRequestCount(), before + 3);

    // A MIDI binding's level change leaves the save to the asynchronous update.
    p.mixerStripBank().setStripMonitorLevelFromMidi (0, 0.5f);
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripMonitorLevel (0), 0.5f);
    EXPECT_EQ (p.mixerStripBank().getSaveRequestCount(), before + 3);
}

// The bank alone: each change runs the save hook once, the MIDI level only the later one, and an
// unchanged or clamped-to-the-same value runs neither.
TEST (MixerStripBankSaveHooks, EachChangeRunsItsHookOnce)
{
    // A bare bank with two hooks: the first runs for changes that save at once, the second for
    // MIDI level changes.
    MixerStripBank bank;
    int saves = 0, laterSaves = 0;
    bank.setSaveHooks ({ [&] { ++saves; }, [&] { ++laterSaves; } });

    struct Case { const char* what; std::function<void()> change; int saves, laterSaves; };
    const Case cases[] = {
        { "mod depth changes", [&] { bank.setStripModDepth (1, 0.2f); }, 1, 0 },
        { "same mod depth", [&] { bank.setStripModDepth (1, 0.2f); }, 0, 0 },
        { "gain past the top", [&] { bank.setInputGain (9.0f); }, 1, 0 },
        { "gain clamped to the same top", [&] { bank.setInputGain (5.0f); }, 0, 0 },
        { "channel mask", [&] { bank.setStripMidiChannelMask (2, 0x0001); }, 1, 0 },
        { "live while playing drops loop", [&] { bank.setStripLiveWhilePlaying (0, true); }, 1, 0 },
        { "level from MIDI", [&] { bank.setStripMonitorLevelFromMidi (0, 0.5f); }, 0, 1 },
        { "same level from MIDI", [&] { bank.setStripMonitorLevelFromMidi (0, 0.5f); }, 0, 0 },
        { "an added strip", [&] { bank.saveAfterChange(); }, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Counters are reset for each row, but the rows share one bank and run in order, so each
        // "same" row depends on the row before it.
        saves = laterSaves = 0;
        c.change();
        EXPECT_EQ (saves, c.saves);
        EXPECT_EQ (laterSaves, c.laterSaves);
    }
    // getSaveRequestCount follows only the first hook; five rows run it.
    EXPECT_EQ (bank.getSaveRequestCount(), 5);
}

TEST (MixerStrips, AddAndRemoveFollowTheCountAndNeverReuseIds)
{
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    auto& p = h.processor();
    // The processor starts with three strips, ids 1 to 3.
    ASSERT_EQ (p.mixerStripBank().count(), 3);
    EXPECT_EQ (p.mixerStripBank().getStripId (2), 3);

    p.mixerStripBank().setStripMonitorLevel (2, 0.2f);
    p.mixerStripBank().setStripInputEnabled (2, true);
    p.removeMixerStrip();
    EXPECT_EQ (p.mixerStripBank().count(), 2);
    // The removed strip's slot goes back to the defaults of an added strip: level 1, input off.
    EXPECT_FLOAT_EQ (p.mixerStripBank().getStripMonitorLevel (2), 1.0f); // reset to the added-strip defaults
    EXPECT_FALSE (p.mixerStripBank().isStripInputEnabled (2));

    p.addMixerStrip();
    EXPECT_EQ (p.mixerStripBank().count(), 3);
    // An added strip is named by its position but gets the next unused id, and it starts with the
    // loop send off.
    EXPECT_EQ (p.mixerStripBank().getStripId (2), 4); // a new id, not 3 again
    EXPECT_EQ (p.mixerStripBank().name (2), "Strip 3");
    EXPECT_FALSE (p.mixerStripBank().isStripSendLoop (2));

    for (int i = 0; i < 10; ++i)
        p.addMixerStrip();
    // The count stops at 8, so only five of the ten adds take effect, giving ids 5 to 9.
    EXPECT_EQ (p.mixerStripBank().count(), 8);
    EXPECT_EQ (p.mixerStripBank().getStripId (7), 9);
    EXPECT_EQ (p.mixerStripBank().name (7), "Strip 8");

    for (int i = 0; i < 10; ++i)
        p.removeMixerStrip();
    // The count stops at 1. The next id is 10, so the adds beyond the cap used up no ids.
    EXPECT_EQ (p.mixerStripBank().count(), 1);
    p.addMixerStrip();
    EXPECT_EQ (p.mixerStripBank().getStripId (1), 10);
}

TEST (MixerStrips, ReaddedStripStartsWithAFreshDucker)
{
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    h.prepare (48000.0, 4800);
    auto& p = h.processor();
    p.mixerStripBank().setStripInputEnabled (2, true);
    p.mixerStripBank().setStripModEnabled (2, true);
    p.mixerStripBank().setStripModDepth (2, 1.0f);

    InputStageClock clock;
    clock.mode = LooperMode::Record;
    clock.samplesPerBeat = 24000;
    // Depth 1 and a beat on sample 0 pull strip 2's gain below 0.5 within its 4800-sample block.
    clock.globalSamplePos = 0; // a beat on the first sample: the strip dips
    const auto block = constantBlock (2, 4800);
    p.inputMixer().processInputStageForBlock (block, {}, clock);
    ASSERT_LT (p.inputMixer().getInputStage().duckerState (2).gain, 0.5f);

    // Removed and added again with no block in between, then ducked again.
    p.removeMixerStrip();
    p.addMixerStrip();
    p.mixerStripBank().setStripInputEnabled (2, true);
    p.mixerStripBank().setStripInputSelect (2, 0);
    p.mixerStripBank().setStripModEnabled (2, true);
    p.mixerStripBank().setStripModDepth (2, 1.0f);
    // With strip 0 off, strip 2 is the only strip heard, so any ducker state left over from before
    // the removal would show in the monitor mix.
    p.mixerStripBank().setStripInputEnabled (0, false);

    // No beat in this block: a fresh ducker leaves the strip untouched.
    clock.globalSamplePos = 4800;
    p.inputMixer().processInputStageForBlock (block, {}, clock);
    EXPECT_TRUE (channelIs (p.inputMixer().getMonitorMix(), 0, kLeft));
    EXPECT_TRUE (channelIs (p.inputMixer().getMonitorMix(), 1, kLeft));
}

TEST (InputLevel, PeakOverProcessorInputsDecays)
{
    ProcessorHarness h ({ "--skip-identity", "--no-leds" });
    h.prepare (48000.0, 64);
    auto& p = h.processor();
    EXPECT_EQ (p.inputMixer().getInputLevel(), 0.0f);

    juce::AudioBuffer<float> b (3, 64);
    b.clear();
    b.setSample (1, 10, -0.5f);
    b.setSample (2, 11, 0.9f); // beyond the two processor inputs: not metered
    // The level is the largest absolute sample on the first two channels: 0.5 here, while 0.9 on
    // channel 2 is ignored.
    p.inputMixer().meterInputPeak (b);
    EXPECT_FLOAT_EQ (p.inputMixer().getInputLevel(), 0.5f);

    b.clear();
    p.inputMixer().meterInputPeak (b);
    // A silent block multiplies the level by 0.92, giving 0.46.
    EXPECT_FLOAT_EQ (p.inputMixer().getInputLevel(), 0.5f * 0.92f);

    b.setSample (0, 0, 3.0f);
    p.inputMixer().meterInputPeak (b);
    // A peak of 3.0 is shown as 1.0.
    EXPECT_FLOAT_EQ (p.inputMixer().getInputLevel(), 1.0f); // shown clamped
}
