/*
 * Makes a player's client id, its sender id hash and its default nickname.
 */
#include "net/session/ClientIdentity.h"

namespace korvalune
{
uint32_t senderIdForClientId (const juce::String& clientId) noexcept
{
    uint32_t h = 0;
    for (auto p = clientId.getCharPointer(); ! p.isEmpty(); ++p)
        h = 31u * h + (uint32_t) *p;
    // Zero stays reserved: an empty id hashes to 0 and so gets 1.
    return h == 0 ? 1u : h;
}

juce::String makeClientId()
{
    return juce::Uuid().toString().toLowerCase();
}

juce::String makeDefaultNickname (const juce::String& clientId)
{
    return "Player-" + clientId.substring (0, 4);
}
} // namespace korvalune
