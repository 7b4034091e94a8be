// Who the player is, where the player wants to be, joining a room, and the roster of the others.
#include "engine/RaduzOruvAdiduzProcessor.h"
#include "net/NetLog.h"
#include "settings/ClientIdentity.h"

#include <unordered_set>

void RaduzOruvAdiduzProcessor::ensureSenderId()
{
    if (senderId.load() != 0)
        return;
    const auto id = ensureClientId();
    uint32_t expected = 0;
    if (! senderId.compare_exchange_strong (expected, korvalune::senderIdForClientId (id)))
        return; // another thread derived it first
    if (juce::MessageManager::existsAndIsCurrentThread())
        saveIdentity();
    else
        requestDeferredSettingsSave();
}

void RaduzOruvAdiduzProcessor::connectToSession (const std::string& serverUrl, const std::string& room)
{
    ensureSenderId();
    std::string client, nick;
    {
        std::lock_guard<std::mutex> lock (identityMutex);
        client = clientId.toStdString();
        nick = nickname.toStdString();
    }
    netEngine.connect (serverUrl, room, senderId.load(), client, nick);
}

bool RaduzOruvAdiduzProcessor::reconnectToSession (const std::string& serverUrl, const std::string& room)
{
    netEngine.stop();
    ensureSenderId();
    std::string client, nick;
    {
        std::lock_guard<std::mutex> lock (identityMutex);
        client = clientId.toStdString();
        nick = nickname.toStdString();
    }
    return netEngine.connect (serverUrl, room, senderId.load(), client, nick);
}

bool RaduzOruvAdiduzProcessor::isConnected() const noexcept { return netEngine.isConnected(); }
bool RaduzOruvAdiduzProcessor::isConnecting() const noexcept { return netEngine.isConnecting(); }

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

juce::String RaduzOruvAdiduzProcessor::getNetworkLogText() const
{
    return korvalune::getNetLogText();
}

void RaduzOruvAdiduzProcessor::processPeerUpdates()
{
    std::vector<korvalune::PeerIdentity> list;
    while (netEngine.popPeerList (list))
        applyPeerList (list);

    korvalune::PeerIdentity identity;
    while (netEngine.popPeerIdentity (identity))
    {
        if (identity.senderId == 0 || identity.nickname.empty())
            continue;
        const auto name = juce::String::fromUTF8 (identity.nickname.c_str()).substring (0, maxPeerNicknameLength);
        std::lock_guard<std::mutex> lock (peerNameMutex);
        if (peerNames.size() >= maxPeerNames && peerNames.find (identity.senderId) == peerNames.end())
        {
            korvalune::pushNetLog ("Peer name table full; ignored sender=" + juce::String (static_cast<int32_t> (identity.senderId)));
            continue;
        }
        peerNames[identity.senderId] = name;
    }
}

void RaduzOruvAdiduzProcessor::applyPeerList (const std::vector<korvalune::PeerIdentity>& list)
{
    const uint32_t own = senderId.load();
    std::unordered_set<uint32_t> keep;
    std::unordered_map<uint32_t, juce::String> names;
    for (const auto& p : list)
    {
        if (p.senderId == 0 || p.senderId == own)
            continue;
        if (names.size() >= maxPeerNames)
            break;
        keep.insert (p.senderId);
        names[p.senderId] = juce::String::fromUTF8 (p.nickname.c_str()).substring (0, maxPeerNicknameLength);
    }
    const auto kept = [&keep] (uint32_t id) { return keep.count (id) != 0; };

    {
        std::scoped_lock lock (chunkSequenceMutex, peerNameMutex);
        serviceChunkSequenceResetLocked();
        peerNames = std::move (names);
        chunkSequences.retainSenders (kept);
    }
    peerGainTable.retainPeers (kept);

    auto& loops = editRemoteLoops();
    bool removed = false;
    for (auto it = loops.begin(); it != loops.end();)
    {
        if (kept (it->first))
            ++it;
        else
        {
            it = loops.erase (it);
            removed = true;
        }
    }
    if (removed)
        publishRemoteLoops();
}

std::map<uint32_t, juce::String> RaduzOruvAdiduzProcessor::copyPeerNames() const
{
    std::lock_guard<std::mutex> lock (peerNameMutex);
    return { peerNames.begin(), peerNames.end() };
}

juce::String RaduzOruvAdiduzProcessor::getSenderDisplayName (uint32_t id) const
{
    juce::String name;
    {
        std::lock_guard<std::mutex> lock (peerNameMutex);
        if (auto it = peerNames.find (id); it != peerNames.end())
            name = it->second;
    }
    return korvalune::senderDisplayName (id, name);
}

void RaduzOruvAdiduzProcessor::setNickname (const juce::String& text)
{
    auto t = text.trim();
    {
        std::lock_guard<std::mutex> lock (identityMutex);
        if (t.isEmpty())
            t = "Player-" + clientId.substring (0, 4);
        if (t == nickname)
            return;
        nickname = t;
    }
    saveIdentity();
    if (const uint32_t id = senderId.load(); id != 0)
    {
        std::string nick, client;
        {
            std::lock_guard<std::mutex> lock (identityMutex);
            nick = nickname.toStdString();
            client = clientId.toStdString();
        }
        netEngine.queuePeerUpdate (id, nick, client);
    }
}

void RaduzOruvAdiduzProcessor::setPreferredServerUrl (const juce::String& text)
{
    const auto t = text.trim();
    {
        std::lock_guard<std::mutex> lock (identityMutex);
        if (t == preferredServerUrl)
            return;
        preferredServerUrl = t;
    }
    saveIdentity();
}

void RaduzOruvAdiduzProcessor::setPreferredSessionId (const juce::String& text)
{
    const auto t = text.trim();
    {
        std::lock_guard<std::mutex> lock (identityMutex);
        if (t == preferredSessionId)
            return;
        preferredSessionId = t;
    }
    saveIdentity();
}
