/*
 * Tests the reader of JSON text from outside the program. Numbers it cannot hold are left out
 * field by field and counted. Text that is not strict UTF-8 JSON, or that nests past the depth
 * limit, is refused whole with a void value. A last test feeds the same out-of-range numbers to
 * the settings, preset and room-list parsers, which must drop just those fields, fall back to
 * defaults and keep the rest.
 */
#include "engine/CyclicPresets.h"
#include "base/OutsideJson.h"
#include "settings/IdentitySettings.h"
#include "ui/RoomService.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvalune;

namespace
{
const std::string digits19 = "1234567890123456789";
const std::string digits400 = std::string (400, '9');

// Returns the value as compact JSON text when read; otherwise "refused: " followed by the reader's
// error.
juce::String read (const std::string& text, int depth = 16)
{
    const auto r = readOutsideJson (text.data(), text.size(), depth);
    return r.wasRead() ? juce::JSON::toString (r.value, true) : "refused: " + r.error;
}
} // namespace

TEST (OutsideJson, NumbersOutOfRangeAreLeftOutOneByOne)
{
    struct Case { std::string text; const char* expected; int refused; };
    // Traced limits: integers from -2147483648 to 4294967295 are kept, and one past either end is
    // refused, so the 19-digit number goes too. 1.5e9 stays but 1e10 is refused, and 1e-400 is
    // refused like 1e400. A huge exponent on zero still reads as 0.0, and minus zero reads as
    // plain zero.
    const Case cases[] = {
        { R"({"a": )" + digits19 + R"(, "b": 1})", R"({"b": 1})", 1 },
        { R"({"a": -)" + digits19 + R"(, "b": 1})", R"({"b": 1})", 1 },
        { R"({"a": )" + digits400 + R"(, "b": 1})", R"({"b": 1})", 1 },
        { R"({"a": 1e400, "b": -1e400, "c": 1e-400, "d": 2})", R"({"d": 2})", 3 },
        { R"({"a": 5e99999999999999999999, "b": 0e99999999999999999999})", R"({"b": 0.0})", 1 },
        { R"([1, )" + digits400 + R"(.5, 3])", "[1, 3]", 1 },
        { R"({"a": -0, "b": -0.0})", R"({"a": 0, "b": 0.0})", 0 },
        { R"({"a": 4294967295, "b": 4294967296, "c": -2147483648, "d": -2147483649})", R"({"a": 4294967295, "c": -2147483648})", 2 },
        { R"({"a": 1.5e9, "b": 1e10, "c": 96.5})", R"({"a": 1.5e9, "c": 96.5})", 1 },
        { R"({"a": {"b": )" + digits19 + R"(}})", R"({"a": {}})", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 60));
        const auto r = readOutsideJson (c.text.data(), c.text.size(), 16);
        ASSERT_TRUE (r.wasRead()) << r.error;
        EXPECT_EQ (juce::JSON::toString (r.value, true), c.expected);
        // refusedNumbers counts each dropped number, nested ones included; an object whose only
        // field was dropped remains, empty.
        EXPECT_EQ (r.refusedNumbers, c.refused);
    }
}

TEST (OutsideJson, TextThatIsNotStrictJsonInUtf8IsRefusedWhole)
{
    // Cases are read with a depth limit of 3: [[[]]] fits, while 100000 opening brackets are
    // refused.
    struct Case { std::string text; bool read; };
    const Case cases[] = {
        { "\xEF\xBB\xBF{}", true },                       // byte-order mark
        { R"({"k": "caf\u00e9 \ud83c\udfb5"})", true },
        { "{\"k\": \"caf\xC3\xA9\"}", true },
        { "{\"k\": \"\xC0\xAF\"}", false },               // overlong
        { "{\"k\": \"\xED\xA0\x80\"}", false },           // surrogate as UTF-8
        { "{\"k\": \"\xE9t\xE9\"}", false },              // Windows-1252
        { R"({"k": "\ud83c"})", false },                  // lone surrogate escape
        { R"({"k": "\u0000"})", false },
        { "{\"k\": \"a\tb\"}", false },                   // raw control character
        { R"({'k': 1})", false },
        { R"({"k": NaN})", false },
        { R"({"k": 01})", false },
        { R"({"k": 1.})", false },
        { R"({"k": 1} x)", false },
        { R"({"k": 1,})", false },
        { R"([1 2])", false },
        { R"({"k")", false },
        { "", false },
        { std::string (100000, '['), false },
        { "[[[]]]", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 40));
        const auto r = readOutsideJson (c.text.data(), c.text.size(), 3);
        EXPECT_EQ (r.wasRead(), c.read) << r.error;
        if (! c.read)
            EXPECT_TRUE (r.value.isVoid());
    }
    // Four levels against a limit of 3: the error names the limit it exceeded.
    EXPECT_EQ (read ("[[[[]]]]", 3).substring (0, 29), "refused: nested deeper than 3");
}

// Every JSON that comes from outside meets the same hostile numbers: the field is refused as if
// missing, the rest is read.
TEST (OutsideJson, EachReaderOfOutsideJsonRefusesTheFieldAndKeepsTheRest)
{
    // Numbers past every reader's range: 19 digits, 400 nines, 1e400, a negative 23-digit integer,
    // and a 1 followed by 300 zeros with a fraction.
    const std::string hostile[] = { digits19, digits400, "1e400", "-" + digits19 + "0000", "1" + std::string (300, '0') + ".0" };
    for (const auto& number : hostile)
    {
        SCOPED_TRACE (number.substr (0, 30));

        // The settings file.
        juce::var root;
        int refused = 0;
        ASSERT_TRUE (parseSettingsJson (juce::String ("{\"nickname\": \"Ann\", \"clickVolume\": ") + number
                                            + ", \"drumStyle\": " + number + ", \"drumGroove\": 2}",
                                        root, &refused));
        // clickVolume and drumStyle are both refused, while nickname and drumGroove are read.
        EXPECT_EQ (refused, 2);
        IdentitySettings s;
        readIdentitySettings (root, s);
        EXPECT_EQ (s.identity.nickname, "Ann");
        // Refused fields read as missing, so the defaults remain: volume 1.0 and style 0.
        EXPECT_EQ (s.click.volume, 1.0f);
        EXPECT_EQ (s.drums.style, 0);
        EXPECT_EQ (s.drums.groove, 2);

        // A preset file.
        const auto presets = parseCyclicPresets (juce::String (R"({"presets": [{"id": "a", "name": "A", "bpm": )") + number
                                                 + R"(, "beatsPerBar": 3}]})");
        ASSERT_TRUE (presets.ok()) << presets.error;
        // The refused bpm leaves the default of 120, and the preset still loads.
        EXPECT_EQ (presets.presets[0].bpm, 120);
        EXPECT_EQ (presets.presets[0].beatsPerBar, 3);

        // A room-service answer.
        const auto rooms = parseRoomList (juce::String (R"({"rooms": [{"room": "jam", "settings": {"bpm": )") + number
                                          + R"(, "beatsPerBar": )" + number + R"(, "recordBars": 4, "playLoops": 2}}]})").rooms;
        ASSERT_EQ (rooms.size(), 1u);
        // recordBars and playLoops survive; the refused bpm and beatsPerBar show as zeros in the
        // item text.
        EXPECT_EQ (rooms[0].itemText, "jam (BPM 0.0, 0/4, Rec 4, Loops 2)");
    }
}
