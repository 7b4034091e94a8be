/*
 * Unit tests for the MIDI helpers: binding matching and lookup, device-name checks, velocity
 * curves, keyboard splitting, modifier injection, CC mode detection and loading bindings from
 * JSON. The helpers in the unnamed namespace build note or CC bindings and turn a MidiBuffer into
 * a list of text lines. Each line holds a message's description and its sample position, so a
 * whole output buffer can be compared with one EXPECT_EQ. Each test builds its inputs, calls the
 * function under test and compares the result with expected values from a case table.
 */
#include "midi/CcModeDetector.h"
#include "midi/KeyboardSplit.h"
#include "midi/MidiBinding.h"
#include "midi/MidiDeviceText.h"
#include "midi/MidiModifier.h"
#include "settings/MidiSettings.h"

#include <gtest/gtest.h>

using namespace korvalune;

namespace
{
// Builds a binding of type 1, which describeBindingList prints as "Note"; the cc helper below sets
// type 2 ("CC") on the same fields.
MidiBinding note (int channel, int number, const char* device = "")
{
    MidiBinding b;
    b.type = 1;
    b.channel = channel;
    b.number = number;
    b.deviceId = device;
    return b;
}

MidiBinding cc (int channel, int number, const char* device = "")
{
    auto b = note (channel, number, device);
    b.type = 2;
    return b;
}

// Every message of a buffer as text, for comparing whole results.
std::vector<juce::String> describe (const juce::MidiBuffer& buffer)
{
    std::vector<juce::String> out;
    // Adding the sample position makes the comparison check timing as well as content, and the
    // list keeps the buffer's order.
    for (const auto meta : buffer)
        out.push_back (meta.getMessage().getDescription() + " @" + juce::String (meta.samplePosition));
    return out;
}

// All messages are added at sample 0; JUCE places an event after any already at the same position,
// so the text keeps the order of the initializer list.
std::vector<juce::String> describe (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer b;
    for (const auto& m : messages)
        b.addEvent (m, 0);
    return describe (b);
}

juce::MidiBuffer bufferOf (const juce::MidiMessage& m)
{
    juce::MidiBuffer b;
    b.addEvent (m, 0);
    return b;
}
} // namespace

TEST (MidiBindings, DeviceFilter)
{
    // A list with a binding naming device A and an unnamed one, and a list naming nobody.
    const MidiBindingList named { note (1, 36, "A"), note (1, 37) };
    const MidiBindingList unnamed { note (1, 36), note (1, 37) };
    struct Case { const MidiBindingList* list; size_t index; const char* device; bool eligible; };
    // A list counts as naming a device when any of its bindings has one. In such a list, a binding
    // for "A" answers only "A", and an unnamed binding answers only the empty device. In a list
    // that names nobody, every binding answers every device.
    const Case cases[] = {
        { &named, 0, "A", true },  { &named, 1, "A", false },
        { &named, 0, "B", false }, { &named, 1, "B", false },
        { &named, 0, "", false },  { &named, 1, "", true }, // an unnamed binding serves only "no device"
        { &unnamed, 0, "A", true }, { &unnamed, 1, "B", true }, { &unnamed, 0, "", true },
    };
    for (const auto& c : cases)
    {
        const auto& b = (*c.list)[c.index];
        EXPECT_EQ (passesDeviceFilter (b, listNamesDevice (*c.list), c.device), c.eligible)
            << (c.list == &named ? "named" : "unnamed") << " #" << c.index << " from '" << c.device << "'";
    }
}

TEST (MidiBindings, SamenessIgnoresModeAndColours)
{
    auto a = note (1, 36, "A");
    auto b = a;
    b.ccMode = 3;
    b.ledColor = 9;
    b.ledColorOff = 4;
    EXPECT_TRUE (midiBindingsMatch (a, b));
    EXPECT_TRUE (midiBindingsContain ({ b }, a));
    // The unary plus turns each captureless lambda into a plain function pointer, so the
    // initializer list has one element type.
    for (auto change : { +[] (MidiBinding& x) { x.type = 2; }, +[] (MidiBinding& x) { x.channel = 2; },
                         +[] (MidiBinding& x) { x.number = 37; }, +[] (MidiBinding& x) { x.deviceId = "B"; },
                         +[] (MidiBinding& x) { x.targetDeviceId = "T"; } })
    {
        auto other = a;
        change (other);
        // Each field changed here breaks the match, while ccMode and the two LED colours above do
        // not.
        EXPECT_FALSE (midiBindingsContain ({ a }, other));
    }
}

