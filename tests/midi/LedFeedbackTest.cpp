/*
 * Tests the LED unit and its helpers: the demo text's glyphs and strip lengths, the per-binding
 * LED message builders, the reset frame, input/output pairing, the frame hand-over between a
 * builder and an audio-thread consumer, and whole ticks through in-memory MIDI devices. The
 * fixture builds an LedFeedback over a FakeHost whose fields tests change between ticks. Each tick
 * builds a frame, sends it, and returns what every output received as short texts, so assertions
 * compare strings such as "on 1 82 3". make() must run first in every fixture test because it
 * creates the unit and opens the outputs.
 */
#include "midi/LedDemoText.h"
#include "midi/LedFeedback.h"
#include "midi/LedMessages.h"

#include <gtest/gtest.h>

#include <thread>

using namespace korvalune;

namespace
{
// "on ch note value", "off ch note", "cc ch number value", "sysex" (note-ons keep velocity 0).
juce::String textOf (const uint8_t* d, int size)
{
    // Any message starting with 0xF0 reads "sysex" whatever its length, so a test can count SysEx
    // messages without matching their contents.
    if (size > 0 && d[0] == 0xF0)
        return "sysex";
    // Anything shorter than three bytes cannot carry two data bytes, so it reads "?" rather than
    // indexing past the data.
    if (size < 3)
        return "?";
    // Channels print 1-based: status 0x96 has low nibble 6, so it prints as channel 7.
    const int ch = (d[0] & 0x0F) + 1;
    switch (d[0] & 0xF0)
    {
        // Velocity stays in the text even at 0, so a velocity-0 note-on and a following note-off
        // show up as two separate entries.
        case 0x90: return "on " + juce::String (ch) + " " + juce::String (d[1]) + " " + juce::String (d[2]);
        // Note-off velocity is dropped, so every note-off for a channel and note reads the same.
        case 0x80: return "off " + juce::String (ch) + " " + juce::String (d[1]);
        case 0xB0: return "cc " + juce::String (ch) + " " + juce::String (d[1]) + " " + juce::String (d[2]);
        // Program change, pitch bend and all other status types read "?".
        default:   return "?";
    }
}

// Keeps the buffer's iteration order, so comparing whole arrays also checks message order.
juce::StringArray textOf (const juce::MidiBuffer& buffer)
{
    juce::StringArray out;
    for (const auto meta : buffer)
        out.add (textOf (meta.data, meta.numBytes));
    return out;
}

// Type 1 yields "on"/"off" texts and type 2 yields "cc" texts in every expectation below; an empty
// device string means the binding names no device.
MidiBinding note (int channel, int number, const char* device = "")
{
    MidiBinding b;
    b.type = 1;
    b.channel = channel;
    b.number = number;
    b.deviceId = device;
    return b;
}

MidiBinding controller (int channel, int number, const char* device = "")
{
    // Reuses note() and overwrites only the type, so channel, number and device stay as given.
    auto b = note (channel, number, device);
    b.type = 2;
    return b;
}

// Each query the LED unit makes returns a plain field, so a test edits the host directly and the
// next tick sees the change.
struct FakeHost final : LedFeedbackHost
{
    double rate = 48000.0;
    LedTransportView view;
    bool click = false, remote = false, drums = false;
    int learn = 0, strips = 3;
    // Indexed [strip][slot] with no bounds check, so queries must stay within eight strips and
    // four slots.
    std::array<std::array<bool, 4>, 8> bypassed {};
    MidiBindingLists lists;
    std::set<juce::String> split;
    LedOutputSelection selection;
    std::map<juce::String, juce::String> overrides;

