/*
 * Encodes bytes as Base64 text, three bytes to four characters, and decodes it back through a
 * 256-entry table built at compile time from the alphabet. The encoder writes into a string sized
 * up front. The decoder sizes its output for full groups and trims it to the bytes written.
 */
#include "net/Base64.h"

#include <array>

namespace korvalune
{

namespace
{
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    constexpr std::uint8_t kInvalid = 0xFF;
    constexpr std::uint8_t kPad = 64;

    constexpr std::array<std::uint8_t, 256> makeDecodeTable()
    {
        // Every byte value is invalid unless it is an alphabet character (its index 0..63) or "="
        // (kPad).
        std::array<std::uint8_t, 256> t {};
        for (auto& v : t)
            v = kInvalid;
        for (std::uint8_t i = 0; i < 64; ++i)
            t[static_cast<unsigned char> (kAlphabet[i])] = i;
        t[static_cast<unsigned char> ('=')] = kPad;
        return t;
    }

    constexpr auto kDecodeTable = makeDecodeTable();
}

std::string base64Encode (const std::uint8_t* data, std::size_t size)
{
    std::string out;
    // Four characters per started group: 4 bytes give 8.
    out.resize ((size + 2) / 3 * 4);
    char* o = out.data();

    std::size_t i = 0;
    for (; i + 3 <= size; i += 3)
    {
        const std::uint32_t v = (std::uint32_t (data[i]) << 16) | (std::uint32_t (data[i + 1]) << 8) | data[i + 2];
        *o++ = kAlphabet[(v >> 18) & 0x3F];
        *o++ = kAlphabet[(v >> 12) & 0x3F];
        *o++ = kAlphabet[(v >> 6) & 0x3F];
        *o++ = kAlphabet[v & 0x3F];
    }

    // One byte left gives two characters and "=="; two give three and "=": "Ma" gives "TWE=".
    const std::size_t rest = size - i;
    if (rest == 1)
    {
        const std::uint32_t v = std::uint32_t (data[i]) << 16;
        *o++ = kAlphabet[(v >> 18) & 0x3F];
        *o++ = kAlphabet[(v >> 12) & 0x3F];
        *o++ = '=';
        *o++ = '=';
    }
    else if (rest == 2)
    {
        const std::uint32_t v = (std::uint32_t (data[i]) << 16) | (std::uint32_t (data[i + 1]) << 8);
        *o++ = kAlphabet[(v >> 18) & 0x3F];
        *o++ = kAlphabet[(v >> 12) & 0x3F];
        *o++ = kAlphabet[(v >> 6) & 0x3F];
        *o++ = '=';
    }

    return out;
}

std::string base64Encode (const std::vector<std::uint8_t>& bytes)
{
    return base64Encode (bytes.data(), bytes.size());
}

bool base64Decode (std::string_view text, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;

    // Largest possible size, trimmed at the end; empty text gives an empty result and true.
    out.resize (text.size() / 4 * 3);
    std::uint8_t* o = out.data();
    const auto* s = reinterpret_cast<const unsigned char*> (text.data());

    for (std::size_t g = 0; g < text.size(); g += 4)
    {
        const std::uint8_t a = kDecodeTable[s[g]];
        const std::uint8_t b = kDecodeTable[s[g + 1]];
        const std::uint8_t c = kDecodeTable[s[g + 2]];
        const std::uint8_t d = kDecodeTable[s[g + 3]];

        if (((a | b | c | d) & 0x80) != 0)   // only kInvalid has the top bit
            return false;
        // "=" is allowed only in the third or fourth place of a group.
        if (a == kPad || b == kPad)
            return false;

        *o++ = static_cast<std::uint8_t> ((a << 2) | (b >> 4));
        if (c != kPad)
        {
            *o++ = static_cast<std::uint8_t> ((b << 4) | (c >> 2));
            // After "=" in the third place the fourth character is not looked at.
            if (d != kPad)
                *o++ = static_cast<std::uint8_t> ((c << 6) | d);
        }
    }

    out.resize (static_cast<std::size_t> (o - out.data()));
    return true;
}

} // namespace korvalune