TEST (MidiBindings, ListsByTarget)
{
    MidiBindingLists lists;
    // Global targets index straight into lists.global, as in Start at 1 and ArrangementEnding at
    // 30. SplitPoint, ModifierLearn and the values 0 and 99 have no list, so the call returns
    // nullptr.
    EXPECT_EQ (lists.find (MidiBindingTarget::Start, 0, 0), &lists.global[1]);
    EXPECT_EQ (lists.find (MidiBindingTarget::ArrangementEnding, 0, 0), &lists.global[30]);
    EXPECT_EQ (lists.find (MidiBindingTarget::SplitPoint, 0, 0), nullptr);
    EXPECT_EQ (lists.find (MidiBindingTarget::ModifierLearn, 0, 0), nullptr);
    EXPECT_EQ (lists.find (0, 0, 0), nullptr);
    EXPECT_EQ (lists.find (99, 0, 0), nullptr);
    // A strip index of 12 lands on element 7 and -3 on element 0, so the index is held inside the
    // per-strip array.
    EXPECT_EQ (lists.find (MidiBindingTarget::StripModDepth, 12, 0), &lists.stripModDepth[7]);
    EXPECT_EQ (lists.find (MidiBindingTarget::StripMonitorLevel, -3, 0), &lists.stripMonitorLevel[0]);
    EXPECT_EQ (lists.find (MidiBindingTarget::HostedSlotBypass, 2, 9), &lists.slotBypass[2][3]);

    // Each of the 29 global lists has its own key, and the write order names each once.
    juce::StringArray keys;
    // addIfNotAlreadyThere drops repeats, so the count reaches 29 only if the write order yields
    // 29 different keys.
    for (int target : midiBindingListWriteOrder)
        keys.addIfNotAlreadyThere (midiBindingListKey (target));
    EXPECT_EQ (keys.size(), 29);
    EXPECT_EQ (juce::String (midiBindingListKey (MidiBindingTarget::Bpm)), "midiBpmBindings");
}

TEST (MidiBindings, DescribeTexts)
{
    const MidiBindingList list { note (1, 36), cc (2, 7) };
    const MidiBindingList empty;
    EXPECT_EQ (describeBindingList (&list), "Note ch1 #36, CC ch2 #7");
    EXPECT_EQ (describeBindingList (&empty), "None");
    EXPECT_EQ (describeBindingList (nullptr), "None");
    // The octave is note / 12 - 2, with sharps for black keys: 60 gives 5 - 2 = 3, so "C3"; 0
    // gives -2, so "C-2".
    EXPECT_EQ (describeSplitPoint (60), "C3 (60)");
    EXPECT_EQ (describeSplitPoint (61), "C#3 (61)");
    EXPECT_EQ (describeSplitPoint (0), "C-2 (0)");
}

