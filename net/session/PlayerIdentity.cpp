/*
 * Keeps the player's client id, nickname, preferred server and preferred session, each read or
 * written under identityMutex so any thread may call. Setters trim their input and return whether
 * the stored text changed. apply fills a missing client id or nickname before it locks, then
 * stores the loaded texts. gather copies all four under one lock, so the four texts always come
 * from the same moment.
 */
#include "net/session/PlayerIdentity.h"
#include "net/session/ClientIdentity.h"

namespace korvalune
{
juce::String PlayerIdentity::getClientId() const
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return clientId;
}

juce::String PlayerIdentity::getNickname() const
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return nickname;
}

juce::String PlayerIdentity::getPreferredServerUrl() const
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return preferredServerUrl;
}

juce::String PlayerIdentity::getPreferredSessionId() const
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    return preferredSessionId;
}

// The emptiness check and the creation share one lock, so callers racing here all get the same id.
juce::String PlayerIdentity::ensureClientId()
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    if (clientId.isEmpty())
        clientId = makeClientId();
    return clientId;
}

bool PlayerIdentity::setNickname (const juce::String& text)
{
    auto t = text.trim();
    const std::lock_guard<std::mutex> lock (identityMutex);
    // The fallback uses the current client id, so "a1b2c3" gives "Player-a1b2". With no client id
    // yet it is just "Player-". Clearing an already defaulted nickname returns false.
    if (t.isEmpty())
        t = "Player-" + clientId.substring (0, 4);
    if (t == nickname)
        return false;
    nickname = t;
    return true;
}

bool PlayerIdentity::setPreferredServerUrl (const juce::String& text)
{
    const auto t = text.trim();
    const std::lock_guard<std::mutex> lock (identityMutex);
    if (t == preferredServerUrl)
        return false;
    preferredServerUrl = t;
    return true;
}

bool PlayerIdentity::setPreferredSessionId (const juce::String& text)
{
    const auto t = text.trim();
    const std::lock_guard<std::mutex> lock (identityMutex);
    if (t == preferredSessionId)
        return false;
    preferredSessionId = t;
    return true;
}

void PlayerIdentity::apply (const IdentityTexts& texts)
{
    // The id is settled first because the default nickname is made from it. Both are made outside
    // the lock.
    auto id = texts.clientId;
    if (id.isEmpty())
        id = makeClientId();
    auto name = texts.nickname;
    if (name.isEmpty())
        name = makeDefaultNickname (id);

    const std::lock_guard<std::mutex> lock (identityMutex);
    clientId = id;
    nickname = name;
    if (texts.preferredSessionId.isNotEmpty())
        preferredSessionId = texts.preferredSessionId;
    if (texts.preferredServerUrl.isNotEmpty())
        preferredServerUrl = texts.preferredServerUrl;
}

IdentityTexts PlayerIdentity::gather() const
{
    const std::lock_guard<std::mutex> lock (identityMutex);
    // The brace order follows IdentityTexts (session before server), not the order of the members.
    return { clientId, nickname, preferredSessionId, preferredServerUrl };
}
} // namespace korvalune