    double sampleRate() const override { return rate; }
    LedTransportView transportView() const override { return view; }
    bool isClickEnabled() const override { return click; }
    bool isRemoteDuringRecord() const override { return remote; }
    bool isDrumEnabled() const override { return drums; }
    int learnTarget() const override { return learn; }
    int stripCount() const override { return strips; }
    bool isSlotBypassed (int strip, int slot) const override { return bypassed[(size_t) strip][(size_t) slot]; }
    // make_shared copies lists on every call, so edits made later do not reach a snapshot the unit
    // already holds.
    std::shared_ptr<const MidiBindingLists> bindingLists() const override { return std::make_shared<const MidiBindingLists> (lists); }
    std::set<juce::String> splitDevices() const override { return split; }
    LedOutputSelection outputSelection() const override { return selection; }
    std::map<juce::String, juce::String> outputPairOverrides() const override { return overrides; }
};

juce::Array<juce::MidiDeviceInfo> devicesOf (std::initializer_list<std::pair<const char*, const char*>> list)
{
    juce::Array<juce::MidiDeviceInfo> out;
    for (const auto& [name, id] : list)
        out.add (juce::MidiDeviceInfo (name, id));
    return out;
}

// An LED unit over in-memory devices: an "apc key 25 mk2" pair and an "apc mini" pair.
struct LedFixture : ::testing::Test
{
    FakeHost host;
    // Two controllers, each with an input and an output; by default an input's LEDs go to the same
    // controller's output, which the binding tests rely on when reading key-out or mini-out.
    std::shared_ptr<InMemoryMidiDevices> devices = std::make_shared<InMemoryMidiDevices> (
        devicesOf ({ { "APC Key 25 mk2 MIDI In", "key-in" }, { "APC mini MIDI In", "mini-in" } }),
        devicesOf ({ { "APC Key 25 mk2 MIDI Out", "key-out" }, { "APC mini MIDI Out", "mini-out" } }));
    // Recreated by each make(), so one test can reopen the unit with another selection.
    std::unique_ptr<LedFeedback> leds;

    void make (juce::StringArray selected)
    {
        // Entries may be output identifiers, output names, or "host", as
        // FailedOpenAndHostSelection shows.
        host.selection.selected = selected;
        leds = std::make_unique<LedFeedback> (host, devices);
        // The order is: render the demo text, prepare at 48 kHz, then open the selected outputs.
        // The first tick after opening carries the reset.
        leds->renderLedDemoText();
        leds->prepare (48000.0);
        leds->syncMidiOutputs();
    }

    // One timer tick; returns what each output was sent in it.
    std::map<juce::String, juce::StringArray> tick()
    {
        // Cleared first so the result holds only this tick's messages.
        devices->clearSentMessages();
        // Build, then send: the frame just built goes to each open output.
        leds->buildLedFrame();
        leds->sendLedFeedback();
        std::map<juce::String, juce::StringArray> sent;
        // Grouped by output identifier. An output that got nothing has no key, so operator[]
        // yields an empty array, while at() would throw.
        for (const auto& m : devices->sentMessages())
            sent[m.output].add (textOf (m.bytes.data(), (int) m.bytes.size()));
        return sent;
    }

    void bind (int target, const MidiBinding& b)
    {
        // Rebuilding the pad cache right after the push lets isPadBound and the pad grid see the
        // new binding without waiting for a tick.
        host.lists.global[(size_t) target].push_back (b);
        leds->rebuildBoundPadCache();
    }
};

// Counts exact matches, so a test can require that a message appears exactly once in a tick.
int countOf (const juce::StringArray& messages, const juce::String& text)
{
    int n = 0;
    for (const auto& m : messages)
        n += m == text ? 1 : 0;
    return n;
}

bool startsWith (const juce::StringArray& messages, const juce::StringArray& prefix)
{
    if (messages.size() < prefix.size())
        return false;
    for (int i = 0; i < prefix.size(); ++i)
        if (messages[i] != prefix[i])
            return false;
    return true;
}
} // namespace

// ---- demo text ------------------------------------------------------------------------------------------------

TEST (LedDemoText, GlyphRowsAndColumns)
{
    // Glyph rows run top to bottom with bit 6 as the leftmost dot; row 0 stays blank above the
    // letter.
    const auto l = demoGlyph ('L');
    EXPECT_EQ (l[0], 0);
    for (int r = 1; r < 7; ++r)
        EXPECT_EQ (l[(size_t) r], 0x40) << r; // the left dot only
    EXPECT_EQ (l[7], 0x7C);                   // five dots: bits 6..2
    // A character such as '#' renders as all-blank rows rather than failing.
    EXPECT_EQ (demoGlyph ('#'), (std::array<uint8_t, 8> {}));

    DemoTextStrip s1, s2;
    // appendDemoGlyph turns rows into columns, with the top row in bit 6: 0x40 is the T's top bar
    // alone, and 0x7F is its full-height stem.
    appendDemoGlyph ('T', s1, s2);
    // A blank column, the five dot columns (top row at bit 6), a blank column.
    EXPECT_EQ (s1, (DemoTextStrip { 0x00, 0x40, 0x40, 0x7F, 0x40, 0x40, 0x00 }));
    // An ordinary letter writes as many blank columns into strip 2, so the two strips always stay
    // the same length.
    EXPECT_EQ (s2, DemoTextStrip (7, 0));

    s1.clear();
    s2.clear();
    // The highlighted letter is drawn into strip 2 instead, and strip 1 gets the blanks.
    appendDemoGlyph (ledDemoHighlightedLetter, s1, s2);
    EXPECT_EQ (s2, (DemoTextStrip { 0x00, 0x7F, 0x01, 0x01, 0x01, 0x01, 0x00 }));
    EXPECT_EQ (s1, DemoTextStrip (7, 0));
}

