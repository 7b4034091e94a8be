/*
 * Tests the fixed-capacity action FIFO and the processor's action queue. The FIFO tests cover
 * capacity, order across wrap-around, posts made while draining, fixed-size texts and the
 * strip/slot packing. The queue tests post actions, possibly from a separate thread, then pump the
 * message loop until a condition holds and pump a little more, so that any late extra dispatch or
 * save would still be counted. Settings saves are measured relative to the count when the harness
 * starts, so saves made during start-up do not matter.
 */
#include "midi/ActionQueue.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>

#include <thread>

using namespace korvalune;
using korvalune::test::ProcessorHarness;

// 200 pushes into an empty FIFO: 127 are accepted and 73 refused, and the 127 values 0 to 126 come
// out in push order.
TEST (ActionFifo, HoldsAtMost127AndDrainsInOrder)
{
    ActionFifo fifo;
    int accepted = 0;
    for (int i = 0; i < 200; ++i)
        accepted += fifo.push (LooperAction::make (LooperActionType::SetTempo, i)) ? 1 : 0;
    EXPECT_EQ (accepted, 127);
    EXPECT_EQ (fifo.getNumWaiting(), 127);

    std::vector<int> seen;
    EXPECT_EQ (fifo.drain ([&] (const LooperAction& a) { seen.push_back (a.intValue); }), 127);
    ASSERT_EQ (seen.size(), 127u);
    for (int i = 0; i < 127; ++i)
        EXPECT_EQ (seen[(size_t) i], i);

    // After wrapping around, both ranges are drained in order, and posts made while draining are
    // dispatched in the same drain.
    for (int i = 0; i < 100; ++i)
        fifo.push (LooperAction::make (LooperActionType::SetTempo, 1000 + i));
    // After the first drain 127 slots have been used, so these 100 pushes run past the end of the
    // storage and wrap.
    seen.clear();
    fifo.drain ([&] (const LooperAction& a) {
        seen.push_back (a.intValue);
        if (a.intValue == 1000)
            fifo.push (LooperAction::make (LooperActionType::SetTempo, 5000));
    });
    // 100 pushed values plus the 5000 posted from inside the callback for 1000 make 101, with 5000
    // dispatched last.
    ASSERT_EQ (seen.size(), 101u);
    EXPECT_EQ (seen[99], 1099);
    EXPECT_EQ (seen[100], 5000);
}

TEST (ActionFifo, TextsAreFixedSizeAndRefusedWhenTooLong)
{
    LooperAction a;
    EXPECT_TRUE (a.text.assign (juce::String ("apc key 25 mk2")));
    EXPECT_EQ (a.text.toString(), "apc key 25 mk2");
    const auto utf8Name = juce::String (juce::CharPointer_UTF8 ("Ger\xc3\xa4t 2"));
    EXPECT_TRUE (a.binding.deviceId.assign (utf8Name));
    EXPECT_EQ (a.binding.deviceId.toString(), utf8Name);
    // 256 bytes exceed the fixed capacity: assign returns false and leaves the text empty, while
    // 255 bytes still fit.
    EXPECT_FALSE (a.text.assign (juce::String::repeatedString ("x", 256)));
    EXPECT_TRUE (a.text.isEmpty());
    EXPECT_TRUE (a.text.assign (juce::String::repeatedString ("x", 255)));
    // The action has to stay trivially copyable, so its texts are fixed-size fields rather than
    // juce::String members.
    static_assert (std::is_trivially_copyable_v<LooperAction>);
}

TEST (ActionFifo, BypassCodePacksStripAndSlot)
{
    // The strip goes in the high byte and the slot in the low byte, so strip 2 and slot 3 give
    // 0x0203.
    EXPECT_EQ (packStripSlot (2, 3), 0x0203);
    EXPECT_EQ (unpackStrip (0x0203), 2);
    EXPECT_EQ (unpackSlot (0x0203), 3);
    EXPECT_EQ (unpackStrip (packStripSlot (7, 0)), 7);
    EXPECT_EQ (unpackSlot (packStripSlot (0, 255)), 255);
    // -1 has every bit set, so its strip byte reads as 255.
    EXPECT_EQ (unpackStrip (-1), 255); // out-of-range strips are the setter's to clamp
}

