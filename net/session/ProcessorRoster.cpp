// Who the player is, where the player wants to be, and joining a room.
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "settings/ClientIdentity.h"

// Returns at once if a sender id exists. Otherwise it derives the sender id from the client id,
// making the client id if needed. Only the thread whose adoption succeeds goes on to save.
void RaduzOruvAdiduzProcessor::ensureSenderId()
{
    if (roster().getSenderId() != 0)
        return;
    const auto id = playerIdentity.ensureClientId();
    if (! players.adoptSenderId (korvalune::senderIdForClientId (id)))
        return; // another thread derived it first
    // The save runs directly on the message thread. Any other thread asks for a deferred save.
    if (juce::MessageManager::existsAndIsCurrentThread())
        saveIdentity();
    else
        requestDeferredSettingsSave();
}

void RaduzOruvAdiduzProcessor::connectToSession (const std::string& serverUrl, const std::string& room)
{
    // The sender id is settled before gather, so the client id sent is the one the sender id came
    // from.
    ensureSenderId();
    const auto texts = playerIdentity.gather();
    netEngine.connect (serverUrl, room, players.getSenderId(), texts.clientId.toStdString(), texts.nickname.toStdString());
}

bool RaduzOruvAdiduzProcessor::reconnectToSession (const std::string& serverUrl, const std::string& room)
{
    // Stops the engine before connecting again, and returns connect's result.
    netEngine.stop();
    ensureSenderId();
    const auto texts = playerIdentity.gather();
    return netEngine.connect (serverUrl, room, players.getSenderId(), texts.clientId.toStdString(),
                              texts.nickname.toStdString());
}

bool RaduzOruvAdiduzProcessor::isConnected() const noexcept { return netEngine.isConnected(); }
bool RaduzOruvAdiduzProcessor::isConnecting() const noexcept { return netEngine.isConnecting(); }

// Checks connected, then connecting, then a scheduled retry. For example, 2500 ms with retry count
// 3 gives "Reconnecting in 2.5s (try 3)". A negative ms or no auto-reconnect gives "Not
// connected".
juce::String RaduzOruvAdiduzProcessor::getConnectionStatusText() const
{
    if (netEngine.isConnected())
        return "Connected";
    if (netEngine.isConnecting())
    {
        if (netEngine.isAutoReconnect() && netEngine.getRetryCount() > 0)
            return "Reconnecting... (try " + juce::String (netEngine.getRetryCount()) + ")";
        return "Connecting...";
    }
    const int ms = netEngine.getMsUntilRetry();
    if (netEngine.isAutoReconnect() && ms >= 0)
        return "Reconnecting in " + juce::String (ms / 1000.0, 1) + "s (try " + juce::String (netEngine.getRetryCount()) + ")";
    return "Not connected";
}

void RaduzOruvAdiduzProcessor::setNickname (const juce::String& text)
{
    if (! playerIdentity.setNickname (text))
        return;
    saveIdentity();
    // Peers hear of the change only once a sender id exists. gather sends the stored nickname,
    // which is trimmed or defaulted, rather than the raw text.
    if (const uint32_t id = players.getSenderId(); id != 0)
    {
        const auto texts = playerIdentity.gather();
        netEngine.queuePeerUpdate (id, texts.nickname.toStdString(), texts.clientId.toStdString());
    }
}

// Saves only when the trimmed URL differs from the stored one.
void RaduzOruvAdiduzProcessor::setPreferredServerUrl (const juce::String& text)
{
    if (playerIdentity.setPreferredServerUrl (text))
        saveIdentity();
}

void RaduzOruvAdiduzProcessor::setPreferredSessionId (const juce::String& text)
{
    if (playerIdentity.setPreferredSessionId (text))
        saveIdentity();
}
