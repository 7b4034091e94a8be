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
    // How the status line names a server: its host and port, without the scheme and path.
    static juce::String displayName (const juce::String& serverUrl);
};

// Moves the player on while no connection comes up: 5 s after arming, to the next server of the turn
// (the player's own server, then the public one, then the local one, then the own one again; one that is
// also a built-in one is in the turn once); each switch re-arms. A connection disarms it; losing the
// connection re-arms it. A drop that the transport's client retries by itself is held to its server for
// a while (a restart comes back well within it); a server not back after that is as lost as one that
// refuses, and the failover switches at once. The hold counts the time without a connection that has
// stood: one that comes up for a moment only does not start it again, so a flapping server is left.
class ServerFailover
{
public:
    using Clock = std::function<uint32_t()>;
    static constexpr uint32_t switchAfterMs = 5000;
    static constexpr uint32_t resumeHoldMs = 60000;
    // A connection up this long ends the time without one; a shorter one is part of it.
    static constexpr uint32_t stoodMs = 30000;

    explicit ServerFailover (Clock clock = {});

    // After a (re)connect started by the editor to the player's own server.
    void noteConnect (bool arm, const juce::String& ownUrl);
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
    // How long the app has been without a connection that stood (since the connect, the join or the
    // loss; switches and brief connections go on counting), or nothing while it has one.
    std::optional<uint32_t> getTryingMs() const;
    // The server after url in the turn.
    juce::String nextServer (const juce::String& url) const;

private:
    Clock clock;
    juce::String own;
    bool armed = false;
    uint32_t since = 0;
    bool wasConnected = false;
    std::optional<uint32_t> tryingSince;    // start of the time without a connection that stood
    std::optional<uint32_t> connectedSince; // none while there is no connection

    void startTrying (uint32_t now);
    void noteConnectionEnd (uint32_t now);
};
} // namespace korvalune
