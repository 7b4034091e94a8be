/*
 * Parses JSON by recursive descent after checking the bytes as UTF-8. readOutsideJson strips a
 * byte-order mark, runs isWellFormedUtf8, then hands the bytes to Reader. Reader keeps a single
 * cursor that every parse method advances, along with the first error message and a count of
 * refused numbers. A refused number is not a failure: parseValue reports it through `refused`, and
 * the enclosing object or array drops that member.
 */
#include "base/OutsideJson.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace korvalune
{
namespace
{
constexpr double lowestNumber = -2147483648.0;

constexpr double highestNumber = 4294967295.0;

// Recursive descent over bytes; the depth limit bounds the recursion.
class Reader
{
public:
    // `size` bounds every read; the text need not end in a zero byte.
    Reader (const char* text, std::size_t size, int depthLimit)
        : p (text), start (text), end (text + size), maxDepth (depthLimit) {}

    OutsideJson read()
    {
        OutsideJson out;
        skipSpace();
        juce::var value;
        bool refused = false;
        // A refused number at the top level still counts as read: value stays void, error stays
        // empty and refusedNumbers is 1.
        if (parseValue (value, refused, 0) && (skipSpace(), p == end))
            out.value = refused ? juce::var() : value;
        else
            out.error = error.isNotEmpty() ? error : juce::String ("unexpected text at byte ") + juce::String ((juce::int64) offset());
        out.refusedNumbers = refusedNumbers;
        return out;
    }

private:
    const char* p;
    const char* const start;
    const char* const end;
    const int maxDepth;
    int refusedNumbers = 0;
    juce::String error;

    std::size_t offset() const noexcept { return std::size_t (p - start); }

    // Only the first failure is recorded, because callers unwind through several levels that may
    // each call fail.
    bool fail (const juce::String& why)
    {
        if (error.isEmpty())
            error = why + " at byte " + juce::String ((juce::int64) offset());
        return false;
    }

    void skipSpace() noexcept
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    // `out` was set before this call, but a false return discards the whole read.
    bool literal (const char* word)
    {
        for (const char* w = word; *w != 0; ++w, ++p)
            if (p >= end || *p != *w)
                return fail ("unknown word");
        return true;
    }

    // `refused`: the value was a number out of range; the caller leaves it out.
    bool parseValue (juce::var& out, bool& refused, int depth)
    {
        refused = false;
        if (p >= end)
            return fail ("text ends early");
        // Any other character goes to parseNumber, which reports "unexpected character" for
        // anything that cannot start a number.
        switch (*p)
        {
            case '{': return parseObject (out, depth + 1);
            case '[': return parseArray (out, depth + 1);
            case '"':
            {
                std::string s;
                if (! parseString (s))
                    return false;
                out = juce::String::fromUTF8 (s.data(), (int) s.size());
                return true;
            }
            case 't': out = true; return literal ("true");
            case 'f': out = false; return literal ("false");
            case 'n': out = juce::var(); return literal ("null");
            default:  return parseNumber (out, refused);
        }
    }

    bool parseObject (juce::var& out, int depth)
    {
        // Depth counts containers: with maxDepth 2, "[[1]]" reads but "[[[1]]]" fails at the third
        // bracket.
        if (depth > maxDepth)
            return fail ("nested deeper than " + juce::String (maxDepth) + " levels");
        ++p;
        auto* object = new juce::DynamicObject();
        out = juce::var (object);
        skipSpace();
        if (p < end && *p == '}')
        {
            ++p;
            return true;
        }
        for (;;)
        {
            skipSpace();
            if (p >= end || *p != '"')
                return fail ("expected a member name");
            std::string name;
            if (! parseString (name))
                return false;
            skipSpace();
            if (p >= end || *p != ':')
                return fail ("expected ':'");
            ++p;
            skipSpace();
            juce::var value;
            bool refused = false;
            if (! parseValue (value, refused, depth))
                return false;
            // An empty name cannot be a JUCE identifier; nothing here uses one.
            if (! refused && ! name.empty())
                object->setProperty (juce::Identifier (juce::String::fromUTF8 (name.data(), (int) name.size())), value);
            skipSpace();
            // After a comma, a closing brace fails as "expected a member name", so a trailing
            // comma is refused.
            if (p < end && *p == ',')
            {
                ++p;
                continue;
            }
            if (p < end && *p == '}')
            {
                ++p;
                return true;
            }
            return fail ("expected ',' or '}'");
        }
    }

    bool parseArray (juce::var& out, int depth)
    {
        if (depth > maxDepth)
            return fail ("nested deeper than " + juce::String (maxDepth) + " levels");
        ++p;
        juce::Array<juce::var> items;
        skipSpace();
        if (p < end && *p == ']')
        {
            ++p;
            out = juce::var (items);
            return true;
        }
        for (;;)
        {
            skipSpace();
            juce::var value;
            bool refused = false;
            // After a comma, a closing bracket reaches parseNumber and fails, so "[1,]" is
            // refused.
            if (! parseValue (value, refused, depth))
                return false;
            if (! refused)
                items.add (std::move (value));
            skipSpace();
            if (p < end && *p == ',')
            {
                ++p;
                continue;
            }
            if (p < end && *p == ']')
            {
                ++p;
                out = juce::var (items);
                return true;
            }
            return fail ("expected ',' or ']'");
        }
    }

    static int hexValue (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The cursor moves past each digit before it is checked, so an error offset points just after
    // the bad digit.
    bool readHex4 (std::uint32_t& code)
    {
        if (end - p < 4)
            return fail ("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int h = hexValue (*p++);
            if (h < 0)
                return fail ("bad \\u escape");
            code = code * 16 + std::uint32_t (h);
        }
        return true;
    }

    static void appendUtf8 (std::string& s, std::uint32_t c)
    {
        if (c < 0x80)
            s += char (c);
        else if (c < 0x800)
        {
            s += char (0xC0 | (c >> 6));
            s += char (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            s += char (0xE0 | (c >> 12));
            s += char (0x80 | ((c >> 6) & 0x3F));
            s += char (0x80 | (c & 0x3F));
        }
        else
        {
            s += char (0xF0 | (c >> 18));
            s += char (0x80 | ((c >> 12) & 0x3F));
            s += char (0x80 | ((c >> 6) & 0x3F));
            s += char (0x80 | (c & 0x3F));
        }
    }

    // The whole text was checked to be UTF-8 before, so bytes are copied as they are.
    bool parseString (std::string& s)
    {
        ++p;
        for (;;)
        {
            if (p >= end)
                return fail ("unterminated text");
            const char c = *p++;
            if (c == '"')
                return true;
            if ((unsigned char) c < 0x20)
                return fail ("control character in text");
            if (c != '\\')
            {
                s += c;
                continue;
            }
            if (p >= end)
                return fail ("unterminated text");
            switch (*p++)
            {
                case '"':  s += '"'; break;
                case '\\': s += '\\'; break;
                case '/':  s += '/'; break;
                case 'b':  s += '\b'; break;
                case 'f':  s += '\f'; break;
                case 'n':  s += '\n'; break;
                case 'r':  s += '\r'; break;
                case 't':  s += '\t'; break;
                case 'u':
                {
                    std::uint32_t code = 0;
                    if (! readHex4 (code))
                        return false;
                    if (code >= 0xD800 && code < 0xDC00)
                    {
                        std::uint32_t low = 0;
                        if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                            return fail ("lone surrogate");
                        p += 2;
                        if (! readHex4 (low))
                            return false;
                        if (low < 0xDC00 || low >= 0xE000)
                            return fail ("lone surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    else if (code >= 0xDC00 && code < 0xE000)
                        return fail ("lone surrogate");
                    if (code == 0)
                        return fail ("zero character in text");
                    // After the surrogate checks, code is at most 0x10FFFF, so one of the four
                    // branches of appendUtf8 always fits.
                    appendUtf8 (s, code);
                    break;
                }
                default:
                    return fail ("bad escape");
            }
        }
    }

    static bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    bool parseNumber (juce::var& out, bool& refused)
    {
        const char* first = p;
        bool integral = true;
        if (p < end && *p == '-')
            ++p;
        if (p >= end || ! isDigit (*p))
            return fail ("unexpected character");
        // A leading zero stops the digits, so "01" reads as 0 and the stray "1" then fails in the
        // caller.
        if (*p == '0')
            ++p;
        else
            while (p < end && isDigit (*p))
                ++p;
        if (p < end && *p == '.')
        {
            integral = false;
            ++p;
            if (p >= end || ! isDigit (*p))
                return fail ("digits expected after '.'");
            while (p < end && isDigit (*p))
                ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E'))
        {
            integral = false;
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (p >= end || ! isDigit (*p))
                return fail ("digits expected in the exponent");
            while (p < end && isDigit (*p))
                ++p;
        }

        // A fraction or exponent makes the number a double, so "1e2" becomes 100.0, not an
        // integer.
        if (integral)
        {
            std::int64_t v = 0;
            const auto [last, ec] = std::from_chars (first, p, v);
            // Digits too many for int64 make from_chars report an error, so they are refused like
            // any other out-of-range value.
            if (ec == std::errc() && last == p && v >= std::int64_t (lowestNumber) && v <= std::int64_t (highestNumber))
            {
                // Values above INT32_MAX but within the upper bound are stored as int64, so they
                // do not wrap.
                if (v >= INT32_MIN && v <= INT32_MAX)
                    out = (int) v;
                else
                    out = (juce::int64) v;
                return true;
            }
        }
        else
        {
            double v = 0.0;
            const auto [last, ec] = std::from_chars (first, p, v);
            if (ec == std::errc() && last == p && std::isfinite (v) && v >= lowestNumber && v <= highestNumber)
            {
                out = v == 0.0 ? 0.0 : v;   // -0 reads as 0
                return true;
            }
        }
        // Out of range is not a syntax error: the cursor is already past the number, so parsing
        // continues.
        refused = true;
        ++refusedNumbers;
        return true;
    }
};
} // namespace

bool isWellFormedUtf8 (const unsigned char* s, std::size_t n) noexcept
{
    std::size_t i = 0;
    while (i < n)
    {
        const unsigned c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        // These bounds reject overlong forms after E0 and F0, surrogates after ED and code points
        // above U+10FFFF after F4. Lead bytes C0, C1 and F5 and above fall to the final else.
        unsigned lowest = 0x80, highest = 0xBF;   // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
        {
            extra = 2;
            if (c == 0xE0) lowest = 0xA0;
            if (c == 0xED) highest = 0x9F;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            extra = 3;
            if (c == 0xF0) lowest = 0x90;
            if (c == 0xF4) highest = 0x8F;
        }
        else
            return false;
        // Ensures all `extra` continuation bytes exist before any is read. Example: a lone E2 at
        // the end gives n - i = 1 ≤ 2.
        if (n - i <= extra)
            return false;
        if (s[i + 1] < lowest || s[i + 1] > highest)
            return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

OutsideJson readOutsideJson (const char* utf8, std::size_t size, int maxDepth)
{
    // Error offsets reported by Reader count from after the byte-order mark.
    if (size >= 3 && (unsigned char) utf8[0] == 0xEF && (unsigned char) utf8[1] == 0xBB && (unsigned char) utf8[2] == 0xBF)
    {
        utf8 += 3;
        size -= 3;
    }
    if (! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (utf8), size))
    {
        OutsideJson out;
        out.error = "not UTF-8";
        return out;
    }
    return Reader (utf8, size, maxDepth).read();
}

OutsideJson readOutsideJson (const juce::String& text, int maxDepth)
{
    // strlen stops at the first zero byte, which is where the text of a juce::String ends.
    const auto bytes = text.toRawUTF8();
    return readOutsideJson (bytes, std::strlen (bytes), maxDepth);
}
} // namespace korvalune
