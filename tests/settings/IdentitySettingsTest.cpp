/*
 * Tests for the settings file's identity record. Text is read with parseSettingsJson followed by
 * readIdentitySettings, and written with identitySettingsToVar or identitySettingsToJsonText in a
 * fixed key order. The tests check that a non-default record survives a write, read and write
 * cycle, and that out-of-range or wrongly typed values are clamped, defaulted or dropped on load.
 * They also cover how MIDI binding lists are reduced and then completed by finishMidiLoad, and
 * that the parser refuses malformed or too deeply nested text. The client id tests cover the
 * sender-id hash and the form of new ids and default nicknames.
 */
#include "net/session/ClientIdentity.h"
#include "settings/IdentitySettings.h"
#include "settings/SettingsTestRecords.h"
#include <gtest/gtest.h>

using namespace korvalune;
using korvalune::test::makeNonDefaultRecord;

namespace
{
// Starts from a default-constructed record, so any key the text lacks keeps its default. A failed
// parse is reported with the text, but readIdentitySettings still runs on whatever root holds.
IdentitySettings readText (const juce::String& text)
{
    IdentitySettings s;
    juce::var root;
    EXPECT_TRUE (parseSettingsJson (text, root)) << text;
    readIdentitySettings (root, s);
    return s;
}

// Serialises the whole record and picks out one top-level key; a key that is absent comes back as
// an empty var.
juce::var topLevel (const IdentitySettings& s, const char* key)
{
    return identitySettingsToVar (s).getProperty (key, {});
}

} // namespace

TEST (IdentitySettingsKeys, WrittenInTheGoldenOrder)
{
    const juce::StringArray golden {
        "clientId", "nickname", "preferredSessionId", "preferredServerUrl", "clickEnabled", "clickVolume",
        "cyclicPresetId", "arrangementFillQuantized", "arrangementFillTriggerAtBeatFive", "midiLastDevice",
        "midiStartBindings", "midiStopBindings", "midiClickVolumeBindings", "midiClickToggleBindings",
        "midiRemoteDuringRecordBindings", "midiDemoBindings", "midiTapTempoBindings", "midiDrumEnableBindings",
        "midiDrumStylePrevBindings", "midiDrumStyleNextBindings", "midiDrumGroovePrevBindings",
        "midiDrumGrooveNextBindings", "midiDrumPatternPrevBindings", "midiDrumPatternNextBindings",
        "midiArrangementIntroBindings", "midiArrangementVerseBindings", "midiArrangementPreChorusBindings",
        "midiArrangementChorusBindings", "midiArrangementBridgeBindings", "midiArrangementFillBindings",
        "midiArrangementMainBindings", "midiArrangementOutroBindings", "midiArrangementEndingBindings",
        "midiSplitToggleBindings", "midiBeatsPerBarBindings", "midiRecordBarsBindings", "midiPlayLoopsBindings",
        "midiBpmBindings", "midiCountInBeatsBindings", "midiModifiers", "midiStripModDepthBindings",
        "midiStripMonitorLevelBindings", "midiHostedSlotBypassBindings", "midiOutputDevices",
        "midiOutputPairOverrides", "midiInputChannelOverrides", "midiSplitDevices", "midiSplitCurves",
        "midiSplitCurveEnabled", "midiSplitOutputChannels", "drumEnabled", "drumStyle", "drumGroove",
        "drumPattern", "midiSplitPoint", "midiSplitPianoTranspose", "midiSplitBassTranspose",
        "midiSplitInputChannel", "midiSplitPianoChannel", "midiSplitBassChannel", "liveMonitorEnabled",
        "studioBridgeEnabled", "liveMonitorChunkMs", "loopSyncOffsetMs", "displaySyncDelayMs",
        "outputSyncDelayMs", "inputGain", "rawInputMonitorEnabled", "monitorEqEnabled", "monitorEqInputChannel",
        "monitorEqRangeLowHz", "monitorEqRangeHighHz", "monitorEqMaxBoostDb", "monitorEqMaxCutDb",
        "monitorEqStrength", "monitorEqBands", "mixerStrips", "arrangementSections"
    };
    // The count of 78 catches a key added to or dropped from the golden list itself.
    ASSERT_EQ (golden.size(), 78);
    EXPECT_EQ (identitySettingsKeysInWriteOrder(), golden);

    // The written text holds exactly these keys, in this order, at the top level.
    juce::var root;
    ASSERT_TRUE (parseSettingsJson (identitySettingsToJsonText (IdentitySettings {}), root));
    // The assert above guarantees an object here. Its properties keep insertion order, so reading
    // them back gives the order in which they were written.
    const auto& props = root.getDynamicObject()->getProperties();
    juce::StringArray written;
    for (int i = 0; i < props.size(); ++i)
        written.add (props.getName (i).toString());
    EXPECT_EQ (written, golden);
}

