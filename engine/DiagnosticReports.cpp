/*
 * Formats debug text for diagnostics. The chunk report folds lifecycle events into one row per
 * sender, loop and part. The timing report dumps clock, loop and cyclic playback values line by
 * line. buildChunkReportRows groups, names and sorts the rows. buildChunkReport prints the
 * received and sent lists through appendList, which builds fixed-width columns with fitColumn.
 */
#include "engine/DiagnosticReports.h"
#include "engine/LooperMode.h"

#include <algorithm>
#include <tuple>

namespace korvalune
{
// Cuts or right-pads text to exactly width characters: "abc" at 5 gives "abc  ", and "sender-name"
// at 6 gives "sender".
juce::String fitColumn (const juce::String& text, int width)
{
    const int length = text.length();
    if (length >= width)
        return text.substring (0, width);
    return text + juce::String::repeatedString (" ", width - length);
}

ChunkReportLists buildChunkReportRows (const std::vector<ChunkLifecycleEvent>& events, const ChunkReportNames& names)
{
    std::map<std::tuple<uint32_t, uint32_t, int16_t>, ChunkReportRow> rows;
    for (const auto& e : events)
    {
        // Events sharing sender, loop and part merge into one row; a later event's value, slot,
        // sample and repeat overwrite the earlier ones.
        auto& row = rows[{ e.senderId, static_cast<uint32_t> (e.loopId), e.part }];
        // 0 marks an unset sequence, so an event numbered 0 leaves firstSeq for the next event.
        if (row.firstSeq == 0)
            row.firstSeq = e.seq;
        row.senderId = e.senderId;
        row.loopId = static_cast<uint32_t> (e.loopId);
        row.value = e.value;
        row.part = e.part;
        row.partCount = e.partCount;
        row.slot = e.slot;
        row.sample = e.sample;
        row.repeat = e.repeat;
        // Kinds outside the listed ones still update the shared fields but set no state flag.
        switch (static_cast<ChunkEventKind> (e.kind))
        {
            case ChunkEventKind::Send:
                row.send = 1;
                if (row.sendSeq == 0)
                    row.sendSeq = e.seq;
                break;
            case ChunkEventKind::Recv:
                row.recv = 1;
                if (row.recvSeq == 0)
                    row.recvSeq = e.seq;
                break;
            case ChunkEventKind::Ready: row.ready = 1; break;
            case ChunkEventKind::Play1: row.play1 = 1; break;
            case ChunkEventKind::Play2: row.play2 = 1; break;
            case ChunkEventKind::Done: row.done = 1; break;
        }
    }

    ChunkReportLists lists;
    for (auto& [key, row] : rows)
    {
        // The own sender is matched only when its id is nonzero, and it shows the nickname or
        // "You"; other rows take a peer name when one is known.
        if (row.senderId == names.ownSenderId && names.ownSenderId != 0)
            row.name = names.ownNickname.isNotEmpty() ? names.ownNickname : juce::String ("You");
        else if (auto it = names.peers.find (row.senderId); it != names.peers.end())
            row.name = it->second;
        // A row that was both sent and received appears in both lists.
        if (row.recv != 0)
            lists.received.push_back (row);
        if (row.send != 0)
            lists.sent.push_back (row);
    }

    // Rows sort newest first by the list's own sequence, falling back to firstSeq when that is 0.
    // Ties go to the higher loop, then the lower sender, then the lower part. Rows with sendSeq 12
    // and 7 list 12 first.
    const auto sortBy = [] (std::vector<ChunkReportRow>& list, uint32_t ChunkReportRow::*seqField) {
        std::sort (list.begin(), list.end(), [seqField] (const ChunkReportRow& a, const ChunkReportRow& b) {
            const uint32_t ka = a.*seqField != 0 ? a.*seqField : a.firstSeq;
            const uint32_t kb = b.*seqField != 0 ? b.*seqField : b.firstSeq;
            if (ka != kb) return ka > kb;
            if (a.loopId != b.loopId) return a.loopId > b.loopId;
            if (a.senderId != b.senderId) return a.senderId < b.senderId;
            return a.part < b.part;
        });
    };
    sortBy (lists.received, &ChunkReportRow::recvSeq);
    sortBy (lists.sent, &ChunkReportRow::sendSeq);
    return lists;
}

namespace
{
juce::String chunkReportHeader()
{
    return fitColumn ("sender", 14) + " " + fitColumn ("loop", 5) + " " + fitColumn ("part", 7) + " "
           + fitColumn ("cycle", 6) + " " + fitColumn ("rpt", 4) + " " + "states";
}

juce::String chunkReportLine (const ChunkReportRow& row)
{
    juce::String states;
    // States print in this fixed order whatever order the events came in, and the trailing blank
    // is trimmed below.
    const std::pair<uint8_t, const char*> flags[] = { { row.send, "send " },   { row.recv, "recv " },
                                                      { row.ready, "ready " }, { row.play1, "play1 " },
                                                      { row.play2, "play2 " }, { row.done, "done " } };
    for (const auto& [set, text] : flags)
        if (set != 0)
            states += text;
    // Unnamed senders show as "#" followed by their id.
    const auto name = row.name.isNotEmpty() ? row.name : "#" + juce::String (row.senderId);
    // Columns match chunkReportHeader's widths; the part column shows the index over the count, as
    // in "2/8".
    return fitColumn (name, 14) + " " + fitColumn (juce::String (row.loopId), 5) + " "
           + fitColumn (juce::String (row.part) + "/" + juce::String (row.partCount), 7) + " "
           + fitColumn (juce::String (row.value), 6) + " " + fitColumn (juce::String (row.repeat), 4) + " "
           + states.trimEnd();
}

void appendList (juce::StringArray& lines, const char* title, const std::vector<ChunkReportRow>& rows)
{
    // Only the first 24 rows, the newest after sorting, are printed; an empty list prints "(none)"
    // under its header.
    constexpr int maxRows = 24;
    lines.add (title);
    lines.add (chunkReportHeader());
    lines.add (juce::String::repeatedString ("-", 74));
    if (rows.empty())
        lines.add ("(none)");
    for (size_t i = 0; i < rows.size() && i < (size_t) maxRows; ++i)
        lines.add (chunkReportLine (rows[i]));
}
} // namespace

juce::String buildChunkReport (const std::vector<ChunkLifecycleEvent>& events, const ChunkReportNames& names)
{
    // With no events at all, one sentence replaces both lists.
    if (events.empty())
        return "No chunk lifecycle events yet.";
    const auto lists = buildChunkReportRows (events, names);
    juce::StringArray lines;
    appendList (lines, "[Receive]", lists.received);
    lines.add ({});
    appendList (lines, "[Send]", lists.sent);
    return lines.joinIntoString ("\n");
}

juce::String buildTimingReport (const TakeCycleState& s, const RemotePlaybackDebugValues& c)
{
    juce::StringArray lines;
    // add prefixes a label to the value's juce::String form; flag turns a bool into 1 or 0, so
    // flags print as digits.
    const auto add = [&lines] (const char* name, const auto& value) { lines.add (juce::String (name) + juce::String (value)); };
    const auto flag = [] (bool b) { return b ? 1 : 0; };

    // The mode shows by name, followed by its number in parentheses.
    lines.add ("Mode: " + juce::String (getLooperModeName (s.mode)) + " (" + juce::String ((int) s.mode) + ")");
    lines.add ("-- Local clock --");
    add ("phaseSamplePos: ", s.phaseSamplePos);
    add ("globalSamplePos: ", s.globalSamplePos);
    add ("beatIndex: ", s.beatIndex);
    add ("barIndex: ", s.barIndex);
    add ("beatIndexInPhase: ", s.beatIndexInPhase);
    lines.add ("beatPhase: " + juce::String (s.beatPhase, 6));
    add ("samplesPerBeat: ", s.samplesPerBeat);
    add ("beatSamplesPerBeat: ", s.beatSamplesPerBeat);
    add ("nextBeatSample: ", s.nextBeatSample);
    add ("activeBeatsPerBar: ", s.activeBeatsPerBar);
    add ("activeCountInBeats: ", s.activeCountInBeats);
    add ("activePlayLoops: ", s.activePlayLoops);
    lines.add ("-- Loop-latched --");
    add ("loopLenSamples: ", s.loopLenSamples);
    add ("loopPlayLenSamples: ", s.loopPlayLenSamples);
    add ("loopWritePos: ", s.loopWritePos);
    add ("loopReadPos: ", s.loopReadPos);
    add ("loopsPlayed: ", s.loopsPlayed);
    add ("repeatIteration: ", s.repeatIteration);
    lines.add ("-- Invariants --");
    // These lines print validity flags already stored in the state; nothing is checked here.
    add ("beatPhase [0..1): ", flag (s.beatPhaseValid));
    add ("beatIndex < beatsPerBar: ", flag (s.beatIndexValid));
    add ("loopReadPos < loopPlayLen: ", flag (s.readPosValid));
    lines.add ("-- Cyclic (playback debug) --");
    add ("cyclicSender: ", (int64_t) c.sender);
    add ("cyclicLocalOffset: ", c.localOffset);
    add ("cyclicRemoteOffset: ", c.remoteOffset);
    add ("cyclicBars: ", c.cycleBars);
    // The shift values always print as 0.
    add ("cyclicShiftBars: ", 0);
    add ("cyclicBaseSample: ", c.baseSample);
    add ("cyclicRelSamples: ", c.relSamples);
    add ("cyclicLoopLenFrames: ", c.loopLenFrames);
    add ("cyclicPhaseShiftSamples: ", 0);
    add ("cyclicOffsetSamples: ", c.offsetSamples);
    add ("cyclicHasBuffer: ", flag (c.hasBuffer));
    add ("cyclicHasParts: ", flag (c.hasParts));
    add ("cyclicPartCount: ", c.partCount);
    add ("cyclicRemoteDuring: ", flag (c.remoteDuring));
    add ("cyclicMode: ", c.mode);
    add ("cyclicGlobalBar: ", c.globalBar);
    add ("cyclicActivePart: ", c.activePart);
    add ("cyclicActivePartBar: ", c.activePartBar);
    add ("cyclicChunkStartBar: ", c.chunkStartBar);
    add ("cyclicChunkBars: ", c.chunkBars);
    lines.add ("-- Display --");
    add ("displayBeat: ", s.displayBeat);
    add ("displayBar: ", s.displayBar);
    add ("displayActive: ", s.displayActive);
    // displayTotalBars is filled from playbackBarCounter.
    add ("displayTotalBars: ", s.playbackBarCounter);
    add ("displayPlayLoops: ", s.displayPlayLoops);
    return lines.joinIntoString ("\n");
}
} // namespace korvalune
