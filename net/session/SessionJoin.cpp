/*
 * Derives this player's sender id from the persisted client id and opens or reopens the room
 * connection with that id and the identity texts. It turns the network engine's state into a
 * status line. Identity edits are saved, and a changed nickname is sent to the room once an id
 * exists. ensureSenderId runs before each connect, so connect always reads the id after an
 * adoption attempt.
 */
#include "net/session/SessionJoin.h"
#include "net/session/ClientIdentity.h"

namespace korvalune
{
void SessionJoin::ensureSenderId()
{
    // A nonzero id means one was adopted earlier in this run; the client id is not read again.
    if (roster.getSenderId() != 0)
        return;
    const auto id = identity.ensureClientId();
    // adoptSenderId stores only while no id is set, so when two threads race here just one runs
    // the save hook below.
    if (! roster.adoptSenderId (senderIdForClientId (id)))
        return; // another thread derived it first
    hooks.fromAnyThread();
}

void SessionJoin::connectToSession (const std::string& serverUrl, const std::string& room)
{
    ensureSenderId();
    const auto texts = identity.gather();
    net.connect (serverUrl, room, roster.getSenderId(), texts.clientId.toStdString(), texts.nickname.toStdString());
}

bool SessionJoin::reconnectToSession (const std::string& serverUrl, const std::string& room)
{
    // The old connection is stopped before connecting again; unlike connectToSession, the result
    // of connect is returned.
    net.stop();
    ensureSenderId();
    const auto texts = identity.gather();
    return net.connect (serverUrl, room, roster.getSenderId(), texts.clientId.toStdString(), texts.nickname.toStdString());
}

juce::String SessionJoin::getConnectionStatusText() const
{
    if (net.isConnected())
        return "Connected";
    if (net.isConnecting())
    {
        if (net.isAutoReconnect() && net.getRetryCount() > 0)
            return "Reconnecting... (try " + juce::String (net.getRetryCount()) + ")";
        return "Connecting...";
    }
    // A negative wait means no retry is scheduled. For example, 2500 ms with retry count 3 reads
    // "Reconnecting in 2.5s (try 3)".
    const int ms = net.getMsUntilRetry();
    if (net.isAutoReconnect() && ms >= 0)
        return "Reconnecting in " + juce::String (ms / 1000.0, 1) + "s (try " + juce::String (net.getRetryCount()) + ")";
    return "Not connected";
}

void SessionJoin::setNickname (const juce::String& text)
{
    // An unchanged nickname is neither saved nor sent. Without a sender id, the new name reaches
    // the room through the identity texts of the next connect.
    if (! identity.setNickname (text))
        return;
    saveNow();
    if (const uint32_t id = roster.getSenderId(); id != 0)
    {
        const auto texts = identity.gather();
        net.queuePeerUpdate (id, texts.nickname.toStdString(), texts.clientId.toStdString());
    }
}

void SessionJoin::setPreferredServerUrl (const juce::String& text)
{
    if (identity.setPreferredServerUrl (text))
        saveNow();
}

void SessionJoin::setPreferredSessionId (const juce::String& text)
{
    if (identity.setPreferredSessionId (text))
        saveNow();
}
} // namespace korvalune
