#include "ui/ServerEndpoints.h"

namespace korvalune
{
juce::String ServerEndpoints::publicHost() { return KORVALUNE_PUBLIC_SERVER_HOST; }
juce::String ServerEndpoints::publicUrl() { return "https://" + publicHost(); }
juce::String ServerEndpoints::localWsUrl() { return "ws://localhost:3000"; }
juce::String ServerEndpoints::localHttpUrl() { return "http://localhost:3000"; }

juce::String ServerEndpoints::normalise (const juce::String& url)
{
    const auto t = url.trim();
    if (t.startsWith (localHttpUrl()))
        return localWsUrl();
    return t;
}

bool ServerEndpoints::isPublicServer (const juce::String& url)
{
    return url.trim().toLowerCase().contains (publicHost().toLowerCase());
}

juce::String ServerEndpoints::httpBaseUrl (const juce::String& serverUrl)
{
    const auto t = serverUrl.trim();
    if (t.startsWith ("ws://"))
        return "http://" + t.fromFirstOccurrenceOf ("://", false, false);
    if (t.startsWith ("wss://"))
        return "https://" + t.fromFirstOccurrenceOf ("://", false, false);
    return t;
}

juce::String ServerEndpoints::displayName (const juce::String& serverUrl)
{
    const auto t = serverUrl.trim();
    const auto rest = t.contains ("://") ? t.fromFirstOccurrenceOf ("://", false, false) : t;
    const auto hostAndPort = rest.upToFirstOccurrenceOf ("/", false, false);
    return hostAndPort.isNotEmpty() ? hostAndPort : t;
}

ServerFailover::ServerFailover (Clock c)
    : clock (c ? std::move (c) : Clock ([] { return (uint32_t) juce::Time::getMillisecondCounter(); }))
{
}

void ServerFailover::startTrying (uint32_t now)
{
    if (! tryingSince.has_value())
        tryingSince = now;
}

void ServerFailover::noteConnectionEnd (uint32_t now)
{
    if (! connectedSince.has_value())
        return;
    // Only a connection that stood ends the time without one; a flapping server's moments do not.
    if ((uint32_t) (now - *connectedSince) >= stoodMs)
        tryingSince.reset();
    connectedSince.reset();
}

void ServerFailover::noteConnect (bool arm, const juce::String& ownUrl)
{
    own = ownUrl;
    since = clock();
    armed = arm;
    wasConnected = false;
    connectedSince.reset();
    tryingSince = since;
}

void ServerFailover::noteJoin (bool connectedNow)
{
    since = clock();
    armed = true;
    wasConnected = connectedNow;
    if (connectedNow)
    {
        // The player left a working connection for another room: no outage so far.
        tryingSince.reset();
        connectedSince = since;
    }
    else
        startTrying (since);
}

std::optional<uint32_t> ServerFailover::getTryingMs() const
{
    if (connectedSince.has_value() || ! tryingSince.has_value())
        return std::nullopt;
    return (uint32_t) (clock() - *tryingSince);
}

juce::String ServerFailover::nextServer (const juce::String& url) const
{
    // The own server first, so that a band whose server was away a while is back on it within a turn.
    juce::StringArray turn;
    if (own.isNotEmpty())
        turn.add (own);
    if (! ServerEndpoints::isPublicServer (own))
        turn.add (ServerEndpoints::publicUrl());
    if (own != ServerEndpoints::localWsUrl())
        turn.add (ServerEndpoints::localWsUrl());
    const bool isPublic = ServerEndpoints::isPublicServer (url);
    for (int i = 0; i < turn.size(); ++i)
        if (turn[i] == url || (isPublic && ServerEndpoints::isPublicServer (turn[i])))
            return turn[(i + 1) % turn.size()];
    return isPublic ? ServerEndpoints::localWsUrl() : ServerEndpoints::publicUrl();
}

std::optional<ServerFailover::Switch> ServerFailover::check (const juce::String& currentUrl, bool connected, bool resuming)
{
    const uint32_t now = clock();
    if (connected)
    {
        if (! connectedSince.has_value())
            connectedSince = now;
        if ((uint32_t) (now - *connectedSince) >= stoodMs)
            tryingSince.reset();
        wasConnected = true;
        armed = false;
        return std::nullopt;
    }
    noteConnectionEnd (now);
    startTrying (now);
    // The client comes back to the same server by itself: held, so a restart keeps the room. The hold
    // counts from the last connection that stood.
    const bool heldTooLong = (uint32_t) (now - *tryingSince) >= resumeHoldMs;
    if (resuming && ! heldTooLong)
    {
        wasConnected = true;
        armed = false;
        return std::nullopt;
    }
    // The connection is lost: the switch waits from now, or not at all for one not back within the
    // hold (it has been missing for longer than the switch waits).
    if (wasConnected)
    {
        wasConnected = false;
        armed = true;
        since = resuming ? now - switchAfterMs : now;
    }
    if (! armed || (uint32_t) (now - since) < switchAfterMs) // unsigned difference survives the wrap
        return std::nullopt;

    const auto target = nextServer (currentUrl);
    armed = true;
    since = now;
    if (target == currentUrl)
        return std::nullopt;
    return Switch { target, (uint32_t) (now - *tryingSince) };
}
} // namespace korvalune
