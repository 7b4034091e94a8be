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

ServerFailover::ServerFailover (Clock c)
    : clock (c ? std::move (c) : Clock ([] { return (uint32_t) juce::Time::getMillisecondCounter(); }))
{
}

void ServerFailover::startTrying (uint32_t now)
{
    if (! tryingSince.has_value())
        tryingSince = now;
}

void ServerFailover::noteConnect (bool arm)
{
    since = clock();
    armed = arm;
    wasConnected = false;
    tryingSince = since;
}

void ServerFailover::noteJoin (bool connectedNow)
{
    since = clock();
    armed = true;
    wasConnected = connectedNow;
    if (! connectedNow)
        startTrying (since);
}

std::optional<uint32_t> ServerFailover::getTryingMs() const
{
    if (! tryingSince.has_value())
        return std::nullopt;
    return (uint32_t) (clock() - *tryingSince);
}

std::optional<ServerFailover::Switch> ServerFailover::check (const juce::String& currentUrl, bool connected, bool resuming)
{
    const uint32_t now = clock();
    if (connected)
    {
        wasConnected = true;
        armed = false;
        tryingSince.reset();
        resumingSince.reset();
        return std::nullopt;
    }
    startTrying (now);
    if (! resuming)
        resumingSince.reset();
    else
    {
        if (! resumingSince.has_value())
            resumingSince = now;
        // The client comes back to the same server by itself: held, so a restart keeps the room.
        if ((uint32_t) (now - *resumingSince) < resumeHoldMs)
        {
            wasConnected = true;
            armed = false;
            return std::nullopt;
        }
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

    const auto target = ServerEndpoints::isPublicServer (currentUrl) ? ServerEndpoints::localWsUrl()
                                                                       : ServerEndpoints::publicUrl();
    armed = true;
    since = now;
    if (target == currentUrl)
        return std::nullopt;
    return Switch { target, (uint32_t) (now - *tryingSince) };
}
} // namespace korvalune
