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

void ServerFailover::noteConnect (bool arm)
{
    since = clock();
    armed = arm;
    wasConnected = false;
}

void ServerFailover::noteJoin (bool connectedNow)
{
    since = clock();
    armed = true;
    wasConnected = connectedNow;
}

std::optional<ServerFailover::Switch> ServerFailover::check (const juce::String& currentUrl, bool held)
{
    const uint32_t now = clock();
    if (held)
    {
        wasConnected = true;
        armed = false;
        return std::nullopt;
    }
    if (wasConnected)
    {
        wasConnected = false;
        armed = true;
        since = now;
    }
    if (! armed || (uint32_t) (now - since) < switchAfterMs) // unsigned difference survives the wrap
        return std::nullopt;

    const auto target = ServerEndpoints::isPublicServer (currentUrl) ? ServerEndpoints::localWsUrl()
                                                                       : ServerEndpoints::publicUrl();
    armed = true;
    since = now;
    if (target == currentUrl)
        return std::nullopt;
    return Switch { target };
}
} // namespace korvalune
