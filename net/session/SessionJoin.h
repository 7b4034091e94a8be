#pragma once
#include "net/NetEngine.h"
#include "net/session/Roster.h"
#include "net/session/PlayerIdentity.h"
#include "base/SaveHooks.h"

#include <functional>
#include <string>

namespace korvalune
{
// Joining a room as this player: the sender id derived from the client id, the identity texts the
// room sees, and the connection with its status text.
class SessionJoin
{
public:
    SessionJoin (NetEngine& net, Roster& roster, PlayerIdentity& identity, SaveHooks hooks)
        : net (net), roster (roster), identity (identity), hooks (std::move (hooks)) {}
    SessionJoin (const SessionJoin&) = delete;
    SessionJoin& operator= (const SessionJoin&) = delete;

    // Any thread: derives the sender id from the client id once per run (and saves the client id).
    void ensureSenderId();

    // Message thread: the first connection of a run, and every later one.
    void connectToSession (const std::string& serverUrl, const std::string& room);
    bool reconnectToSession (const std::string& serverUrl, const std::string& room);
    bool isConnected() const noexcept { return net.isConnected(); }
    bool isConnecting() const noexcept { return net.isConnecting(); }
    // Connecting because the transport's client makes a dropped connection again by itself.
    bool isResuming() const noexcept { return net.isResuming(); }
    juce::String getConnectionStatusText() const;

    // Message thread: each saves when the text changed; a changed nickname is also sent to the room
    // once a sender id exists.
    void setNickname (const juce::String& text);
    void setPreferredServerUrl (const juce::String& text);
    void setPreferredSessionId (const juce::String& text);

private:
    void saveNow() { hooks.now(); }

    NetEngine& net;
    Roster& roster;
    PlayerIdentity& identity;
    SaveHooks hooks;
};
} // namespace korvalune
