#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for chunk payloads. The decoder
// accepts exactly what JUCE's Base64 decoder accepts, so peers see no difference, but reads the
// text's bytes directly instead of going through juce::String.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalune
{

std::string base64Encode (const std::uint8_t* data, std::size_t size);
std::string base64Encode (const std::vector<std::uint8_t>& bytes);

// Decodes groups of four characters. Fails on any character outside the alphabet (a NUL byte
// included), on "=" in the first two places of a group, and on a last group of fewer than four
// characters. "=" in the third place ends the group after one byte, in the fourth after two; as
// in JUCE, later groups are still read. out is replaced; after false its content is unspecified.
bool base64Decode (std::string_view text, std::vector<std::uint8_t>& out);

} // namespace korvalune
