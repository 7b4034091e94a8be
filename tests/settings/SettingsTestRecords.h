#pragma once
#include "settings/IdentitySettings.h"

namespace korvalune::test
{
// A record with every key away from its default.
inline IdentitySettings makeNonDefaultRecord()
{
    IdentitySettings s;
    s.identity = { "0123456789abcdef0123456789abcdef", juce::String (juce::CharPointer_UTF8 ("\xc3\x9cn\xc3\xaf" "code \"quoted\" name")), "room-7", "wss://example.invalid:3000" };
    s.click = { false, 0.25f };
    s.cyclicPresetId = "preset-12";
    s.arrangement.fillQuantized = false;
    s.arrangement.fillAtBeatFive = true;
    s.arrangement.sections = { { "Alpha", 4, 16, 3, false }, { "custom", 9, 1, 0, true } };

    auto binding = [] (const char* type, int channel, int number) {
        auto* o = new juce::DynamicObject();
        o->setProperty ("type", type);
        o->setProperty ("channel", channel);
        o->setProperty ("number", number);
        o->setProperty ("ccMode", 2);
        o->setProperty ("deviceId", "dev-" + juce::String (number));
        o->setProperty ("ledColor", 5);
        o->setProperty ("ledColorOff", 1);
        return juce::var (o);
    };
    auto& m = s.midi;
    m.lastDevice = "apc mini";
    for (int i = 0; i < MidiSettingsBlock::numBindingLists; ++i)
        m.bindingLists[(size_t) i].add (binding (i % 2 == 0 ? "note" : "cc", 1 + i % 16, i));
    auto* mod = new juce::DynamicObject();
    for (auto* k : { "sourceType", "sourceChannel", "sourceNumber", "targetType", "targetChannel", "targetNumber" })
        mod->setProperty (k, juce::String (k).endsWith ("Type") ? juce::var ("cc") : juce::var (7));
    m.modifiers.add (juce::var (mod));
    m.stripModDepthBindings[2].add (binding ("cc", 3, 21));
    m.stripMonitorLevelBindings[7].add (binding ("note", 4, 22));
    m.hostedSlotBypassBindings[1][3].add (binding ("note", 5, 23));
    m.outputDevices = { "apc mini", "host" };
    m.outputDevicesPresent = true;
    auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> members) {
        auto* o = new juce::DynamicObject();
        for (const auto& [k, v] : members)
            o->setProperty (k, v);
        return juce::var (o);
    };
    m.outputPairOverrides.add (object ({ { "inputId", "in-1" }, { "outputId", "__none__" } }));
    m.outputPairOverridesPresent = true;
    m.inputChannelOverrides.add (object ({ { "deviceId", "in-1" }, { "channel", 9 } }));
    m.splitDevices = { "in-1" };
    m.splitCurves.add (object ({ { "deviceId", "in-1" },
                                 { "curveX", juce::Array<juce::var> { 0.0, 0.25, 0.5, 1.0 } },
                                 { "curveY", juce::Array<juce::var> { 0.0, 0.5, 0.75, 1.0 } } }));
    m.splitCurveEnabled.add (object ({ { "deviceId", "in-1" }, { "enabled", false } }));
    m.splitOutputChannels.add (object ({ { "deviceId", "in-1" }, { "pianoChannel", 5 }, { "bassChannel", 6 } }));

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
