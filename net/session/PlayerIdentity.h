#pragma once
#include "base/JuceIncludes.h"

#include <mutex>

namespace korvalune
{
// What the settings file keeps of the player's identity.
struct IdentityTexts
{
    juce::String clientId;           // "clientId"
    juce::String nickname;           // "nickname"
    juce::String preferredSessionId; // "preferredSessionId"
    juce::String preferredServerUrl; // "preferredServerUrl"
};

// The player's four identity texts: client id, nickname, preferred server and preferred session.
// Any thread; identityMutex is held only for a copy or a compare-and-store. Saving and telling the
// room about a change is left to the caller (setters report whether anything changed).
class PlayerIdentity
{
public:
    juce::String getClientId() const;
    juce::String getNickname() const;
    juce::String getPreferredServerUrl() const;
    juce::String getPreferredSessionId() const;
    // Makes a client id when none exists (no settings file in use) and returns a copy.
    juce::String ensureClientId();

    // Trimmed; an empty nickname becomes "Player-" and the first four digits of the client id.
    bool setNickname (const juce::String& text);
    bool setPreferredServerUrl (const juce::String& text);
    bool setPreferredSessionId (const juce::String& text);

    // Loaded texts: a missing client id or nickname is made; empty preferences keep the current ones.
    void apply (const IdentityTexts& texts);
    IdentityTexts gather() const;

private:
    mutable std::mutex identityMutex;
    juce::String clientId, nickname, preferredServerUrl, preferredSessionId;
};
} // namespace korvalune