TEST (IdentitySettingsKeys, TextIsMultiLineJsonWithCrLf)
{
    IdentitySettings s;
    // One non-default float, so that the number formatting can be checked.
    s.monitorEq.bands[0].gain = 0.6f;
    const auto text = identitySettingsToJsonText (s);
    EXPECT_TRUE (text.startsWith ("{\r\n  \"clientId\": \"\",\r\n  \"nickname\": \"\",\r\n")) << text.substring (0, 80);
    // With every CRLF removed no newline is left, so every line break is a CRLF.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_TRUE (text.contains ("\"midiStartBindings\": [],\r\n"));
    // The default strip channel mask, with all sixteen bits set.
    EXPECT_TRUE (text.contains ("\"midiChannelMask\": 65535"));
    // Floats are widened to double and carry their rounding digits.
    EXPECT_TRUE (text.contains ("\"gain\": 0.60000002")) << text;
    // A whole-valued float is still written with a decimal part.
    EXPECT_TRUE (text.contains ("\"clickVolume\": 1.0"));
    EXPECT_TRUE (text.contains ("\"type\": \"pre_chorus\""));
}

TEST (IdentitySettingsRoundTrip, EveryKeyAwayFromItsDefaultSurvives)
{
    const auto record = makeNonDefaultRecord();
    const IdentitySettings defaults;

    // Every top-level key of the record differs from the default record's value.
    for (const auto& key : identitySettingsKeysInWriteOrder())
    {
        // Values are compared as single-line JSON text, so nested arrays and objects are compared
        // by content.
        const auto mine = juce::JSON::toString (topLevel (record, key.toRawUTF8()), true);
        const auto theirs = juce::JSON::toString (topLevel (defaults, key.toRawUTF8()), true);
        EXPECT_NE (mine, theirs) << key;
    }

    // The text must be a fixed point: reading it and writing the result again gives identical
    // text.
    const auto text = identitySettingsToJsonText (record);
    const auto reread = readText (text);
    EXPECT_EQ (identitySettingsToJsonText (reread), text);

    // Spot checks that values land in their own fields.
    EXPECT_EQ (reread.identity.nickname, record.identity.nickname);
    EXPECT_EQ (reread.identity.preferredServerUrl, "wss://example.invalid:3000");
    EXPECT_EQ (reread.drums.groove, 4);
    EXPECT_EQ (reread.drums.pattern, 5);
    EXPECT_EQ (reread.sync.displayDelayMs, -300);
    EXPECT_EQ (reread.split.bassChannel, 7);
    EXPECT_EQ (reread.monitorEq.bands, record.monitorEq.bands);
    EXPECT_EQ (reread.mixer.stripCount, 5);
    // Only the first five strips are compared, matching the strip count checked above.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (reread.mixer.strips[(size_t) i], record.mixer.strips[(size_t) i]) << i;
    EXPECT_EQ (reread.arrangement.sections, record.arrangement.sections);
    EXPECT_EQ (reread.midi.lists, record.midi.lists);
    EXPECT_EQ (reread.midi.modifiers, record.midi.modifiers);
    EXPECT_EQ (reread.midi.maps, record.midi.maps);
    EXPECT_EQ (reread.midi.outputPairOverrides, record.midi.outputPairOverrides);
}

