#include "midi/MidiControl.h"
#include "support/CapturedLog.h"
#include "support/SoundingInstruments.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <functional>
#include <random>
#include <set>
#include <thread>

using namespace korvalune;

namespace
{
// Records what the control unit asks of the engine.
struct FakeHost final : MidiControlHost
{
    std::vector<LooperAction> actions;
    int strips = 3;
    std::array<float, 8> depth {}, level {};
    double values[40] {};
    std::atomic<float> gain { 1.0f };
    int updates = 0, ledRefreshes = 0, saves = 0, dirty = 0, padCaches = 0, outputSyncs = 0;
    std::vector<MidiBinding> ledsOff;

    bool postAction (const LooperAction& a) noexcept override { actions.push_back (a); return true; }
    void triggerUpdate() noexcept override { ++updates; }
    int stripCount() const noexcept override { return strips; }
    float stripModDepth (int s) const noexcept override { return depth[(size_t) s]; }
    float stripMonitorLevel (int s) const noexcept override { return level[(size_t) s]; }
    void setStripMonitorLevelFromMidi (int s, float v) noexcept override { level[(size_t) s] = v; }
    double currentValue (int target) const noexcept override { return values[target]; }
    float clickGainCopy() const noexcept override { return gain.load(); }
    void setClickGainCopy (float g) noexcept override { gain.store (g); }
    void requestLedRefresh() noexcept override { ++ledRefreshes; }
    void saveSettings() override { ++saves; }
    void markSettingsDirty() override { ++dirty; }
    void rebuildBoundPadCache() override { ++padCaches; }
    void syncMidiOutputs() override { ++outputSyncs; }
    void switchOffBindingLeds (const std::vector<MidiBinding>& removed) override
    {
        ledsOff.insert (ledsOff.end(), removed.begin(), removed.end());
    }

    // The actions of one type, as (intValue, floatValue, text).
    std::vector<std::tuple<int, float, juce::String>> of (LooperActionType type) const
    {
        std::vector<std::tuple<int, float, juce::String>> out;
        for (const auto& a : actions)
            if (a.type == (int) type)
                out.emplace_back (a.intValue, a.floatValue, a.text.toString());
        return out;
    }
};

MidiBinding binding (int type, int channel, int number, const char* device = "")
{
    MidiBinding b;
    b.type = type;
    b.channel = channel;
    b.number = number;
    b.deviceId = device;
    return b;
}

std::vector<juce::String> describe (const juce::MidiBuffer& buffer)
{
    std::vector<juce::String> out;
    for (const auto meta : buffer)
        out.push_back (meta.getMessage().getDescription());
    return out;
}

using M = juce::MidiMessage;

juce::Array<juce::MidiDeviceInfo> infos (std::initializer_list<std::pair<const char*, const char*>> list)
{
    juce::Array<juce::MidiDeviceInfo> out;
    for (const auto& [name, id] : list)
        out.add (juce::MidiDeviceInfo (name, id));
    return out;
}

juce::MidiBuffer bufferOfMessages (std::initializer_list<M> messages)
{
    juce::MidiBuffer b;
    for (const auto& m : messages)
        b.addEvent (m, 0);
    return b;
}

struct MidiControlFixture : ::testing::Test
{
    FakeHost host;
    std::shared_ptr<InMemoryMidiDevices> devices = std::make_shared<InMemoryMidiDevices> (
        infos ({ { "Keys A", "A" }, { "Pads B", "B" } }), juce::Array<juce::MidiDeviceInfo> {});
    MidiControl midi { host, devices };
    juce::MidiBuffer hostMidi;
    uint32_t now = 1000;

    MidiControlFixture()
    {
        midi.setClockForTesting ([this] { return now; });
        midi.prepare();
        midi.syncMidiInputRouters();
    }

    // One block: returns the instruments' MIDI as texts.
    std::vector<juce::String> block() { return describe (midi.runMidiStage (hostMidi)); }

    std::vector<juce::String> play (const char* device, const M& message)
    {
        devices->deliver (device, message);
        return block();
    }

    // One block: the instruments' MIDI itself.
    const juce::MidiBuffer& playMidi (const char* device, const M& message)
    {
        devices->deliver (device, message);
        return midi.runMidiStage (hostMidi);
    }

    void bind (int target, const MidiBinding& b) { midi.addMidiBinding (b, target); }
};
} // namespace

// ---- routing through the seam ---------------------------------------------------------------------------

TEST_F (MidiControlFixture, RoutersFollowTheDeviceList)
{
    EXPECT_EQ (midi.getRouterCount(), 2);
    EXPECT_EQ (devices->callbackCount(), 2);
    devices->setInputs (infos ({ { "Pads B", "B" }, { "New C", "C" } }));
    midi.syncMidiInputRouters();
    EXPECT_EQ (midi.getRouterCount(), 2);
    EXPECT_FALSE (devices->deliver ("A", M::noteOn (1, 60, (juce::uint8) 1))); // nobody listens to A now
    EXPECT_TRUE (devices->deliver ("C", M::noteOn (1, 60, (juce::uint8) 1)));
    midi.removeMidiInputRouters();
    EXPECT_EQ (devices->callbackCount(), 0);
}

// A keyboard switched off, unplugged, or gone from the list while running (the timer notices it): what
// it holds in the instruments is ended, its keys and its sustain and soft pedals, except what another
// keyboard holds too, which sounds on until that one lets go. Its releases, should they still come
// (switched on again), end nothing. One that arrives while running is heard.
TEST_F (MidiControlFixture, AKeyboardSwitchedOffOrGoneEndsWhatItHolds)
{
    test::CapturedLog log;
    enum class Way { switchedOff, unplugged, noticedByTheTimer };
    for (const auto way : { Way::switchedOff, Way::unplugged, Way::noticedByTheTimer })
    {
        SCOPED_TRACE ((int) way);
        log.lines.clear();
        test::SoundingInstruments instruments;
        for (const auto& m : { M::noteOn (1, 60, (juce::uint8) 100), M::noteOn (1, 61, (juce::uint8) 100), M::controllerEvent (1, 64, 127),
                               M::controllerEvent (1, 67, 127) })
            devices->deliver ("A", m);
        for (const auto& m : { M::noteOn (1, 61, (juce::uint8) 100), M::noteOn (1, 70, (juce::uint8) 100) })
            devices->deliver ("B", m);
        instruments.play (midi.runMidiStage (hostMidi));
        ASSERT_EQ (instruments.notes(), (std::set<juce::String> { "1/60", "1/61", "1/70" }));

        if (way == Way::switchedOff)
            midi.setMidiInputEnabled ("A", false);
        else
            devices->setInputs (infos ({ { "Pads B", "B" } }));
        if (way == Way::unplugged)
            midi.syncMidiInputRouters();
        if (way == Way::noticedByTheTimer)
            ASSERT_TRUE (test::waitFor ([&] { midi.serviceMessageThread(); return midi.getRouterCount() == 1; }, 5000));
        instruments.play (midi.runMidiStage (hostMidi));
        EXPECT_EQ (instruments.notes(), (std::set<juce::String> { "1/61", "1/70" }));
        EXPECT_TRUE (instruments.pedals().empty()) << *instruments.pedals().begin();
        EXPECT_EQ (log.find ("has gone"), way == Way::noticedByTheTimer ? "MIDI: input \"Keys A\" has gone; what it held is ended" : "");

        // A back (switched on, plugged in again, noticed by the timer). B strikes 1/60 again and lets go
        // of its other keys; A switched on again lets go of what it held, which ends nothing now.
        if (way == Way::switchedOff)
            midi.setMidiInputEnabled ("A", true);
        else
            devices->setInputs (infos ({ { "Keys A", "A" }, { "Pads B", "B" } }));
        if (way == Way::noticedByTheTimer)
            ASSERT_TRUE (test::waitFor ([&] { midi.serviceMessageThread(); return midi.getRouterCount() == 2; }, 5000));
        else
            midi.syncMidiInputRouters();
        EXPECT_EQ (log.find ("has arrived"), way == Way::noticedByTheTimer ? "MIDI: input \"Keys A\" has arrived" : "");
        for (const auto& m : { M::noteOn (1, 60, (juce::uint8) 100), M::noteOff (1, 61), M::noteOff (1, 70) })
            devices->deliver ("B", m);
        if (way == Way::switchedOff)
            for (const auto& m : { M::noteOff (1, 60), M::noteOff (1, 61), M::controllerEvent (1, 64, 0), M::controllerEvent (1, 67, 0) })
                devices->deliver ("A", m);
        instruments.play (midi.runMidiStage (hostMidi));
        EXPECT_EQ (instruments.notes(), (std::set<juce::String> { "1/60" }));
        devices->deliver ("B", M::noteOff (1, 60));
        EXPECT_EQ (play ("A", M::noteOn (1, 72, (juce::uint8) 100)), (std::vector<juce::String> { M::noteOff (1, 60).getDescription(),
                                                                                                  M::noteOn (1, 72, (juce::uint8) 100).getDescription() }));
        play ("A", M::noteOff (1, 72));
    }
    midi.serviceMessageThread();
    EXPECT_EQ (midi.getDroppedInputCount(), 0);
}

