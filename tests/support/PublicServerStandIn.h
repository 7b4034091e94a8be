#pragma once
// The editor's real engine, except that the built-in public server is reached at a loopback stand-in
// (tests never leave loopback), and so is the local built-in one when a stand-in is given for it (so a
// session server that happens to run on its port plays no part). Every other call goes to the
// processor; the servers the failover switched to are kept, as the editor named them.
#include "ui/EditorEngine.h"
#include "ui/ServerEndpoints.h"

namespace korvalune::test
{
struct PublicServerStandInEngine : EditorEngine
{
    PublicServerStandInEngine (RaduzOruvAdiduzProcessor& p, juce::String standIn, juce::String localStandInUrl = {})
        : EditorEngine (p), publicStandIn (std::move (standIn)), localStandIn (std::move (localStandInUrl))
    {
    }

    void connectToSession (const juce::String& url, const juce::String& session) override
    {
        EditorEngine::connectToSession (onLoopback (url), session);
    }
    void reconnectToSession (const juce::String& url, const juce::String& session) override
    {
        switchedTo.add (url);
        EditorEngine::reconnectToSession (onLoopback (url), session);
    }
    juce::String onLoopback (const juce::String& url) const
    {
        if (ServerEndpoints::isPublicServer (url))
            return publicStandIn;
        if (localStandIn.isNotEmpty() && url == ServerEndpoints::localWsUrl())
            return localStandIn;
        return url;
    }

    juce::String publicStandIn, localStandIn;
    juce::StringArray switchedTo;
};
} // namespace korvalune::test
