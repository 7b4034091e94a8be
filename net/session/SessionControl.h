#pragma once
#include "net/NetEngine.h"
#include "net/session/Roster.h"

#include <array>
#include <atomic>
#include <mutex>

class RaduzOruvAdiduzProcessor;

namespace korvalune
{
// Where received control messages are applied: "start", "stop" and the room's shared settings.
// The audio thread applies them at the start of each block; a preset selection carried by the
// settings is not real-time safe and is handed to the message thread.
class SessionControl
{
public:
    SessionControl (RaduzOruvAdiduzProcessor& processor, NetEngine& net, Roster& roster);

    // Audio thread: the control messages received since the last block, in arrival order (at most
    // maxControlMessagesPerBlock; the rest wait for the next block).
    void applyControlMessages();
    // Message thread (timer): selects the preset a received settings message named.
    void applyReceivedPreset();

    static constexpr int maxControlMessagesPerBlock = 32;

private:
    void applyControlMessage (const ControlChunk& message);
    void applyReceivedSessionState (const ControlChunk& message);

    RaduzOruvAdiduzProcessor& processor;
    NetEngine& net;
    Roster& roster;
    ControlChunk controlScratch; // audio thread
    std::mutex remotePresetMutex;
    std::array<char, 128> remotePresetId {}; // under remotePresetMutex
    std::atomic<bool> remotePresetPending { false };
};
} // namespace korvalune