TEST (LedDemoText, StripLengths)
{
    struct Case { std::string_view text; size_t columns; };
    // Worked lengths: empty text gives 16 columns, eight blank at each end. A letter or space adds
    // 7 ("T" 23), "." adds 6 (22), ".T" gives 16+6+7 = 29, and "TT" gives 30, so no extra gap sits
    // between letters.
    for (const auto& c : { Case { "", 16 }, Case { "T", 23 }, Case { ".", 22 }, Case { ".T", 29 }, Case { "T.", 29 },
                           Case { "TT", 30 }, Case { " ", 23 } })
    {
        // Strip 1 starts non-empty to show that renderDemoText replaces the strips rather than
        // appending to them.
        DemoTextStrip s1 { 9, 9 }, s2;
        renderDemoText (c.text, s1, s2);
        EXPECT_EQ (s1.size(), c.columns) << c.text;
        EXPECT_EQ (s2.size(), c.columns) << c.text;
        // Checks eight blank columns at both ends of strip 1 and at the start of strip 2.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_TRUE (s1[i] == 0 && s1[s1.size() - 1 - i] == 0 && s2[i] == 0) << c.text;
    }
    // The built-in text has one highlighted letter, and it is in strip 2 only.
    DemoTextStrip s1, s2;
    renderDemoText (ledDemoText, s1, s2);
    EXPECT_EQ (std::count (ledDemoText.begin(), ledDemoText.end(), ledDemoHighlightedLetter), 1);
    // At each column at most one strip is lit, so the highlighted letter never overlaps the
    // ordinary text.
    for (size_t i = 0; i < s1.size(); ++i)
        EXPECT_TRUE (s1[i] == 0 || s2[i] == 0) << i;
    EXPECT_GT (std::count_if (s2.begin(), s2.end(), [] (uint8_t c) { return c != 0; }), 0);
}

// ---- messages ---------------------------------------------------------------------------------------------------

TEST (LedMessages, BindingValuesColoursAndDevices)
{
    // Only "key-in" is named as the APC Key 25 mk2. Its coloured bindings are sent on channel 7,
    // while the plain "keys" input keeps each binding's own channel.
    const auto inputs = devicesOf ({ { "APC Key 25 mk2 MIDI In", "key-in" }, { "Keys", "keys" } });
    const juce::StringArray paired { "key-in", "keys" };
    auto coloured = note (1, 82, "key-in");
    coloured.ledColor = 45;
    coloured.ledColorOff = 0;
    auto colouredPlain = note (2, 10, "keys");
    colouredPlain.ledColor = 9;
    colouredPlain.ledColorOff = 200;
    MidiBinding none;
    none.deviceId = "keys";

    struct Case { MidiBinding binding; int value; const juce::StringArray* set; juce::StringArray expected; };
    // Worked cases: value 300 clamps to 127. Value 0 sends a velocity-0 note-on, then a note-off.
    // A coloured binding on key-in lights with ledColor on channel 7. On "keys", it lights with
    // ledColor and goes dark with ledColorOff, where 200 clamps to 127.
    const Case cases[] = {
        { note (1, 82, "key-in"), 3, &paired, { "on 1 82 3" } },
        { note (1, 82, "key-in"), 0, &paired, { "on 1 82 0", "off 1 82" } },
        { note (1, 82, "key-in"), 300, &paired, { "on 1 82 127" } },
        { coloured, 3, &paired, { "on 7 82 45" } },
        { coloured, 0, &paired, { "on 7 82 0", "off 7 82" } },
        { colouredPlain, 5, &paired, { "on 2 10 9" } },
        { colouredPlain, 0, &paired, { "on 2 10 127" } },
        { controller (3, 20, "keys"), 7, &paired, { "cc 3 20 7" } },
        { none, 7, &paired, {} },
        { note (1, 5), 7, &paired, {} },             // no device: never lit for a paired input
        { note (1, 5), 7, nullptr, { "on 1 5 7" } }, // no set given
        { note (1, 5, "other"), 7, &paired, {} },
    };
    for (const auto& c : cases)
    {
        juce::MidiBuffer b;
        // The set names the inputs paired with the output being fed. When a set is given, bindings
        // on other devices or on no device are left out; nullptr skips the device check.
        appendBindingLedMessages (b, { c.binding }, c.value, c.set, inputs);
        EXPECT_EQ (textOf (b), c.expected) << c.binding.channel << "/" << c.binding.number << " value " << c.value;
    }

    juce::MidiBuffer off;
    // The off pass covers both forms for the RGB controller, its own channel and channel 7, so a
    // pad lit either way goes dark. For the plain input, only the binding's own channel is sent.
    appendBindingLedOffMessages (off, { note (1, 82, "key-in"), controller (2, 9, "keys"), controller (4, 1, "key-in") }, nullptr, inputs);
    EXPECT_EQ (textOf (off), (juce::StringArray { "on 1 82 0", "off 1 82", "on 7 82 0", "off 7 82", "cc 2 9 0", "cc 4 1 0", "cc 7 1 0" }));
}

