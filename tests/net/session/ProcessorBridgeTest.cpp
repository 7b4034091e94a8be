// The studio bridge on the processor: the stored switch, its saves, and the output blocks handed to the
// bridge only while the switch is on.
#include "support/LoopbackPort.h"
#include "net/StudioBridge.h"
#include "settings/IdentitySettings.h"
#include "support/ProcessorHarness.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvalune;
using namespace korvalune::test;

namespace
{
// A settings file of the test's own, read by the processors it starts.
struct BridgeSettings : ::testing::Test
{
    ScopedTempHome home;
    juce::File exeFolder = home.folder().getChildFile ("bin");
    ScopedSettingsEnvironment environment { [this] {
        auto env = SettingsEnvironment::system();
        env.executableFile = exeFolder.getChildFile ("KorvaluneStudio");
        return env;
    } };
    juce::File settingsFile() const { return exeFolder.getChildFile ("client_identity.json"); }

    BridgeSettings() { exeFolder.createDirectory(); }

    bool storedSwitch() const
    {
        juce::var root;
        EXPECT_TRUE (parseSettingsJson (settingsFile().loadFileAsString(), root));
        return (bool) root["studioBridgeEnabled"];
    }
};

void runBlocks (ProcessorHarness& h, int blocks, int frames, float input = 0.0f)
{
    juce::AudioBuffer<float> buffer (2, frames);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), input, frames);
        h.processBlock (buffer, midi);
    }
}
} // namespace

TEST_F (BridgeSettings, TheSwitchLoadsFromTheFileAndIsSavedOncePerChange)
{
    ASSERT_TRUE (settingsFile().replaceWithText ("{\"studioBridgeEnabled\": true}"));
    ProcessorHarness h;
    auto& p = h.processor();
    EXPECT_TRUE (p.studioBridge().isStudioBridgeEnabled());
    EXPECT_TRUE (storedSwitch());

    const int saves = p.settingsStore().getSettingsSaveCount();
    p.studioBridge().setStudioBridgeEnabled (true); // unchanged: no save
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves);
    p.studioBridge().setStudioBridgeEnabled (false);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
    EXPECT_FALSE (storedSwitch());
    EXPECT_FALSE (p.studioBridge().getStudioBridge()->isEnabled());
    EXPECT_EQ (p.studioBridge().getBridgeStatusText(), "Bridge: disabled");
    p.studioBridge().setStudioBridgeEnabled (false);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);

    ProcessorHarness again;
    EXPECT_FALSE (again.processor().studioBridge().isStudioBridgeEnabled());
}

TEST_F (BridgeSettings, AFileWithoutTheKeyLeavesTheBridgeOff)
{
    ASSERT_TRUE (settingsFile().replaceWithText ("{\"nickname\": \"Ana\"}"));
    ProcessorHarness h;
    EXPECT_FALSE (h.processor().studioBridge().isStudioBridgeEnabled());
    h.prepare();
    EXPECT_FALSE (h.processor().studioBridge().getStudioBridge()->isEnabled());
    EXPECT_EQ (h.processor().studioBridge().getBridgeStatusText(), "Bridge: disabled");
}

TEST (ProcessorBridge, OutputBlocksReachTheBridgeOnlyWhileTheSwitchIsOn)
{
    ProcessorHarness h ({}, 48000.0, 480);
    auto& p = h.processor();
    p.studioBridge().replaceStudioBridgeForTesting (std::make_unique<StudioBridge> (unusedLoopbackPort()));
    p.studioBridge().setStudioBridgeEnabled (true);
    h.prepare();
    auto* bridge = p.studioBridge().getStudioBridge();
    EXPECT_EQ (p.studioBridge().getBridgeStatusText(), "Bridge: on transport=down nsp=down seq=0 drop=0");

    runBlocks (h, 2, 480);
    ASSERT_EQ (bridge->getWaitingPackets(), 1u);
    BridgePacket first;
    ASSERT_EQ (bridge->takePacket (first), BridgeRing::ReadResult::taken);
    EXPECT_EQ (first.seq, 0u);
    EXPECT_EQ (first.sampleRate, 48000);

    p.studioBridge().setStudioBridgeEnabled (false);
    runBlocks (h, 4, 480);
    EXPECT_EQ (bridge->getWaitingPackets(), 0u);

    p.studioBridge().setStudioBridgeEnabled (true);
    runBlocks (h, 2, 480);
    ASSERT_EQ (bridge->getWaitingPackets(), 1u);
    BridgePacket next;
    ASSERT_EQ (bridge->takePacket (next), BridgeRing::ReadResult::taken);
    EXPECT_EQ (next.seq, 1u); // nothing was made while the switch was off
    EXPECT_EQ (next.captureTsMs - first.captureTsMs, 60); // 960 + 1920 frames at 48 kHz
    EXPECT_EQ (next.captureSamplePos - first.captureSamplePos, 2880u);

    p.studioBridge().replaceStudioBridgeForTesting (nullptr);
    EXPECT_EQ (p.studioBridge().getBridgeStatusText(), "Bridge: unavailable");
    runBlocks (h, 1, 480); // no bridge: the block goes on without it
}

// The bridge as the callback drives it: blocks while the switch is off are not handed to the bridge at
// all, and the switch may also go off and on between two blocks. Either way the first packet after
// switching on holds only audio from after it, under its own position and time.
TEST (ProcessorBridge, AfterOffAndOnTheFirstPacketHoldsOnlyNewAudio)
{
    constexpr int block = 512;
    for (const int blocksWhileOff : { 0, 1, 3 })
    {
        SCOPED_TRACE (blocksWhileOff);
        ProcessorHarness h ({}, 48000.0, block);
        auto& p = h.processor();
        p.sessionTransport().setClickEnabled (false); // the output is the monitored input alone
        p.studioBridge().replaceStudioBridgeForTesting (std::make_unique<StudioBridge> (unusedLoopbackPort()));
        p.studioBridge().setStudioBridgeEnabled (true);
        h.prepare();
        auto* bridge = p.studioBridge().getStudioBridge();
        bridge->stop(); // no bridge thread: the packets stay in the ring for the test

        runBlocks (h, 2, block, 0.25f); // one packet, and 64 frames towards the next
        BridgePacket before;
        ASSERT_EQ (bridge->takePacket (before), BridgeRing::ReadResult::taken);
        const float old = before.samples[BridgePacket::sampleCount - 2];
        ASSERT_NE (old, 0.0f);

        p.studioBridge().setStudioBridgeEnabled (false);
        runBlocks (h, blocksWhileOff, block, 0.25f);
        p.studioBridge().setStudioBridgeEnabled (true);
        runBlocks (h, 2, block, 0.5f);

        ASSERT_EQ (bridge->getWaitingPackets(), 1u);
        BridgePacket after;
        ASSERT_EQ (bridge->takePacket (after), BridgeRing::ReadResult::taken);
        const uint64_t framesBetween = (uint64_t) (2 + blocksWhileOff) * block; // the first block after on
        EXPECT_EQ (after.captureSamplePos - before.captureSamplePos, framesBetween);
        EXPECT_EQ (after.captureTsMs - before.captureTsMs, std::llround ((double) framesBetween * 1000.0 / 48000.0));
        int oldFrames = 0;
        for (int i = 0; i < BridgePacket::sampleCount; ++i)
            oldFrames += after.samples[i] == old ? 1 : 0;
        EXPECT_EQ (oldFrames, 0);
        EXPECT_FLOAT_EQ (after.samples[0], 2.0f * old);
        EXPECT_FLOAT_EQ (after.samples[BridgePacket::sampleCount - 2], 2.0f * old);
    }
}
