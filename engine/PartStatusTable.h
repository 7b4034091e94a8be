#pragma once
#include "engine/CyclicPartStatus.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace korvalune
{
// Which parts of each remote sender's current loop are stored, for the cyclic views. The chunk
// intake reports every stored part on the message thread; a transport reset on any thread (also
// the audio thread) asks for the table to be emptied, which its next user on the message thread does.
class PartStatusTable
{
public:
    void noteRemotePartStored (uint32_t senderId, int32_t loopId, int32_t partCount, int32_t partIndex,
                               const std::vector<float>& overview);
    void requestPartStatusReset() noexcept { partStatusResetRequested.store (true); }
    // A sender's loop left the store: its row goes (a sender stored again starts a new row).
    void forgetSender (uint32_t senderId);
    void retainSenders (const std::function<bool (uint32_t)>& kept);
    // One row per remote sender, by ascending sender id.
    std::vector<PartStatus> copyRemoteRows();

private:
    void servicePartStatusResetLocked();

    std::mutex partStatusMutex;
    std::map<uint32_t, PartStatus> remotePartStatus; // by sender id, under partStatusMutex
    std::map<uint32_t, uint64_t> partStatusUpdated;  // sender id -> update sequence, same mutex
    uint64_t partStatusSequence = 0;
    std::atomic<bool> partStatusResetRequested { false };
};
} // namespace korvalune
