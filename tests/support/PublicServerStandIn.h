#pragma once
// The editor's real engine, except that the built-in public server is reached at a loopback stand-in
// (tests never leave loopback). Every other call goes to the processor; the servers the failover
// switched to are kept, as the editor named them.
#include "ui/EditorEngine.h"
#include "ui/ServerEndpoints.h"

namespace korvalune::test
{
struct PublicServerStandInEngine : EditorEngine
{
    PublicServerStandInEngine (RaduzOruvAdiduzProcessor& p, juce::String standIn) : EditorEngine (p), publicStandIn (std::move (standIn)) {}

    void connectToSession (const juce::String& url, const juce::String& session) override
    {
        EditorEngine::connectToSession (onLoopback (url), session);
    }
    void reconnectToSession (const juce::String& url, const juce::String& session) override
    {
        switchedTo.add (url);
        EditorEngine::reconnectToSession (onLoopback (url), session);
    }
    juce::String onLoopback (const juce::String& url) const { return ServerEndpoints::isPublicServer (url) ? publicStandIn : url; }

    juce::String publicStandIn;
    juce::StringArray switchedTo;
};
} // namespace korvalune::test