TEST (LedMessages, ResetFrameOrder)
{
    juce::MidiBuffer b;
    appendLedResetMessages (b);
    const auto t = textOf (b);
    // 1536 = 4 channels × (128 note-ons + 128 note-offs + 128 controllers).
    ASSERT_EQ (t.size(), ledResetMessageCount);
    ASSERT_EQ (t.size(), 1536);
    int i = 0;
    // Channels 1, 2, 3 and 7 in this order; for each, all note pairs come first, then all
    // controllers.
    for (int ch : { 1, 2, 3, 7 })
    {
        for (int n = 0; n < 128; ++n)
        {
            EXPECT_EQ (t[i++], "on " + juce::String (ch) + " " + juce::String (n) + " 0");
            EXPECT_EQ (t[i++], "off " + juce::String (ch) + " " + juce::String (n));
        }
        for (int n = 0; n < 128; ++n)
            EXPECT_EQ (t[i++], "cc " + juce::String (ch) + " " + juce::String (n) + " 0");
    }

    // Appending a frame after messages of the same time keeps them all, in order.
    juce::MidiBuffer dest;
    // The event shares position 0 with the frame, so it stays first and the frame follows it.
    dest.addEvent (juce::MidiMessage::controllerEvent (9, 9, 9), 0);
    appendLedFrame (dest, b);
    EXPECT_EQ (dest.getNumEvents(), 1537);
    EXPECT_EQ (textOf (dest)[0], "cc 9 9 9");
    EXPECT_EQ (textOf (dest)[1536], "cc 7 127 0");
    juce::MidiBuffer later;
    // At position 10 the existing event sorts after the whole frame at 0, so the frame's first
    // reset message leads.
    later.addEvent (juce::MidiMessage::controllerEvent (9, 9, 9), 10);
    appendLedFrame (later, b);
    EXPECT_EQ (textOf (later)[0], "on 1 0 0");
    EXPECT_EQ (textOf (later)[1536], "cc 9 9 9");
}

