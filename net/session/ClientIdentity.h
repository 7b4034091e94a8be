#pragma once
#include "base/JuceIncludes.h"
#include <cstdint>

namespace korvalune
{
// The number that identifies a player on the wire: h = 31 * h + code point over the client id, in
// unsigned 32-bit arithmetic; 0 is reserved for "not made yet", so a hash of 0 gives 1.
uint32_t senderIdForClientId (const juce::String& clientId) noexcept;

// A new client id: a random UUID as 32 lower-case hexadecimal digits.
juce::String makeClientId();

// "Player-" followed by the first four characters of the client id.
juce::String makeDefaultNickname (const juce::String& clientId);
} // namespace korvalune