TEST (IdentitySettingsClamps, LoadLimits)
{
    // Each case pairs a settings text with checks on the record read from it; a fresh record is
    // read for every case.
    struct Case { const char* json; std::function<void (const IdentitySettings&)> check; };
    const Case cases[] = {
        { R"({"liveMonitorChunkMs": 100})", [] (auto& s) { EXPECT_EQ (s.live.chunkMs, 80); } },
        { R"({"liveMonitorChunkMs": 140})", [] (auto& s) { EXPECT_EQ (s.live.chunkMs, 120); } },
        { R"({"liveMonitorChunkMs": 1000})", [] (auto& s) { EXPECT_EQ (s.live.chunkMs, 320); } },
        { R"({"liveMonitorChunkMs": 0})", [] (auto& s) { EXPECT_EQ (s.live.chunkMs, 40); } },
        // Numbers outside the 32-bit range are refused by the reader: the key reads as missing.
        { R"({"liveMonitorChunkMs": -99999999999})", [] (auto& s) { EXPECT_EQ (s.live.chunkMs, 160); } },
        { R"({"drumStyle": -3, "drumGroove": 99})", [] (auto& s) { EXPECT_EQ (s.drums.style, 0); EXPECT_EQ (s.drums.groove, 99); } },
        { R"({"drumPattern": 1e300, "drumStyle": 2147483647})", [] (auto& s) { EXPECT_EQ (s.drums.pattern, 0); EXPECT_EQ (s.drums.style, 2147483647); } },
        { R"({"clickVolume": 5, "inputGain": 1e400})", [] (auto& s) { EXPECT_EQ (s.click.volume, 2.0f); EXPECT_EQ (s.input.gain, 1.0f); } },
        { R"({"clickVolume": "0.5", "clickEnabled": 0})", [] (auto& s) { EXPECT_EQ (s.click.volume, 0.5f); EXPECT_FALSE (s.click.enabled); } },
        { R"({"loopSyncOffsetMs": 4000000000, "displaySyncDelayMs": -9000, "outputSyncDelayMs": -1})",
          [] (auto& s) { EXPECT_EQ (s.sync.loopSyncOffsetMs, 1000); EXPECT_EQ (s.sync.displayDelayMs, -2000); EXPECT_EQ (s.sync.outputDelayMs, 0); } },
        { R"({"midiSplitInputChannel": 0, "midiSplitPianoChannel": 17, "midiSplitPoint": 300, "midiSplitBassTranspose": -60})",
          [] (auto& s) { EXPECT_EQ (s.split.inputChannel, 1); EXPECT_EQ (s.split.pianoChannel, 16); EXPECT_EQ (s.split.splitPoint, 127); EXPECT_EQ (s.split.bassTranspose, -48); } },
        { R"({"monitorEqRangeLowHz": 1, "monitorEqRangeHighHz": 99999, "monitorEqStrength": -2, "monitorEqInputChannel": 5})",
          [] (auto& s) { EXPECT_EQ (s.monitorEq.rangeLowHz, 10); EXPECT_EQ (s.monitorEq.rangeHighHz, 20000); EXPECT_EQ (s.monitorEq.strength, 0.0f); EXPECT_EQ (s.monitorEq.inputChannel, 1); } },
        { R"({"monitorEqBands": []})", [] (auto& s) {
              // An empty band array still counts as loaded, and every band keeps the default of
              // freq 100, gain 0, q 4, off.
              EXPECT_TRUE (s.monitorEq.bandsLoaded);
              for (auto& b : s.monitorEq.bands) EXPECT_EQ (b, (MonitorEqBandSettings { 100.0f, 0.0f, 4.0f, false }));
          } },
        { R"({"monitorEqBands": [{"freq": -5, "q": 0, "gain": 3}, 7]})", [] (auto& s) {
              // A freq of -5 and a q of 0 come back as 100 and 4 while the gain of 3 is kept; the
              // bare number 7 leaves band 1 at its defaults.
              EXPECT_EQ (s.monitorEq.bands[0], (MonitorEqBandSettings { 100.0f, 3.0f, 4.0f, false }));
              EXPECT_EQ (s.monitorEq.bands[1], (MonitorEqBandSettings { 100.0f, 0.0f, 4.0f, false }));
          } },
        { R"({"monitorEqBands": 3})", [] (auto& s) { EXPECT_FALSE (s.monitorEq.bandsLoaded); } },
        { R"({})", [] (auto& s) { EXPECT_EQ (s.mixer.stripCount, 3); EXPECT_FALSE (s.monitorEq.bandsLoaded); } },
        { R"({"mixerStrips": []})", [] (auto& s) { EXPECT_EQ (s.mixer.stripCount, 1); } },
        { R"({"mixerStrips": [{},{},{},{},{},{},{},{},{},{}]})", [] (auto& s) { EXPECT_EQ (s.mixer.stripCount, 8); } },
        { R"({"mixerStrips": [{"liveWhilePlaying": true, "sendLoop": true, "monitorLevel": 5, "midiChannelMask": -1}, {"id": 0, "name": "", "midiChannelMask": 65539, "modDepth": 9, "modPhaseMs": -999}]})",
          [] (auto& s) {
              // The first strip reads sendLoop as false even though the text sets it to true.
              EXPECT_FALSE (s.mixer.strips[0].sendLoop);
              EXPECT_TRUE (s.mixer.strips[0].liveWhilePlaying);
              EXPECT_EQ (s.mixer.strips[0].monitorLevel, 2.0f);
              EXPECT_EQ (s.mixer.strips[0].midiChannelMask, 0xFFFF);
              // Id 0 becomes 2 and the empty name becomes "Strip 2" for the second strip.
              EXPECT_EQ (s.mixer.strips[1].id, 2);
              EXPECT_EQ (s.mixer.strips[1].name, "Strip 2");
              // 65539 is 0x10003, and keeping its low sixteen bits leaves 3.
              EXPECT_EQ (s.mixer.strips[1].midiChannelMask, 3);
              // modDepth 9 is clamped to 1.0, and modPhaseMs -999 is clamped to -250.
              EXPECT_EQ (s.mixer.strips[1].modDepth, 1.0f);
              EXPECT_EQ (s.mixer.strips[1].modPhaseMs, -250);
          } },
        { R"({"mixerStrips": [{"id": 5}, 3, {"id": 7}]})", [] (auto& s) {
              // The bare 3 still takes a strip slot, filled with the default record for index 1,
              // so the count is 3.
              EXPECT_EQ (s.mixer.stripCount, 3);
              EXPECT_EQ (s.mixer.strips[0].id, 5);
              EXPECT_EQ (s.mixer.strips[1], makeDefaultStripRecord (1));
              EXPECT_EQ (s.mixer.strips[2].id, 7);
          } },
        { R"({"arrangementSections": [{"type": " Verse "}]})", [] (auto& s) {
              ASSERT_EQ (s.arrangement.sections.size(), 1u);
              // The type is trimmed and lower-cased to "verse", and the empty name takes the
              // type's name. The fields are name, type, bars, beats and enabled.
              EXPECT_EQ (s.arrangement.sections[0], (ArrangementSection { "verse", 4, 4, 0, true }));
          } },
        { R"({"arrangementSections": [{"name": "X", "type": "pre-chorus", "lengthBars": 0, "lengthBeats": 999, "enabled": false}, {"type": "nope"}]})",
          [] (auto& s) {
              ASSERT_EQ (s.arrangement.sections.size(), 2u);
              // "pre-chorus" with a hyphen is accepted as type 5; lengthBars 0 rises to 1 and
              // lengthBeats 999 falls to 512.
              EXPECT_EQ (s.arrangement.sections[0], (ArrangementSection { "X", 5, 1, 512, false }));
              // An unknown type is read as custom and named after it.
              EXPECT_EQ (s.arrangement.sections[1].name, "custom");
          } },
        { R"({"arrangementSections": [1, "x", [{"type": "fill"}]]})", [] (auto& s) { EXPECT_EQ (s.arrangement.sections.size(), 9u); } },
        { R"({"mixerStrips": [[{"id": 9}], {"id": 4}]})", [] (auto& s) {
              // The nested array takes the first slot with id 1, and the object after it keeps its
              // id of 4.
              EXPECT_EQ (s.mixer.stripCount, 2);
              EXPECT_EQ (s.mixer.strips[0].id, 1);
              EXPECT_EQ (s.mixer.strips[1].id, 4);
          } },
        { R"({"nickname": "  Zed", "clientId": 42})", [] (auto& s) {
              // The nickname keeps its spaces and a numeric clientId is read as the text "42".
              // Keys absent from the text hold their defaults.
              EXPECT_EQ (s.identity.nickname, "  Zed");
              EXPECT_EQ (s.identity.clientId, "42");
              EXPECT_TRUE (s.click.enabled);
              EXPECT_EQ (s.click.volume, 1.0f);
              EXPECT_EQ (s.split.splitPoint, 60);
              EXPECT_EQ (s.live.chunkMs, 160);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        c.check (readText (c.json));
    }
}

TEST (IdentitySettingsMidi, ListsAreReducedToTheirWrittenForm)
{
    // Bindings mix valid entries, wrongly typed entries and legacy stop keys, to show what is
    // reduced on read and what finishMidiLoad adds.
    auto s = readText (R"({
        "midiStartBindings": [{"type": "NOTE", "number": 200, "ledColor": 200}, {"type": "note "}, {"type": "pc"}, 5,
                              {"type": "cc", "channel": 0, "deviceId": "", "extra": [[[1]]]}],
        "midiModifiers": [{"sourceType": "pc", "targetType": "weird", "sourceChannel": 0, "targetNumber": 300}],
        "midiInputChannelOverrides": [{"deviceId": "a", "channel": 0}, {"deviceId": "b", "channel": 20}, {"deviceId": "b", "channel": 3}],
        "midiHostedSlotBypassBindings": [{"type": "note"}, [[{"type": "cc"}], [], [], [], [{"type": "cc"}]]],
        "midiSplitCurves": [{"deviceId": "k", "curveX": [0.2]}],
        "midiOutputDevices": [], "midiLastDevice": "",
        "midiStopType": "cc", "midiStopChannel": 0, "midiStopNumber": 200
    })");
    // Writes a list in its single-line JSON form, so each reduced binding can be compared as text.
    const auto written = [] (const MidiBindingList& l) { return juce::JSON::toString (midiBindingsToJson (l), true); };
    const auto& list = s.midi.lists.global[MidiBindingTarget::Start];
    // Of the five start entries only the upper-case NOTE and the cc survive. The padded "note ",
    // the "pc" and the bare 5 are dropped.
    ASSERT_EQ (list.size(), 2u);
    // Number and ledColor 200 are clamped to 127, channel defaults or clamps to 1, and unknown
    // keys such as extra are not written. The cc entry carries no ledColor.
    EXPECT_EQ (written (list), R"([{"type": "note", "channel": 1, "number": 127, "ccMode": 0, "ledColor": 127, "ledColorOff": 0}, )"
                               R"({"type": "cc", "channel": 1, "number": 0, "ccMode": 0, "ledColorOff": 0}])");
    ASSERT_EQ (s.midi.modifiers.size(), 1u);
    // Source "pc" is written as "program", the unknown target type becomes "note", channel 0
    // becomes 1 and number 300 becomes 127.
    EXPECT_EQ (juce::JSON::toString (midiModifiersToJson (s.midi.modifiers), true),
               R"([{"sourceType": "program", "sourceChannel": 1, "sourceNumber": 0, "targetType": "note", "targetChannel": 1, "targetNumber": 127}])");
    // Overrides with channel 0 or 20 are dropped, and the later valid entry for "b" is kept.
    EXPECT_EQ (s.midi.maps.channelOverrides, (std::map<juce::String, int> { { "b", 3 } }));
    // Slot 0's entry is an object rather than a list of lists, so it is empty; slot 1's first
    // inner list holds one cc binding.
    EXPECT_TRUE (s.midi.lists.slotBypass[0][0].empty());
    EXPECT_EQ (s.midi.lists.slotBypass[1][0].size(), 1u);
    // Only the first curve point is given; the points after it read as 1/3 up to 1.0, as checked
    // here.
    const auto& curve = s.midi.maps.curves.at ("k");
    EXPECT_FLOAT_EQ (curve.x[0], 0.2f);
    EXPECT_FLOAT_EQ (curve.x[1], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ (curve.x[3], 1.0f);

    // Fills the empty last device and output list with "host". The stop list is built from the
    // legacy midiStopType, midiStopChannel and midiStopNumber keys, with number 200 clamped to 127
    // and channel 0 raised to 1.
    finishMidiLoad (s.midi);
    EXPECT_EQ (s.midi.lastDevice, "host");
    EXPECT_EQ (s.midi.outputDevices, juce::StringArray { "host" });
    const auto& stop = s.midi.lists.global[MidiBindingTarget::Stop]; // the legacy stop binding
    EXPECT_EQ (written (stop), R"([{"type": "cc", "channel": 1, "number": 127, "ccMode": 0, "ledColorOff": 0}])");
    EXPECT_EQ (list.size(), 2u); // a start list that exists is not touched
}

TEST (IdentitySettingsParse, MalformedTextIsRefusedWithoutCrashing)
{
    // 200000 open brackets check that deep nesting is refused rather than overflowing the stack.
    const juce::String deepArrays = juce::String::repeatedString ("[", 200000);
    const juce::String deepObjects = juce::String::repeatedString ("{\"a\":", 5000) + "1" + juce::String::repeatedString ("}", 5000);
    const juce::String bracketsInString = "{\"k\": \"" + juce::String::repeatedString ("[{", 5000) + "\\\"]\"}";
    // JUCE's parser reads texts in single quotes too: a double quote inside one must not hide what follows.
    const juce::String deepAfterQuotedQuote = "{\"a\": ['\"', " + juce::String::repeatedString ("[", 200000);
    // The closing single quote is escaped, so the single-quoted text never ends and the parse is
    // refused.
    const juce::String bracketsInSingleQuotes = "{\"k\": '\"" + juce::String::repeatedString ("[{", 5000) + "\\'\"'}";
    struct Case { juce::String text; bool object; };
    // A depth of 64 is accepted (the object plus 63 arrays), and one level more is refused.
    const Case cases[] = {
        { "", false }, { "[]", false }, { "{", false }, { "42", false }, { "null", false }, { "\"x\"", false },
        { "{\"a\": ", false }, { deepArrays, false }, { deepObjects, false },
        { deepAfterQuotedQuote, false },
        // Texts in single quotes are not JSON.
        { "{}", true }, { bracketsInString, true }, { bracketsInSingleQuotes, false },
        { "{\"a\":" + juce::String::repeatedString ("[", 63) + juce::String::repeatedString ("]", 63) + "}", true },
        { "{\"a\":" + juce::String::repeatedString ("[", 64) + juce::String::repeatedString ("]", 64) + "}", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substring (0, 40));
        juce::var root;
        EXPECT_EQ (parseSettingsJson (c.text, root), c.object);
        // On refusal root holds no object, so callers can rely on the result and root agreeing.
        EXPECT_EQ (root.getDynamicObject() != nullptr, c.object);
    }
}

TEST (ClientIdentity, SenderIdIsThe31HashAndNeverZero)
{
    struct Case { juce::String id; uint32_t expected; };
    // Each step multiplies by 31 and adds the next code point: "ab" gives 97 × 31 + 98 = 3105.
    const Case cases[] = {
        { "a", 97u },
        { "ab", 3105u },
        { "0123456789abcdef0123456789abcdef", 2511650128u },
        { "3f2504e04f8941d39a0c0305e82c3301", 361204620u },
        { juce::String::fromUTF8 ("\xc3\xa9"), 233u },                // one code point, not two bytes
        { juce::String::fromUTF8 ("\xf0\x9f\x98\x80x"), 3983992u },   // beyond 16 bits: one code point
        { "f5a5a608", 1u },                                           // hashes to 0
        { "", 1u },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (senderIdForClientId (c.id), c.expected);
    }
    // The same value as JUCE's own string hash for the ids the system makes.
    const auto id = makeClientId();
    // For an id made by the system the hash equals JUCE's hashCode cast to 32 bits.
    EXPECT_EQ (senderIdForClientId (id), (uint32_t) id.hashCode());
}

TEST (ClientIdentity, NewIdsAreThirtyTwoLowerCaseHexDigits)
{
    const auto a = makeClientId();
    const auto b = makeClientId();
    EXPECT_NE (a, b);
    for (const auto& id : { a, b })
    {
        EXPECT_EQ (id.length(), 32);
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
    }
    // The default nickname is "Player-" followed by the first four characters of the id.
    EXPECT_EQ (makeDefaultNickname (a), "Player-" + a.substring (0, 4));
}