TEST (LedMessages, Pairing)
{
    const auto inputs = devicesOf ({ { "APC mini MIDI In", "mini-in" }, { "APC Key 25 mk2", "key-in" }, { "Keys", "keys" } });
    const auto outputs = devicesOf ({ { "APC mini MIDI Out", "mini-out" }, { "APC Key 25 mk2", "key-out" }, { "Synth", "synth" } });
    using Pairs = std::map<juce::String, juce::StringArray>;
    struct Case { juce::StringArray open; std::map<juce::String, juce::String> overrides; Pairs expected; };
    // Cases: by default each open output gets its own controller's input and "keys" stays
    // unpaired. An override of "__none__" unpairs mini-in, so mini-out drops out of the result
    // entirely. An override can add "keys" beside key-out's default input. An override naming an
    // output that is not open is ignored. No open outputs give an empty map.
    const Case cases[] = {
        { { "mini-out", "key-out" }, {}, { { "mini-out", { "mini-in" } }, { "key-out", { "key-in" } } } },
        { { "mini-out", "key-out" }, { { "mini-in", "__none__" } }, { { "key-out", { "key-in" } } } },
        { { "mini-out", "key-out" }, { { "keys", "key-out" } }, { { "mini-out", { "mini-in" } }, { "key-out", { "key-in", "keys" } } } },
        { { "mini-out" }, { { "keys", "synth" } }, { { "mini-out", { "mini-in" } } } }, // override names a closed output
        { {}, {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pairLedInputsWithOutputs (inputs, outputs, c.open, c.overrides), c.expected) << c.open.joinIntoString (",");
}

// ---- the frame hand-over ----------------------------------------------------------------------------------------

TEST (LedFrameHandOver, BuilderNeverChoosesPublishedOrInUse)
{
    // -1 means no frame is published or in use; the loop tries every pair over three frames.
    for (int published = -1; published < 3; ++published)
        for (int inUse = -1; inUse < 3; ++inUse)
        {
            if (published == inUse && published >= 0)
                continue; // the audio thread takes the published frame, so both never name one frame
            LedFrameHandOver h;
            h.setStateForTesting (published, inUse);
            // beginBuild must pick a frame that is neither published nor in use, and it must leave
            // both indices unchanged.
            const int chosen = h.beginBuild();
            EXPECT_TRUE (chosen >= 0 && chosen != published && chosen != inUse) << published << "," << inUse;
            EXPECT_EQ (h.getPublishedIndex(), published);
            EXPECT_EQ (h.getInUseIndex(), inUse);
        }
}

TEST (LedFrameHandOver, EveryTakenFrameIsOnePublishedWhole)
{
    // Frame k holds k % 50 + 1 messages, each carrying k: a frame cleared or rebuilt while the audio
    // thread reads it shows other numbers or another length.
    LedFrameHandOver h;
    h.reserve (1024);
    std::atomic<bool> done { false };
    std::atomic<int> taken { 0 }, torn { 0 };
    // This loop plays the audio thread: it takes each published frame and counts any that are not
    // one whole frame.
    std::thread audio ([&] {
        while (! done.load())
            h.consume ([&] (const juce::MidiBuffer& frame) {
                int count = 0, first = -1;
                bool same = true;
                for (const auto meta : frame)
                {
                    // k is rebuilt from the two data bytes: k = 300 arrives as data[1] = 2 and
                    // data[2] = 44, and 2 × 128 + 44 gives 300 back.
                    const int k = meta.data[1] * 128 + meta.data[2];
                    first = first < 0 ? k : first;
                    same = same && k == first;
                    ++count;
                }
                // Frame k must hold k % 50 + 1 copies of k. For example, k = 300 holds 1 message
                // and k = 349 holds 50.
                if (! same || count != first % 50 + 1)
                    torn.fetch_add (1);
                taken.fetch_add (1);
            });
    });
    for (int n = 0; n < 100000; ++n)
    {
        // Kept below 16384 = 128 × 128 so that k fits in two 7-bit data bytes.
        const int k = n % 16384; // what two data bytes carry
        const int index = h.beginBuild();
        for (int i = 0; i < k % 50 + 1; ++i)
            h.frame (index).addEvent (juce::MidiMessage::controllerEvent (1, k / 128, k % 128), 0);
        // Published only after every event is added; the consumer must never see this frame
        // half-filled.
        h.publish (index);
    }
    done.store (true);
    audio.join();
    EXPECT_EQ (torn.load(), 0);
    // Guards against a run where the consumer never took a frame, which would pass the torn check
    // without testing anything.
    EXPECT_GT (taken.load(), 0);
}

// ---- frames through the in-memory outputs ------------------------------------------------------------------------

TEST_F (LedFixture, ResetOnOpeningThenOnlyChanges)
{
    make ({ "key-out" });
    // Only "key-out" was selected, so it is the only open output.
    EXPECT_EQ (leds->getOpenLedOutputs(), juce::StringArray { "key-out" });
    bind (MidiBindingTarget::Stop, note (1, 82, "key-in"));

    // The first tick after opening begins with the full 1536-message reset, then sends the lit
    // stop binding.
    auto sent = tick()["key-out"];
    ASSERT_GE (sent.size(), 1536);
    EXPECT_EQ (sent[0], "on 1 0 0");
    EXPECT_EQ (sent[1535], "cc 7 127 0");
    EXPECT_EQ (countOf (sent, "on 1 82 3"), 1); // stop is lit while stopped
    // Nothing changed: no binding message and no grid pad on the next tick.
    EXPECT_TRUE (tick()["key-out"].isEmpty());

    // Running swaps the transport bindings: start lights at 1 and stop goes dark at 0.
    host.view.running = true; // start and stop swap
    bind (MidiBindingTarget::Start, note (1, 81, "key-in"));
    sent = tick()["key-out"];
    EXPECT_EQ (countOf (sent, "on 1 81 1"), 1);
    EXPECT_EQ (countOf (sent, "on 1 82 0"), 1);
    // The reset goes out once per opening, not on every tick.
    EXPECT_EQ (countOf (sent, "on 1 0 0"), 0); // no second reset

    // A new opening resets again.
    leds->syncMidiOutputs();
    // Reopening through syncMidiOutputs sends the reset again; "cc 7 127 0" is its last message.
    EXPECT_EQ (countOf (tick()["key-out"], "cc 7 127 0"), 1);
    // So does a new preparation.
    tick();
    // The tick before this drained the reopening's reset, so the count after prepare comes from
    // prepare alone.
    leds->prepare (48000.0);
    EXPECT_EQ (countOf (tick()["key-out"], "cc 7 127 0"), 1);
}

TEST_F (LedFixture, FailedOpenAndHostSelection)
{
    // key-out fails to open, so only the mini output, selected by name, opens.
    devices->setFailingOutputs ({ "key-out" });
    make ({ "key-out", "APC mini MIDI Out" }); // by identifier and by name
    EXPECT_EQ (leds->getOpenLedOutputs(), juce::StringArray { "mini-out" });
    EXPECT_TRUE (leds->areLedOutputsOpen());
    tick();

    // "host" opens no device output, so ticks send nothing to the devices.
    make ({ "host" });
    EXPECT_FALSE (leds->areLedOutputsOpen());
    EXPECT_TRUE (tick().empty());
    // The frame waits for the audio thread, and carries only the reset.
    juce::MidiBuffer out;
    // The frame goes into the host's MIDI buffer instead; 1536 equals ledResetMessageCount.
    leds->appendFrameToMidiOutput (out);
    EXPECT_EQ (out.getNumEvents(), 1536);

    // An empty selection falls back to the last device, unless that is "host".
    host.selection = { {}, "mini-out" };
    leds->syncMidiOutputs();
    EXPECT_EQ (leds->getOpenLedOutputs(), juce::StringArray { "mini-out" });
    // A last device of "host" opens nothing either.
    host.selection = { {}, "host" };
    leds->syncMidiOutputs();
    EXPECT_FALSE (leds->areLedOutputsOpen());
}

TEST_F (LedFixture, BindingLedEdgeCases)
{
    make ({ "key-out", "mini-out" });
    tick();
    // Steps run in order on shared state: each applies a change, ticks once, and checks for
    // messages that must or must not be on one output.
    struct Step { const char* what; std::function<void()> change; const char* output; juce::StringArray present, absent; };
    // ledColorOff 0 makes the first step's dark state a velocity-0 note-on plus a note-off on
    // channel 7.
    auto coloured = note (1, 60, "key-in");
    coloured.ledColor = 45;
    coloured.ledColorOff = 0;
    const Step steps[] = {
        { "colour on RGB pads", [&] { bind (MidiBindingTarget::ClickToggle, coloured); leds->requestLedRefresh(); },
          "key-out", { "on 7 60 0", "off 7 60" }, {} },
        { "colour lit", [&] { host.click = true; }, "key-out", { "on 7 60 45" }, {} },
        { "no device never lights", [&] { bind (MidiBindingTarget::TapTempo, note (1, 30)); leds->requestLedRefresh(); },
          "key-out", {}, { "on 1 30 5" } },
        { "mini input pairs with mini output", [&] { bind (MidiBindingTarget::TapTempo, note (1, 31, "mini-in")); leds->requestLedRefresh(); },
          "mini-out", { "on 1 31 5" }, {} },
        { "override none stops it", [&] { host.overrides["mini-in"] = "__none__"; leds->requestLedRefresh(); },
          "mini-out", {}, { "on 1 31 5" } },
        { "slot bypass", [&] { host.lists.slotBypass[1][2].push_back (controller (1, 40, "key-in")); host.bypassed[1][2] = true; leds->requestLedRefresh(); },
          "key-out", { "cc 1 40 7" }, {} },
        { "slot of a strip beyond the count", [&] { host.lists.slotBypass[5][0].push_back (controller (1, 41, "key-in")); leds->requestLedRefresh(); },
          "key-out", {}, { "cc 1 41 0", "cc 1 41 7" } },
    };
    for (const auto& s : steps)
    {
        s.change();
        auto sent = tick()[s.output];
        for (const auto& m : s.present)
            EXPECT_TRUE (sent.contains (m)) << s.what << ": " << m << " in " << sent.joinIntoString (", ");
        for (const auto& m : s.absent)
            EXPECT_FALSE (sent.contains (m)) << s.what << ": " << m;
    }
}

TEST_F (LedFixture, SplitTogglesAndEveryOutputSeesAChange)
{
    // The override on mini-in is set before make, so the pairing is in place when the outputs
    // open.
    host.overrides["mini-in"] = "mini-out";
    make ({ "key-out", "mini-out" });
    auto onKey = note (1, 10, "key-in");
    auto onMini = note (1, 11, "mini-in");
    onMini.targetDeviceId = "keys";
    bind (MidiBindingTarget::SplitToggle, onKey);
    bind (MidiBindingTarget::SplitToggle, onMini);
    tick();

    host.split = { "keys" }; // the mini's toggle switches another device's split
    auto sent = tick();
    EXPECT_TRUE (sent["key-out"].contains ("on 1 10 0"));
    EXPECT_TRUE (sent["mini-out"].contains ("on 1 11 5")); // the second output gets the change as well

    // Arming split-point learn lights both split toggles at 3, whatever their split state.
    host.learn = MidiBindingTarget::SplitPoint;
    sent = tick();
    EXPECT_TRUE (sent["key-out"].contains ("on 1 10 3"));
    EXPECT_TRUE (sent["mini-out"].contains ("on 1 11 3"));
}

TEST_F (LedFixture, PadGridBeatsBarsAndProgress)
{
    make ({ "key-out" });
    tick();
    host.view.running = true;
    // With four beats per bar, only top-row notes 56..59 follow the beat.
    host.view.beatsPerBar = 4;
    host.view.recordBars = 4;
    host.view.playLoops = 2;

    // The top row follows the beat over pads 0..3, never 4..7.
    juce::StringArray all;
    for (int beat = 1; beat <= 8; ++beat)
    {
        host.view.beat = (beat - 1) % 4 + 1;
        host.view.bar = 1;
        const auto sent = tick()["key-out"];
        all.addArray (sent);
        // Beat b lights note 56 + b - 1 at 5: for example, beat 3 lights note 58.
        EXPECT_TRUE (sent.contains ("on 1 " + juce::String (56 + host.view.beat - 1) + " 5")) << beat;
        for (int pad = 4; pad < 8; ++pad)
            EXPECT_FALSE (sent.contains ("on 1 " + juce::String (56 + pad) + " 5"));
    }

    // Playback, repeats counted: bar pads 0..3 at 3, then progress from pad 4 one at a time, at most 8.
    host.view.repeatActive = true;
    // Twelve bars played with four record bars: the bar pads light once at 3, and progress pads
    // light one per bar up to the cap of 8.
    for (int played = 0; played < 12; ++played)
    {
        host.view.barsPlayed = played;
        all.addArray (tick()["key-out"]);
    }
    for (int pad = 0; pad < 4; ++pad)
        EXPECT_EQ (countOf (all, "on 1 " + juce::String (48 + pad) + " 3"), 1) << pad; // row 6
    int progress = 0;
    // Pad index p maps to note (6 - p / 8) * 8 + p % 8. For example, p = 4 gives 52 and p = 9
    // gives 41.
    for (int pad = 4; pad < 56; ++pad)
        progress += countOf (all, "on 1 " + juce::String ((6 - pad / 8) * 8 + pad % 8) + " 1");
    EXPECT_EQ (progress, 8);

    // A new take: the progress starts again (its pads go dark once).
    leds->noteTakeBegun();
    // With a new take and barsPlayed 0, progress starts again from pad 4.
    host.view.barsPlayed = 0;
    const auto sent = tick()["key-out"];
    EXPECT_TRUE (sent.contains ("on 1 52 0")) << sent.joinIntoString (", "); // pad 4 (row 6, column 4)
    EXPECT_TRUE (sent.contains ("on 1 52 1"));
}

TEST_F (LedFixture, BoundPadsAreLeftToTheirBinding)
{
    make ({ "key-out" });
    // Note 56 is bound through a global list, so the grid leaves that pad to its binding.
    bind (MidiBindingTarget::ClickToggle, note (1, 56));           // the first beat pad
    bind (MidiBindingTarget::ArrangementChorus, note (1, 57));     // arrangement lists do not count
    host.view.beatsPerBar = 4;
    EXPECT_TRUE (leds->isPadBound (56));
    // isPadBound reads the cache that bind rebuilt, so no tick is needed first.
    EXPECT_FALSE (leds->isPadBound (57));
    const auto sent = tick()["key-out"];
    host.view.running = true;
    host.view.beat = 1;
    const auto running = tick()["key-out"];
    // Beat 1 would light note 56 at 5, but the binding owns that pad.
    EXPECT_FALSE (running.contains ("on 1 56 5"));
    host.view.beat = 2;
    EXPECT_TRUE (tick()["key-out"].contains ("on 1 57 5"));
}

// ---- the demo ---------------------------------------------------------------------------------------------------

TEST_F (LedFixture, DemoRunsOnEveryOutputAndScrollsTextOnTheMini)
{
    make ({ "key-out", "mini-out" });
    bind (MidiBindingTarget::Demo, note (1, 70, "key-in"));
    tick();
    // This tick drains the opening reset before the demo starts.
    leds->startLedDemo();

    std::vector<int> stepTicks;
    int sysEx = 0, miniSysEx = 0;
    juce::StringArray key, mini;
    // Capped at 400 ticks; the demo has to end on its own well before that.
    for (int t = 0; t < 400 && leds->isLedDemoRunning(); ++t)
    {
        const int before = leds->getDemo().getStep();
        auto sent = tick();
        // A step is also counted when the demo ends in this tick, so all 128 steps are counted.
        if (leds->getDemo().getStep() != before || ! leds->isLedDemoRunning())
            stepTicks.push_back (t);
        sysEx += countOf (sent["key-out"], "sysex");
        miniSysEx += countOf (sent["mini-out"], "sysex");
        if (t == 0)
        {
            // The first step: the SysEx, then pad i at (step + column + row) mod 128 on channel 7.
            EXPECT_EQ (sent["key-out"][0], "sysex");
            EXPECT_TRUE (sent["key-out"].contains ("on 7 9 2")); // pad 9: row 1, column 1
        }
        key.addArray (sent["key-out"]);
        mini.addArray (sent["mini-out"]);
    }
    EXPECT_FALSE (leds->isLedDemoRunning());
    EXPECT_EQ (sysEx, 1);
    EXPECT_EQ (miniSysEx, 0);
    ASSERT_EQ (stepTicks.size(), 128u);
    // Each step lasts 2 or 3 ticks.
    for (size_t i = 1; i < stepTicks.size(); ++i)
        EXPECT_TRUE (stepTicks[i] - stepTicks[i - 1] == 2 || stepTicks[i] - stepTicks[i - 1] == 3) << i;
    // Pad 39 sits at row 4, column 7, so on the last step, 127, it shows (127 + 7 + 4) % 128 = 10.
    EXPECT_TRUE (key.contains ("on 7 39 " + juce::String ((127 + 7 + 4) % 128)));
    // The mini shows the text (normal letters 1, the highlighted one 3) and no colour pattern.
    EXPECT_GT (countOf (mini, "on 1 " + juce::String (6 * 8 + 7) + " 3") + countOf (mini, "on 1 " + juce::String (6 * 8 + 7) + " 1"), 0);
    // The mini shows text on channel 1, with ordinary letters at 1 and the highlighted one at 3.
    EXPECT_TRUE (mini.contains ("on 1 0 3") || mini.contains ("on 1 0 1"));
    // The channel-7 colour pattern goes to key-out only.
    EXPECT_FALSE (mini.contains ("on 7 9 2"));
    // At the end every pad the demo used goes dark (the buttons were at 127 until then).
    EXPECT_TRUE (key.contains ("on 1 111 0"));
    EXPECT_TRUE (mini.contains ("on 1 111 0"));
    const auto last = tick();
    EXPECT_TRUE (last.at ("key-out").contains ("on 1 70 7")); // the demo binding blinks afterwards

    // A restart sends the SysEx again.
    leds->startLedDemo();
    EXPECT_EQ (countOf (tick()["key-out"], "sysex"), 1);
    // A restart while the demo runs again sends exactly one SysEx.
    leds->startLedDemo();
    EXPECT_EQ (countOf (tick()["key-out"], "sysex"), 1);
}

TEST_F (LedFixture, DemoWaitsForAnOpenOutput)
{
    // With no open output, the demo stays at step 0, and its SysEx never enters the host buffer.
    make ({ "host" });
    leds->startLedDemo();
    for (int t = 0; t < 10; ++t)
        tick();
    EXPECT_TRUE (leds->isLedDemoRunning());
    EXPECT_EQ (leds->getDemo().getStep(), 0);
    juce::MidiBuffer out;
    leds->appendFrameToMidiOutput (out);
    for (const auto meta : out)
        EXPECT_NE (meta.data[0], 0xF0);
}
