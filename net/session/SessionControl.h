#pragma once
#include "engine/CyclicEngine.h"
#include "engine/SessionTransport.h"
#include "engine/TakeCycle.h"
#include "net/NetEngine.h"
#include "net/session/CyclicSession.h"
#include "net/session/Roster.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

namespace korvalune
{
// Where received control messages are applied: "start", "stop" and the room's shared settings.
// The audio thread applies them at the start of each block; a preset selection carried by the
// settings is not real-time safe and is handed to the message thread.
class SessionControl
{
public:
    // What a received message reaches. `stopTake` (audio thread) ends the take cycle and resets the
    // transport's overviews.
    struct Targets
    {
        TakeCycle& takeCycle;
        SessionTransport& transport;
        CyclicEngine& cyclicEngine;
        CyclicSession& cyclic;
        std::function<void()> stopTake;
    };
    // Installs itself as the engine's control preparer for as long as it lives.
    SessionControl (NetEngine& net, Roster& roster, Targets targets);
    ~SessionControl();
    SessionControl (const SessionControl&) = delete;
    SessionControl& operator= (const SessionControl&) = delete;

    // Audio thread: the control messages received since the last block, in arrival order (at most
    // maxControlMessagesPerBlock; the rest wait for the next block).
    void applyControlMessages();
    // Message thread (timer): selects the preset a received settings message named.
    void applyReceivedPreset();

    // Receiving thread: what a received settings message changes in the cyclic state, made before the
    // message is queued, so that the audio thread only publishes it.
    void prepareReceivedControl (ControlRecord& message);

    static constexpr int maxControlMessagesPerBlock = 32;

private:
    void applyControlMessage (const ControlRecord& message);
    void applyReceivedSessionState (const ControlRecord& message);

    NetEngine& net;
    Roster& roster;
    Targets targets;
    ControlRecord controlScratch; // audio thread
    std::mutex remotePresetMutex;
    std::array<char, ControlRecord::presetIdCapacity + 1> remotePresetId {}; // under remotePresetMutex
    std::atomic<bool> remotePresetPending { false };
};
} // namespace korvalune
