#include "ui/RoomService.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvalune;

TEST (RoomList, ParsesNamesAndSettings)
{
    const auto reading = parseRoomList (R"({"rooms": ["jam",
        {"room": "band", "settings": {"bpm": 96, "beatsPerBar": 3, "recordBars": 4, "playLoops": 2}},
        {"name": "no room key"},
        {"room": "bare"},
        {"room": "partial", "settings": {"bpm": 101.26}},
        {"room": "oddSettings", "settings": "fast"},
        {"room": "huge", "settings": {"bpm": 1e300, "beatsPerBar": 1e300, "recordBars": -1e300, "playLoops": "7"}},
        {"room": "hugeText", "settings": {"bpm": "1e300", "beatsPerBar": "99999999999", "recordBars": "-5e9", "playLoops": "4294967296"}},
        {"room": "text", "settings": {"bpm": "96.5", "beatsPerBar": " 3", "recordBars": "2.9", "playLoops": "many"}},
        "", 42, 7.5]})");
    const RoomList expected = {
        { "jam", "jam" },
        { "band", "band (BPM 96.0, 3/4, Rec 4, Loops 2)" },
        { "bare", "bare" },
        { "partial", "partial (BPM 101.3, 0/4, Rec 0, Loops 0)" },
        { "oddSettings", "oddSettings" },
        // Numbers out of range are refused as if missing, also when they come as text.
        { "huge", "huge (BPM 0.0, 0/4, Rec 0, Loops 7)" },
        { "hugeText", "hugeText (BPM 0.0, 0/4, Rec 0, Loops 0)" },
        { "text", "text (BPM 96.5, 3/4, Rec 2, Loops 0)" },
        // A number is a name as it is written.
        { "42", "42" },
        { "7.5", "7.5" },
    };
    const auto& rooms = reading.rooms;
    ASSERT_EQ (rooms.size(), expected.size());
    for (size_t i = 0; i < rooms.size(); ++i)
    {
        EXPECT_EQ (rooms[i].name, expected[i].name) << i;
        EXPECT_EQ (rooms[i].itemText, expected[i].itemText) << i;
    }
    EXPECT_EQ (reading.skipped, 2); // no room key, the empty name
    EXPECT_EQ (reading.problem, "");
}

// A name that is no text and no number would be listed by its conversion ("Object 0x...", "[Array]",
// "1"), and a join would send that to the server: such entries are left out.
TEST (RoomList, EntriesWithoutATextNameAreLeftOut)
{
    const char* const names[] = { "{}", "{\"a\": 1}", "[]", "[\"x\"]", "true", "false", "null", "\"\"" };
    for (const auto* name : names)
    {
        for (const bool bare : { false, true })
        {
            const juce::String entry = bare ? juce::String (name) : "{\"room\": " + juce::String (name) + ", \"settings\": {\"bpm\": 90}}";
            const auto reading = parseRoomList ("{\"rooms\": [\"jam\", " + entry + "]}");
            ASSERT_EQ (reading.rooms.size(), 1u) << entry << ": " << (reading.rooms.size() > 1 ? reading.rooms[1].itemText : "");
            EXPECT_EQ (reading.rooms[0].name, "jam");
            EXPECT_EQ (reading.skipped, 1) << entry;
        }
    }
}

TEST (RoomList, AnythingElseGivesNoEntries)
{
    struct Case
    {
        const char* answer;
        const char* problem; // the start of why it is no room list; empty: it is one, without entries
    };
    const Case cases[] = {
        { "", "empty answer" },
        { "[]", "answer has no \"rooms\" list" },
        { "[\"jam\"]", "answer has no \"rooms\" list" },
        { "{}", "answer has no \"rooms\" list" },
        { "{\"rooms\": {}}", "answer has no \"rooms\" list" },
        { "null", "answer has no \"rooms\" list" },
        { "42", "answer has no \"rooms\" list" },
        { "not json", "answer is not JSON (unknown word at byte 1)" },
        { "{\"rooms\": [\"a\"", "answer is not JSON (expected ',' or ']' at byte 14)" },
        { "<html>502</html>", "answer is not JSON (unexpected character at byte 0)" },
        { "{\"rooms\": []}", "" },
        { "{\"rooms\": [{}, \"\"]}", "" },
    };
    for (const auto& c : cases)
    {
        const auto reading = parseRoomList (c.answer);
        EXPECT_TRUE (reading.rooms.empty()) << c.answer;
        if (*c.problem == 0)
            EXPECT_EQ (reading.problem, "") << c.answer;
        else
            EXPECT_TRUE (reading.problem.startsWith (c.problem)) << c.answer << ": " << reading.problem;
    }

    // Within the size limit, but deep enough to exhaust the stack of a recursive parser.
    const auto deep = parseRoomList ("{\"rooms\": " + juce::String::repeatedString ("[", 200000));
    EXPECT_TRUE (deep.rooms.empty());
    EXPECT_TRUE (deep.problem.startsWith ("answer is not JSON (nested deeper than 16 levels")) << deep.problem;

    // An answer is read as the bytes that came: one ending in a lead byte without its continuation
    // bytes must be read without stepping past the end of the text.
    for (const char* bytes : { "[\xf0", "{\"rooms\": [\"a\xe0", "{\xc3" })
    {
        const auto reading = parseRoomList (bytes, std::strlen (bytes));
        EXPECT_TRUE (reading.rooms.empty()) << bytes;
        EXPECT_EQ (reading.problem, "answer is not JSON (not UTF-8)") << bytes;
    }
}

TEST (RoomList, TestRoomsAndEntryCap)
{
    const auto rooms = testRooms();
    ASSERT_EQ (rooms.size(), 2u);
    EXPECT_EQ (rooms[0].name, "test-session-a");
    EXPECT_EQ (rooms[0].itemText, "test-session-a (BPM 120.0, 4/4, Rec 1, Loops 0)");
    EXPECT_EQ (rooms[1].name, "test-session-b");
    EXPECT_EQ (rooms[1].itemText, "test-session-b (BPM 100.0, 4/4, Rec 1, Loops 0)");

    juce::String many = "{\"rooms\": [";
    for (int i = 0; i < 1000; ++i)
        many << (i > 0 ? "," : "") << "\"r" << i << "\"";
    many << "]}";
    const auto capped = parseRoomList (many).rooms;
    ASSERT_EQ ((int) capped.size(), RoomServiceLimits::maxRooms);
    EXPECT_EQ (capped.back().name, "r" + juce::String (RoomServiceLimits::maxRooms - 1));
}

TEST (RoomList, CreateBodyKeepsQuotesAndBackslashes)
{
    const juce::String name = "say \"hi\" \\ back\\slash\n{\"room\":\"x\"}";
    const auto body = buildCreateRoomBody (name);
    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (body, parsed).wasOk()) << body;
    auto* object = parsed.getDynamicObject();
    ASSERT_NE (object, nullptr);
    EXPECT_EQ (object->getProperties().size(), 1);
    EXPECT_EQ (object->getProperty ("room").toString(), name);
}