// A pad held through a modifier on a set/clear switch: when its keyboard is switched off or unplugged,
// its release will not come, so the switch is set off as the release would have; a split switch leaves
// the bindings alone (the pad's release still comes to them in the same form).
TEST_F (MidiControlFixture, AKeyboardSwitchedOffOrGoneReleasesItsKeysToTheBindings)
{
    midi.addMidiModifier ({ 0, 3, 60, 1, 1, 20 }); // the pad, note 60 on channel 3 -> controller 20 on channel 1
    bind (MidiBindingTarget::ClickToggle, binding (2, 1, 20));
    using Actions = std::vector<std::tuple<int, float, juce::String>>;
    struct Case { const char* name; std::function<void()> stop; Actions expected; };
    const Case cases[] = {
        { "split switched", [&] { midi.setSplitEnabledForDevice ("A", true); }, { { 1, 0.0f, "" } } },
        { "switched off", [&] { midi.setMidiInputEnabled ("A", false); }, { { 1, 0.0f, "" }, { 0, 0.0f, "" } } },
        { "unplugged", [&] { devices->setInputs (infos ({ { "Pads B", "B" } })); midi.syncMidiInputRouters(); }, { { 1, 0.0f, "" }, { 0, 0.0f, "" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        host.actions.clear();
        play ("A", M::noteOn (3, 60, (juce::uint8) 100));
        play ("A", M::noteOn (3, 61, (juce::uint8) 100)); // bound nowhere, to no modifier
        c.stop();
        block();
        block();
        EXPECT_EQ (host.of (LooperActionType::SetClickEnabled), c.expected);
        devices->setInputs (infos ({ { "Keys A", "A" }, { "Pads B", "B" } }));
        midi.syncMidiInputRouters();
        midi.setMidiInputEnabled ("A", true);
        midi.setSplitEnabledForDevice ("A", false);
        block();
    }
}

TEST_F (MidiControlFixture, PlaysEveryInputAtPositionZeroAndEmptiesTheHostBuffer)
{
    hostMidi.addEvent (M::noteOn (1, 1, (juce::uint8) 1), 17);
    devices->deliver ("A", M::noteOn (1, 60, (juce::uint8) 100));
    devices->deliver ("B", M::controllerEvent (4, 7, 30));
    auto& out = midi.runMidiStage (hostMidi);
    EXPECT_TRUE (hostMidi.isEmpty());
    EXPECT_EQ (describe (out), (std::vector<juce::String> { M::noteOn (1, 60, (juce::uint8) 100).getDescription(),
                                                            M::controllerEvent (4, 7, 30).getDescription() }));
    for (const auto meta : out)
        EXPECT_EQ (meta.samplePosition, 0);
    EXPECT_TRUE (block().empty()); // taken once
}

TEST_F (MidiControlFixture, SplitOverrideAndCurves)
{
    midi.setSplitEnabledForDevice ("A", true); // split 60, bass ch 3 +12, piano ch 2 -12
    block();                                   // the panic of the switch
    EXPECT_EQ (play ("A", M::noteOn (1, 48, (juce::uint8) 100)), describe (bufferOfMessages ({ M::noteOn (3, 60, (juce::uint8) 100) })));
    EXPECT_EQ (play ("A", M::noteOn (1, 72, (juce::uint8) 100)), describe (bufferOfMessages ({ M::noteOn (2, 60, (juce::uint8) 100) })));
    EXPECT_EQ (play ("A", M::noteOff (1, 48, (juce::uint8) 70)), describe (bufferOfMessages ({ M::noteOff (3, 60, (juce::uint8) 0) })));
    EXPECT_EQ (play ("A", M::controllerEvent (5, 1, 9)),
               describe (bufferOfMessages ({ M::controllerEvent (2, 1, 9), M::controllerEvent (3, 1, 9) })));
    // Device B does not split.
    EXPECT_EQ (play ("B", M::noteOn (1, 48, (juce::uint8) 100)), describe (bufferOfMessages ({ M::noteOn (1, 48, (juce::uint8) 100) })));

    // With an override of channel 10 the notes split whatever their channel; the control pass sees
    // them unsplit on channel 10 (shown by what a learn takes).
    midi.setMidiInputChannelOverride ("A", 10);
    midi.startMidiLearn (MidiBindingTarget::Start);
    EXPECT_EQ (play ("A", M::noteOn (4, 72, (juce::uint8) 100)), describe (bufferOfMessages ({ M::noteOn (2, 60, (juce::uint8) 100) })));
    ASSERT_EQ (host.actions.size(), 1u);
    EXPECT_EQ (host.actions[0].binding.channel, 10);
    EXPECT_EQ (host.actions[0].binding.number, 72);
    EXPECT_EQ (host.actions[0].binding.deviceId.toString(), "A");

    // A curve mapping soft notes to 0 turns them into note-offs, for instruments and bindings alike.
    ASSERT_TRUE (midi.setVelocityCurve ("B", { 0.0f, 1.0f / 3, 2.0f / 3, 1.0f }, { 0.0f, 0.0f, 1.0f, 1.0f }));
    midi.setVelocityCurveEnabled ("B", true);
    bind (MidiBindingTarget::TapTempo, binding (1, 1, 40));
    host.actions.clear();
    EXPECT_EQ (play ("B", M::noteOn (1, 40, (juce::uint8) 10)), describe (bufferOfMessages ({ M::noteOff (1, 40, (juce::uint8) 0) })));
    EXPECT_TRUE (host.actions.empty());
}

using Instruments = test::SoundingInstruments;

// Within one block the instruments get every input's messages in the order they arrived, not input by
// input: B letting go of a note that A then strikes on the same channel leaves A's note sounding.
TEST_F (MidiControlFixture, TheInstrumentsGetTheInputsMessagesInArrivalOrder)
{
    Instruments instruments;
    instruments.play (playMidi ("B", M::noteOn (1, 60, (juce::uint8) 90)));
    devices->deliver ("B", M::noteOff (1, 60));
    devices->deliver ("A", M::noteOn (1, 60, (juce::uint8) 100));
    devices->deliver ("B", M::controllerEvent (1, 64, 127));
    devices->deliver ("A", M::noteOn (1, 62, (juce::uint8) 100));
    devices->deliver ("A", M::noteOn (1, 64, (juce::uint8) 100));
    devices->deliver ("B", M::noteOn (1, 64, (juce::uint8) 0));
    const auto& out = midi.runMidiStage (hostMidi);
    EXPECT_EQ (describe (out), (std::vector<juce::String> {
                                   M::noteOff (1, 60).getDescription(),
                                   M::noteOn (1, 60, (juce::uint8) 100).getDescription(),
                                   M::controllerEvent (1, 64, 127).getDescription(),
                                   M::noteOn (1, 62, (juce::uint8) 100).getDescription(),
                                   M::noteOn (1, 64, (juce::uint8) 100).getDescription(),
                                   M::noteOn (1, 64, (juce::uint8) 0).getDescription(),
                               }));
    instruments.play (out);
    EXPECT_EQ (instruments.notes(), (std::set<juce::String> { "1/60", "1/62" }));
}

std::set<juce::String> soundingAfter (const juce::MidiBuffer& out)
{
    Instruments instruments;
    instruments.play (out);
    return instruments.notes();
}

// A device that holds nothing switches its split: nothing reaches the instruments, and the notes and
// pedals other inputs hold, on the split's channels too, sound on. Only a change of the split saves.
TEST_F (MidiControlFixture, ASplitSwitchOfADeviceHoldingNothingEndsNothing)
{
    Instruments instruments;
    instruments.play (playMidi ("B", M::noteOn (2, 60, (juce::uint8) 100)));
    instruments.play (playMidi ("B", M::controllerEvent (2, 64, 127)));
    instruments.play (playMidi ("B", M::noteOn (3, 48, (juce::uint8) 100)));
    instruments.play (playMidi ("B", M::controllerEvent (3, 66, 127)));
    for (const bool on : { true, false, false })
    {
        SCOPED_TRACE (on);
        midi.setSplitEnabledForDevice ("A", on);
        const auto& out = midi.runMidiStage (hostMidi);
        EXPECT_TRUE (out.isEmpty()) << describe (out).front();
        instruments.play (out);
        EXPECT_EQ (instruments.notes(), (std::set<juce::String> { "2/60", "3/48" }));
        EXPECT_EQ (instruments.pedals(), (std::set<juce::String> { "2 sustain", "3 sostenuto" }));
    }
    EXPECT_EQ (host.saves, 2);
}

// What a switch ends keeps its place among the devices' messages: after what the device played before
// it, before what anyone played after it. Its releases reach the instruments only; the control pass
// sees the device's messages in the same form either way.
TEST_F (MidiControlFixture, ASplitSwitchsReleasesKeepTheirPlaceAmongTheDevicesMessages)
{
    midi.setSplitEnabledForDevice ("A", true);
    block();
    bind (MidiBindingTarget::ClickToggle, binding (2, 1, 64)); // sustain on channel 1, any device
    host.actions.clear();

    // In one block: A's split note and sustain pedal (the control pass sees it on channel 1), B's key,
    // the split switched off, then A's note on the channel where its split note sounds.
    devices->deliver ("A", M::noteOn (1, 72, (juce::uint8) 100)); // split: note 60 on channel 2
    devices->deliver ("A", M::controllerEvent (1, 64, 127));      // split: channels 2 and 3
    devices->deliver ("B", M::noteOn (2, 61, (juce::uint8) 100));
    midi.setSplitEnabledForDevice ("A", false);
    devices->deliver ("A", M::noteOn (2, 60, (juce::uint8) 100));
    const auto& out = midi.runMidiStage (hostMidi);

    EXPECT_EQ (describe (out), (std::vector<juce::String> {
                                   M::noteOn (2, 60, (juce::uint8) 100).getDescription(),
                                   M::controllerEvent (2, 64, 127).getDescription(),
                                   M::controllerEvent (3, 64, 127).getDescription(),
                                   M::noteOn (2, 61, (juce::uint8) 100).getDescription(),
                                   M::controllerEvent (2, 64, 0).getDescription(),
                                   M::noteOff (2, 60, (juce::uint8) 0).getDescription(),
                                   M::controllerEvent (3, 64, 0).getDescription(),
                                   M::noteOn (2, 60, (juce::uint8) 100).getDescription(),
                               }));
    EXPECT_EQ (soundingAfter (out), (std::set<juce::String> { "2/60", "2/61" })) << "nothing hangs, nothing later is cut";
    EXPECT_EQ (host.of (LooperActionType::SetClickEnabled), (std::vector<std::tuple<int, float, juce::String>> { { 1, 0.0f, "" } }));

    // A learn armed meanwhile takes the player's next message: nothing of a switch reaches it.
    midi.startMidiLearn (MidiBindingTarget::Start);
    midi.setSplitEnabledForDevice ("A", true);
    EXPECT_EQ (block().size(), 1u) << "A's note 60 on channel 2 ended";
    EXPECT_EQ (midi.getLearnTarget(), (int) MidiBindingTarget::Start);
    play ("B", M::controllerEvent (1, 7, 1));
    ASSERT_EQ (host.of (LooperActionType::AddLearnedBinding).size(), 1u);
    EXPECT_EQ (host.actions.back().binding.number, 7);
}

// The releases of a switch are never cut: when the block's instrument MIDI has no room left for all of
// them, they and what came after them wait for the next block.
TEST_F (MidiControlFixture, ASplitSwitchsReleasesAreDeliveredWholeEvenWhenTheyMustWaitABlock)
{
    devices->setInputs (infos ({ { "Keys A", "A" }, { "Pads B", "B" }, { "C", "C" }, { "D", "D" }, { "E", "E" } }));
    midi.syncMidiInputRouters();
    // A holds every note on every channel (two blocks of its hand-over).
    for (int c = 1; c <= 16; ++c)
    {
        for (int n = 0; n < 128; ++n)
            devices->deliver ("A", M::noteOn (c, n, (juce::uint8) 1));
        if (c == 8 || c == 16)
            block();
    }
    // Three inputs fill their hand-overs with note-offs (holding nothing), the switch follows, then one
    // more note.
    constexpr int perInput = MidiHandOver::bytesPerBlock / 9;
    for (const char* device : { "B", "C", "D" })
        for (int i = 0; i < perInput; ++i)
            devices->deliver (device, M::noteOff (5, i % 128));
    midi.setSplitEnabledForDevice ("A", true);
    devices->deliver ("E", M::noteOn (5, 100, (juce::uint8) 1));
    const auto first = block();
    EXPECT_EQ (first.size(), 3u * perInput) << "the releases do not fit after them";
    std::set<juce::String> ended;
    juce::String last;
    int events = 0;
    for (const auto meta : midi.runMidiStage (hostMidi))
    {
        const auto m = meta.getMessage();
        ++events;
        if (m.isNoteOff())
            ended.insert (juce::String (m.getChannel()) + "/" + juce::String (m.getNoteNumber()));
        last = m.getDescription();
    }
    EXPECT_EQ (events, 16 * 128 + 1);
    EXPECT_EQ (ended.size(), 16u * 128u);
    EXPECT_EQ (last, M::noteOn (5, 100, (juce::uint8) 1).getDescription());
    midi.serviceMessageThread();
    EXPECT_EQ (midi.getDroppedInputCount(), 0);
}

// Keys and the sustain pedal a device holds when its split is switched are ended by the switch, on
// whatever channel they sound (here also an override's): after it their releases come in the other
// form. Another device's held key sounds on.
TEST_F (MidiControlFixture, SwitchingASplitEndsWhatThatDeviceHolds)
{
    for (const int channelOverride : { 0, 10 })
    {
        SCOPED_TRACE (channelOverride);
        midi.setMidiInputChannelOverride ("A", channelOverride);
        Instruments instruments;
        // A holds a key and the pedal, its split is switched, A lets go.
        auto holdSwitchRelease = [&] (int note, bool split) {
            devices->deliver ("A", M::noteOn (1, note, (juce::uint8) 100));
            devices->deliver ("A", M::controllerEvent (1, 64, 127));
            instruments.play (midi.runMidiStage (hostMidi));
            midi.setSplitEnabledForDevice ("A", split);
            instruments.play (midi.runMidiStage (hostMidi));
            devices->deliver ("A", M::noteOff (1, note));
            devices->deliver ("A", M::controllerEvent (1, 64, 0));
            instruments.play (midi.runMidiStage (hostMidi));
            EXPECT_EQ (instruments.notes(), (std::set<juce::String> { "1/50" }));
            EXPECT_TRUE (instruments.pedals().empty());
        };
        devices->deliver ("B", M::noteOn (1, 50, (juce::uint8) 100));
        holdSwitchRelease (72, true);  // held unsplit, released split (channel 2 note 60, pedal on 2 and 3)
        holdSwitchRelease (48, false); // held split (channel 3 note 60, pedal on 2 and 3), released unsplit
        devices->deliver ("B", M::noteOff (1, 50));
        block();
    }
}

// The switch's releases end only what no other input holds: a key or pedal that another device holds
// on the same channel sounds on until that device lets go. A held sostenuto or soft pedal is lifted as
// the sustain pedal is, or the notes it holds would hang (or the channel stay soft).
TEST_F (MidiControlFixture, ASplitSwitchReleasesWhatNoOtherInputHolds)
{
    auto keyAndPedals = [&] (const char* device, int value) {
        devices->deliver (device, value > 0 ? M::noteOn (1, 72, (juce::uint8) 100) : M::noteOff (1, 72));
        devices->deliver (device, M::controllerEvent (1, 64, value));
        devices->deliver (device, M::controllerEvent (1, 66, value));
        devices->deliver (device, M::controllerEvent (1, 67, value));
    };
    for (const bool alsoHeldByB : { false, true })
    {
        SCOPED_TRACE (alsoHeldByB);
        Instruments instruments;
        keyAndPedals ("A", 127);
        if (alsoHeldByB)
            keyAndPedals ("B", 127);
        instruments.play (midi.runMidiStage (hostMidi));
        midi.setSplitEnabledForDevice ("A", true);
        instruments.play (midi.runMidiStage (hostMidi));
        keyAndPedals ("A", 0); // split now: channel 2 note 60, pedals on channels 2 and 3
        instruments.play (midi.runMidiStage (hostMidi));
        if (alsoHeldByB)
        {
            EXPECT_EQ (instruments.notes(), (std::set<juce::String> { "1/72" }));
            EXPECT_EQ (instruments.pedals(), (std::set<juce::String> { "1 soft", "1 sostenuto", "1 sustain" }));
            keyAndPedals ("B", 0);
            instruments.play (midi.runMidiStage (hostMidi));
        }
        EXPECT_TRUE (instruments.notes().empty());
        EXPECT_TRUE (instruments.pedals().empty());
        midi.setSplitEnabledForDevice ("A", false);
        block();
    }
}

// An input's own all-notes-off or all-sound-off ends its notes on that channel, and its reset of all
// controllers lifts its pedals there, in the instruments and in what it counts as held: so another
// input's split switch later ends what that input plays there, rather than leaving it to a release
// that will never come.
TEST_F (MidiControlFixture, AnInputsOwnAllNotesOffLeavesNothingHeldForAnotherInputsSwitch)
{
    midi.setSplitEnabledForDevice ("A", true); // A's key 72 sounds as 2/60, its pedals on channels 2 and 3
    block();
    struct Case { int controller; M played; M fromA; };
    const Case cases[] = {
        { 123, M::noteOn (2, 60, (juce::uint8) 100), M::noteOn (1, 72, (juce::uint8) 100) },
        { 120, M::noteOn (2, 60, (juce::uint8) 100), M::noteOn (1, 72, (juce::uint8) 100) },
        { 121, M::controllerEvent (2, 64, 127), M::controllerEvent (1, 64, 127) },
        { 121, M::controllerEvent (2, 67, 127), M::controllerEvent (1, 67, 127) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.played.getDescription() + ", then controller " + juce::String (c.controller));
        Instruments instruments;
        instruments.play (playMidi ("B", c.played));
        instruments.play (playMidi ("B", M::controllerEvent (2, c.controller, 0)));
        ASSERT_TRUE (instruments.notes().empty() && instruments.pedals().empty());
        instruments.play (playMidi ("A", c.fromA));
        ASSERT_FALSE (instruments.notes().empty() && instruments.pedals().empty());
        midi.setSplitEnabledForDevice ("A", false);
        instruments.play (midi.runMidiStage (hostMidi));
        instruments.play (playMidi ("A", c.fromA.isNoteOn() ? M::noteOff (1, 72) : M::controllerEvent (1, c.fromA.getControllerNumber(), 0)));
        EXPECT_TRUE (instruments.notes().empty()) << *instruments.notes().begin();
        EXPECT_TRUE (instruments.pedals().empty()) << *instruments.pedals().begin();
        midi.setSplitEnabledForDevice ("A", true);
        block();
    }
}

// A held key's note-off goes where its note-on went, whatever of the routing changed meanwhile, split
// or not; a second note-on of the key that the change sends elsewhere first ends the note the first one
// started. The next press of the key plays by the change.
TEST_F (MidiControlFixture, AHeldKeysNoteOffFollowsItsNoteOnWhateverTheRoutingChanged)
{
    struct Case { const char* name; bool split; int key; const char* sounding; std::function<void()> change; const char* afterwards; };
    const Case cases[] = {
        // Split 60, bass channel 3 +12, piano channel 2 -12.
        { "split point lowered below the key", true, 50, "3/62", [&] { midi.setSplitPoint (40); }, "2/38" },
        { "split point raised above the key", true, 72, "2/60", [&] { midi.setSplitPoint (80); }, "3/84" },
        { "bass transposition", true, 48, "3/60", [&] { midi.setSplitBassTranspose (0); }, "3/48" },
        { "piano transposition", true, 72, "2/60", [&] { midi.setSplitPianoTranspose (0); }, "2/72" },
        { "output channels", true, 48, "3/60", [&] { midi.setSplitOutputChannels ("A", 5, 6); }, "6/60" },
        { "channel override changed", false, 60, "3/60", [&] { midi.setMidiInputChannelOverride ("A", 5); }, "5/60" },
        { "channel override removed", false, 60, "3/60", [&] { midi.setMidiInputChannelOverride ("A", 0); }, "1/60" },
    };
    for (const bool pressedAgain : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (pressedAgain ? ", pressed again while held" : ""));
            midi.setSplitEnabledForDevice ("A", c.split);
            midi.setMidiInputChannelOverride ("A", c.split ? 0 : 3);
            block();
            Instruments instruments;
            auto press = [&] (const char* expected) {
                devices->deliver ("A", M::noteOn (1, c.key, (juce::uint8) 100));
                instruments.play (midi.runMidiStage (hostMidi));
                EXPECT_EQ (instruments.notes(), (std::set<juce::String> { expected }));
            };
            auto release = [&] {
                devices->deliver ("A", M::noteOff (1, c.key));
                instruments.play (midi.runMidiStage (hostMidi));
                EXPECT_TRUE (instruments.notes().empty());
            };
            press (c.sounding);
            c.change();
            if (pressedAgain)
                press (c.afterwards);
            release();
            press (c.afterwards);
            release();
            midi.setSplitPoint (60);
            midi.setSplitBassTranspose (12);
            midi.setSplitPianoTranspose (-12);
            midi.setSplitOutputChannels ("A", 2, 3);
        }
}

// A held sustain, sostenuto or soft pedal is lifted on every channel it went down on, whatever of the
// routing changed meanwhile.
TEST_F (MidiControlFixture, AHeldPedalIsLiftedWhereItWentDown)
{
    struct Case { const char* name; bool split; std::function<void()> change; };
    const Case cases[] = {
        { "channel override changed", false, [&] { midi.setMidiInputChannelOverride ("A", 5); } },
        { "split output channels", true, [&] { midi.setSplitOutputChannels ("A", 5, 6); } },
    };
    for (const int pedal : { 64, 66, 67 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + ", controller " + juce::String (pedal));
            midi.setSplitEnabledForDevice ("A", c.split);
            midi.setMidiInputChannelOverride ("A", c.split ? 0 : 3);
            block();
            Instruments instruments;
            instruments.play (playMidi ("A", M::controllerEvent (1, pedal, 127)));
            ASSERT_FALSE (instruments.pedals().empty());
            c.change();
            instruments.play (playMidi ("A", M::controllerEvent (1, pedal, 100))); // still down, now routed anew
            instruments.play (playMidi ("A", M::controllerEvent (1, pedal, 0)));
            EXPECT_TRUE (instruments.pedals().empty()) << *instruments.pedals().begin();
            midi.setSplitOutputChannels ("A", 2, 3);
        }
}

// The control pass sees a held key's note-off on the channel its note-on had, so what the note-on
// turned on through a modifier and a binding is turned off again.
TEST_F (MidiControlFixture, AHeldKeysNoteOffReachesTheBindingsOnItsNoteOnsChannel)
{
    midi.addMidiModifier ({ 0, 3, 60, 1, 1, 20 }); // note 60 on channel 3 -> controller 20 on channel 1
    bind (MidiBindingTarget::ClickToggle, binding (2, 1, 20));
    using Actions = std::vector<std::tuple<int, float, juce::String>>;
    for (const bool pressedAgain : { false, true })
    {
        SCOPED_TRACE (pressedAgain);
        host.actions.clear();
        midi.setMidiInputChannelOverride ("A", 3);
        play ("A", M::noteOn (1, 60, (juce::uint8) 100));
        midi.setMidiInputChannelOverride ("A", 5);
        if (pressedAgain)
            play ("A", M::noteOn (1, 60, (juce::uint8) 100));
        play ("A", M::noteOff (1, 60));
        EXPECT_EQ (host.of (LooperActionType::SetClickEnabled), (Actions { { 1, 0.0f, "" }, { 0, 0.0f, "" } }));
    }
}

// A key pressed before a learn was armed: its release still reaches the bindings its press reached (a
// pad bound through a modifier to a set/clear switch switches it off again), and no learn takes it;
// the learn takes the next message.
TEST_F (MidiControlFixture, AKeysReleaseReachesItsBindingsPastALearnArmedWhileItWasDown)
{
    midi.addMidiModifier ({ 0, 3, 60, 1, 1, 20 }); // the pad, note 60 on channel 3 -> controller 20 on channel 1
    bind (MidiBindingTarget::ClickToggle, binding (2, 1, 20));
    using Actions = std::vector<std::tuple<int, float, juce::String>>;
    for (const int learn : { (int) MidiBindingTarget::Start, (int) MidiBindingTarget::SplitPoint, (int) MidiBindingTarget::ModifierLearn })
    {
        SCOPED_TRACE (learn);
        host.actions.clear();
        play ("A", M::noteOn (3, 60, (juce::uint8) 100));
        if (learn == MidiBindingTarget::ModifierLearn)
            midi.startModifierLearn();
        else
            midi.startMidiLearn (learn);
        play ("A", M::noteOff (3, 60));
        EXPECT_EQ (host.of (LooperActionType::SetClickEnabled), (Actions { { 1, 0.0f, "" }, { 0, 0.0f, "" } }));
        EXPECT_EQ (midi.getLearnTarget(), learn) << "the release is not learned";
        play ("A", M::noteOn (3, 62, (juce::uint8) 100));
        EXPECT_EQ (midi.getLearnTarget(), 0);
        play ("A", M::noteOff (3, 62));
        if (learn == MidiBindingTarget::Start)
            EXPECT_EQ (host.of (LooperActionType::AddLearnedBinding).size(), 1u);
        else if (learn == MidiBindingTarget::SplitPoint)
            EXPECT_EQ (host.of (LooperActionType::SetSplitPoint), (Actions { { 62, 0.0f, "" } }));
    }
    midi.serviceLearnedModifier();
    EXPECT_EQ (midi.getMidiModifiers().back(), (MidiModifier { 0, 3, 62, 0, 3, 62 }));
}

// A key or pedal held across a switch of its device's split was ended by the switch; its release then
// ends nothing, neither where it sounded nor where it would now go, so what another input plays there
// after the switch sounds on.
TEST_F (MidiControlFixture, AReleaseAfterASplitSwitchEndsNothingAnotherInputPlays)
{
    for (const bool split : { true, false })
    {
        SCOPED_TRACE (split);
        Instruments instruments;
        devices->deliver ("A", M::noteOn (1, split ? 72 : 48, (juce::uint8) 100)); // held unsplit (1/72) or split (3/60)
        devices->deliver ("A", M::controllerEvent (1, 64, 127));
        instruments.play (midi.runMidiStage (hostMidi));
        midi.setSplitEnabledForDevice ("A", split);
        instruments.play (midi.runMidiStage (hostMidi));
        EXPECT_TRUE (instruments.notes().empty());
        // B plays where A's key sounded and where its release now goes.
        for (const auto& m : split ? std::vector<M> { M::noteOn (1, 72, (juce::uint8) 100), M::noteOn (2, 60, (juce::uint8) 100),
                                                      M::controllerEvent (1, 64, 127), M::controllerEvent (2, 64, 127) }
                                   : std::vector<M> { M::noteOn (3, 60, (juce::uint8) 100), M::noteOn (1, 48, (juce::uint8) 100),
                                                      M::controllerEvent (3, 64, 127), M::controllerEvent (1, 64, 127) })
            devices->deliver ("B", m);
        instruments.play (midi.runMidiStage (hostMidi));
        const auto notes = instruments.notes();
        const auto pedals = instruments.pedals();
        devices->deliver ("A", M::noteOff (1, split ? 72 : 48));
        devices->deliver ("A", M::controllerEvent (1, 64, 0));
        instruments.play (midi.runMidiStage (hostMidi));
        EXPECT_EQ (instruments.notes(), notes);
        EXPECT_EQ (instruments.pedals(), pedals);
        EXPECT_EQ (notes.size(), 2u);
        EXPECT_EQ (pedals.size(), 2u);
        for (const auto& m : { M::noteOff (1, 72), M::noteOff (2, 60), M::noteOff (3, 60), M::noteOff (1, 48),
                               M::controllerEvent (1, 64, 0), M::controllerEvent (2, 64, 0), M::controllerEvent (3, 64, 0) })
            devices->deliver ("B", m);
        block();
    }
}

// One thread plays note pairs on a split device while the split is switched off and on thousands of
// times, a block running after each switch: a note routed by the state before a switch reaches the
// instruments before the switch's panic and releases, so once the pairs are played nothing is left
// sounding. (A later switch would end a note left over; so each round is looked at on its own.)
TEST_F (MidiControlFixture, SwitchingTheSplitWhileADevicePlaysLeavesNothingSounding)
{
    constexpr int rounds = 2000, pairsPerRound = 16;
    constexpr std::chrono::microseconds noPause { 0 }; // the two threads keep close step
    std::atomic<int> started { 0 }, finished { 0 };
    std::atomic<bool> stop { false };
    std::thread player ([&] {
        for (int round = 1; round <= rounds; ++round)
        {
            test::waitFor ([&] { return started.load() >= round || stop.load(); }, 10000, noPause);
            for (int pair = 0; pair < pairsPerRound; ++pair)
            {
                const int note = 48 + (round + pair) % 24; // both sides of the split point
                devices->deliver ("A", M::noteOn (1, note, (juce::uint8) 100));
                devices->deliver ("A", M::noteOff (1, note));
            }
            finished.store (round);
        }
    });
    std::mt19937 random (5);
    int roundsLeftSounding = 0;
    for (int round = 1; round <= rounds; ++round)
    {
        started.store (round);
        for (std::atomic<int> spin { (int) (random() % 2000) }; spin.fetch_sub (1) > 0;) {} // somewhere among the pairs
        midi.setSplitEnabledForDevice ("A", round % 2 == 1);
        Instruments instruments;
        instruments.play (midi.runMidiStage (hostMidi));
        if (! test::waitFor ([&] { return finished.load() >= round; }, 10000, noPause))
        {
            ADD_FAILURE() << "the player stalled in round " << round;
            break;
        }
        instruments.play (midi.runMidiStage (hostMidi));
        if (! instruments.notes().empty())
            ++roundsLeftSounding;
    }
    stop = true;
    player.join();
    EXPECT_EQ (roundsLeftSounding, 0) << "of " << rounds << " rounds";
    midi.serviceMessageThread();
    EXPECT_EQ (midi.getDroppedInputCount(), 0);
}

// Instrument MIDI beyond one block's room, and modifier copies beyond the room of the buffer they are
// added to, are dropped (every played message keeps its place before any copy), counted, and logged
// by the timer with how many.
TEST_F (MidiControlFixture, MidiBeyondABlocksRoomIsCountedAndLogged)
{
    test::CapturedLog log;
    constexpr int perInput = MidiHandOver::bytesPerBlock / 9; // note-ons that fill one input's hand-over
    constexpr int room = MidiControl::instrumentBytesPerBlock / 9;
    const juce::StringArray inputs { "A", "B", "C", "D", "E" };
    devices->setInputs (infos ({ { "A", "A" }, { "B", "B" }, { "C", "C" }, { "D", "D" }, { "E", "E" } }));
    midi.syncMidiInputRouters();
    for (const auto& device : inputs)
        for (int i = 0; i < perInput; ++i)
            devices->deliver (device, M::noteOn (5, i % 128, (juce::uint8) 1));
    EXPECT_EQ (block().size(), (size_t) room);
    midi.serviceMessageThread();
    EXPECT_EQ (log.lines.joinIntoString ("\n"), "MIDI: instrument MIDI beyond one block's room dropped: "
                                                   + juce::String (inputs.size() * perInput - room) + " messages");

    // A message's copy is made for the instruments and for the control pass; each lost copy is
    // counted once, where it was lost. Other inputs fill the instruments' room but for A's notes, so
    // A's copies are lost there only.
    log.lines.clear();
    midi.addMidiModifier ({ 0, 5, 60, 1, 6, 20 });
    for (const char* device : { "B", "C", "D" })
        for (int i = 0; i < perInput; ++i)
            devices->deliver (device, M::noteOn (7, i % 128, (juce::uint8) 1));
    for (int i = 0; i < perInput; ++i)
        devices->deliver ("A", M::noteOn (5, 60, (juce::uint8) 1));
    EXPECT_EQ (block().size(), (size_t) room);
    midi.serviceMessageThread();
    EXPECT_EQ (log.lines.joinIntoString ("\n"), "MIDI: modifier copies beyond one block's room dropped: "
                                                   + juce::String (perInput - (room - 4 * perInput)) + " for the instruments, 0 for the bindings");

    // Four modifiers copy every note of a full hand-over: the copies outgrow the instruments' room and
    // the control pass's alike.
    log.lines.clear();
    for (int k = 1; k < 4; ++k)
        midi.addMidiModifier ({ 0, 5, 60, 1, 6, 20 + k });
    for (int i = 0; i < perInput; ++i)
        devices->deliver ("A", M::noteOn (5, 60, (juce::uint8) 1));
    const auto out = block();
    EXPECT_EQ (out.size(), (size_t) room);
    EXPECT_EQ (std::count (out.begin(), out.end(), M::noteOn (5, 60, (juce::uint8) 1).getDescription()), perInput);
    const auto copiesLeftOut = juce::String (4 * perInput - (room - perInput));
    static_assert (MidiControl::controlBytesPerBlock == MidiControl::instrumentBytesPerBlock);
    midi.serviceMessageThread();
    EXPECT_EQ (log.lines.joinIntoString ("\n"), "MIDI: modifier copies beyond one block's room dropped: " + copiesLeftOut
                                                   + " for the instruments, " + copiesLeftOut + " for the bindings");
    midi.serviceMessageThread();
    EXPECT_EQ (log.lines.size(), 1) << "logged once";
}

TEST_F (MidiControlFixture, SettersClampRefuseAndSave)
{
    midi.setSplitOutputChannels ("A", 0, 17);
    EXPECT_EQ (midi.getSplitOutputChannels ("A"), std::make_pair (1, 16));
    EXPECT_EQ (midi.getSplitOutputChannels ("B"), std::make_pair (2, 3));
    const int saves = host.saves;
    EXPECT_FALSE (midi.setVelocityCurve ("A", { 0.0f, std::nanf (""), 0.6f, 1.0f }, { 0.0f, 0.3f, 0.6f, 1.0f }));
    EXPECT_EQ (midi.lookupVelocityCurve ("A"), VelocityCurve {});
    EXPECT_EQ (host.saves, saves);
    midi.setSplitPoint (200);
    EXPECT_EQ (midi.getSplitPoint(), 127);
    midi.setSplitPoint (127);
    EXPECT_EQ (host.saves, saves + 1);
    midi.setMidiInputChannelOverride ("A", 20);
    EXPECT_EQ (midi.getMidiInputChannelOverride ("A"), 16);
    midi.setMidiInputChannelOverride ("A", 0);
    EXPECT_EQ (midi.getMidiInputChannelOverride ("A"), 0);
}

TEST_F (MidiControlFixture, LedOutputSelectionReopensOutputsAndPairingsSave)
{
    const int dirty = host.dirty, saves = host.saves;
    midi.setMidiOutputSelected ("out-1", true);
    midi.setMidiOutputSelected ("out-1", true);
    EXPECT_TRUE (midi.isMidiOutputSelected ("out-1"));
    EXPECT_FALSE (midi.isMidiOutputSelected ("OUT-1"));
    EXPECT_EQ (host.outputSyncs, 2);
    EXPECT_EQ (host.dirty, dirty + 2);
    EXPECT_EQ (host.saves, saves) << "selection only marks the file dirty";
    MidiSettingsBlock block;
    midi.gatherSettings (block);
    EXPECT_EQ (block.outputDevices, juce::StringArray { "out-1" });
    midi.setMidiOutputSelected ("out-1", false);
    EXPECT_FALSE (midi.isMidiOutputSelected ("out-1"));

    EXPECT_EQ (midi.getOutputPairOverride ("A"), "");
    midi.setOutputPairOverride ("A", "__none__");
    EXPECT_EQ (midi.getOutputPairOverride ("A"), "__none__");
    EXPECT_EQ (host.saves, saves + 1);
    midi.setOutputPairOverride ("A", "");
    EXPECT_EQ (midi.getOutputPairOverride ("A"), "");
    midi.gatherSettings (block);
    EXPECT_TRUE (block.outputPairOverrides.empty());
}

// ---- bindings ---------------------------------------------------------------------------------------------

TEST_F (MidiControlFixture, LearnedTwiceIsOneBindingFromAnotherDeviceTwo)
{
    for (const char* device : { "A", "A", "B" })
    {
        midi.startMidiLearn (MidiBindingTarget::Start);
        play (device, M::noteOn (1, 36, (juce::uint8) 90));
        ASSERT_EQ (host.actions.back().type, (int) LooperActionType::AddLearnedBinding);
        const auto& a = host.actions.back();
        MidiBinding learned = binding (a.binding.type, a.binding.channel, a.binding.number);
        learned.deviceId = a.binding.deviceId.toString();
        midi.addMidiBinding (learned, a.targetKind); // what the dispatch of code 24 does
    }
    EXPECT_EQ (midi.getMidiBindingList (MidiBindingTarget::Start).size(), 2u);
    EXPECT_EQ (midi.describeBindings (MidiBindingTarget::Start), "Note ch1 #36, Note ch1 #36");
    EXPECT_EQ (midi.getLearnTarget(), 0);
    EXPECT_EQ (host.dirty, 3);
}

TEST_F (MidiControlFixture, ClearsAndDescribeTexts)
{
    bind (MidiBindingTarget::Stop, binding (1, 1, 36));
    bind (MidiBindingTarget::Stop, binding (2, 2, 7));
    EXPECT_EQ (midi.describeBindings (MidiBindingTarget::Stop), "Note ch1 #36, CC ch2 #7");
    EXPECT_EQ (midi.describeBindings (MidiBindingTarget::SplitPoint), "C3 (60)");
    EXPECT_EQ (midi.describeBindings (99), "None");

    midi.clearMidiBindings (MidiBindingTarget::Stop);
    EXPECT_EQ (midi.describeBindings (MidiBindingTarget::Stop), "None");
    EXPECT_EQ (host.ledsOff.size(), 2u); // the cleared bindings go dark
    EXPECT_EQ (host.ledsOff[1].number, 7);

    // Clearing the split point: back to 60, saved only when it changed.
    int saves = host.saves;
    midi.clearMidiBindings (MidiBindingTarget::SplitPoint);
    EXPECT_EQ (host.saves, saves);
    midi.setSplitPoint (72);
    saves = host.saves;
    midi.clearMidiBindings (MidiBindingTarget::SplitPoint);
    EXPECT_EQ (host.saves, saves + 1);
    EXPECT_EQ (midi.getSplitPoint(), 60);

    midi.startStripMidiLearn (MidiBindingTarget::StripMonitorLevel, 2);
    bind (MidiBindingTarget::StripMonitorLevel, binding (2, 1, 9));
    EXPECT_EQ (midi.describeStripBindings (MidiBindingTarget::StripMonitorLevel, 2), "CC ch1 #9");
    EXPECT_EQ (midi.getMidiBindingList (MidiBindingTarget::StripMonitorLevel)[0].ccMode, 1); // absolute
    midi.clearStripMidiBindings (MidiBindingTarget::StripMonitorLevel, 2);
    EXPECT_EQ (midi.describeStripBindings (MidiBindingTarget::StripMonitorLevel, 2), "None");
}

TEST_F (MidiControlFixture, RgbPadsGetAColourAndTheSecondBindingCopiesIt)
{
    devices->setInputs (infos ({ { "APC Key 25 mk2", "dev-1" } }));
    bind (MidiBindingTarget::Demo, binding (1, 1, 40, "dev-1"));
    bind (MidiBindingTarget::Demo, binding (1, 1, 41, "other"));
    const auto list = midi.copyAllBindingLists().global[MidiBindingTarget::Demo];
    ASSERT_EQ (list.size(), 2u);
    EXPECT_GE (list[0].ledColor, 8);
    EXPECT_LE (list[0].ledColor, 127);
    EXPECT_EQ (list[1].ledColor, list[0].ledColor);
    EXPECT_EQ (midi.getBindingLedClass (MidiBindingTarget::Demo, 0, 0), 1);
    midi.setBindingLedColor (MidiBindingTarget::Demo, 0, 0, 300);
    EXPECT_EQ (midi.getBindingLedColors (MidiBindingTarget::Demo, 0, 0), std::make_pair (127, 0));
    EXPECT_EQ (midi.getBindingLedColors (MidiBindingTarget::ClickVolume, 0, 0), std::make_pair (-1, 0));
}

// ---- the control pass -------------------------------------------------------------------------------------

TEST_F (MidiControlFixture, ControlPassCases)
{
    using T = LooperActionType;
    host.values[MidiBindingTarget::BeatsPerBar] = 4;
    struct Step { const char* device; M message; std::vector<std::pair<T, int>> expected; };
    struct Case { const char* name; std::vector<std::pair<int, MidiBinding>> bindings; std::vector<Step> steps; };
    const Case cases[] = {
        { "start before click toggle",
          { { 1, binding (2, 1, 20) }, { 4, binding (2, 1, 20) } },
          { { "A", M::controllerEvent (1, 20, 127), { { T::SendStart, 0 } } },
            { "A", M::controllerEvent (1, 20, 0), { { T::SetClickEnabled, 0 } } } } },
        { "relative encoder on beats per bar",
          { { 17, binding (2, 1, 21) } },
          { { "A", M::controllerEvent (1, 21, 65), { { T::SetBeatsPerBar, 9 } } },
            { "A", M::controllerEvent (1, 21, 65), { { T::SetBeatsPerBar, 5 } } } } },
        { "a zero step passes on to the next target",
          { { 17, [] { auto b = binding (2, 1, 22); b.ccMode = 2; return b; }() }, { 19, binding (2, 1, 22) } },
          { { "A", M::controllerEvent (1, 22, 64), { { T::SetPlayLoops, 4 } } } } },
        { "note velocity on beats per bar",
          { { 17, binding (1, 1, 50) } },
          { { "A", M::noteOn (1, 50, (juce::uint8) 127), { { T::SetBeatsPerBar, 16 } } },
            { "A", M::noteOn (1, 50, (juce::uint8) 64), { { T::SetBeatsPerBar, 9 } } },
            { "A", M::noteOff (1, 50, (juce::uint8) 64), {} } } },
        { "device filter",
          { { 7, binding (1, 1, 51, "B") }, { 7, binding (1, 1, 52) } },
          { { "A", M::noteOn (1, 51, (juce::uint8) 1), {} }, { "B", M::noteOn (1, 51, (juce::uint8) 1), { { T::TapTempo, 0 } } },
            { "B", M::noteOn (1, 52, (juce::uint8) 1), {} } } },
        { "trigger ignores a controller 0, toggles and steps",
          { { 6, binding (2, 2, 1) }, { 8, binding (1, 2, 2) }, { 10, binding (1, 2, 3) }, { 25, binding (1, 2, 4) } },
          { { "A", M::controllerEvent (2, 1, 0), {} }, { "A", M::controllerEvent (2, 1, 5), { { T::StartLedDemo, 0 } } },
            { "A", M::noteOn (2, 2, (juce::uint8) 5), { { T::ToggleDrumEnabled, 0 } } },
            { "A", M::noteOn (2, 3, (juce::uint8) 5), { { T::StepDrumStyle, 1 } } },
            { "A", M::noteOn (2, 4, (juce::uint8) 5), { { T::QueueArrangementSection, 6 } } } } },
        { "strip lists below the strip count only",
          { { 33, binding (2, 3, 1) } },
          { { "A", M::controllerEvent (3, 1, 127), { { T::SetRackSlotBypass, packStripSlot (1, 2) } } } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeHost caseHost;
        caseHost.values[MidiBindingTarget::BeatsPerBar] = 4;
        MidiControl control (caseHost, devices);
        control.prepare();
        for (const auto& [target, b] : c.bindings)
        {
            control.startSlotMidiLearn (0, 1, 2); // the strip and slot a per-slot binding lands in
            control.addMidiBinding (b, target);
        }
        for (const auto& step : c.steps)
        {
            caseHost.actions.clear();
            juce::MidiBuffer in;
            in.addEvent (step.message, 0);
            control.processMidiControl (in, step.device);
            std::vector<std::pair<T, int>> got;
            for (const auto& a : caseHost.actions)
                got.emplace_back ((T) a.type, a.intValue);
            EXPECT_EQ (got, step.expected) << step.message.getDescription() << " from " << step.device;
        }
    }
}

TEST_F (MidiControlFixture, ClickVolumeRangeAndStripLevels)
{
    bind (MidiBindingTarget::ClickVolume, binding (2, 1, 7));
    play ("A", M::controllerEvent (1, 7, 0));
    play ("A", M::controllerEvent (1, 7, 127));
    const auto gains = host.of (LooperActionType::SetClickVolume);
    ASSERT_EQ (gains.size(), 2u);
    EXPECT_EQ (std::get<1> (gains[0]), 0.0f);
    EXPECT_NEAR (std::get<1> (gains[1]), 2.0f, 1.0e-4);
    EXPECT_NEAR (host.gain.load(), 2.0f, 1.0e-4);

    midi.startStripMidiLearn (MidiBindingTarget::StripMonitorLevel, 1);
    play ("A", M::controllerEvent (1, 30, 127)); // learn sets the level at once
    EXPECT_FLOAT_EQ (host.level[1], 2.0f);
    EXPECT_EQ (host.actions.back().targetKind, MidiBindingTarget::StripMonitorLevel);
}

TEST_F (MidiControlFixture, SplitToggleDoublePressAndSplitPointLearn)
{
    using T = LooperActionType;
    bind (MidiBindingTarget::SplitToggle, binding (1, 1, 10));
    for (uint32_t gap : { 350u, 351u })
    {
        SCOPED_TRACE (gap);
        host.actions.clear();
        now += 10000;
        play ("A", M::noteOn (1, 10, (juce::uint8) 100));
        now += gap;
        play ("A", M::noteOn (1, 10, (juce::uint8) 100));
        std::vector<int> types;
        for (const auto& a : host.actions)
            types.push_back (a.type);
        if (gap == 350)
            EXPECT_EQ (types, (std::vector<int> { (int) T::ToggleSplitForDevice, (int) T::SetSplitForDevice, (int) T::LearnSplitPoint }));
        else
            EXPECT_EQ (types, (std::vector<int> { (int) T::ToggleSplitForDevice, (int) T::ToggleSplitForDevice }));
        EXPECT_EQ (host.actions[0].text.toString(), "A");
    }
    // Split-point learn (what code 23 arms): the next note-on from any device.
    midi.startMidiLearn (MidiBindingTarget::SplitPoint);
    host.actions.clear();
    play ("B", M::noteOff (1, 30, (juce::uint8) 0));
    EXPECT_TRUE (host.actions.empty());
    play ("B", M::noteOn (1, 30, (juce::uint8) 1));
    EXPECT_EQ (host.of (T::SetSplitPoint), (std::vector<std::tuple<int, float, juce::String>> { { 30, 0.0f, "" } }));

    // A controller release switches off the device a press would (its target device).
    auto cc = binding (2, 1, 11);
    cc.targetDeviceId = "B";
    midi.setLearnTargetDeviceId ("B");
    bind (MidiBindingTarget::SplitToggle, cc);
    host.actions.clear();
    play ("A", M::controllerEvent (1, 11, 0));
    EXPECT_EQ (host.of (T::SetSplitForDevice), (std::vector<std::tuple<int, float, juce::String>> { { 0, 0.0f, "B" } }));
}

TEST_F (MidiControlFixture, LearnTakesTheFirstQualifyingMessageOnly)
{
    bind (MidiBindingTarget::TapTempo, binding (1, 1, 61));
    midi.startMidiLearn (MidiBindingTarget::Stop);
    devices->deliver ("A", M::noteOff (1, 60, (juce::uint8) 0)); // a note-off alone does not end it
    block();
    EXPECT_EQ (midi.getLearnTarget(), MidiBindingTarget::Stop);
    devices->deliver ("A", M::noteOn (1, 60, (juce::uint8) 9));
    devices->deliver ("A", M::noteOn (1, 61, (juce::uint8) 9)); // bound, but skipped during the learn
    block();
    ASSERT_EQ (host.actions.size(), 1u);
    EXPECT_EQ (host.actions[0].targetKind, MidiBindingTarget::Stop);
    EXPECT_EQ (host.actions[0].binding.number, 60);
}

// An identifier the learned-binding action cannot carry would leave a binding with no device, which
// reacts to every device: the learn ends without a binding and the timer logs why.
TEST_F (MidiControlFixture, LearnFromADeviceWhoseIdentifierIsTooLongIsRefused)
{
    struct Log final : juce::Logger
    {
        juce::StringArray lines;
        Log() { juce::Logger::setCurrentLogger (this); }
        ~Log() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& line) override { lines.add (line); }
    } log;
    for (const int bytes : { 255, 256, 300 })
    {
        SCOPED_TRACE (bytes);
        const auto id = juce::String::repeatedString ("d", bytes);
        devices->setInputs (infos ({ { "Long", id.toRawUTF8() } }));
        midi.syncMidiInputRouters();
        host.actions.clear();
        log.lines.clear();
        midi.startMidiLearn (MidiBindingTarget::Start);
        play (id.toRawUTF8(), M::noteOn (1, 36, (juce::uint8) 90));
        EXPECT_EQ (midi.getLearnTarget(), 0);
        midi.serviceMessageThread();
        const auto learned = host.of (LooperActionType::AddLearnedBinding);
        if (bytes < 256)
        {
            ASSERT_EQ (learned.size(), 1u);
            EXPECT_EQ (host.actions[0].binding.deviceId.toString(), id);
            EXPECT_TRUE (log.lines.isEmpty());
        }
        else
        {
            EXPECT_TRUE (learned.empty());
            ASSERT_EQ (log.lines.size(), 1);
            EXPECT_TRUE (log.lines[0].contains ("learn refused")) << log.lines[0];
            EXPECT_TRUE (log.lines[0].contains (juce::String (bytes) + " bytes")) << log.lines[0];
        }
    }
}

// ---- modifiers --------------------------------------------------------------------------------------------

TEST_F (MidiControlFixture, ModifierLearnHandsOverAndInjectionFeedsBindingsAndInstruments)
{
    midi.startModifierLearn();
    EXPECT_TRUE (midi.isLearningModifier());
    play ("A", M::controllerEvent (3, 5, 99));
    EXPECT_EQ (host.updates, 1);
    EXPECT_EQ (midi.getLearnTarget(), 0);
    EXPECT_TRUE (midi.getMidiModifiers().empty()); // added on the message thread
    midi.serviceLearnedModifier();
    EXPECT_EQ (midi.getMidiModifiers(), (MidiModifierList { { 1, 3, 5, 1, 3, 5 } }));
    EXPECT_EQ (host.dirty, 1);

    // Its target edited to note 40 on channel 4, which Start is bound to.
    midi.replaceMidiModifier (0, { 1, 3, 5, 0, 4, 40 });
    bind (MidiBindingTarget::Start, binding (1, 4, 40));
    host.actions.clear();
    EXPECT_EQ (play ("A", M::controllerEvent (3, 5, 99)).size(), 2u);
    EXPECT_EQ (host.of (LooperActionType::SendStart).size(), 1u);

    midi.setModifierInjectEnabled (false);
    host.actions.clear();
    EXPECT_EQ (play ("A", M::controllerEvent (3, 5, 99)).size(), 1u);
    EXPECT_TRUE (host.actions.empty());

    const int dirty = host.dirty;
    midi.removeMidiModifier (3);
    EXPECT_EQ (midi.getMidiModifiers().size(), 1u);
    EXPECT_EQ (host.dirty, dirty);
}

// ---- threads and hostile input -------------------------------------------------------------------------

TEST_F (MidiControlFixture, ANoteStreamFromAMidiThreadArrivesOnceInOrder)
{
    constexpr int total = 100000;
    std::atomic<int> received { 0 };
    std::atomic<bool> orderBroken { false };
    std::thread sender ([&] {
        for (int i = 0; i < total; ++i)
        {
            while (i - received.load() > 1000) // stays within one block's room
                std::this_thread::yield();
            devices->deliver ("A", M::noteOn (1 + (i >> 7) % 16, i % 128, (juce::uint8) 1));
        }
    });
    int expected = 0;
    while (expected < total)
    {
        for (const auto meta : midi.runMidiStage (hostMidi))
        {
            const auto m = meta.getMessage();
            const int index = expected;
            if (m.getNoteNumber() != index % 128 || m.getChannel() != 1 + (index >> 7) % 16)
                orderBroken = true;
            ++expected;
        }
        received.store (expected);
        if (orderBroken)
            break;
        std::this_thread::yield();
    }
    sender.join();
    EXPECT_FALSE (orderBroken.load());
    EXPECT_EQ (expected, total);
    EXPECT_TRUE (block().empty());
    midi.serviceMessageThread();
    EXPECT_EQ (midi.getDroppedInputCount(), 0);
}

TEST_F (MidiControlFixture, RandomBytesAndLongSysExAreBoundedAndCounted)
{
    bind (MidiBindingTarget::Start, binding (1, 1, 60));
    bind (MidiBindingTarget::BeatsPerBar, binding (2, 1, 7));
    midi.setSplitEnabledForDevice ("B", true);
    std::mt19937 random (17);
    for (int round = 0; round < 200; ++round)
    {
        for (int i = 0; i < 50; ++i)
        {
            const juce::uint8 bytes[3] { (juce::uint8) random(), (juce::uint8) random(), (juce::uint8) random() };
            devices->deliver (i % 2 == 0 ? "A" : "B", M (bytes, 1 + (int) (random() % 3)));
        }
        block();
    }
    std::vector<juce::uint8> sysex (100000, 0x11);
    devices->deliver ("A", M::createSysExMessage (sysex.data(), (int) sysex.size()));
    devices->deliver ("A", M::createSysExMessage (sysex.data(), 1000));
    const auto out = block();
    ASSERT_EQ (out.size(), 1u); // the short one passes
    midi.serviceMessageThread();
    EXPECT_EQ (midi.getDroppedInputCount(), 1);
}