TEST (ActionQueue, PostsFromTheAudioThreadAreDispatchedInOrder)
{
    ProcessorHarness h;
    auto& p = h.processor();
    std::vector<int> seen;
    p.setActionObserverForTesting ([&] (const LooperAction& a) { seen.push_back (a.intValue); });

    int accepted = 0;
    // The separate thread stands in for the audio thread; nothing drains until messages are
    // pumped, so only the FIFO's 127 posts are accepted.
    std::thread audio ([&] {
        for (int i = 0; i < 200; ++i)
            accepted += p.postAction (LooperAction::make ((LooperActionType) 900, i)) ? 1 : 0; // no target
    });
    audio.join();
    EXPECT_EQ (accepted, 127);
    // Waits for all 127 dispatches, then pumps 20 more times to show that nothing beyond them
    // arrives.
    ASSERT_TRUE (test::pumpUntil ([&] { return seen.size() >= 127u; }, 2000));
    test::pumpMessages (20);
    ASSERT_EQ (seen.size(), 127u);
    for (int i = 0; i < 127; ++i)
        EXPECT_EQ (seen[(size_t) i], i);
    EXPECT_EQ (p.getWaitingActionCount(), 0);
}

TEST (ActionQueue, StripActionsReachTheMixer)
{
    ProcessorHarness h;
    auto& p = h.processor();
    const int saves = p.settingsStore().getSettingsSaveCount();
    p.postAction (LooperAction::make (LooperActionType::SetStripMonitorLevel, 1, 0.25f));
    p.postAction (LooperAction::make (LooperActionType::SetStripModDepth, 2, 0.75f));
    p.postAction (LooperAction::make ((LooperActionType) 999)); // unknown codes are ignored
    // Waiting for strip 2's depth, the later of the two strip posts, implies the earlier one has
    // already been dispatched, because dispatch keeps post order.
    ASSERT_TRUE (test::pumpUntil ([&] { return p.getWaitingActionCount() == 0 && p.mixerStripBank().getStripModDepth (2) == 0.75f; }, 2000));
    EXPECT_EQ (p.mixerStripBank().getStripMonitorLevel (1), 0.25f);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 2); // each setter saved at once
}

TEST (ActionQueue, MidiMonitorLevelClampsAndSavesOnceAfterTheDrain)
{
    ProcessorHarness h;
    auto& p = h.processor();
    const int saves = p.settingsStore().getSettingsSaveCount();

    // MIDI writes from another thread store the level at once but leave the save to the drain; 3.5
    // and 1.75 both clamp to 2.0.
    std::thread audio ([&] {
        p.mixerStripBank().setStripMonitorLevelFromMidi (0, 0.5f);
        p.mixerStripBank().setStripMonitorLevelFromMidi (0, 3.5f);
        p.mixerStripBank().setStripMonitorLevelFromMidi (9, 1.75f); // strip 9 addresses strip 0
        p.mixerStripBank().setStripMonitorLevelFromMidi (0, 3.5f);
    });
    audio.join();
    EXPECT_EQ (p.mixerStripBank().getStripMonitorLevel (0), 2.0f); // stored at once, before any drain
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves);

    ASSERT_TRUE (test::pumpUntil ([&] { return p.settingsStore().getSettingsSaveCount() > saves; }, 2000));
    test::pumpMessages (30);
    // Four MIDI writes coalesce into a single save after the drain.
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);

    juce::var root;
    ASSERT_TRUE (juce::JSON::parse (p.settingsStore().getSettingsPath().loadFileAsString(), root).wasOk());
    // Reading the saved file back shows that the clamped 2.0 was written, not the requested 3.5.
    EXPECT_EQ ((double) root["mixerStrips"][0]["monitorLevel"], 2.0);
}

