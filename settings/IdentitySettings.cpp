#include "settings/IdentitySettings.h"

#include <cmath>
#include <limits>

namespace korvalune
{
const std::array<const char*, MidiSettingsBlock::numBindingLists> midiBindingListKeys {
    "midiStartBindings", "midiStopBindings", "midiClickVolumeBindings", "midiClickToggleBindings",
    "midiRemoteDuringRecordBindings", "midiDemoBindings", "midiTapTempoBindings", "midiDrumEnableBindings",
    "midiDrumStylePrevBindings", "midiDrumStyleNextBindings", "midiDrumGroovePrevBindings",
    "midiDrumGrooveNextBindings", "midiDrumPatternPrevBindings", "midiDrumPatternNextBindings",
    "midiArrangementIntroBindings", "midiArrangementVerseBindings", "midiArrangementPreChorusBindings",
    "midiArrangementChorusBindings", "midiArrangementBridgeBindings", "midiArrangementFillBindings",
    "midiArrangementMainBindings", "midiArrangementOutroBindings", "midiArrangementEndingBindings",
    "midiSplitToggleBindings", "midiBeatsPerBarBindings", "midiRecordBarsBindings", "midiPlayLoopsBindings",
    "midiBpmBindings", "midiCountInBeatsBindings"
};

namespace
{
// ---- conversions of values read from the file -------------------------------------------------------

// Numbers arrive as int, int64, double, bool or text; out-of-range and non-finite values must not reach
// a cast (that would be undefined), so everything goes through a clamped 64-bit value.
int64_t toInt64 (const juce::var& v)
{
    if (v.isInt())
        return (int) v;
    if (v.isInt64())
        return (juce::int64) v;
    if (v.isBool())
        return (bool) v ? 1 : 0;
    double d = 0.0;
    if (v.isDouble())
        d = (double) v;
    else if (v.isString())
        d = v.toString().trim().getDoubleValue();
    else
        return 0;
    if (! std::isfinite (d))
        return d > 0 ? std::numeric_limits<int64_t>::max() : (d < 0 ? std::numeric_limits<int64_t>::min() : 0);
    if (d >= 9.0e18)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9.0e18)
        return std::numeric_limits<int64_t>::min();
    return (int64_t) d;
}

int toIntClamped (const juce::var& v, int low, int high)
{
    return (int) juce::jlimit ((int64_t) low, (int64_t) high, toInt64 (v));
}

// NaN has no place in any setting; it reads as 0 and then meets the key's limit.
double toFiniteDouble (const juce::var& v)
{
    double d = 0.0;
    if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
        d = (double) v;
    else if (v.isString())
        d = v.toString().trim().getDoubleValue();
    if (std::isnan (d))
        return 0.0;
    return juce::jlimit (-1.0e30, 1.0e30, d);
}

// JUCE reports arrays as objects too; only a real JSON object counts.
bool isJsonObject (const juce::var& v)
{
    return ! v.isArray() && v.getDynamicObject() != nullptr;
}

bool toBool (const juce::var& v)
{
    return (bool) v;
}

juce::String toText (const juce::var& v)
{
    if (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return v.toString();
    return {};
}

struct ObjectReader
{
    const juce::DynamicObject* object = nullptr;

    explicit ObjectReader (const juce::var& v) : object (v.getDynamicObject()) {}
    bool has (const char* key) const { return object != nullptr && object->hasProperty (key); }
    juce::var get (const char* key) const { return object != nullptr ? object->getProperty (key) : juce::var(); }

    void boolIfPresent (const char* key, bool& out) const { if (has (key)) out = toBool (get (key)); }
    void intIfPresent (const char* key, int& out, int low, int high) const { if (has (key)) out = toIntClamped (get (key), low, high); }
    void floatIfPresent (const char* key, float& out, double low, double high) const
    {
        if (has (key))
            out = (float) juce::jlimit (low, high, toFiniteDouble (get (key)));
    }
};

// ---- MIDI keys: kept in JSON form, reduced to known scalar members ---------------------------------

// A binding object in the form it is written: "type" "note" or "cc" (anything else drops the binding),
// channel 1..16, number 0..127, controller mode 0..3, devices only when given, LED colour only when set.
juce::var readBinding (const juce::var& element)
{
    const ObjectReader r (element);
    const auto typeText = toText (r.get ("type")).toLowerCase();
    const char* type = typeText == "note" ? "note" : (typeText == "cc" ? "cc" : nullptr);
    if (type == nullptr)
        return {};
    auto* b = new juce::DynamicObject();
    b->setProperty ("type", type);
    b->setProperty ("channel", toIntClamped (r.get ("channel"), 1, 16));
    b->setProperty ("number", toIntClamped (r.get ("number"), 0, 127));
    b->setProperty ("ccMode", r.has ("ccMode") ? toIntClamped (r.get ("ccMode"), 0, 3) : 0);
    const auto device = toText (r.get ("deviceId"));
    if (device.isNotEmpty())
        b->setProperty ("deviceId", device);
    const auto target = toText (r.get ("targetDeviceId"));
    if (target.isNotEmpty())
        b->setProperty ("targetDeviceId", target);
    if (r.has ("ledColor"))
        b->setProperty ("ledColor", toIntClamped (r.get ("ledColor"), 0, 127));
    b->setProperty ("ledColorOff", r.has ("ledColorOff") ? toIntClamped (r.get ("ledColorOff"), 0, 127) : 0);
    return juce::var (b);
}

juce::Array<juce::var> readBindingList (const juce::var& v)
{
    juce::Array<juce::var> list;
    if (auto* array = v.getArray())
        for (const auto& element : *array)
            if (isJsonObject (element))
                if (auto binding = readBinding (element); isJsonObject (binding))
                    list.add (binding);
    return list;
}

const char* modifierTypeName (const juce::var& v)
{
    const auto t = toText (v).toLowerCase();
    if (t == "cc")
        return "cc";
    if (t == "program" || t == "pc")
        return "program";
    return "note";
}

juce::Array<juce::var> readModifierList (const juce::var& v)
{
    juce::Array<juce::var> list;
    if (auto* array = v.getArray())
    {
        for (const auto& element : *array)
        {
            if (! isJsonObject (element))
                continue;
            const ObjectReader r (element);
            auto* m = new juce::DynamicObject();
            m->setProperty ("sourceType", modifierTypeName (r.get ("sourceType")));
            m->setProperty ("sourceChannel", toIntClamped (r.get ("sourceChannel"), 1, 16));
            m->setProperty ("sourceNumber", toIntClamped (r.get ("sourceNumber"), 0, 127));
            m->setProperty ("targetType", modifierTypeName (r.get ("targetType")));
            m->setProperty ("targetChannel", toIntClamped (r.get ("targetChannel"), 1, 16));
            m->setProperty ("targetNumber", toIntClamped (r.get ("targetNumber"), 0, 127));
            list.add (juce::var (m));
        }
    }
    return list;
}

juce::StringArray readTextList (const juce::var& v)
{
    juce::StringArray list;
    if (auto* array = v.getArray())
        for (const auto& element : *array)
            list.add (toText (element));
    return list;
}

void readMidiBlock (const juce::var& root, MidiSettingsBlock& midi)
{
    const ObjectReader r (root);
    midi.lastDevice = toText (r.get ("midiLastDevice"));
    for (size_t i = 0; i < midi.bindingLists.size(); ++i)
        midi.bindingLists[i] = readBindingList (r.get (midiBindingListKeys[i]));
    midi.modifiers = readModifierList (r.get ("midiModifiers"));

    auto readPerStrip = [&r] (const char* key, std::array<juce::Array<juce::var>, MidiSettingsBlock::numStripSlots>& lists) {
        for (auto& list : lists)
            list.clear();
        if (auto* array = r.get (key).getArray())
            for (int i = 0; i < juce::jmin ((int) lists.size(), array->size()); ++i)
                lists[(size_t) i] = readBindingList ((*array)[i]);
    };
    if (r.has ("midiStripModDepthBindings"))
        readPerStrip ("midiStripModDepthBindings", midi.stripModDepthBindings);
    if (r.has ("midiStripMonitorLevelBindings"))
        readPerStrip ("midiStripMonitorLevelBindings", midi.stripMonitorLevelBindings);
    if (r.has ("midiHostedSlotBypassBindings"))
    {
        if (auto* strips = r.get ("midiHostedSlotBypassBindings").getArray())
        {
            for (int s = 0; s < juce::jmin (MidiSettingsBlock::numStripSlots, strips->size()); ++s)
                if (auto* slots = (*strips)[s].getArray())
                    for (int k = 0; k < juce::jmin (MidiSettingsBlock::numRackSlots, slots->size()); ++k)
                        midi.hostedSlotBypassBindings[(size_t) s][(size_t) k] = readBindingList ((*slots)[k]);
        }
    }
    midi.outputDevicesPresent = r.has ("midiOutputDevices");
    if (midi.outputDevicesPresent)
    {
        midi.outputDevices.clear();
        for (const auto& name : readTextList (r.get ("midiOutputDevices")))
            if (name.isNotEmpty())
                midi.outputDevices.addIfNotAlreadyThere (name);
    }

    // Per-device maps: one entry per device, a later entry replacing an earlier one in place.
    auto putEntry = [] (juce::Array<juce::var>& map, const char* idKey, const juce::var& entry) {
        const auto id = entry.getProperty (idKey, {}).toString();
        for (auto& existing : map)
            if (existing.getProperty (idKey, {}).toString() == id)
            {
                existing = entry;
                return;
            }
        map.add (entry);
    };
    auto objectsOf = [&r] (const char* key) {
        juce::Array<juce::var> objects;
        if (auto* array = r.get (key).getArray())
            for (const auto& element : *array)
                if (isJsonObject (element))
                    objects.add (element);
        return objects;
    };

    midi.outputPairOverridesPresent = r.has ("midiOutputPairOverrides");
    if (midi.outputPairOverridesPresent)
    {
        midi.outputPairOverrides.clear();
        for (const auto& element : objectsOf ("midiOutputPairOverrides"))
        {
            const auto input = toText (element.getProperty ("inputId", {}));
            const auto output = toText (element.getProperty ("outputId", {}));
            if (input.isEmpty() || output.isEmpty())
                continue;
            auto* o = new juce::DynamicObject();
            o->setProperty ("inputId", input);
            o->setProperty ("outputId", output);
            putEntry (midi.outputPairOverrides, "inputId", juce::var (o));
        }
    }
    for (const auto& element : objectsOf ("midiInputChannelOverrides"))
    {
        const auto device = toText (element.getProperty ("deviceId", {}));
        const int channel = toIntClamped (element.getProperty ("channel", {}), 0, 16);
        if (device.isEmpty() || channel <= 0)
            continue;
        auto* o = new juce::DynamicObject();
        o->setProperty ("deviceId", device);
        o->setProperty ("channel", channel);
        putEntry (midi.inputChannelOverrides, "deviceId", juce::var (o));
    }
    midi.splitDevices.clear();
    for (const auto& name : readTextList (r.get ("midiSplitDevices")))
        if (name.isNotEmpty())
            midi.splitDevices.addIfNotAlreadyThere (name);
    midi.splitCurves.clear();
    for (const auto& element : objectsOf ("midiSplitCurves"))
    {
        const auto device = toText (element.getProperty ("deviceId", {}));
        if (device.isEmpty())
            continue;
        auto* o = new juce::DynamicObject();
        o->setProperty ("deviceId", device);
        for (auto* axis : { "curveX", "curveY" })
        {
            juce::Array<juce::var> values { 0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0 };
            if (auto* given = element.getProperty (axis, {}).getArray())
                for (int i = 0; i < juce::jmin (4, given->size()); ++i)
                    values.set (i, toFiniteDouble ((*given)[i]));
            o->setProperty (axis, values);
        }
        putEntry (midi.splitCurves, "deviceId", juce::var (o));
    }
    midi.splitCurveEnabled.clear();
    for (const auto& element : objectsOf ("midiSplitCurveEnabled"))
    {
        const auto device = toText (element.getProperty ("deviceId", {}));
        if (device.isEmpty())
            continue;
        auto* o = new juce::DynamicObject();
        o->setProperty ("deviceId", device);
        const auto* object = element.getDynamicObject();
        o->setProperty ("enabled", object->hasProperty ("enabled") ? toBool (object->getProperty ("enabled")) : true);
        putEntry (midi.splitCurveEnabled, "deviceId", juce::var (o));
    }
    midi.splitOutputChannels.clear();
    for (const auto& element : objectsOf ("midiSplitOutputChannels"))
    {
        const auto device = toText (element.getProperty ("deviceId", {}));
        if (device.isEmpty())
            continue;
        auto* o = new juce::DynamicObject();
        o->setProperty ("deviceId", device);
        o->setProperty ("pianoChannel", toIntClamped (element.getProperty ("pianoChannel", {}), 1, 16));
        o->setProperty ("bassChannel", toIntClamped (element.getProperty ("bassChannel", {}), 1, 16));
        putEntry (midi.splitOutputChannels, "deviceId", juce::var (o));
    }

    midi.legacyStartType = toText (r.get ("midiStartType"));
    midi.legacyStopType = toText (r.get ("midiStopType"));
    midi.legacyStartChannel = toIntClamped (r.get ("midiStartChannel"), -1000000, 1000000);
    midi.legacyStartNumber = toIntClamped (r.get ("midiStartNumber"), -1000000, 1000000);
    midi.legacyStopChannel = toIntClamped (r.get ("midiStopChannel"), -1000000, 1000000);
    midi.legacyStopNumber = toIntClamped (r.get ("midiStopNumber"), -1000000, 1000000);
}

juce::var listToVar (const juce::Array<juce::var>& list) { return juce::var (list); }

juce::var textsToVar (const juce::StringArray& texts)
{
    juce::Array<juce::var> list;
    for (const auto& t : texts)
        list.add (t);
    return list;
}

void writeMidiHead (juce::DynamicObject& out, const MidiSettingsBlock& midi)
{
    out.setProperty ("midiLastDevice", midi.lastDevice);
    for (size_t i = 0; i < midi.bindingLists.size(); ++i)
        out.setProperty (midiBindingListKeys[i], listToVar (midi.bindingLists[i]));
    out.setProperty ("midiModifiers", listToVar (midi.modifiers));

    auto perStrip = [] (const std::array<juce::Array<juce::var>, MidiSettingsBlock::numStripSlots>& lists) {
        juce::Array<juce::var> strips;
        for (const auto& list : lists)
            strips.add (listToVar (list));
        return juce::var (strips);
    };
    out.setProperty ("midiStripModDepthBindings", perStrip (midi.stripModDepthBindings));
    out.setProperty ("midiStripMonitorLevelBindings", perStrip (midi.stripMonitorLevelBindings));
    juce::Array<juce::var> bypass;
    for (const auto& strip : midi.hostedSlotBypassBindings)
    {
        juce::Array<juce::var> slots;
        for (const auto& list : strip)
            slots.add (listToVar (list));
        bypass.add (slots);
    }
    out.setProperty ("midiHostedSlotBypassBindings", bypass);
    out.setProperty ("midiOutputDevices", textsToVar (midi.outputDevices));
    out.setProperty ("midiOutputPairOverrides", listToVar (midi.outputPairOverrides));
    out.setProperty ("midiInputChannelOverrides", listToVar (midi.inputChannelOverrides));
    out.setProperty ("midiSplitDevices", textsToVar (midi.splitDevices));
    out.setProperty ("midiSplitCurves", listToVar (midi.splitCurves));
    out.setProperty ("midiSplitCurveEnabled", listToVar (midi.splitCurveEnabled));
    out.setProperty ("midiSplitOutputChannels", listToVar (midi.splitOutputChannels));
}

// ---- monitor EQ, strips, arrangement ---------------------------------------------------------------

void readBands (const juce::var& v, MonitorEqSettings& eq)
{
    auto* array = v.getArray();
    if (array == nullptr)
        return;
    eq.bandsLoaded = true;
    for (auto& band : eq.bands)
        band = {};
    for (int i = 0; i < juce::jmin (4, array->size()); ++i)
    {
        const auto& element = (*array)[i];
        if (! isJsonObject (element))
            continue;
        const ObjectReader r (element);
        auto& band = eq.bands[(size_t) i];
        const double freq = toFiniteDouble (r.get ("freq"));
        const double q = toFiniteDouble (r.get ("q"));
        band.freq = freq <= 0.0 ? 100.0f : (float) juce::jmin (freq, 1.0e9);
        band.gain = (float) juce::jlimit (-1.0e6, 1.0e6, toFiniteDouble (r.get ("gain")));
        band.q = q <= 0.0 ? 4.0f : (float) juce::jmin (q, 1.0e6);
        band.enabled = toBool (r.get ("enabled"));
    }
}

void readStrip (const juce::var& v, MixerStripRecord& s, int slot)
{
    const ObjectReader r (v);
    if (r.has ("id"))
    {
        const int id = toIntClamped (r.get ("id"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max() - 1);
        s.id = id < 1 ? slot + 1 : id;
    }
    if (r.has ("name"))
    {
        const auto name = toText (r.get ("name"));
        s.name = name.isEmpty() ? "Strip " + juce::String (slot + 1) : name;
    }
    r.boolIfPresent ("inputEnabled", s.inputEnabled);
    r.boolIfPresent ("inputMono", s.inputMono);
    r.intIfPresent ("inputSelect", s.inputSelect, 0, 3);
    r.boolIfPresent ("sendLive", s.sendLive);
    r.boolIfPresent ("sendLoop", s.sendLoop);
    r.floatIfPresent ("monitorLevel", s.monitorLevel, 0.0, 2.0);
    r.boolIfPresent ("liveWhilePlaying", s.liveWhilePlaying);
    r.boolIfPresent ("modEnabled", s.modEnabled);
    r.floatIfPresent ("modDepth", s.modDepth, 0.0, 1.0);
    r.intIfPresent ("modReleaseMs", s.modReleaseMs, 10, 2000);
    r.intIfPresent ("modFilterHz", s.modFilterHz, 1, 100);
    r.intIfPresent ("modPhaseMs", s.modPhaseMs, -250, 250);
    if (r.has ("midiChannelMask"))
        s.midiChannelMask = (uint16_t) ((uint64_t) toInt64 (r.get ("midiChannelMask")) & 0xFFFFu);
    if (s.liveWhilePlaying)
        s.sendLoop = false;
}

void readStrips (const juce::var& v, MixerSettings& mixer)
{
    auto* array = v.getArray();
    if (array == nullptr)
        return;
    mixer.strips = MixerSettings::makeDefaultStrips();
    const int count = juce::jmin (MixerSettings::maxStrips, array->size());
    for (int i = 0; i < count; ++i)
        if (isJsonObject ((*array)[i]))
            readStrip ((*array)[i], mixer.strips[(size_t) i], i);
    mixer.stripCount = juce::jlimit (1, MixerSettings::maxStrips, count);
}

void readSections (const juce::var& v, ArrangementSettings& arrangement)
{
    auto* array = v.getArray();
    if (array == nullptr)
        return;
    std::vector<ArrangementSectionSettings> sections;
    for (const auto& element : *array)
    {
        if (! isJsonObject (element))
            continue;
        const ObjectReader r (element);
        ArrangementSectionSettings s;
        s.type = parseArrangementType (toText (r.get ("type")));
        if (r.has ("name"))
            s.name = toText (r.get ("name"));
        if (s.name.isEmpty())
            s.name = arrangementTypeName (s.type);
        r.intIfPresent ("lengthBars", s.lengthBars, 1, 64);
        r.intIfPresent ("lengthBeats", s.lengthBeats, 0, 512);
        r.boolIfPresent ("enabled", s.enabled);
        sections.push_back (s);
    }
    if (! sections.empty())
        arrangement.sections = std::move (sections);
}

juce::var floatVar (float f) { return juce::var ((double) f); }
} // namespace

// ---- public helpers ------------------------------------------------------------------------------------

void finishMidiLoad (MidiSettingsBlock& midi)
{
    if (midi.lastDevice.isEmpty())
        midi.lastDevice = "host";
    if (midi.outputDevicesPresent && midi.outputDevices.isEmpty())
        midi.outputDevices.add (midi.lastDevice);

    auto migrate = [] (juce::Array<juce::var>& list, const juce::String& type, int channel, int number) {
        if (! list.isEmpty())
            return;
        auto* legacy = new juce::DynamicObject();
        legacy->setProperty ("type", type);
        legacy->setProperty ("channel", channel);
        legacy->setProperty ("number", number);
        if (auto binding = readBinding (juce::var (legacy)); isJsonObject (binding))
            list.add (binding);
    };
    migrate (midi.bindingLists[0], midi.legacyStartType, midi.legacyStartChannel, midi.legacyStartNumber);
    migrate (midi.bindingLists[1], midi.legacyStopType, midi.legacyStopChannel, midi.legacyStopNumber);
}

juce::String arrangementTypeName (int type)
{
    static const char* const names[] = { "intro", "main", "fill", "ending", "verse", "pre_chorus", "chorus", "bridge", "outro" };
    return type >= 0 && type < 9 ? juce::String (names[type]) : juce::String ("custom");
}

int parseArrangementType (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "pre-chorus")
        return 5;
    for (int i = 0; i < 9; ++i)
        if (t == arrangementTypeName (i))
            return i;
    return 9;
}

std::vector<ArrangementSectionSettings> makeDefaultArrangementSectionSettings()
{
    return { { "Intro", 0, 4, 0, true },   { "Verse", 4, 8, 0, true }, { "Pre-Chorus", 5, 4, 0, true },
             { "Chorus", 6, 8, 0, true },  { "Bridge", 7, 8, 0, true }, { "Fill", 2, 1, 0, true },
             { "Main", 1, 8, 0, true },    { "Outro", 8, 4, 0, true },  { "Ending", 3, 2, 0, true } };
}

MixerStripRecord makeDefaultStripRecord (int index)
{
    MixerStripRecord s;
    s.id = index + 1;
    s.name = "Strip " + juce::String (index + 1);
    s.inputEnabled = index == 0;
    s.sendLoop = index == 0;
    return s;
}

std::array<MixerStripRecord, MixerSettings::maxStrips> MixerSettings::makeDefaultStrips()
{
    std::array<MixerStripRecord, maxStrips> strips;
    for (int i = 0; i < maxStrips; ++i)
        strips[(size_t) i] = makeDefaultStripRecord (i);
    return strips;
}

int snapLiveChunkMs (int64_t ms)
{
    int best = 40;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int candidate = 40; candidate <= 320; candidate += 40)
    {
        const int64_t distance = ms > candidate ? ms - candidate : candidate - ms;
        if (distance < bestDistance) // strict: a tie keeps the smaller
        {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

const juce::StringArray& identitySettingsKeysInWriteOrder()
{
    static const juce::StringArray keys = [] {
        juce::StringArray k { "clientId", "nickname", "preferredSessionId", "preferredServerUrl", "clickEnabled",
                              "clickVolume", "cyclicPresetId", "arrangementFillQuantized",
                              "arrangementFillTriggerAtBeatFive", "midiLastDevice" };
        for (auto* key : midiBindingListKeys)
            k.add (key);
        k.addArray (juce::StringArray { "midiModifiers", "midiStripModDepthBindings", "midiStripMonitorLevelBindings",
                                        "midiHostedSlotBypassBindings", "midiOutputDevices", "midiOutputPairOverrides",
                                        "midiInputChannelOverrides", "midiSplitDevices", "midiSplitCurves",
                                        "midiSplitCurveEnabled", "midiSplitOutputChannels", "drumEnabled", "drumStyle",
                                        "drumGroove", "drumPattern", "midiSplitPoint", "midiSplitPianoTranspose",
                                        "midiSplitBassTranspose", "midiSplitInputChannel", "midiSplitPianoChannel",
                                        "midiSplitBassChannel", "liveMonitorEnabled", "studioBridgeEnabled",
                                        "liveMonitorChunkMs", "loopSyncOffsetMs", "displaySyncDelayMs",
                                        "outputSyncDelayMs", "inputGain", "rawInputMonitorEnabled", "monitorEqEnabled",
                                        "monitorEqInputChannel", "monitorEqRangeLowHz", "monitorEqRangeHighHz",
                                        "monitorEqMaxBoostDb", "monitorEqMaxCutDb", "monitorEqStrength",
                                        "monitorEqBands", "mixerStrips", "arrangementSections" });
        return k;
    }();
    return keys;
}


bool parseSettingsJson (const juce::String& text, juce::var& root)
{
    root = juce::var();
    if (measureJsonNesting (text, maxSettingsJsonNesting) > maxSettingsJsonNesting)
        return false;
    juce::var parsed;
    // JUCE reports arrays as objects too.
    if (juce::JSON::parse (text, parsed).failed() || parsed.isArray() || parsed.getDynamicObject() == nullptr)
        return false;
    root = parsed;
    return true;
}

void readIdentitySettings (const juce::var& root, IdentitySettings& s)
{
    const ObjectReader r (root);
    if (r.object == nullptr)
        return;

    // Identity and preset texts.
    s.identity.clientId = toText (r.get ("clientId"));
    s.identity.nickname = toText (r.get ("nickname"));
    s.cyclicPresetId = toText (r.get ("cyclicPresetId"));

    // MIDI lists, LED outputs and per-device maps.
    readMidiBlock (root, s.midi);

    // Scalars.
    r.boolIfPresent ("drumEnabled", s.drums.enabled);
    r.intIfPresent ("drumStyle", s.drums.style, 0, std::numeric_limits<int>::max());
    r.intIfPresent ("drumGroove", s.drums.groove, 0, std::numeric_limits<int>::max());
    r.intIfPresent ("drumPattern", s.drums.pattern, 0, std::numeric_limits<int>::max());
    r.boolIfPresent ("clickEnabled", s.click.enabled);
    r.floatIfPresent ("clickVolume", s.click.volume, 0.0, 2.0);
    r.boolIfPresent ("arrangementFillQuantized", s.arrangement.fillQuantized);
    r.boolIfPresent ("arrangementFillTriggerAtBeatFive", s.arrangement.fillAtBeatFive);
    r.intIfPresent ("midiSplitPoint", s.split.splitPoint, 0, 127);
    r.intIfPresent ("midiSplitPianoTranspose", s.split.pianoTranspose, -48, 48);
    r.intIfPresent ("midiSplitBassTranspose", s.split.bassTranspose, -48, 48);
    r.intIfPresent ("midiSplitInputChannel", s.split.inputChannel, 1, 16);
    r.intIfPresent ("midiSplitPianoChannel", s.split.pianoChannel, 1, 16);
    r.intIfPresent ("midiSplitBassChannel", s.split.bassChannel, 1, 16);
    r.boolIfPresent ("liveMonitorEnabled", s.live.monitorEnabled);
    r.boolIfPresent ("studioBridgeEnabled", s.live.bridgeEnabled);
    if (r.has ("liveMonitorChunkMs"))
        s.live.chunkMs = snapLiveChunkMs (toInt64 (r.get ("liveMonitorChunkMs")));
    r.intIfPresent ("loopSyncOffsetMs", s.sync.loopSyncOffsetMs, 0, 1000);
    r.intIfPresent ("displaySyncDelayMs", s.sync.displayDelayMs, -2000, 2000);
    r.intIfPresent ("outputSyncDelayMs", s.sync.outputDelayMs, 0, 2000);
    r.floatIfPresent ("inputGain", s.input.gain, 0.0, 4.0);
    r.boolIfPresent ("rawInputMonitorEnabled", s.input.rawMonitor);
    r.boolIfPresent ("monitorEqEnabled", s.monitorEq.enabled);
    r.intIfPresent ("monitorEqInputChannel", s.monitorEq.inputChannel, 0, 1);
    r.intIfPresent ("monitorEqRangeLowHz", s.monitorEq.rangeLowHz, 10, 20000);
    r.intIfPresent ("monitorEqRangeHighHz", s.monitorEq.rangeHighHz, 10, 20000);
    r.intIfPresent ("monitorEqMaxBoostDb", s.monitorEq.maxBoostDb, 0, 24);
    r.intIfPresent ("monitorEqMaxCutDb", s.monitorEq.maxCutDb, 0, 24);
    r.floatIfPresent ("monitorEqStrength", s.monitorEq.strength, 0.0, 1.0);

    if (r.has ("monitorEqBands"))
        readBands (r.get ("monitorEqBands"), s.monitorEq);
    if (r.has ("mixerStrips"))
        readStrips (r.get ("mixerStrips"), s.mixer);

    if (r.has ("preferredSessionId"))
        s.identity.preferredSessionId = toText (r.get ("preferredSessionId"));
    if (r.has ("preferredServerUrl"))
        s.identity.preferredServerUrl = toText (r.get ("preferredServerUrl"));

    if (r.has ("arrangementSections"))
        readSections (r.get ("arrangementSections"), s.arrangement);
}

juce::var identitySettingsToVar (const IdentitySettings& s)
{
    auto* o = new juce::DynamicObject();
    juce::var root (o);
    o->setProperty ("clientId", s.identity.clientId);
    o->setProperty ("nickname", s.identity.nickname);
    o->setProperty ("preferredSessionId", s.identity.preferredSessionId);
    o->setProperty ("preferredServerUrl", s.identity.preferredServerUrl);
    o->setProperty ("clickEnabled", s.click.enabled);
    o->setProperty ("clickVolume", floatVar (s.click.volume));
    o->setProperty ("cyclicPresetId", s.cyclicPresetId);
    o->setProperty ("arrangementFillQuantized", s.arrangement.fillQuantized);
    o->setProperty ("arrangementFillTriggerAtBeatFive", s.arrangement.fillAtBeatFive);
    writeMidiHead (*o, s.midi);
    o->setProperty ("drumEnabled", s.drums.enabled);
    o->setProperty ("drumStyle", s.drums.style);
    o->setProperty ("drumGroove", s.drums.groove);
    o->setProperty ("drumPattern", s.drums.pattern);
    o->setProperty ("midiSplitPoint", s.split.splitPoint);
    o->setProperty ("midiSplitPianoTranspose", s.split.pianoTranspose);
    o->setProperty ("midiSplitBassTranspose", s.split.bassTranspose);
    o->setProperty ("midiSplitInputChannel", s.split.inputChannel);
    o->setProperty ("midiSplitPianoChannel", s.split.pianoChannel);
    o->setProperty ("midiSplitBassChannel", s.split.bassChannel);
    o->setProperty ("liveMonitorEnabled", s.live.monitorEnabled);
    o->setProperty ("studioBridgeEnabled", s.live.bridgeEnabled);
    o->setProperty ("liveMonitorChunkMs", s.live.chunkMs);
    o->setProperty ("loopSyncOffsetMs", s.sync.loopSyncOffsetMs);
    o->setProperty ("displaySyncDelayMs", s.sync.displayDelayMs);
    o->setProperty ("outputSyncDelayMs", s.sync.outputDelayMs);
    o->setProperty ("inputGain", floatVar (s.input.gain));
    o->setProperty ("rawInputMonitorEnabled", s.input.rawMonitor);
    o->setProperty ("monitorEqEnabled", s.monitorEq.enabled);
    o->setProperty ("monitorEqInputChannel", s.monitorEq.inputChannel);
    o->setProperty ("monitorEqRangeLowHz", s.monitorEq.rangeLowHz);
    o->setProperty ("monitorEqRangeHighHz", s.monitorEq.rangeHighHz);
    o->setProperty ("monitorEqMaxBoostDb", s.monitorEq.maxBoostDb);
    o->setProperty ("monitorEqMaxCutDb", s.monitorEq.maxCutDb);
    o->setProperty ("monitorEqStrength", floatVar (s.monitorEq.strength));

    juce::Array<juce::var> bands;
    for (const auto& band : s.monitorEq.bands)
    {
        auto* b = new juce::DynamicObject();
        b->setProperty ("freq", floatVar (band.freq));
        b->setProperty ("gain", floatVar (band.gain));
        b->setProperty ("q", floatVar (band.q));
        b->setProperty ("enabled", band.enabled);
        bands.add (juce::var (b));
    }
    o->setProperty ("monitorEqBands", bands);

    juce::Array<juce::var> strips;
    const int count = juce::jlimit (1, MixerSettings::maxStrips, s.mixer.stripCount);
    for (int i = 0; i < count; ++i)
    {
        const auto& strip = s.mixer.strips[(size_t) i];
        auto* m = new juce::DynamicObject();
        m->setProperty ("id", strip.id);
        m->setProperty ("name", strip.name);
        m->setProperty ("inputEnabled", strip.inputEnabled);
        m->setProperty ("inputMono", strip.inputMono);
        m->setProperty ("inputSelect", strip.inputSelect);
        m->setProperty ("sendLive", strip.sendLive);
        m->setProperty ("sendLoop", strip.sendLoop);
        m->setProperty ("monitorLevel", floatVar (strip.monitorLevel));
        m->setProperty ("liveWhilePlaying", strip.liveWhilePlaying);
        m->setProperty ("modEnabled", strip.modEnabled);
        m->setProperty ("modDepth", floatVar (strip.modDepth));
        m->setProperty ("modReleaseMs", strip.modReleaseMs);
        m->setProperty ("modFilterHz", strip.modFilterHz);
        m->setProperty ("modPhaseMs", strip.modPhaseMs);
        m->setProperty ("midiChannelMask", (int) strip.midiChannelMask);
        strips.add (juce::var (m));
    }
    o->setProperty ("mixerStrips", strips);

    juce::Array<juce::var> sections;
    for (const auto& section : s.arrangement.sections)
    {
        auto* a = new juce::DynamicObject();
        a->setProperty ("name", section.name);
        a->setProperty ("type", arrangementTypeName (section.type));
        a->setProperty ("lengthBars", section.lengthBars);
        a->setProperty ("lengthBeats", section.lengthBeats);
        a->setProperty ("enabled", section.enabled);
        sections.add (juce::var (a));
    }
    o->setProperty ("arrangementSections", sections);
    return root;
}

juce::String identitySettingsToJsonText (const IdentitySettings& record)
{
    return juce::JSON::toString (identitySettingsToVar (record), false, 15);
}
} // namespace korvalune
