#include "ui/RoomService.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvalune;

TEST (RoomList, ParsesNamesAndSettings)
{
    const auto rooms = parseRoomList (R"({"rooms": ["jam",
        {"room": "band", "settings": {"bpm": 96, "beatsPerBar": 3, "recordBars": 4, "playLoops": 2}},
        {"name": "no room key"},
        {"room": "bare"},
        {"room": "partial", "settings": {"bpm": 101.26}},
        {"room": "oddSettings", "settings": "fast"},
        {"room": "huge", "settings": {"bpm": 1e300, "beatsPerBar": 1e300, "recordBars": -1e300, "playLoops": "7"}},
        "", 42]})");
    const RoomList expected = {
        { "jam", "jam" },
        { "band", "band (BPM 96.0, 3/4, Rec 4, Loops 2)" },
        { "bare", "bare" },
        { "partial", "partial (BPM 101.3, 0/4, Rec 0, Loops 0)" },
        { "oddSettings", "oddSettings" },
        // Numbers out of range are refused as if missing.
        { "huge", "huge (BPM 0.0, 0/4, Rec 0, Loops 7)" },
        { "42", "42" },
    };
    ASSERT_EQ (rooms.size(), expected.size());
    for (size_t i = 0; i < rooms.size(); ++i)
    {
        EXPECT_EQ (rooms[i].name, expected[i].name) << i;
        EXPECT_EQ (rooms[i].itemText, expected[i].itemText) << i;
    }
}

TEST (RoomList, AnythingElseGivesNoEntries)
{
    const char* answers[] = { "", "[]", "[\"jam\"]", "{}", "{\"rooms\": {}}", "{\"rooms\": []}", "{\"rooms\": [{}, \"\"]}",
                              "not json", "{\"rooms\": [\"a\"", "<html>502</html>", "null", "42" };
    for (auto* a : answers)
        EXPECT_TRUE (parseRoomList (a).empty()) << a;

    // Within the size limit, but deep enough to exhaust the stack of a recursive parser.
    EXPECT_TRUE (parseRoomList ("{\"rooms\": " + juce::String::repeatedString ("[", 200000)).empty());

    // An answer is kept as the bytes that came: one ending in a lead byte without its continuation
    // bytes must be read without stepping past the end of the text.
    for (const char* bytes : { "[\xf0", "{\"rooms\": [\"a\xe0", "{\xc3" })
        EXPECT_TRUE (parseRoomList (juce::String::fromUTF8 (bytes, (int) std::strlen (bytes))).empty()) << bytes;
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
    const auto capped = parseRoomList (many);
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
