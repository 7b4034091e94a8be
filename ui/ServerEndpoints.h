#pragma once
#include "base/JuceIncludes.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace korvalune
{
// The two built-in session servers: the public one (host set at build time) and the local-network one
// that the development scripts start.
struct ServerEndpoints
{
    static juce::String publicHost();         // KORVALUNE_PUBLIC_SERVER_HOST
    static juce::String publicUrl();          // "https://" + publicHost()
    static juce::String localWsUrl();         // "ws://localhost:3000"
    static juce::String localHttpUrl();       // "http://localhost:3000"

    // Trimmed; a URL that begins with the local server's http URL becomes its ws URL as a whole.
    static juce::String normalise (const juce::String& url);
    // Whether the trimmed, lower-cased URL contains the public server's host.
    static bool isPublicServer (const juce::String& url);
    // The room service's base: ws:// becomes http://, wss:// becomes https://, anything else unchanged.
    static juce::String httpBaseUrl (const juce::String& serverUrl);
};

// Switches between the built-in servers while no connection comes up: 5 s after arming, a URL of the
// public server becomes the local one and any other URL the public one; each switch re-arms. A
// connection disarms it; losing the connection re-arms it. A drop that the transport's client retries
// by itself is held to its server for a while (a restart comes back well within it); a server not back
// after that is as lost as one that refuses, and the failover switches at once.
class ServerFailover
{
public:
    using Clock = std::function<uint32_t()>;
    static constexpr uint32_t switchAfterMs = 5000;
    static constexpr uint32_t resumeHoldMs = 60000;

    explicit ServerFailover (Clock clock = {});

    // After a (re)connect started by the editor.
    void noteConnect (bool arm);
    // After Join in the session window.
    void noteJoin (bool connectedNow);

    struct Switch
    {
        juce::String url;
        uint32_t withoutConnectionMs = 0; // how long the app had been trying when it switched
    };
    // One check; returns the URL to switch to when a switch is due and the target differs. resuming:
    // an established connection is being made again by the transport's client.
    std::optional<Switch> check (const juce::String& currentUrl, bool connected, bool resuming = false);

    bool isArmed() const noexcept { return armed; }
    // How long the app has been trying to get a connection (since the connect, the join or the loss;
    // switches go on counting), or nothing while it has one.
    std::optional<uint32_t> getTryingMs() const;

private:
    Clock clock;
    bool armed = false;
    uint32_t since = 0;
    bool wasConnected = false;
    std::optional<uint32_t> tryingSince; // none while connected
    std::optional<uint32_t> resumingSince;

    void startTrying (uint32_t now);
};
} // namespace korvalune
