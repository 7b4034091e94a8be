#include "net/Base64.h"

#include "base/JuceIncludes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace korvalune;

namespace
{
    std::vector<std::uint8_t> bytesOf (const std::string& s) { return { s.begin(), s.end() }; }

    // JUCE's decoder, which peers have always used: what it accepts and what it yields.
    bool juceDecode (const std::string& text, std::vector<std::uint8_t>& out)
    {
        juce::MemoryOutputStream stream;
        const bool ok = juce::Base64::convertFromBase64 (stream, juce::StringRef (text.c_str()));
        const auto* data = static_cast<const std::uint8_t*> (stream.getData());
        out.assign (data, data + stream.getDataSize());
        return ok;
    }
}

TEST (Base64, EncodesTheRfcVectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" }, { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" },
    };
    for (const auto& [plain, encoded] : vectors)
    {
        EXPECT_EQ (base64Encode (bytesOf (plain)), encoded);
        std::vector<std::uint8_t> back;
        ASSERT_TRUE (base64Decode (encoded, back)) << encoded;
        EXPECT_EQ (back, bytesOf (plain));
    }
}

TEST (Base64, AcceptsAndRejectsExactlyAsJuceDoes)
{
    const struct
    {
        const char* text;
        bool ok;
    } cases[] = {
        { "", true },
        { "QUJD", true },
        { "QUI=", true },
        { "QQ==", true },
        { "QQ=x", true },            // "=" in third place ends the group; the fourth is not looked at
        { "QQ==QUJD", true },        // padding in a middle group: later groups are still read
        { "+/+/", true },
        { "QUJ", false },            // incomplete group
        { "QUJDR", false },
        { "=QUJ", false },           // "=" in the first two places
        { "Q=JD", false },
        { "QUJD\n", false },         // no line breaks
        { "QU JD", false },
        { "QU-_", false },           // URL-safe alphabet is not this one
        { "QU\xC3\xA9", false },     // non-ASCII
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.text);
        std::vector<std::uint8_t> ours, juces;
        const bool ok = base64Decode (tc.text, ours);
        EXPECT_EQ (ok, tc.ok);
        EXPECT_EQ (juceDecode (tc.text, juces), tc.ok);
        if (ok)
            EXPECT_EQ (ours, juces);
    }

    // JUCE would stop reading at a NUL; a text with one inside is refused here.
    std::vector<std::uint8_t> out;
    EXPECT_FALSE (base64Decode (std::string_view ("QUJD\0QUJD", 9), out));
}

TEST (Base64, RandomBytesMatchJuceBothWays)
{
    std::mt19937 rng (42);
    for (std::size_t size = 0; size < 300; size += 7)
    {
        std::vector<std::uint8_t> bytes (size);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t> (rng());

        const auto text = base64Encode (bytes);
        EXPECT_EQ (text, juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString());

        std::vector<std::uint8_t> back;
        ASSERT_TRUE (base64Decode (text, back));
        EXPECT_EQ (back, bytes);
    }
}
