/*
 * Builds one IdentitySettings record with a set value in each group it touches, from identity,
 * click and arrangement through MIDI bindings and device maps to the monitor EQ and the mixer
 * strips, and returns it by value. Most MIDI bindings come from one local helper, so they differ
 * only in type, channel and number.
 */
#pragma once
#include "settings/IdentitySettings.h"

namespace korvalune::test
{
// A record with every key away from its default.
inline IdentitySettings makeNonDefaultRecord()
{
    IdentitySettings s;
    // The name mixes UTF-8 escape bytes with embedded double quotes, so any code that writes text
    // out meets both non-ASCII input and characters that need escaping.
    s.identity = { "0123456789abcdef0123456789abcdef", juce::String (juce::CharPointer_UTF8 ("\xc3\x9cn\xc3\xaf" "code \"quoted\" name")), "room-7", "wss://example.invalid:3000" };
    s.click = { false, 0.25f };
    s.cyclicPresetId = "preset-12";
    s.arrangement.fillQuantized = false;
    s.arrangement.fillAtBeatFive = true;
    s.arrangement.sections = { { "Alpha", 4, 16, 3, false }, { "custom", 9, 1, 0, true } };

    // Every binding gets ccMode 2 and LED colours 5 and 1, and its deviceId is "dev-" plus its
    // number. Only number 15 gets a split target; all others get an empty targetDeviceId.
    auto binding = [] (int type, int channel, int number) {
        MidiBinding b;
        b.type = type;
        b.channel = channel;
        b.number = number;
        b.ccMode = 2;
        b.deviceId = "dev-" + juce::String (number);
        b.targetDeviceId = number == 15 ? "split-target" : "";
        b.ledColor = 5;
        b.ledColorOff = 1;
        return b;
    };
    auto& m = s.midi;
    m.lastDevice = "apc mini";
    // One binding goes into each global list named in the write order, and its number is that
    // list's index. Even positions get type 1 and odd positions type 2. The channel cycles 1 to 16
    // because the cast binds before %; for example i = 17 gives 1 + 1 = 2.
    for (size_t i = 0; i < midiBindingListWriteOrder.size(); ++i)
    {
        const int target = midiBindingListWriteOrder[i];
        m.lists.global[(size_t) target].push_back (binding (i % 2 == 0 ? 1 : 2, 1 + (int) i % 16, target));
    }
    m.modifiers.push_back ({ 1, 7, 7, 2, 8, 9 });
    // These three use numbers 21 to 23, so none of them gets the split target.
    m.lists.stripModDepth[2].push_back (binding (2, 3, 21));
    m.lists.stripMonitorLevel[7].push_back (binding (1, 4, 22));
    m.lists.slotBypass[1][3].push_back (binding (1, 5, 23));
    m.outputDevices = { "apc mini", "host" };
    m.outputDevicesPresent = true;
    m.outputPairOverrides["in-1"] = "__none__";
    m.outputPairOverridesPresent = true;
    m.maps.channelOverrides["in-1"] = 9;
    m.maps.splitDevices = { "in-1" };
    m.maps.curves["in-1"] = VelocityCurve { { 0.0f, 0.25f, 0.5f, 1.0f }, { 0.0f, 0.5f, 0.75f, 1.0f } };
    m.maps.curveEnabled["in-1"] = false;
    m.maps.splitOutputChannels["in-1"] = { 5, 6 };

    s.drums = { true, 3, 4, 5 };
    s.split = { 48, -24, 24, 5, 6, 7 };
    s.live = { true, true, 240 };
    s.sync = { 120, -300, 45 };
    s.input = { 2.5f, true };
    s.monitorEq.enabled = true;
    s.monitorEq.inputChannel = 1;
    s.monitorEq.rangeLowHz = 60;
    s.monitorEq.rangeHighHz = 12000;
    s.monitorEq.maxBoostDb = 6;
    s.monitorEq.maxCutDb = 18;
    s.monitorEq.strength = 0.5f;
    s.monitorEq.bands = { { { 250.0f, -3.5f, 2.0f, true }, { 500.0f, 1.0f, 1.5f, false }, { 1000.0f, 2.0f, 3.0f, true }, { 8000.0f, -6.0f, 0.7f, true } } };
    s.monitorEq.bandsLoaded = true;
    s.mixer.stripCount = 5;
    // All eight strips are filled even though stripCount is 5. Odd strips enable input and loop
    // send, even strips enable live-while-playing, and the mask sets bits 4 to 7.
    for (int i = 0; i < 8; ++i)
    {
        auto& strip = s.mixer.strips[(size_t) i];
        strip.id = 20 + i;
        strip.name = "Track " + juce::String (i);
        strip.inputEnabled = i % 2 == 1;
        strip.inputMono = true;
        strip.inputSelect = 1;
        strip.sendLive = true;
        strip.sendLoop = i % 2 == 1;
        strip.monitorLevel = 1.5f;
        strip.liveWhilePlaying = i % 2 == 0;
        strip.modEnabled = true;
        strip.modDepth = 0.3f;
        strip.modReleaseMs = 700;
        strip.modFilterHz = 40;
        strip.modPhaseMs = -20;
        strip.midiChannelMask = 0x00F0;
    }
    return s;
}
} // namespace korvalune::test