TEST (ActionQueue, ClickSaveRequestSavesOnceAfterTheDrain)
{
    ProcessorHarness h;
    auto& p = h.processor();
    const int saves = p.settingsStore().getSettingsSaveCount();
    // Two requests made before any message is pumped still produce one save.
    p.requestClickSave();
    p.requestClickSave();
    ASSERT_TRUE (test::pumpUntil ([&] { return p.settingsStore().getSettingsSaveCount() > saves; }, 2000));
    test::pumpMessages (30);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
}

TEST (ActionQueue, TwoClickTogglesSwitchOffAndOnAndSaveEach)
{
    ProcessorHarness h;
    auto& p = h.processor();
    ASSERT_TRUE (p.sessionTransport().isClickEnabled());
    // The switch as the settings file holds it: 1 or 0, -1 when the file holds no such object.
    const auto storedClick = [&p] {
        juce::var root;
        const auto text = p.settingsStore().getSettingsPath().loadFileAsString();
        if (! juce::JSON::parse (text, root).wasOk() || ! root.isObject() || ! root["clickEnabled"].isBool())
            return -1;
        return (bool) root["clickEnabled"] ? 1 : 0;
    };
    // Seen before each dispatch: the switch in memory, and in the file the save of the toggle before.
    std::vector<bool> clickBeforeEach;
    std::vector<int> storedBeforeEach;
    // The observer runs before each action is dispatched, so its second entry shows the memory and
    // the file just after the first toggle.
    p.setActionObserverForTesting ([&] (const LooperAction&) {
        clickBeforeEach.push_back (p.sessionTransport().isClickEnabled());
        storedBeforeEach.push_back (storedClick());
    });
    const int saves = p.settingsStore().getSettingsSaveCount();
    p.postAction (LooperAction::make (LooperActionType::ToggleClick));
    p.postAction (LooperAction::make (LooperActionType::ToggleClick));
    ASSERT_TRUE (test::pumpUntil ([&] { return clickBeforeEach.size() == 2 && p.getWaitingActionCount() == 0; }, 2000));
    test::pumpMessages (20);
    EXPECT_EQ (clickBeforeEach, (std::vector<bool> { true, false }));
    EXPECT_EQ (storedBeforeEach, (std::vector<int> { 1, 0 })); // the first toggle saved click off
    EXPECT_TRUE (p.sessionTransport().isClickEnabled());
    EXPECT_EQ (storedClick(), 1); // and the second click on
    // Each toggle saves on its own dispatch, giving two saves rather than one coalesced save.
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 2);
}

TEST (ActionQueue, ClickVolumeFromABindingIsSavedByTheDrain)
{
    ProcessorHarness h;
    auto& p = h.processor();
    const int saves = p.settingsStore().getSettingsSaveCount();
    p.postAction (LooperAction::make (LooperActionType::SetClickVolume, 0, 0.5f));
    // 7.0 clamps to 2.0; both volume posts are drained together and produce one save.
    p.postAction (LooperAction::make (LooperActionType::SetClickVolume, 0, 7.0f));
    ASSERT_TRUE (test::pumpUntil ([&] { return p.settingsStore().getSettingsSaveCount() > saves; }, 2000));
    test::pumpMessages (30);
    EXPECT_EQ (p.sessionTransport().getClickVolume(), 2.0f);
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
    juce::var root;
    ASSERT_TRUE (juce::JSON::parse (p.settingsStore().getSettingsPath().loadFileAsString(), root).wasOk());
    EXPECT_EQ ((double) root["clickVolume"], 2.0);
}

TEST (ActionQueue, StartBindingDerivesTheSenderIdOnTheMessageThread)
{
    ProcessorHarness h;
    auto& p = h.processor();
    // The sender id starts at 0 and is set on the message thread from the hash code of the client
    // id.
    ASSERT_EQ (p.roster().getSenderId(), 0u);
    p.postAction (LooperAction::make (LooperActionType::SendStart));
    ASSERT_TRUE (test::pumpUntil ([&] { return p.roster().getSenderId() != 0; }, 2000));
    EXPECT_EQ (p.roster().getSenderId(), (uint32_t) p.identity().getClientId().hashCode());
}
