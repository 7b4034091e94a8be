#pragma once
#include "base/JuceIncludes.h"

#include <cstddef>

namespace korvalune
{
// The one reader of JSON that comes from outside (the settings file, preset files, room-service
// answers). Strict JSON in UTF-8 (a leading byte-order mark is skipped); text that is not valid UTF-8
// is refused. Arrays and objects nest at most `maxDepth` levels. Numbers are read without JUCE's
// overflow on long integers: a number outside -2147483648 .. 4294967295 (or not finite) is refused
// on its own, its member or element left out as if absent, and counted.
struct OutsideJson
{
    juce::var value;          // void when the text was refused as a whole
    juce::String error;       // why it was refused; empty when it was read
    int refusedNumbers = 0;   // numbers left out

    bool wasRead() const noexcept { return error.isEmpty(); }
};

OutsideJson readOutsideJson (const char* utf8, std::size_t size, int maxDepth);

// Well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF). JUCE's string
// copies size the new buffer from the decoded characters and then copy the bytes as they are, so
// malformed bytes overrun that buffer: they are refused before they become a juce::String.
bool isWellFormedUtf8 (const unsigned char* bytes, std::size_t size) noexcept;
OutsideJson readOutsideJson (const juce::String& text, int maxDepth);
} // namespace korvalune
