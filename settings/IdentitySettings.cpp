/*
 * Converts IdentitySettings to and from the JSON object kept in the settings file.
 * parseSettingsJson turns the file text into a root object, and readIdentitySettings applies that
 * root onto an existing IdentitySettings. Every value passes through the clamping converters at
 * the top, so a value of any kind, range or finiteness ends up as a bounded field, and
 * wrongKindKeys can also list the keys whose kind was off. identitySettingsToVar builds the object
 * again in the key order that identitySettingsKeysInWriteOrder lists, and
 * identitySettingsToJsonText renders it. The MIDI binding and modifier lists have public JSON
 * helpers that the MIDI block reader and writer also use.
 */
#include "settings/IdentitySettings.h"
#include "net/LiveBlockCutter.h"

#include <cmath>
#include <limits>

namespace korvalune
{

namespace
{
// ---- conversions of values read from the file -------------------------------------------------------

// Numbers arrive as int, int64, double, bool or text; out-of-range and non-finite values must not reach
// a cast (that would be undefined), so everything goes through a clamped 64-bit value.
int64_t toInt64 (const juce::var& v)
{
    // Each case returns before the double path, so exact integers and booleans never pass through
    // a floating-point value.
    if (v.isInt())
        return (int) v;
    if (v.isInt64())
        return (juce::int64) v;
    if (v.isBool())
        return (bool) v ? 1 : 0;
    // Text is trimmed and read with JUCE's getDoubleValue, so " 42.9 " gives 42.9 and then 42
    // after the truncating cast below. Objects, arrays and void give 0.
    double d = 0.0;
    if (v.isDouble())
        d = (double) v;
    else if (v.isString())
        d = v.toString().trim().getDoubleValue();
    else
        return 0;
    // NaN fails both comparisons and gives 0. +inf and -inf give the int64 extremes.
    if (! std::isfinite (d))
        return d > 0 ? std::numeric_limits<int64_t>::max() : (d < 0 ? std::numeric_limits<int64_t>::min() : 0);
    // 9.0e18 lies just below the int64 maximum (about 9.22e18), so every double that reaches the
    // cast is in range. For example, 1e20 gives the maximum and -3.7 truncates to -3.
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
    // Booleans read as 1.0 or 0.0. Any other kind that is neither a number nor text stays 0.0.
    double d = 0.0;
    if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
        d = (double) v;
    else if (v.isString())
        d = v.toString().trim().getDoubleValue();
    if (std::isnan (d))
        return 0.0;
    // Infinities are clamped to plus or minus 1e30, so callers that clamp further to a narrower
    // range get a finite float.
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

// Objects, arrays and void give an empty string. Callers rely on this and treat empty as absent.
juce::String toText (const juce::var& v)
{
    if (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return v.toString();
    return {};
}

// Wraps a JSON value that is meant to be an object. When it is not one, object stays null, has()
// is false and get() returns a void var, so every read falls back to its default.
struct ObjectReader
{
    const juce::DynamicObject* object = nullptr;

    explicit ObjectReader (const juce::var& v) : object (v.getDynamicObject()) {}
    bool has (const char* key) const { return object != nullptr && object->hasProperty (key); }
    juce::var get (const char* key) const { return object != nullptr ? object->getProperty (key) : juce::var(); }

    // The *IfPresent helpers change the field only when the key exists. An absent key keeps
    // whatever the field held before, usually its default, while a present key of the wrong kind
    // is still converted and clamped. For example, "clickVolume": 5 becomes 2.0 in floatIfPresent
    // with limits 0..2.
    void boolIfPresent (const char* key, bool& out) const { if (has (key)) out = toBool (get (key)); }
    void intIfPresent (const char* key, int& out, int low, int high) const { if (has (key)) out = toIntClamped (get (key), low, high); }
    void floatIfPresent (const char* key, float& out, double low, double high) const
    {
        if (has (key))
            out = (float) juce::jlimit (low, high, toFiniteDouble (get (key)));
    }
};

// ---- MIDI keys ----------------------------------------------------------------------------------------

// A binding object: "type" "note" or "cc" (anything else drops the binding), channel 1..16 (0 or less
// and missing give 1), number 0..127, controller mode 0..3, devices as read, LED colours 0..127.
bool readBinding (const juce::var& element, MidiBinding& b)
{
    const ObjectReader r (element);
    b.type = parseMidiBindingType (toText (r.get ("type")));
    if (b.type == 0)
        return false;
    b.channel = toIntClamped (r.get ("channel"), 1, 16);
    b.number = toIntClamped (r.get ("number"), 0, 127);
    // An absent ccMode gives 0. An absent ledColor gives -1, which bindingToJson treats as no
    // colour and leaves unwritten, so the missing key survives a save and reload.
    b.ccMode = r.has ("ccMode") ? toIntClamped (r.get ("ccMode"), 0, 3) : 0;
    // An absent or non-text device id reads as empty, which matches bindingToJson leaving empty
    // ids out.
    b.deviceId = toText (r.get ("deviceId"));
    b.targetDeviceId = toText (r.get ("targetDeviceId"));
    b.ledColor = r.has ("ledColor") ? toIntClamped (r.get ("ledColor"), 0, 127) : -1;
    b.ledColorOff = r.has ("ledColorOff") ? toIntClamped (r.get ("ledColorOff"), 0, 127) : 0;
    return true;
}

// Writes the fields readBinding reads, so a binding round-trips. ledColorOff is clamped here as
// well, so a value set out of range in memory is saved as 0..127.
juce::var bindingToJson (const MidiBinding& b)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", midiBindingTypeName (b.type));
    o->setProperty ("channel", b.channel);
    o->setProperty ("number", b.number);
    o->setProperty ("ccMode", b.ccMode);
    if (b.deviceId.isNotEmpty())
        o->setProperty ("deviceId", b.deviceId);
    if (b.targetDeviceId.isNotEmpty())
        o->setProperty ("targetDeviceId", b.targetDeviceId);
    if (b.ledColor >= 0)
        o->setProperty ("ledColor", b.ledColor);
    o->setProperty ("ledColorOff", juce::jlimit (0, 127, (int) b.ledColorOff));
    return juce::var (o);
}

// Elements that are not scalars become empty strings instead of being skipped. Callers filter out
// the empties.
juce::StringArray readTextList (const juce::var& v)
{
    juce::StringArray list;
    if (auto* array = v.getArray())
        for (const auto& element : *array)
            list.add (toText (element));
    return list;
}

// Keeps only real JSON objects, so the per-entry readers below can call getProperty and
// getDynamicObject without checking the kind.
juce::Array<juce::var> objectsOf (const juce::var& v)
{
    juce::Array<juce::var> objects;
    if (auto* array = v.getArray())
        for (const auto& element : *array)
            if (isJsonObject (element))
                objects.add (element);
    return objects;
}

// Only the first numStrips entries are read. Strips the array does not reach keep their current
// lists, which readMidiBlock has already emptied.
void readPerStripLists (const juce::var& v, std::array<MidiBindingList, MidiBindingLists::numStrips>& lists)
{
    if (auto* array = v.getArray())
        for (int i = 0; i < juce::jmin ((int) lists.size(), array->size()); ++i)
            lists[(size_t) i] = midiBindingsFromJson ((*array)[i]);
}

void readMidiDeviceMaps (const ObjectReader& r, MidiDeviceMaps& maps)
{
    // Channel is clamped to 0..16 and an entry is kept only with a device id and a channel above
    // 0. A missing channel therefore reads as 0 and drops the entry, and "channel": 40 becomes 16.
    // A repeated device id takes the later entry.
    for (const auto& element : objectsOf (r.get ("midiInputChannelOverrides")))
    {
        const auto device = toText (element.getProperty ("deviceId", {}));
        const int channel = toIntClamped (element.getProperty ("channel", {}), 0, 16);
        if (device.isNotEmpty() && channel > 0)
            maps.channelOverrides[device] = channel;
    }
    // The set skips empty names, and a name listed twice is stored once.
    maps.splitDevices.clear();
    for (const auto& name : readTextList (r.get ("midiSplitDevices")))
        if (name.isNotEmpty())
            maps.splitDevices.insert (name);
    maps.curves.clear();
    for (const auto& element : objectsOf (r.get ("midiSplitCurves")))
    {
        const auto device = toText (element.getProperty ("deviceId", {}));
        if (device.isEmpty())
            continue;
        VelocityCurve curve;
        // Reads up to the first four points of an axis. Points the array does not reach keep the
        // values of the default-constructed curve, so "curveX": [0.1] changes only x[0].
        auto readAxis = [&element] (const char* key, std::array<float, 4>& axis) {
            if (auto* given = element.getProperty (key, {}).getArray())
                for (int i = 0; i < juce::jmin (4, given->size()); ++i)
                    axis[(size_t) i] = (float) juce::jlimit (-1.0e6, 1.0e6, toFiniteDouble ((*given)[i]));
        };
        readAxis ("curveX", curve.x);
        readAxis ("curveY", curve.y);
        maps.curves[device] = curve;
    }
    maps.curveEnabled.clear();
    for (const auto& element : objectsOf (r.get ("midiSplitCurveEnabled")))
    {
        const auto device = toText (element.getProperty ("deviceId", {}));
        if (device.isEmpty())
            continue;
        const auto* object = element.getDynamicObject();
        // A curve-enabled entry without an "enabled" key counts as enabled. Only the device id
        // decides whether the entry is kept.
        maps.curveEnabled[device] = object->hasProperty ("enabled") ? toBool (object->getProperty ("enabled")) : true;
    }
    maps.splitOutputChannels.clear();
    for (const auto& element : objectsOf (r.get ("midiSplitOutputChannels")))
    {
        const auto device = toText (element.getProperty ("deviceId", {}));
        if (device.isEmpty())
            continue;
        // Both channels are clamped to 1..16. A missing one reads as 0 and therefore becomes
        // channel 1.
        maps.splitOutputChannels[device] = { toIntClamped (element.getProperty ("pianoChannel", {}), 1, 16),
                                             toIntClamped (element.getProperty ("bassChannel", {}), 1, 16) };
    }
}

void readMidiBlock (const juce::var& root, MidiSettingsBlock& midi)
{
    const ObjectReader r (root);
    midi.lastDevice = toText (r.get ("midiLastDevice"));
    // Every binding list is emptied first, so a list key missing from the file loads as an empty
    // list, not as the lists held before.
    midi.lists = {};
    for (const int target : midiBindingListWriteOrder)
        midi.lists.global[(size_t) target] = midiBindingsFromJson (r.get (midiBindingListKey (target)));
    midi.modifiers = midiModifiersFromJson (r.get ("midiModifiers"));
    readPerStripLists (r.get ("midiStripModDepthBindings"), midi.lists.stripModDepth);
    readPerStripLists (r.get ("midiStripMonitorLevelBindings"), midi.lists.stripMonitorLevel);
    // This is the same bounded walk as readPerStripLists, done one level deeper: at most numStrips
    // strips and numSlots slots per strip, and non-array strips are skipped.
    if (auto* strips = r.get ("midiHostedSlotBypassBindings").getArray())
        for (int s = 0; s < juce::jmin (MidiBindingLists::numStrips, strips->size()); ++s)
            if (auto* slots = (*strips)[s].getArray())
                for (int k = 0; k < juce::jmin (MidiBindingLists::numSlots, slots->size()); ++k)
                    midi.lists.slotBypass[(size_t) s][(size_t) k] = midiBindingsFromJson ((*slots)[k]);

    // The Present flags record whether the file had the key at all. When the key is absent, the
    // device list and the pair map keep their earlier contents. When it is present, even an empty
    // list replaces them.
    midi.outputDevicesPresent = r.has ("midiOutputDevices");
    if (midi.outputDevicesPresent)
    {
        midi.outputDevices.clear();
        for (const auto& name : readTextList (r.get ("midiOutputDevices")))
            if (name.isNotEmpty())
                midi.outputDevices.addIfNotAlreadyThere (name);
    }
    midi.outputPairOverridesPresent = r.has ("midiOutputPairOverrides");
    if (midi.outputPairOverridesPresent)
    {
        midi.outputPairOverrides.clear();
        // An entry needs both ids. A repeated input id keeps the output of the last entry.
        for (const auto& element : objectsOf (r.get ("midiOutputPairOverrides")))
        {
            const auto input = toText (element.getProperty ("inputId", {}));
            const auto output = toText (element.getProperty ("outputId", {}));
            if (input.isNotEmpty() && output.isNotEmpty())
                midi.outputPairOverrides[input] = output;
        }
    }
    readMidiDeviceMaps (r, midi.maps);

    // The start and stop keys are only read. writeMidiHead never writes them, and they are not in
    // identitySettingsKeysInWriteOrder. A missing number reads as 0, and the wide clamp only keeps
    // the narrowing to int defined.
    midi.legacyStartType = toText (r.get ("midiStartType"));
    midi.legacyStopType = toText (r.get ("midiStopType"));
    midi.legacyStartChannel = toIntClamped (r.get ("midiStartChannel"), -1000000, 1000000);
    midi.legacyStartNumber = toIntClamped (r.get ("midiStartNumber"), -1000000, 1000000);
    midi.legacyStopChannel = toIntClamped (r.get ("midiStopChannel"), -1000000, 1000000);
    midi.legacyStopNumber = toIntClamped (r.get ("midiStopNumber"), -1000000, 1000000);
}

juce::var textsToVar (const juce::StringArray& texts)
{
    juce::Array<juce::var> list;
    for (const auto& t : texts)
        list.add (t);
    return list;
}

// Turns a map into an array with one object per entry, in the map's iteration order. fill writes
// each entry's fields, so every map uses the same key names that readMidiDeviceMaps reads back.
template <typename Map, typename Fill>
juce::var mapToJson (const Map& map, Fill&& fill)
{
    juce::Array<juce::var> list;
    for (const auto& [key, value] : map)
    {
        auto* o = new juce::DynamicObject();
        fill (*o, key, value);
        list.add (juce::var (o));
    }
    return list;
}

juce::var floatsToVar (const std::array<float, 4>& values)
{
    juce::Array<juce::var> list;
    for (float f : values)
        list.add ((double) f);
    return list;
}

// Writes every MIDI key whether or not it was loaded. After a save, the Present flags read as true
// on the next load. The order of setProperty calls here fixes the order of the keys in the written
// object, and it matches the MIDI part of identitySettingsKeysInWriteOrder.
void writeMidiHead (juce::DynamicObject& out, const MidiSettingsBlock& midi)
{
    out.setProperty ("midiLastDevice", midi.lastDevice);
    for (const int target : midiBindingListWriteOrder)
        out.setProperty (midiBindingListKey (target), midiBindingsToJson (midi.lists.global[(size_t) target]));
    out.setProperty ("midiModifiers", midiModifiersToJson (midi.modifiers));

    // Writes one binding array per strip. All numStrips strips are written, also those the file
    // had no entry for.
    auto perStrip = [] (const std::array<MidiBindingList, MidiBindingLists::numStrips>& lists) {
        juce::Array<juce::var> strips;
        for (const auto& list : lists)
            strips.add (midiBindingsToJson (list));
        return juce::var (strips);
    };
    out.setProperty ("midiStripModDepthBindings", perStrip (midi.lists.stripModDepth));
    out.setProperty ("midiStripMonitorLevelBindings", perStrip (midi.lists.stripMonitorLevel));
    juce::Array<juce::var> bypass;
    for (const auto& strip : midi.lists.slotBypass)
    {
        juce::Array<juce::var> slots;
        for (const auto& list : strip)
            slots.add (midiBindingsToJson (list));
        bypass.add (slots);
    }
    out.setProperty ("midiHostedSlotBypassBindings", bypass);
    out.setProperty ("midiOutputDevices", textsToVar (midi.outputDevices));
    out.setProperty ("midiOutputPairOverrides", mapToJson (midi.outputPairOverrides, [] (auto& o, auto& in, auto& outId) {
        o.setProperty ("inputId", in);
        o.setProperty ("outputId", outId);
    }));
    const auto& maps = midi.maps;
    out.setProperty ("midiInputChannelOverrides", mapToJson (maps.channelOverrides, [] (auto& o, auto& id, int channel) {
        o.setProperty ("deviceId", id);
        o.setProperty ("channel", channel);
    }));
    juce::StringArray splitDevices;
    for (const auto& id : maps.splitDevices)
        splitDevices.add (id);
    out.setProperty ("midiSplitDevices", textsToVar (splitDevices));
    out.setProperty ("midiSplitCurves", mapToJson (maps.curves, [] (auto& o, auto& id, const VelocityCurve& c) {
        o.setProperty ("deviceId", id);
        o.setProperty ("curveX", floatsToVar (c.x));
        o.setProperty ("curveY", floatsToVar (c.y));
    }));
    out.setProperty ("midiSplitCurveEnabled", mapToJson (maps.curveEnabled, [] (auto& o, auto& id, bool on) {
        o.setProperty ("deviceId", id);
        o.setProperty ("enabled", on);
    }));
    out.setProperty ("midiSplitOutputChannels", mapToJson (maps.splitOutputChannels, [] (auto& o, auto& id, auto& ch) {
        o.setProperty ("deviceId", id);
        o.setProperty ("pianoChannel", ch.first);
        o.setProperty ("bassChannel", ch.second);
    }));
}
} // namespace

juce::var midiBindingsToJson (const MidiBindingList& list)
{
    juce::Array<juce::var> array;
    for (const auto& b : list)
        array.add (bindingToJson (b));
    return array;
}

// Each element gets a fresh binding. Non-objects and bindings whose type readBinding rejects are
// dropped, and the order of the rest is kept.
MidiBindingList midiBindingsFromJson (const juce::var& value)
{
    MidiBindingList list;
    if (auto* array = value.getArray())
        for (const auto& element : *array)
            if (MidiBinding b; isJsonObject (element) && readBinding (element, b))
                list.push_back (std::move (b));
    return list;
}

juce::var midiModifiersToJson (const MidiModifierList& list)
{
    juce::Array<juce::var> array;
    for (const auto& m : list)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("sourceType", midiModifierTypeName (m.sourceType));
        o->setProperty ("sourceChannel", m.sourceChannel);
        o->setProperty ("sourceNumber", m.sourceNumber);
        o->setProperty ("targetType", midiModifierTypeName (m.targetType));
        o->setProperty ("targetChannel", m.targetChannel);
        o->setProperty ("targetNumber", m.targetNumber);
        array.add (juce::var (o));
    }
    return array;
}

// Unlike bindings, every object entry is kept whatever its type text parses to. Missing channels
// become 1 and missing numbers 0.
MidiModifierList midiModifiersFromJson (const juce::var& value)
{
    MidiModifierList list;
    if (auto* array = value.getArray())
    {
        for (const auto& element : *array)
        {
            if (! isJsonObject (element))
                continue;
            const ObjectReader r (element);
            MidiModifier m;
            m.sourceType = parseMidiModifierType (toText (r.get ("sourceType")));
            m.sourceChannel = toIntClamped (r.get ("sourceChannel"), 1, 16);
            m.sourceNumber = toIntClamped (r.get ("sourceNumber"), 0, 127);
            m.targetType = parseMidiModifierType (toText (r.get ("targetType")));
            m.targetChannel = toIntClamped (r.get ("targetChannel"), 1, 16);
            m.targetNumber = toIntClamped (r.get ("targetNumber"), 0, 127);
            list.push_back (m);
        }
    }
    return list;
}


namespace
{

// ---- monitor EQ, strips, arrangement ---------------------------------------------------------------

void readBands (const juce::var& v, MonitorEqSettings& eq)
{
    auto* array = v.getArray();
    if (array == nullptr)
        return;
    // A present array of any length resets all bands to their defaults before the first four
    // entries are applied. An empty array therefore clears the bands and still marks them as
    // loaded.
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
        // A missing or non-positive freq or q reads as 0 and is replaced, freq by 100 and q by 4.
        // Large values are capped at 1e9 and 1e6 before the float cast.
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
        // An id below 1, including 0 from wrong-kind text, is replaced by the strip's 1-based
        // position. For example, slot 2 with "id": 0 gets id 3.
        const int id = toIntClamped (r.get ("id"), std::numeric_limits<int>::min(), std::numeric_limits<int>::max() - 1);
        s.id = id < 1 ? slot + 1 : id;
    }
    if (r.has ("name"))
    {
        const auto name = toText (r.get ("name"));
        // A present but empty name is replaced by the strip's position, for example "Strip 3" for
        // slot 2. An absent name keeps the default strip's name.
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
    // This runs after both keys are read, so key order in the file does not matter. A strip with
    // liveWhilePlaying set never loads with sendLoop on.
    if (s.liveWhilePlaying)
        s.sendLoop = false;
}

void readStrips (const juce::var& v, MixerSettings& mixer)
{
    auto* array = v.getArray();
    if (array == nullptr)
        return;
    // Strips start from the defaults whenever the key is an array, so fields and strips the file
    // leaves out come from makeDefaultStrips, not from the settings held before. Non-object
    // entries keep their default strip.
    mixer.strips = MixerSettings::makeDefaultStrips();
    const int count = juce::jmin (MixerSettings::maxStrips, array->size());
    for (int i = 0; i < count; ++i)
        if (isJsonObject ((*array)[i]))
            readStrip ((*array)[i], mixer.strips[(size_t) i], i);
    // An empty array gives a count of 0, which is raised to one strip. Entries beyond maxStrips
    // are ignored.
    mixer.stripCount = juce::jlimit (1, MixerSettings::maxStrips, count);
}

void readSections (const juce::var& v, ArrangementSettings& arrangement)
{
    auto* array = v.getArray();
    if (array == nullptr)
        return;
    std::vector<ArrangementSection> sections;
    for (const auto& element : *array)
    {
        if (! isJsonObject (element))
            continue;
        const ObjectReader r (element);
        ArrangementSection s;
        // A name that is missing, non-text or empty falls back to the name of the parsed type.
        s.type = parseArrangementSectionType (toText (r.get ("type")));
        if (r.has ("name"))
            s.name = toText (r.get ("name"));
        if (s.name.isEmpty())
            s.name = arrangementSectionTypeName (s.type);
        r.intIfPresent ("lengthBars", s.lengthBars, 1, 64);
        r.intIfPresent ("lengthBeats", s.lengthBeats, 0, 512);
        r.boolIfPresent ("enabled", s.enabled);
        sections.push_back (s);
    }
    // The sections are replaced only when at least one object entry was read. An empty array, or
    // one with no objects, keeps the current sections.
    if (! sections.empty())
        arrangement.sections = std::move (sections);
}

juce::var floatVar (float f) { return juce::var ((double) f); }

// ---- kinds of the stored values ------------------------------------------------------------------------

enum class Kind { boolean, number, text, list };

const char* kindName (Kind kind)
{
    switch (kind)
    {
        case Kind::boolean: return "a boolean";
        case Kind::number: return "a number";
        case Kind::text: return "a text";
        case Kind::list: return "a list";
    }
    return "";
}

// Booleans are tested before numbers, so true reports "a boolean". Arrays are tested before the
// object check, because JUCE also gives arrays a dynamic object.
const char* kindOf (const juce::var& v)
{
    if (v.isBool())
        return "a boolean";
    if (v.isInt() || v.isInt64() || v.isDouble())
        return "a number";
    if (v.isString())
        return "a text";
    if (v.isArray())
        return "a list";
    if (v.getDynamicObject() != nullptr)
        return "an object";
    return "null";
}

bool isOfKind (const juce::var& v, Kind kind)
{
    switch (kind)
    {
        case Kind::boolean: return v.isBool();
        // A boolean does not count as a number here, even though the converters would read it as 1
        // or 0.
        case Kind::number: return v.isInt() || v.isInt64() || v.isDouble();
        case Kind::text: return v.isString();
        case Kind::list: return v.isArray();
    }
    return false;
}

struct KeyKind
{
    const char* key;
    Kind kind;
};

// Names each present key of `object` whose value is not of the kind the key holds ("prefix" + key).
void noteWrongKinds (const juce::var& object, const juce::String& prefix, std::initializer_list<KeyKind> keys,
                     juce::StringArray& wrong)
{
    // Roots or entries that are not objects, including arrays, add nothing. Their keys are
    // reported by the caller at the list level, if at all.
    auto* o = object.getDynamicObject();
    if (o == nullptr || object.isArray())
        return;
    for (const auto& k : keys)
        if (o->hasProperty (k.key))
            if (const auto& v = o->getProperty (k.key); ! isOfKind (v, k.kind))
                wrong.add (prefix + k.key + ": " + kindOf (v) + " where " + kindName (k.kind) + " belongs");
}

void noteWrongKindsOfList (const juce::var& root, const char* listKey, std::initializer_list<KeyKind> keys,
                           int maxEntries, juce::StringArray& wrong)
{
    // Entry limits follow how many entries the readers look at: 4 bands, maxStrips strips, and all
    // sections. Entries the load ignores are not reported.
    if (auto* array = root.getProperty (listKey, {}).getArray())
        for (int i = 0; i < juce::jmin (maxEntries, array->size()); ++i)
            noteWrongKinds ((*array)[i], juce::String (listKey) + "[" + juce::String (i) + "].", keys, wrong);
}

// Every key the load reads, nested ones with their place; values of the wrong kind are still read
// with the conversions above, this only names them.
juce::StringArray wrongKindKeys (const juce::var& root)
{
    using enum Kind;
    juce::StringArray wrong;
    noteWrongKinds (root, {}, {
        { "clientId", text }, { "nickname", text }, { "preferredSessionId", text }, { "preferredServerUrl", text },
        { "clickEnabled", boolean }, { "clickVolume", number }, { "cyclicPresetId", text },
        { "arrangementFillQuantized", boolean }, { "arrangementFillTriggerAtBeatFive", boolean },
        { "midiLastDevice", text } }, wrong);
    // Each binding-list key is checked as a list, under the name midiBindingListKey gives it.
    for (const int target : midiBindingListWriteOrder)
        noteWrongKinds (root, {}, { { midiBindingListKey (target), list } }, wrong);
    noteWrongKinds (root, {}, {
        { "midiModifiers", list }, { "midiStripModDepthBindings", list }, { "midiStripMonitorLevelBindings", list },
        { "midiHostedSlotBypassBindings", list }, { "midiOutputDevices", list }, { "midiOutputPairOverrides", list },
        { "midiInputChannelOverrides", list }, { "midiSplitDevices", list }, { "midiSplitCurves", list },
        { "midiSplitCurveEnabled", list }, { "midiSplitOutputChannels", list },
        { "midiStartType", text }, { "midiStartChannel", number }, { "midiStartNumber", number },
        { "midiStopType", text }, { "midiStopChannel", number }, { "midiStopNumber", number },
        { "drumEnabled", boolean }, { "drumStyle", number }, { "drumGroove", number }, { "drumPattern", number },
        { "midiSplitPoint", number }, { "midiSplitPianoTranspose", number }, { "midiSplitBassTranspose", number },
        { "midiSplitInputChannel", number }, { "midiSplitPianoChannel", number }, { "midiSplitBassChannel", number },
        { "liveMonitorEnabled", boolean }, { "studioBridgeEnabled", boolean }, { "liveMonitorChunkMs", number },
        { "loopSyncOffsetMs", number }, { "displaySyncDelayMs", number }, { "outputSyncDelayMs", number },
        { "inputGain", number }, { "rawInputMonitorEnabled", boolean }, { "monitorEqEnabled", boolean },
        { "monitorEqInputChannel", number }, { "monitorEqRangeLowHz", number }, { "monitorEqRangeHighHz", number },
        { "monitorEqMaxBoostDb", number }, { "monitorEqMaxCutDb", number }, { "monitorEqStrength", number },
        { "monitorEqBands", list }, { "mixerStrips", list }, { "arrangementSections", list } }, wrong);
    noteWrongKindsOfList (root, "monitorEqBands", {
        { "freq", number }, { "gain", number }, { "q", number }, { "enabled", boolean } }, 4, wrong);
    noteWrongKindsOfList (root, "mixerStrips", {
        { "id", number }, { "name", text }, { "inputEnabled", boolean }, { "inputMono", boolean },
        { "inputSelect", number }, { "sendLive", boolean }, { "sendLoop", boolean }, { "monitorLevel", number },
        { "liveWhilePlaying", boolean }, { "modEnabled", boolean }, { "modDepth", number },
        { "modReleaseMs", number }, { "modFilterHz", number }, { "modPhaseMs", number },
        { "midiChannelMask", number } }, MixerSettings::maxStrips, wrong);
    noteWrongKindsOfList (root, "arrangementSections", {
        { "name", text }, { "type", text }, { "lengthBars", number }, { "lengthBeats", number },
        { "enabled", boolean } }, std::numeric_limits<int>::max(), wrong);
    return wrong;
}
} // namespace

// ---- public helpers ------------------------------------------------------------------------------------



const juce::StringArray& identitySettingsKeysInWriteOrder()
{
    // Built once on first call. The order matches the setProperty calls in identitySettingsToVar
    // and writeMidiHead, so changing either one without the other makes the two disagree.
    static const juce::StringArray keys = [] {
        juce::StringArray k { "clientId", "nickname", "preferredSessionId", "preferredServerUrl", "clickEnabled",
                              "clickVolume", "cyclicPresetId", "arrangementFillQuantized",
                              "arrangementFillTriggerAtBeatFive", "midiLastDevice" };
        for (const int target : midiBindingListWriteOrder)
            k.add (midiBindingListKey (target));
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


bool parseSettingsJson (const juce::String& text, juce::var& root, int* refusedNumbers)
{
    // root is reset first, so it is void after any false return.
    root = juce::var();
    const auto parsed = readOutsideJson (text, maxSettingsJsonNesting);
    // The count is handed out even when the parse fails.
    if (refusedNumbers != nullptr)
        *refusedNumbers = parsed.refusedNumbers;
    // JUCE reports arrays as objects too.
    if (! parsed.wasRead() || parsed.value.isArray() || parsed.value.getDynamicObject() == nullptr)
        return false;
    // Only a JSON object is accepted as the root. A top-level array, scalar or unreadable text
    // returns false.
    root = parsed.value;
    return true;
}

void readIdentitySettings (const juce::var& root, IdentitySettings& s, juce::StringArray* wrongKinds)
{
    const ObjectReader r (root);
    // A root that is not an object leaves s and wrongKinds untouched.
    if (r.object == nullptr)
        return;
    if (wrongKinds != nullptr)
        *wrongKinds = wrongKindKeys (root);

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
        s.live.chunkMs = snapLiveMonitorChunkMs (toInt64 (r.get ("liveMonitorChunkMs")));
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

    // Bands, strips and sections are read only when their key exists. When it is absent, the EQ
    // keeps bandsLoaded and the bands as they were.
    if (r.has ("monitorEqBands"))
        readBands (r.get ("monitorEqBands"), s.monitorEq);
    if (r.has ("mixerStrips"))
        readStrips (r.get ("mixerStrips"), s.mixer);

    // Unlike clientId and nickname, the preferred session and server keep their current values
    // when the file lacks the keys.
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
    // root takes hold of the object straight away, so the raw pointer needs no separate release.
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
    // Every band in the settings is written, whether or not bandsLoaded is set.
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
    // Only the first stripCount strips are written, clamped to 1..maxStrips. Strips past the count
    // are not saved, and the next load rebuilds them from the defaults.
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
        a->setProperty ("type", arrangementSectionTypeName (section.type));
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
    // The text is written over several lines, with doubles given up to 15 decimal places.
    return juce::JSON::toString (identitySettingsToVar (record), false, 15);
}
} // namespace korvalune
