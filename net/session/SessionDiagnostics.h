#pragma once
#include "engine/ChunkEventLog.h"
#include "engine/CyclicEngine.h"
#include "engine/PerfMeters.h"
#include "engine/RemoteLoopPlayback.h"
#include "engine/SessionTransport.h"
#include "engine/StuckNoteTable.h"
#include "engine/TakeCycle.h"
#include "net/session/Roster.h"
#include "net/session/PlayerIdentity.h"

namespace korvalune
{
// What the debug windows read: the chunk life cycle (any thread logs, lock-free; the stop path clears;
// the audio thread tracks plays), the timing read-out, the performance meters (recorded on any thread,
// reported into the network log by the timer) and the stuck notes of the instrument MIDI.
class SessionDiagnostics
{
public:
    // Holds references only; the units it reads may be constructed after it (it is declared before
    // the units that report into it).
    SessionDiagnostics (const TakeCycle& takeCycle, const RemoteLoopPlayback& playback, const CyclicEngine& cyclic,
                        const SessionTransport& transport, const Roster& roster, const PlayerIdentity& identity)
        : takeCycle (takeCycle), playback (playback), cyclic (cyclic), transport (transport), roster (roster),
          identity (identity) {}
    SessionDiagnostics (const SessionDiagnostics&) = delete;
    SessionDiagnostics& operator= (const SessionDiagnostics&) = delete;

    void logChunkEvent (ChunkEventKind kind, uint32_t senderId, int32_t loopId, int32_t value, int part, int partCount,
                        int slot) noexcept;
    void trackChunkPlay (uint32_t senderId, int32_t loopId, uint64_t cycle, int partIndex, uint32_t partCount,
                         uint16_t slot);
    ChunkEventLog& chunkEventLog() noexcept { return chunkLog; }
    juce::String getChunkReport() const;
    juce::String getTimingReport() const;
    juce::String getNetworkLogText() const;

    void reportPerf();
    PerfMeters& perfMeters() noexcept { return perf; }

    void reportStuckNotes() { stuckNotes.report(); }
    StuckNoteTable& stuckNoteTable() noexcept { return stuckNotes; }
    const StuckNoteTable& stuckNoteTable() const noexcept { return stuckNotes; }

private:
    const TakeCycle& takeCycle;
    const RemoteLoopPlayback& playback;
    const CyclicEngine& cyclic;
    const SessionTransport& transport;
    const Roster& roster;
    const PlayerIdentity& identity;
    ChunkEventLog chunkLog;
    PerfMeters perf;
    StuckNoteTable stuckNotes;
};
} // namespace korvalune