TEST (MidiDeviceTexts, NamesAndClasses)
{
    EXPECT_TRUE (isApcKey25Mk2Name ("APC Key 25 mk2 MIDI 1"));
    EXPECT_FALSE (isApcKey25Mk2Name ("APC Key 25"));
    // Normalising lower-cases the name and removes spaces, underscores, hyphens and the MIDI, In
    // and Out words: "Pads MIDIOUT 2" becomes "pads2".
    EXPECT_EQ (normaliseMidiDeviceName ("APC Key_25-mk2 MIDI In"), "apckey25mk2");
    EXPECT_EQ (normaliseMidiDeviceName ("Pads MIDIOUT 2"), "pads2");

    juce::Array<juce::MidiDeviceInfo> inputs;
    inputs.add ({ "APC Key 25 mk2", "id-rgb" });
    inputs.add ({ "APC mini", "id-mini" });
    inputs.add ({ "Keys", "id-keys" });
    struct Case { const char* device; bool rgb; int cls; };
    // The device string may be an input identifier looked up in the list, or a name that is tested
    // directly. The "mk2" name gives RGB pads and class 1. Another APC name, such as "APC mini" or
    // "my apc", gives class 2. Everything else gives class 0 without RGB.
    const Case cases[] = {
        { "", false, 0 }, { "apc key 25 MK2 raw", true, 1 }, { "id-rgb", true, 1 }, { "id-mini", false, 2 },
        { "my apc", false, 2 }, { "id-keys", false, 0 }, { "unknown", false, 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (hasRgbPads (c.device, inputs), c.rgb) << c.device;
        EXPECT_EQ (classifyLedDevice (c.device, inputs), c.cls) << c.device;
    }
}

TEST (VelocityCurves, DefaultIsIdentityAndKnotsAreHit)
{
    const VelocityCurve identity;
    // 1001 evenly spaced inputs from 0 to 1 must pass through the default curve within 1e-6.
    for (int i = 0; i <= 1000; ++i)
    {
        const float v = (float) i / 1000.0f;
        EXPECT_NEAR (applyVelocityCurve (v, identity), v, 1.0e-6) << v;
    }

    // The first array holds the x positions of the knots and the second their y values; each
    // knot's x must return its y exactly.
    VelocityCurve shaped { { 0.0f, 0.25f, 0.75f, 1.0f }, { 0.1f, 0.5f, 0.6f, 0.9f } };
    EXPECT_NEAR (applyVelocityCurve (0.0f, shaped), 0.1f, 1.0e-6);
    EXPECT_NEAR (applyVelocityCurve (0.25f, shaped), 0.5f, 1.0e-6);
    EXPECT_NEAR (applyVelocityCurve (0.75f, shaped), 0.6f, 1.0e-6);
    EXPECT_NEAR (applyVelocityCurve (1.0f, shaped), 0.9f, 1.0e-6);
    EXPECT_NEAR (applyVelocityCurve (-3.0f, shaped), 0.1f, 1.0e-6); // input clamped
}

TEST (VelocityCurves, InnerKnotsAreKeptApart)
{
    // Crossed or coincident inner knots are moved 0.05 apart, so no segment has zero width.
    struct Case { float x1, x2, knotA, knotB; };
    // knotA and knotB are where the inner knots are expected after separation. For example, {0.6,
    // 0.6} becomes 0.55 and 0.6, and the crossed {0.9, 0.2} becomes 0.15 and 0.2, so the first
    // knot ends 0.05 below the second.
    const Case cases[] = {
        { 0.6f, 0.6f, 0.55f, 0.6f }, { 0.9f, 0.2f, 0.15f, 0.2f }, { 0.5f, 0.02f, 0.05f, 0.05f },
        { 0.0f, 0.0f, 0.05f, 0.05f }, { 1.0f, 1.0f, 0.95f, 0.95f },
    };
    for (const auto& c : cases)
    {
        const VelocityCurve curve { { 0.0f, c.x1, c.x2, 1.0f }, { 0.0f, 0.2f, 0.8f, 1.0f } };
        for (int i = 0; i <= 100; ++i)
        {
            const float y = applyVelocityCurve ((float) i / 100.0f, curve);
            EXPECT_TRUE (std::isfinite (y) && y >= 0.0f && y <= 1.0f) << c.x1 << "," << c.x2 << " at " << i;
        }
        // Where both knots end at one spot, one input cannot give both 0.2 and 0.8, so only the
        // range check above applies.
        if (c.knotA < c.knotB)
        {
            EXPECT_NEAR (applyVelocityCurve (c.knotA, curve), 0.2f, 1.0e-5) << c.x1 << "," << c.x2;
            EXPECT_NEAR (applyVelocityCurve (c.knotB, curve), 0.8f, 1.0e-5) << c.x1 << "," << c.x2;
        }
    }
}

TEST (KeyboardSplit, ZonesChannelsAndControllers)
{
    SplitSettings s;
    s.enabled = true; // split 60, bass ch 3 +12, piano ch 2 -12
    using M = juce::MidiMessage;
    struct Case { M in; std::vector<juce::String> out; };
    // With the defaults, note 48 lies below 60 and goes to channel 3 one octave up, while 72 goes
    // to channel 2 one octave down. Note-offs lose their release velocity, and a note-on with
    // velocity 0 comes out as a note-off. A controller is copied to the piano channel and then the
    // bass channel, and pitch bend passes through unchanged. Note 127 gives 127 - 12 = 115.
    const Case cases[] = {
        { M::noteOn (1, 48, (juce::uint8) 100), describe ({ M::noteOn (3, 60, (juce::uint8) 100) }) },
        { M::noteOn (1, 72, (juce::uint8) 100), describe ({ M::noteOn (2, 60, (juce::uint8) 100) }) },
        { M::noteOff (1, 48, (juce::uint8) 64), describe ({ M::noteOff (3, 60, (juce::uint8) 0) }) },
        { M::noteOn (1, 72, (juce::uint8) 0), describe ({ M::noteOff (2, 60, (juce::uint8) 0) }) },
        { M::controllerEvent (5, 1, 99), describe ({ M::controllerEvent (2, 1, 99), M::controllerEvent (3, 1, 99) }) },
        { M::pitchWheel (4, 1000), describe ({ M::pitchWheel (4, 1000) }) },
        { M::noteOn (1, 127, (juce::uint8) 1), describe ({ M::noteOn (2, 115, (juce::uint8) 1) }) },
    };
    for (const auto& c : cases)
    {
        auto b = bufferOf (c.in);
        applyKeyboardSplit (b, s);
        EXPECT_EQ (describe (b), c.out) << c.in.getDescription();
    }

    // With both channels at 0, each is read as channel 1, and the controller is sent once instead
    // of twice.
    s.bassChannel = s.pianoChannel = 0; // out-of-range channels act as 1; equal channels send once
    auto b = bufferOf (M::controllerEvent (5, 1, 99));
    applyKeyboardSplit (b, s);
    EXPECT_EQ (describe (b), describe ({ M::controllerEvent (1, 1, 99) }));

    // Only messages on the filter channel are split; this note on channel 1 keeps its channel and
    // number.
    s.channelFilter = 4; // another channel passes unchanged
    b = bufferOf (M::noteOn (1, 48, (juce::uint8) 100));
    applyKeyboardSplit (b, s);
    EXPECT_EQ (describe (b), describe ({ M::noteOn (1, 48, (juce::uint8) 100) }));
}

TEST (KeyboardSplit, DisabledAppliesOnlyTheCurve)
{
    SplitSettings s; // disabled
    // Velocity 10 is mapped to 0, and the resulting note-on at velocity 0 is sent as a note-off,
    // while 127 stays at 127.
    s.curve.y = { 0.0f, 0.0f, 1.0f, 1.0f }; // soft notes give 0
    auto b = bufferOf (juce::MidiMessage::noteOn (7, 40, (juce::uint8) 10));
    applyKeyboardSplit (b, s);
    EXPECT_EQ (describe (b), describe ({ juce::MidiMessage::noteOff (7, 40, (juce::uint8) 0) }));
    b = bufferOf (juce::MidiMessage::noteOn (7, 40, (juce::uint8) 127));
    applyKeyboardSplit (b, s);
    EXPECT_EQ (describe (b), describe ({ juce::MidiMessage::noteOn (7, 40, (juce::uint8) 127) }));
}

TEST (MidiModifiers, Conversions)
{
    using M = juce::MidiMessage;
    struct Case { MidiModifier mod; M in; std::vector<juce::String> out; };
    // Modifier fields are source type, channel and number, then target type, channel and number,
    // with 0 for note, 1 for controller and 2 for program change. The original message always
    // stays first and the converted copy follows it. A note's velocity becomes the controller
    // value, and a note-off sends value 0. A controller value becomes the note velocity, and a
    // value of 0 gives a note-off. In the clamped case, channel 40 becomes 16 and number 300
    // becomes 127.
    const Case cases[] = {
        // note 36 ch 10 -> controller 20 ch 1
        { { 0, 10, 36, 1, 1, 20 }, M::noteOn (10, 36, (juce::uint8) 100),
          describe ({ M::noteOn (10, 36, (juce::uint8) 100), M::controllerEvent (1, 20, 100) }) },
        { { 0, 10, 36, 1, 1, 20 }, M::noteOff (10, 36, (juce::uint8) 50),
          describe ({ M::noteOff (10, 36, (juce::uint8) 50), M::controllerEvent (1, 20, 0) }) },
        // controller 1 ch 1 -> note 60 ch 2
        { { 1, 1, 1, 0, 2, 60 }, M::controllerEvent (1, 1, 64),
          describe ({ M::controllerEvent (1, 1, 64), M::noteOn (2, 60, (juce::uint8) 64) }) },
        { { 1, 1, 1, 0, 2, 60 }, M::controllerEvent (1, 1, 0),
          describe ({ M::controllerEvent (1, 1, 0), M::noteOff (2, 60, (juce::uint8) 0) }) },
        // program change 5 -> note 40: always a note-off
        { { 2, 1, 5, 0, 1, 40 }, M::programChange (1, 5),
          describe ({ M::programChange (1, 5), M::noteOff (1, 40, (juce::uint8) 0) }) },
        // no match: other channel, other number
        { { 0, 10, 36, 1, 1, 20 }, M::noteOn (9, 36, (juce::uint8) 100), describe ({ M::noteOn (9, 36, (juce::uint8) 100) }) },
        { { 0, 10, 36, 1, 1, 20 }, M::noteOn (10, 37, (juce::uint8) 100), describe ({ M::noteOn (10, 37, (juce::uint8) 100) }) },
        // out-of-range target fields are clamped when the message is built
        { { 0, 1, 36, 1, 40, 300 }, M::noteOn (1, 36, (juce::uint8) 9),
          describe ({ M::noteOn (1, 36, (juce::uint8) 9), M::controllerEvent (16, 127, 9) }) },
        // a learned modifier maps a message to itself: it arrives twice
        { { 2, 3, 4, 2, 3, 4 }, M::programChange (3, 4), describe ({ M::programChange (3, 4), M::programChange (3, 4) }) },
    };
    // One scratch buffer is passed to every call, so leftovers from one case must not show up in
    // the next result.
    juce::MidiBuffer scratch;
    for (const auto& c : cases)
    {
        auto b = bufferOf (c.in);
        injectMidiModifiers (b, { c.mod }, scratch);
        EXPECT_EQ (describe (b), c.out) << c.in.getDescription();
    }

    // Two modifiers on one message each add a copy, in list order; copies are not matched again.
    auto b = bufferOf (M::noteOn (1, 36, (juce::uint8) 100));
    // Note 36 matches the first and third modifiers, giving note 37 and controller 7 at 100. The
    // produced note 37 does not trigger the second modifier, so no note 38 appears.
    injectMidiModifiers (b, { { 0, 1, 36, 0, 1, 37 }, { 0, 1, 37, 0, 1, 38 }, { 0, 1, 36, 1, 1, 7 } }, scratch);
    EXPECT_EQ (describe (b), describe ({ M::noteOn (1, 36, (juce::uint8) 100), M::noteOn (1, 37, (juce::uint8) 100),
                                         M::controllerEvent (1, 7, 100) }));
}

TEST (CcModeDetection, Sequences)
{
    struct Case { std::vector<int> values; std::vector<int> modes; };
    // Modes are 0 for undecided, 1 for absolute, 2 for relative around 64 and 3 for two's
    // complement. A repeated 1, 63, 65 or 127 decides the mode, and that value picks between 2 and
    // 3. A 0, a first value outside those four, or a jump of more than 2 fixes absolute.
    const Case cases[] = {
        { { 65, 65, 10 }, { 0, 2, 2 } },            // relative around 64 on the second step, for good
        { { 1, 1 }, { 0, 3 } },                     // two's complement
        { { 127, 127 }, { 0, 3 } },
        { { 63, 1 }, { 0, 3 } },                    // the decisive value picks the kind
        { { 40 }, { 1 } },                          // a first value outside 1, 63, 65, 127: absolute
        { { 65, 40 }, { 0, 1 } },                   // a jump of more than 2
        { { 65, 66 }, { 0, 0 } },                   // small steps leave it open
        { { 66, 0 }, { 1, 1 } },                    // a 0 fixes absolute
        { { 65, 64, 65, 65 }, { 0, 0, 0, 2 } },     // the repeat count restarts after another value
    };
    for (const auto& c : cases)
    {
        // A new detector for each case, since its state is kept per binding across calls.
        CcModeDetector d;
        const auto b = cc (1, 7);
        std::vector<int> modes;
        for (int v : c.values)
            modes.push_back (d.detect (b, v));
        EXPECT_EQ (modes, c.modes);
    }

    CcModeDetector d;
    auto fixed = cc (1, 7);
    fixed.ccMode = MidiCcMode::RelativeAround64;
    // A binding with a set ccMode returns that mode no matter the value and leaves the detector's
    // state untouched.
    EXPECT_EQ (d.detect (fixed, 40), 2);
    EXPECT_EQ (d.detect (cc (1, 7), 65), 0); // the fixed binding did not touch the tables
    auto wild = cc (99, 500);                // fields and values from anywhere stay inside the tables
    // Channel 99, number 500 and value 1000 are held in range, so the value acts as 127. The first
    // call stays undecided, and the repeat then decides two's complement, as in the {127, 127}
    // case.
    EXPECT_EQ (d.detect (wild, 1000), 0);    // read as 127
    EXPECT_EQ (d.detect (wild, 1000), 3);
}

TEST (MidiListsFile, BindingAndModifierForms)
{
    auto parse = [] (const char* json) { return juce::JSON::parse (json); };
    const auto list = midiBindingsFromJson (parse (R"([{"type": "Note", "number": 36}, {"type": "note "}, {"type": "pc"},
        {"type": "cc", "channel": -4, "number": 7, "ledColor": 200, "ccMode": 9, "deviceId": "A", "targetDeviceId": "B"}, 4])"));
    // "Note" is accepted whatever its case. "note " with a trailing space, "pc" and the bare
    // number 4 are dropped. Channel -4 becomes 1, ledColor 200 becomes 127 and ccMode 9 becomes 3.
    // A missing channel defaults to 1 and a missing ledColor to -1.
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].type, 1);
    EXPECT_EQ (list[0].channel, 1);
    EXPECT_EQ (list[0].ledColor, -1);
    EXPECT_EQ (list[1].ledColor, 127);
    EXPECT_EQ (list[1].ccMode, 3);
    // Written JSON leaves out ledColor when it is -1 and leaves out empty device ids, while ccMode
    // and ledColorOff are always written.
    EXPECT_EQ (juce::JSON::toString (midiBindingsToJson (list), true),
               R"([{"type": "note", "channel": 1, "number": 36, "ccMode": 0, "ledColorOff": 0}, )"
               R"({"type": "cc", "channel": 1, "number": 7, "ccMode": 3, "deviceId": "A", "targetDeviceId": "B", "ledColor": 127, "ledColorOff": 0}])");
    // Input that is not an array gives an empty list.
    EXPECT_TRUE (midiBindingsFromJson (parse (R"({"type": "note"})")).empty());

    // "PC" is read as program and an unknown target type as note. The 3 is dropped, and {} gives a
    // modifier with every default.
    const auto mods = midiModifiersFromJson (parse (R"([{"sourceType": "PC", "targetType": "bogus"}, 3, {}])"));
    ASSERT_EQ (mods.size(), 2u);
    EXPECT_EQ (juce::JSON::toString (midiModifiersToJson (mods), true),
               R"([{"sourceType": "program", "sourceChannel": 1, "sourceNumber": 0, "targetType": "note", "targetChannel": 1, "targetNumber": 0}, )"
               R"({"sourceType": "note", "sourceChannel": 1, "sourceNumber": 0, "targetType": "note", "targetChannel": 1, "targetNumber": 0}])");
    EXPECT_EQ (midiBindingTypeName (0), "none");
}

TEST (MidiListsFile, LegacyStartBindingIsMigrated)
{
    MidiSettingsBlock block;
    block.legacyStartType = "cc";
    block.legacyStartChannel = 0;
    block.legacyStartNumber = 200;
    block.legacyStopType = "pc"; // not a binding type: nothing
    // The legacy start binding becomes one Start binding, with channel 0 raised to 1, number 200
    // held to 127 and ledColor -1. The legacy stop type "pc" is not a binding type, so the Stop
    // list stays empty.
    finishMidiLoad (block);
    ASSERT_EQ (block.lists.global[MidiBindingTarget::Start].size(), 1u);
    const auto& b = block.lists.global[MidiBindingTarget::Start][0];
    EXPECT_EQ (b.type, 2);
    EXPECT_EQ (b.channel, 1);
    EXPECT_EQ (b.number, 127);
    EXPECT_EQ (b.ledColor, -1);
    EXPECT_TRUE (block.lists.global[MidiBindingTarget::Stop].empty());
    EXPECT_EQ (block.lastDevice, "host");
}
