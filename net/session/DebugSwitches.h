#pragma once
#include "engine/TakeCycle.h"
#include "net/session/SessionSyncTypes.h"

namespace korvalune
{
class MidiControl;

// The debug window's switches (any thread; not saved). Each pair reaches the flag its effect reads:
// the take cycle's, the chunk exchange's and the MIDI unit's. The inject pair reads and writes the
// modifier-inject flag itself: true = inject on.
class DebugSwitches
{
public:
    DebugSwitches (TakeCycleDebugSwitches& takeCycle, ChunkExchangeDebugSwitches& chunkExchange, MidiControl& midi) noexcept
        : take (takeCycle), exchange (chunkExchange), midiUnit (midi) {}
    DebugSwitches (const DebugSwitches&) = delete;
    DebugSwitches& operator= (const DebugSwitches&) = delete;

    bool getDebugMuteCyclicPlayback() const noexcept { return take.muteCyclicPlayback.load(); }
    void setDebugMuteCyclicPlayback (bool on) noexcept { take.muteCyclicPlayback.store (on); }
    bool getDebugSkipChunkProgress() const noexcept { return take.skipChunkProgress.load(); }
    void setDebugSkipChunkProgress (bool on) noexcept { take.skipChunkProgress.store (on); }
    bool getDebugSkipChunkSend() const noexcept { return take.skipChunkSend.load(); }
    void setDebugSkipChunkSend (bool on) noexcept { take.skipChunkSend.store (on); }
    bool getDebugSkipRecordWrite() const noexcept { return take.skipRecordWrite.load(); }
    void setDebugSkipRecordWrite (bool on) noexcept { take.skipRecordWrite.store (on); }

    bool getDebugFreezeChunkReplace() const noexcept { return exchange.freezeChunkReplace.load(); }
    void setDebugFreezeChunkReplace (bool on) noexcept { exchange.freezeChunkReplace.store (on); }
    bool getDebugSkipChunkIngest() const noexcept { return exchange.skipChunkIngest.load(); }
    void setDebugSkipChunkIngest (bool on) noexcept { exchange.skipChunkIngest.store (on); }
    // Governs nothing: no recent-event log is kept.
    bool getDebugSkipChunkLog() const noexcept { return exchange.skipChunkLog.load(); }
    void setDebugSkipChunkLog (bool on) noexcept { exchange.skipChunkLog.store (on); }

    bool getIgnoreAftertouch() const noexcept;
    void setIgnoreAftertouch (bool on) noexcept;
    bool getDebugDisableModifierInject() const noexcept;
    void setDebugDisableModifierInject (bool injectOn) noexcept;

private:
    TakeCycleDebugSwitches& take;
    ChunkExchangeDebugSwitches& exchange;
    MidiControl& midiUnit;
};
} // namespace korvalune
