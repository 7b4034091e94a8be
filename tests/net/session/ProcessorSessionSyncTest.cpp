// The processor's session sync without a server: received records are put straight into the network
// engine's incoming queues, outgoing ones are caught by a recording transport, and the timer and the
// audio callback are driven by hand.
#include "SessionSyncTestSupport.h"
#include "base/ThreadContracts.h"
#include "engine/TransportParams.h"
#include "net/ChunkValidation.h"
#include "net/ChunkWireFormat.h"
#include "net/Transport_SocketIO.h"
#include "net/session/RemoteChunkAssembly.h"
#include "net/session/ClientIdentity.h"
#include "settings/SettingsFile.h"
#include "support/AdmittedChunk.h"
#include "support/HeapCalls.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <thread>

using namespace korvalune;
using namespace korvalune::test;
namespace heap_calls = korvalune::test::heap_calls;

namespace
{
constexpr int kBlock = 128;

class SessionSync : public ::testing::Test
{
protected:
    ProcessorHarness h { { "--no-leds" }, 48000.0, kBlock };
    RaduzOruvAdiduzProcessor& p = h.processor();
    NetEngine& net = p.netEngine();
    RecordingTransport* wire = nullptr;
    uint32_t own = 0;

    void SetUp() override
    {
        h.prepare();
        auto t = std::make_unique<RecordingTransport>();
        wire = t.get();
        net.setTransport (std::move (t));
        p.sessionJoin().connectToSession ("https://127.0.0.1:9", "sync-room");
        ASSERT_TRUE (p.sessionJoin().isConnected());
        own = p.roster().getSenderId();
        ASSERT_NE (own, 0u);
    }

    void blocks (int n = 1) { h.runSilence (kBlock * n, kBlock); }

    // The engine sends its control messages in order, so once a later one (a settings broadcast with
    // a new play-loops value) has gone out, every control queued before it has too.
    bool sendControlMarker()
    {
        const int loops = p.sessionTransport().getPlayLoops() == 7 ? 6 : 7;
        p.sessionTransport().setPlayLoops (loops);
        return waitFor ([&]
                        {
                            const auto sent = wire->sentControls();
                            return ! sent.empty() && sent.back().type == ControlType::Settings && sent.back().playLoops == loops;
                        });
    }

    // Runs blocks until the predicate holds; false when it never did within maxBlocks.
    bool runUntil (const std::function<bool()>& pred, int maxBlocks)
    {
        for (int i = 0; i < maxBlocks; ++i)
        {
            if (pred())
                return true;
            blocks();
        }
        return pred();
    }

    // The room's members other than this player, as the server last listed them.
    std::set<uint32_t> members;
    std::vector<PeerTriple> memberList() const
    {
        std::vector<PeerTriple> list { { own, "Me", "cme" } };
        for (const auto id : members)
            list.emplace_back (id, "", "c" + std::to_string (id));
        return list;
    }
    // A player joins: the server lists the room with it (applied at the next tick).
    void join (uint32_t sender)
    {
        if (sender != 0 && sender != own && members.insert (sender).second)
            net.onPeerListReceived (memberList());
    }
    void leave (uint32_t sender)
    {
        if (members.erase (sender) != 0)
            net.onPeerListReceived (memberList());
    }

    // A part as the transport hands it on once it passed the gate at the edge; its sender is a member
    // of the room (the server lists a player before relaying its parts).
    void deliver (const LoopChunk& c)
    {
        join (c.senderId);
        net.onLoopChunkReceived (admitted (c));
        h.tick();
    }

    void receiveControl (const ControlChunk& m) { net.onControlReceived (m); }

    static ControlChunk control (ControlType type)
    {
        ControlChunk m;
        m.senderId = 4242;
        m.type = type;
        return m;
    }

    // The settings every client of a test room starts from: short bars so a take takes few blocks.
    ControlChunk fastSettings() const
    {
        auto m = control (ControlType::Settings);
        m.bpm = 300.0; // one beat per bar: a bar of 9600 samples
        m.beatsPerBar = 1;
        m.recordBars = 1;
        m.playLoops = 1;
        m.countInBeats = 1;
        m.remoteDuringRecord = true;
        m.cyclicChunkBars = 1;
        return m;
    }

    const RemoteLoop* find (const std::shared_ptr<const RemoteLoopMap>& map, uint32_t sender) const
    {
        auto it = map->find (sender);
        return it != map->end() ? &it->second : nullptr;
    }

    std::optional<PartStatus> partStatus (uint32_t sender)
    {
        for (auto& row : p.cyclicSession().getPartStatusSnapshot())
            if (row.senderId == sender)
                return row;
        return std::nullopt;
    }

    LooperMode mode() const { return p.takeCycle().getMode(); }

    // Blocks whose input is one ramp over the whole test (both channels), with a timer tick after each
    // unless the message thread is to fall behind.
    static constexpr float rampStep = 1.0e-6f;
    int64_t rampPosition = 0;
    void rampBlocks (int n, bool tick = true)
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < n; ++b)
        {
            for (int j = 0; j < kBlock; ++j)
            {
                const float v = (float) (rampPosition++) * rampStep;
                buffer.setSample (0, j, v);
                buffer.setSample (1, j, v);
            }
            midi.clear();
            h.processBlock (buffer, midi);
            if (tick)
                h.tick();
        }
    }

    // Ramp blocks, without timer ticks, until the predicate holds; false when it never did.
    bool rampWithoutTicksUntil (const std::function<bool()>& pred, int maxBlocks)
    {
        for (int b = 0; b < maxBlocks && ! pred(); ++b)
            rampBlocks (1, false);
        return pred();
    }

    // The own parts of loop `loopId` handed to the network so far (the network keeps only the newest
    // two of a burst; these are all the sender queued).
    std::set<int> queuedPartsOf (int32_t loopId)
    {
        std::set<int> parts;
        for (const auto& e : p.diagnostics().chunkEventLog().read())
            if (e.kind == (uint8_t) ChunkEventKind::Send && e.senderId == own && e.loopId == loopId)
                parts.insert (e.part);
        return parts;
    }

    // Ramp blocks with timer ticks until `done` holds, after each waiting for the network to send what
    // the tick queued (so that none is dropped from a full queue); false when it never did.
    bool rampKeepingPaceUntil (const std::function<bool()>& done, int maxBlocks)
    {
        const auto queuedSoFar = [&] {
            size_t n = 0;
            for (const auto& e : p.diagnostics().chunkEventLog().read())
                n += e.kind == (uint8_t) ChunkEventKind::Send && e.senderId == own ? 1 : 0;
            return n;
        };
        for (int b = 0; b < maxBlocks && ! done(); ++b)
        {
            const auto sentBefore = wire->sentChunks().size();
            const auto queuedBefore = queuedSoFar();
            rampBlocks (1);
            const auto queuedNow = queuedSoFar() - queuedBefore;
            waitFor ([&] { return wire->sentChunks().size() >= sentBefore + queuedNow; }, 5000);
        }
        return done();
    }

    // The same until no own part is in flight; false when parts remain.
    bool rampKeepingPaceWithTheSender (int maxBlocks)
    {
        rampKeepingPaceUntil ([&] { return ! p.ownPartSender().hasOwnPartsInFlight(); }, maxBlocks);
        h.tick();
        return ! p.ownPartSender().hasOwnPartsInFlight();
    }

    // The parts of loop `loopId` the network has sent.
    std::set<int> sentPartsOf (uint32_t loopId)
    {
        std::set<int> parts;
        for (const auto& c : wire->sentChunks())
            if (c.loopId == loopId)
                parts.insert ((int) c.partIndex);
        return parts;
    }

    // Every part sent (of the loops named, or all) must hold its own take's audio only. Without playback
    // a take's write position w lands at loop frame (w - offset) modulo the loop, so frame i of the loop
    // holds the ramp at the take's first sample plus (i + offset) modulo the loop: the same first sample
    // for every frame of every part of one loop id.
    void expectSentPartsHoldTheirTakeOnly (int64_t loopLength, int64_t offset, std::vector<uint32_t> loopIds = {})
    {
        std::map<uint32_t, int64_t> takeStart;
        for (const auto& c : wire->sentChunks())
        {
            if (! loopIds.empty() && std::find (loopIds.begin(), loopIds.end(), c.loopId) == loopIds.end())
                continue;
            SCOPED_TRACE (testing::Message() << "loop id " << c.loopId << " part " << c.partIndex);
            ASSERT_EQ (c.samples.size(), (size_t) c.frames * 2);
            const int64_t partStart = (int64_t) c.partIndex * (loopLength / c.partCount);
            int foreign = 0;
            for (uint32_t k = 0; k < c.frames; ++k)
            {
                const int64_t writePos = (partStart + k + offset) % loopLength;
                const int64_t start = std::llround (c.samples[k * 2] / rampStep) - writePos;
                if (takeStart.try_emplace (c.loopId, start).first->second != start)
                    ++foreign;
            }
            EXPECT_EQ (foreign, 0) << "frames of the part that are not its take's audio, of " << c.frames;
        }
    }

    // Where a take recorded from the ramp put its samples: its sample w (counted from its first) holds
    // the ramp at `start` + w, or silence from `silentFrom` on (its strip left the loop). Sample w lands
    // at loop frame w - offset, modulo the loop without playback; with playback the offset tail writes
    // the loop's last `offset` frames with what follows the take: the samples from the one after its
    // end, the sample at which its clock (`lead` samples ahead of its writes) reaches the loop length.
    struct RampTake
    {
        int64_t loopLength = 0, offset = 0;
        bool withTail = false;
        int64_t start = 0, lead = 0;
        int64_t silentFrom = std::numeric_limits<int64_t>::max();

        int64_t afterEnd() const { return loopLength + 1 - lead; }
        int64_t sampleAtFrame (int64_t frame) const
        {
            const int64_t w = frame + offset;
            return w < loopLength ? w : withTail ? w - loopLength + afterEnd() : w - loopLength;
        }
        // The ramp position of sample w, or -1 for silence.
        int64_t position (int64_t w) const { return w >= silentFrom ? -1 : start + w; }
    };
    // The take recording now (after its first block).
    RampTake rampTakeNow (int64_t loopLength, int64_t offset, bool withTail) const
    {
        const auto s = p.takeCycle().getState();
        return { loopLength, offset, withTail, rampPosition - s.loopWritePos, s.phaseSamplePos - s.loopWritePos };
    }
    static bool holdsRamp (float v, int64_t position)
    {
        return position < 0 ? v == 0.0f : std::llround (v / rampStep) == position;
    }

    // Every sent part of loop `loopId` holds, frame by frame, what `take` put there.
    void expectSentPartsHold (uint32_t loopId, const RampTake& take)
    {
        for (const auto& c : wire->sentChunks())
        {
            if (c.loopId != loopId)
                continue;
            SCOPED_TRACE (testing::Message() << "loop id " << c.loopId << " part " << c.partIndex);
            ASSERT_EQ (c.samples.size(), (size_t) c.frames * 2);
            const int64_t partStart = (int64_t) c.partIndex * (take.loopLength / c.partCount);
            int foreign = 0;
            for (uint32_t k = 0; k < c.frames; ++k)
                foreign += holdsRamp (c.samples[k * 2], take.position (take.sampleAtFrame (partStart + k))) ? 0 : 1;
            EXPECT_EQ (foreign, 0) << "frames of the part that are not its take's audio, of " << c.frames;
        }
    }

    // One part per loop, then playback, at 120 BPM: a part of 24000 frames takes more than one block
    // to copy off. Applied, with the blocks and the tick that settle it.
    void receiveSettingsWithASlowPartToCopy()
    {
        auto settings = fastSettings();
        settings.bpm = 120.0;
        receiveControl (settings);
        blocks (2);
        h.tick();
    }

    // Ramp blocks until a completed own part is being copied off; false when none was within maxBlocks.
    bool rampUntilAnOwnPartIsInFlight (int maxBlocks)
    {
        for (int b = 0; b < maxBlocks; ++b)
        {
            rampBlocks (1);
            if (p.ownPartSender().hasOwnPartsInFlight())
                return true;
        }
        return false;
    }

    // Every part sent so far must be one unbroken stretch of the ramp.
    void expectSentPartsAreUnbrokenRamps()
    {
        for (const auto& c : wire->sentChunks())
        {
            SCOPED_TRACE ("loop id " + std::to_string (c.loopId));
            ASSERT_EQ (c.samples.size(), (size_t) c.frames * 2);
            int firstBreak = -1;
            for (uint32_t k = 0; k + 1 < c.frames && firstBreak < 0; ++k)
                if (std::abs (c.samples[(k + 1) * 2] - c.samples[k * 2] - rampStep) > 1.0e-7f)
                    firstBreak = (int) k;
            EXPECT_EQ (firstBreak, -1) << "the part holds audio from elsewhere from frame " << firstBreak + 1;
        }
    }
};

std::function<float (uint32_t, uint32_t)> constant (float v)
{
    return [v] (uint32_t, uint32_t) { return v; };
}

bool allEqual (const std::vector<float>& v, size_t from, size_t to, float value)
{
    for (size_t i = from; i < to && i < v.size(); ++i)
        if (std::abs (v[i] - value) > 1.0e-6f)
            return false;
    return to <= v.size();
}
} // namespace

// ---- received parts --------------------------------------------------------------------------

TEST_F (SessionSync, EchoOfTheOwnSenderIsDroppedSilently)
{
    NetLogMark mark;
    const auto before = p.remoteLoops().load();
    const auto rowsBefore = p.cyclicSession().getPartStatusSnapshot().size();

    deliver (makePart (own, 0, 0, 1, 480));
    EXPECT_FALSE (p.remotePartIntake().receiveLoopChunk (admitted (makePart (own, 0, 0, 1, 480))));
    EXPECT_FALSE (p.remotePartIntake().receiveLoopChunk (admitted (makePart (0, 0, 0, 1, 480))));

    EXPECT_EQ (p.remoteLoops().load(), before) << "nothing was published";
    EXPECT_TRUE (p.remoteLoops().load()->empty());
    EXPECT_TRUE (p.roster().getPeerChunkStats().empty());
    EXPECT_EQ (p.cyclicSession().getPartStatusSnapshot().size(), rowsBefore);
    EXPECT_EQ (p.remotePartIntake().getRejectedRemoteChunkCount(), 0);
    EXPECT_EQ (mark.countStartingWith ("Remote "), 0) << mark.linesSince().joinIntoString ("\n");
}

TEST_F (SessionSync, PartsAt44100AreResampledToTheDeviceRate)
{
    deliver (makePart (7, 0, 0, 1, 4410, 44100, constant (0.5f)));
    const auto map = p.remoteLoops().load();
    const auto* e = find (map, 7);
    ASSERT_NE (e, nullptr);
    const int expected = (int) std::llround (48000.0 / 44100.0 * 4410.0);
    EXPECT_EQ (e->partFrames[0], expected);
    ASSERT_NE (e->partSamples[0], nullptr);
    EXPECT_EQ (e->partSamples[0]->size(), (size_t) expected * 2);
    EXPECT_EQ (e->sampleRate, 44100) << "the entry keeps the rate as sent";
    EXPECT_TRUE (e->complete);
    EXPECT_NEAR (e->partSamples[0]->at (1000), 0.5f, 1.0e-4f);
}

TEST_F (SessionSync, TwoPartsInEitherOrderGiveOneReadyThenRenewPartByPart)
{
    struct Case { uint32_t sender; uint32_t first, second; };
    for (const auto c : { Case { 101, 0, 1 }, Case { 102, 1, 0 } })
    {
        SCOPED_TRACE (c.sender);
        NetLogMark mark;
        const auto ready = "Remote loop ready sender=#" + juce::String ((int) c.sender);
        const float values[] = { 0.1f, 0.2f };
        constexpr uint32_t frames = 960;

        deliver (makePart (c.sender, 0, c.first, 2, frames, 48000, constant (values[c.first])));
        {
            const auto map = p.remoteLoops().load();
            const auto* e = find (map, c.sender);
            ASSERT_NE (e, nullptr);
            EXPECT_FALSE (e->complete);
        }
        EXPECT_EQ (mark.countStartingWith (ready), 0);

        deliver (makePart (c.sender, 0, c.second, 2, frames, 48000, constant (values[c.second])));
        EXPECT_EQ (mark.countStartingWith (ready), 1);
        EXPECT_EQ (mark.countStartingWith ("Remote chunk recv sender=#" + juce::String ((int) c.sender)), 2);
        {
            const auto map = p.remoteLoops().load();
            const auto* e = find (map, c.sender);
            ASSERT_NE (e, nullptr);
            ASSERT_TRUE (e->complete);
            ASSERT_EQ (e->joinedFrames(), (int64_t) frames * 2);
            EXPECT_TRUE (allEqual (*e->partSamples[0], 0, frames * 2, 0.1f)) << "part 0 first";
            EXPECT_TRUE (allEqual (*e->partSamples[1], 0, frames * 2, 0.2f));
        }

        // The next take's part 0 joins the old part 1 at once.
        deliver (makePart (c.sender, 1, 0, 2, frames, 48000, constant (0.3f)));
        EXPECT_EQ (mark.countStartingWith (ready), 2);
        const auto map = p.remoteLoops().load();
        const auto* e = find (map, c.sender);
        ASSERT_NE (e, nullptr);
        ASSERT_TRUE (e->complete);
        EXPECT_EQ (e->loopId, 1);
        EXPECT_TRUE (allEqual (*e->partSamples[0], 0, frames * 2, 0.3f));
        EXPECT_TRUE (allEqual (*e->partSamples[1], 0, frames * 2, 0.2f));
    }
}

TEST_F (SessionSync, LoopIdsZeroTwoOneAreTrackedInOrder)
{
    struct Step { uint32_t loopId; uint32_t next; uint32_t highest; };
    for (const auto s : { Step { 0, 1, 0 }, Step { 2, 1, 2 }, Step { 1, 3, 2 } })
    {
        SCOPED_TRACE (s.loopId);
        deliver (makePart (9, s.loopId, 0, 2, 64));
        const auto rows = p.roster().getPeerChunkStats();
        ASSERT_EQ (rows.size(), 1u);
        EXPECT_EQ (rows[0].senderId, 9u);
        EXPECT_EQ (rows[0].miss0, s.next);
        EXPECT_EQ (rows[0].hi0, s.highest);
        EXPECT_EQ (rows[0].miss1, 0u);
        EXPECT_EQ (rows[0].hi1, 0u);
    }
}

TEST_F (SessionSync, PartIndexAtOrAboveTheCountStoresNothingButCountsAsReceived)
{
    for (const uint32_t index : { 2u, 5u })
    {
        SCOPED_TRACE (index);
        const uint32_t sender = 200 + index;
        join (sender);
        h.tick();
        NetLogMark mark;
        EXPECT_TRUE (p.remotePartIntake().receiveLoopChunk (admitted (makePart (sender, 0, index, 2, 64))));
        p.remoteLoops().publish();
        const auto map = p.remoteLoops().load();
        const auto* e = find (map, sender);
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (e->partCount, 2u);
        for (const bool present : e->partsPresent)
            EXPECT_FALSE (present);
        EXPECT_FALSE (e->complete);
        EXPECT_EQ (mark.countStartingWith ("Remote chunk recv sender=#" + juce::String ((int) sender) + " part=" + juce::String ((int) index)), 1);
        // The cyclic views index overviews by these lists: an index outside the count stays out of them.
        if (const auto row = partStatus (sender))
            for (const auto i : row->seenParts)
                EXPECT_LT (i, row->partCount);
    }
}

TEST_F (SessionSync, FreezeChunkReplaceKeepsTheStoredSamplesButFollowsTheHeader)
{
    p.remotePartIntake().getChunkExchangeDebugSwitches().freezeChunkReplace.store (true);
    auto first = makePart (31, 0, 0, 1, 480, 48000, constant (0.1f));
    first.startSample = 1000;
    deliver (first);

    auto second = makePart (31, 3, 0, 1, 441, 44100, constant (0.9f));
    second.startSample = 5000;
    deliver (second);
    {
        const auto map = p.remoteLoops().load();
        const auto* e = find (map, 31);
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (e->loopId, 3);
        EXPECT_EQ (e->sampleRate, 44100);
        EXPECT_EQ (e->startSample, 5000);
        EXPECT_EQ (e->partFrames[0], 480);
        EXPECT_TRUE (allEqual (*e->partSamples[0], 0, 960, 0.1f));
    }

    p.remotePartIntake().getChunkExchangeDebugSwitches().freezeChunkReplace.store (false);
    deliver (second);
    const auto map = p.remoteLoops().load();
    const auto* e = find (map, 31);
    ASSERT_NE (e, nullptr);
    EXPECT_NEAR (e->partSamples[0]->at (100), 0.9f, 1.0e-4f);
}

// As the socket's network thread hands the transport a "peer_list" event naming senders first to last
// (and `also`).
static void listRoomMembers (Transport_SocketIO& edge, uint32_t first, uint32_t last, uint32_t also = 0)
{
    auto list = sio::array_message::create();
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id)
        ids.push_back (id);
    if (also != 0)
        ids.push_back (also);
    for (const auto id : ids)
    {
        auto member = sio::object_message::create();
        member->get_map()["senderId"] = sio::int_message::create (id);
        list->get_vector().push_back (member);
    }
    auto event = sio::event ("/", "peer_list", sio::message::list (list));
    edge.onPeerList (event);
}

// As the socket's network thread hands the transport a binary "loop_chunk" event; returns once the
// decoding thread is done with it.
static void receiveLoopChunkBytes (Transport_SocketIO& edge, const std::vector<uint8_t>& bytes)
{
    auto event = sio::event ("/", "loop_chunk",
                             sio::message::list (sio::binary_message::create (std::make_shared<const std::string> (bytes.begin(), bytes.end()))));
    edge.onLoopChunk (event);
    edge.waitForReceivedChunks();
}

// Received bytes go through the session transport as the app's do: a chunk whose numbers do not
// describe readable audio is refused at the edge, with its line, and nothing further in sees it.
TEST_F (SessionSync, HostileChunksAreRefusedAtTheEdgeAndNeverReachTheStore)
{
    net.setTransport (std::make_unique<Transport_SocketIO>());
    auto& edge = *static_cast<Transport_SocketIO*> (net.getTransport());
    const auto receive = [&edge] (const LoopChunk& c) { receiveLoopChunkBytes (edge, packChunk (c)); };
    // The senders below are members of the room: what is refused here is refused for its numbers.
    listRoomMembers (edge, 500, 600);
    h.tick();

    struct Case { const char* name; std::function<void (LoopChunk&)> spoil; const char* reason; };
    const Case cases[] = {
        { "no channels", [] (LoopChunk& c) { c.channels = 0; }, "channels" },
        { "three channels", [] (LoopChunk& c) { c.channels = 3; }, "channels" },
        { "rate 0", [] (LoopChunk& c) { c.sampleRate = 0; }, "sample rate" },
        { "rate below the range", [] (LoopChunk& c) { c.sampleRate = kMinChunkSampleRate - 1; }, "sample rate" },
        { "rate above the range", [] (LoopChunk& c) { c.sampleRate = kMaxChunkSampleRate + 1; }, "sample rate" },
        { "frames beyond the samples", [] (LoopChunk& c) { c.frames += 1; }, "fewer samples than frames" },
        { "frames beyond every cap", [] (LoopChunk& c) { c.frames = 0xFFFFFFFFu; }, "too many samples" },
        { "NaN sample", [] (LoopChunk& c) { c.samples[3] = std::nanf (""); }, "non-finite sample" },
        { "infinite sample", [] (LoopChunk& c) { c.samples[5] = INFINITY; }, "non-finite sample" },
        { "part count 0", [] (LoopChunk& c) { c.partCount = 0; c.partIndex = 0; }, "part count" },
        { "part count above the cap", [] (LoopChunk& c) { c.partCount = kMaxRemotePartCount + 1; }, "part count" },
    };
    uint32_t sender = 500;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ++sender;
        auto chunk = makePart (sender, 0, 0, 1, 64);
        c.spoil (chunk);
        NetLogMark mark;
        const auto published = p.remoteLoops().load();
        receive (chunk);
        EXPECT_EQ (mark.countStartingWith (juce::String ("SocketIO: recv loop_chunk rejected (") + c.reason + ")"), 1)
            << mark.linesSince().joinIntoString ("\n");
        EXPECT_EQ (net.getInLoopChunkBytes(), 0u) << "nothing was queued";
        h.tick();
        EXPECT_EQ (p.remoteLoops().load(), published) << "nothing was published";
        EXPECT_EQ (find (p.remoteLoops().load(), sender), nullptr);
        EXPECT_FALSE (partStatus (sender).has_value());
        EXPECT_EQ (mark.countStartingWith ("Remote "), 0) << "the intake never saw it";
    }
    EXPECT_EQ (p.remotePartIntake().getRejectedRemoteChunkCount(), 0);
    for (const auto& row : p.roster().getPeerChunkStats())
        EXPECT_TRUE (row.hi0 == 0 && row.miss0 == 0 && row.hi1 == 0 && row.miss1 == 0) << "no part of " << row.senderId << " was tracked";

    // The same path takes a sound part all the way into the store.
    receive (makePart (600, 0, 0, 1, 64));
    h.tick();
    const auto map = p.remoteLoops().load();
    const auto* e = find (map, 600);
    ASSERT_NE (e, nullptr);
    EXPECT_TRUE (e->complete);
}

TEST_F (SessionSync, ThousandsOfRandomSendersAndLoopIdsStayBounded)
{
    juce::Random random (20261214);
    const uint32_t rates[] = { 8000, 22050, 44100, 48000, 96000, 0, 1000000 };
    // Senders of a room far larger than the store holds, members all, and ids nobody joined with.
    for (uint32_t id = 1; id <= 300; ++id)
        join (id * 7919u);
    h.tick();
    for (int i = 0; i < 6000; ++i)
    {
        LoopChunk c;
        c.senderId = (i % 3 == 0) ? 77u : (i % 3 == 1) ? (uint32_t) (random.nextInt (300) + 1) * 7919u : (uint32_t) random.nextInt();
        c.loopId = (uint32_t) random.nextInt();
        c.partCount = (uint32_t) random.nextInt (6);
        c.partIndex = (uint32_t) random.nextInt (8);
        c.channels = (uint32_t) random.nextInt (4);
        c.sampleRate = rates[random.nextInt (7)];
        c.frames = (uint32_t) random.nextInt (65);
        c.slot = (uint16_t) random.nextInt (65536);
        c.startSample = (uint64_t) random.nextInt64();
        c.samples.assign ((size_t) random.nextInt (140), 0.01f);
        // Through the gate, as the transport hands parts on: what it refuses never gets this far.
        auto defect = ChunkDefect::None;
        if (auto part = admitLoopChunk (std::move (c), defect))
            net.onLoopChunkReceived (std::move (*part));
        if (i % 64 == 63)
            h.tick();
    }
    h.tick();
    blocks (4); // the audio thread plays whatever was published

    const auto map = p.remoteLoops().load();
    EXPECT_LE (map->size(), kMaxRemoteSenders);
    EXPECT_LE (p.roster().getPeerChunkStats().size(), ChunkSequenceTracker::maxSenders + Roster::maxPeerNames)
        << "a row per tracked sender and per named member";
    EXPECT_LE (p.cyclicSession().getPartStatusSnapshot().size(), kMaxRemoteSenders + 1) << "one row per admitted sender and the own row";
    for (const auto& [id, e] : *map)
    {
        EXPECT_EQ (e.partsPresent.size(), e.partCount);
        EXPECT_LE (e.partCount, kMaxRemotePartCount);
        EXPECT_TRUE (e.channels == 1 || e.channels == 2 || e.channels == 0);
    }
}

// Peers write the sender id into their parts themselves: only the room's members are kept. Parts are
// judged by the room as the server listed it up to their arrival, so a part that came right behind the
// list naming its sender is kept, while one of a sender that has left since fills nothing.
TEST_F (SessionSync, OnlyTheRoomsMembersPartsAreKept)
{
    NetLogMark mark;
    net.onLoopChunkReceived (admitted (makePart (41, 0, 0, 1, 64)));
    h.tick();
    EXPECT_EQ (find (p.remoteLoops().load(), 41), nullptr);
    EXPECT_FALSE (partStatus (41).has_value());
    EXPECT_EQ (p.remotePartIntake().getRejectedRemoteChunkCount (RemotePartRefusal::NotInRoom), 1);
    EXPECT_EQ (mark.countStartingWith ("Remote chunk rejected sender=#41 reason=not in the room"), 1)
        << mark.linesSince().joinIntoString ("\n");
    EXPECT_EQ (mark.countStartingWith ("Remote chunk recv sender=#41"), 0);

    // The list that names a joining player is queued before its first part, also when the timer's
    // roster step ran before either arrived: the intake takes the part with that list applied.
    members.insert (42);
    net.onPeerListReceived (memberList());
    net.onLoopChunkReceived (admitted (makePart (42, 0, 0, 1, 64)));
    p.remotePartIntake().processIncomingChunks();
    ASSERT_NE (find (p.remoteLoops().load(), 42), nullptr);
    EXPECT_TRUE (partStatus (42).has_value());

    // A part still waiting when its sender leaves does not bring the sender's loop back.
    net.onLoopChunkReceived (admitted (makePart (42, 1, 0, 1, 64)));
    leave (42);
    h.tick();
    EXPECT_EQ (find (p.remoteLoops().load(), 42), nullptr);
    EXPECT_EQ (p.remotePartIntake().getRejectedRemoteChunkCount (RemotePartRefusal::NotInRoom), 2);
}

// Each sender holds room for its whole loop from its first stored part. With the store's room taken,
// another sender is refused whole: its parts are not shown as received, and the log says so once;
// once a sender leaves there is room for it.
TEST_F (SessionSync, ASenderWithoutRoomIsRefusedWholeShownNowhereAndSaidOnce)
{
    // Parts of 1.25 s of loops of the most parts there are: each sender's loop may reach the longest take.
    for (uint32_t sender = 1; sender <= 4; ++sender)
        deliver (makePart (sender, 0, 0, kMaxRemotePartCount, 60000));
    for (uint32_t sender = 1; sender <= 4; ++sender)
        ASSERT_TRUE (partStatus (sender).has_value()) << sender;

    NetLogMark mark;
    for (uint32_t index = 0; index < 2; ++index)
    {
        deliver (makePart (5, 0, index, 2, 4800));
        EXPECT_EQ (find (p.remoteLoops().load(), 5), nullptr);
        EXPECT_FALSE (partStatus (5).has_value()) << "a refused part is not shown as received";
    }
    EXPECT_EQ (p.remotePartIntake().getRejectedRemoteChunkCount (RemotePartRefusal::StoreFull), 2);
    EXPECT_EQ (mark.countStartingWith ("Remote chunk rejected sender=#5 reason=remote store full"), 1)
        << mark.linesSince().joinIntoString ("\n");

    // The four keep renewing their loops meanwhile.
    deliver (makePart (2, 1, 1, kMaxRemotePartCount, 60000));
    EXPECT_EQ (find (p.remoteLoops().load(), 2)->loopId, 1);

    leave (1);
    deliver (makePart (5, 0, 0, 2, 4800));
    ASSERT_NE (find (p.remoteLoops().load(), 5), nullptr);
    ASSERT_TRUE (partStatus (5).has_value());
    EXPECT_EQ (partStatus (5)->currentParts, (std::vector<int32_t> { 0 }));
}

// Received bytes through the session transport: a loop part the store would refuse is judged by its
// header and dropped before it is decoded; so is every own part the server sends back (the room lists
// the player itself too), without a line.
TEST_F (SessionSync, APartTheStoreWouldRefuseIsNotDecoded)
{
    net.setTransport (std::make_unique<Transport_SocketIO>());
    auto& edge = *static_cast<Transport_SocketIO*> (net.getTransport());
    listRoomMembers (edge, 1, 5);
    h.tick();
    Transport_SocketIO coder;
    coder.setOpusEnabled (true);
    const auto receive = [&] (const LoopChunk& c) {
        receiveLoopChunkBytes (edge, packChunk (coder.prepareOutgoingChunk (c, false)));
        h.tick();
    };
    for (uint32_t sender = 1; sender <= 4; ++sender)
        receive (makePart (sender, 0, 0, kMaxRemotePartCount, 60000));
    ASSERT_EQ (p.remoteLoops().load()->size(), 4u);
    ASSERT_EQ (edge.getCoders().decoderCount (false), 4u);

    NetLogMark mark;
    receive (makePart (5, 0, 0, 2, 4800));
    EXPECT_EQ (edge.getCoders().decoderCount (false), 4u) << "the refused part was not decoded";
    EXPECT_EQ (find (p.remoteLoops().load(), 5), nullptr);
    EXPECT_EQ (mark.countStartingWith ("Remote chunk rejected sender=#5 reason=remote store full"), 1)
        << mark.linesSince().joinIntoString ("\n");
    EXPECT_EQ (mark.countStartingWith ("SocketIO: recv loop_chunk codec="), 0);

    // The own echo: its sender is listed (as the server lists the player in its room).
    const auto rejected = p.remotePartIntake().getRejectedRemoteChunkCount();
    NetLogMark echoMark;
    listRoomMembers (edge, 1, 5, own);
    h.tick();
    receive (makePart (own, 0, 0, 2, 4800));
    EXPECT_EQ (edge.getCoders().decoderCount (false), 4u) << "the own part was not decoded";
    EXPECT_EQ (echoMark.countStartingWith ("SocketIO: recv loop_chunk codec="), 0);
    EXPECT_EQ (echoMark.countStartingWith ("Remote "), 0) << echoMark.linesSince().joinIntoString ("\n");
    EXPECT_EQ (p.remotePartIntake().getRejectedRemoteChunkCount(), rejected);
}

// Room goes in the order senders were first stored: a longer new take of a sender takes room from the
// loops of those stored after it. A sender refused while its loop is stored hears that said truthfully
// (its stored loop plays on); one whose loop goes is told once, shown nowhere, and refused from then on
// without another line.
TEST_F (SessionSync, ALongerTakeOfASenderStoredEarlierTakesTheRoomOfThoseStoredLater)
{
    // Short loops hold room for the room's loop (a few seconds); a first part of a loop of the most
    // parts there are declares the longest take.
    const auto small = [] (uint32_t sender, uint32_t loop) { return makePart (sender, loop, 0, 2, 4800); };
    const auto longest = [] (uint32_t sender, uint32_t loop) { return makePart (sender, loop, 0, kMaxRemotePartCount, 60000); };
    deliver (small (1, 0));
    for (uint32_t sender = 2; sender <= 4; ++sender)
        deliver (longest (sender, 0));
    deliver (small (5, 0));
    ASSERT_EQ (p.remoteLoops().load()->size(), 5u);

    NetLogMark mark;
    deliver (longest (5, 1));
    ASSERT_NE (find (p.remoteLoops().load(), 5), nullptr);
    EXPECT_EQ (find (p.remoteLoops().load(), 5)->loopId, 0);
    EXPECT_EQ (mark.countStartingWith ("Remote chunk rejected sender=#5 reason=remote store full (1 for this reason); "
                                       "its loop as stored before plays on"),
               1)
        << mark.linesSince().joinIntoString ("\n");
    EXPECT_TRUE (partStatus (5).has_value()) << "its stored loop still plays";

    // The first stored grows to the longest take: the last stored no longer fits after it.
    deliver (longest (1, 1));
    ASSERT_NE (find (p.remoteLoops().load(), 1), nullptr);
    EXPECT_EQ (find (p.remoteLoops().load(), 1)->loopId, 1);
    for (uint32_t sender = 2; sender <= 4; ++sender)
        EXPECT_NE (find (p.remoteLoops().load(), sender), nullptr) << sender;
    EXPECT_EQ (find (p.remoteLoops().load(), 5), nullptr);
    EXPECT_FALSE (partStatus (5).has_value()) << "a loop that left the store is not drawn";
    EXPECT_EQ (mark.countStartingWith ("Remote loop dropped sender=#5 reason=remote store full"), 1)
        << mark.linesSince().joinIntoString ("\n");

    deliver (small (5, 2));
    deliver (longest (5, 3));
    EXPECT_EQ (find (p.remoteLoops().load(), 5), nullptr);
    EXPECT_EQ (mark.countStartingWith ("Remote chunk rejected sender=#5"), 1) << "said once";
    EXPECT_EQ (mark.countStartingWith ("Remote loop dropped sender=#5"), 1);
}

// A sender refused for want of room is said again, and shown afresh, once it has left the room and come
// back, and after a stop emptied the store; a returning sender refused whole is shown with nothing of the
// loop it had stored before it left.
TEST_F (SessionSync, ARefusedSenderIsSaidAgainAndShownAfreshAfterLeavingOrAStop)
{
    const auto longest = [] (uint32_t sender) { return makePart (sender, 0, 0, kMaxRemotePartCount, 60000); };
    const auto small = [] (uint32_t sender, uint32_t index) { return makePart (sender, 0, index, 2, 4800); };
    const char* refused = "Remote chunk rejected sender=#5 reason=remote store full";
    for (uint32_t sender = 1; sender <= 3; ++sender)
        deliver (longest (sender));
    deliver (small (5, 0));
    ASSERT_TRUE (partStatus (5).has_value());

    NetLogMark mark;
    leave (5);
    deliver (longest (4));
    ASSERT_NE (find (p.remoteLoops().load(), 4), nullptr);
    deliver (small (5, 1));
    EXPECT_EQ (find (p.remoteLoops().load(), 5), nullptr);
    EXPECT_FALSE (partStatus (5).has_value()) << "the part it had stored before it left is drawn no more";
    EXPECT_EQ (mark.countStartingWith (refused), 1) << mark.linesSince().joinIntoString ("\n");
    deliver (small (5, 0));
    EXPECT_EQ (mark.countStartingWith (refused), 1) << "said once while it stays";

    leave (5);
    h.tick();
    deliver (small (5, 0));
    EXPECT_EQ (mark.countStartingWith (refused), 2) << "said again after it came back";

    // A stop empties the store; the four come back first, and the fifth is said again.
    p.resetTransport();
    blocks();
    h.tick();
    ASSERT_TRUE (p.remoteLoops().load()->empty());
    // The parts that follow are of the room's next take.
    receiveControl (control (ControlType::Start));
    blocks();
    for (uint32_t sender = 1; sender <= 4; ++sender)
        deliver (longest (sender));
    deliver (small (5, 0));
    EXPECT_EQ (find (p.remoteLoops().load(), 5), nullptr);
    EXPECT_EQ (mark.countStartingWith (refused), 3) << "said again after the stop";
}

// Every player in the room loops the room's bars: a sender's room is the room's loop however short the
// first part of it that arrives (a listener that joined mid-take may first hear a take's short last
// part), so with the room's loop at 500 s four players fit and the fifth is refused whole.
TEST_F (SessionSync, ASendersRoomIsTheRoomsLoopAsTheTakeCycleKnowsIt)
{
    const int64_t bar = p.takeCycle().getState().samplesPerBar;
    ASSERT_GT (bar, 0);
    p.sessionTransport().setRecordBars ((int) (500 * 48000 / bar));
    blocks();
    ASSERT_EQ (p.takeCycle().getState().recordBarsForDisplay * p.takeCycle().getState().samplesPerBar, 500 * 48000);
    for (uint32_t sender = 1; sender <= 5; ++sender)
        deliver (makePart (sender, 0, 1, 2, 4800));
    for (uint32_t sender = 1; sender <= 4; ++sender)
        EXPECT_NE (find (p.remoteLoops().load(), sender), nullptr) << sender;
    EXPECT_EQ (find (p.remoteLoops().load(), 5), nullptr);
    EXPECT_EQ (p.remotePartIntake().getRejectedRemoteChunkCount (RemotePartRefusal::StoreFull), 1);
}

// ---- control messages ------------------------------------------------------------------------

TEST_F (SessionSync, PlayQueuesOneStartAndChangesNothingLocally)
{
    blocks();
    p.sendStart();
    ASSERT_TRUE (waitFor ([&] { return wire->countControls (ControlType::Start) == 1; }, 5000));
    EXPECT_EQ (wire->sentControls().back().senderId, own);
    blocks (20);
    EXPECT_EQ (mode(), LooperMode::Idle);
    EXPECT_FALSE (p.takeCycle().isStartPending());
    ASSERT_TRUE (sendControlMarker());
    EXPECT_EQ (wire->countControls (ControlType::Start), 1);
}

TEST_F (SessionSync, ReceivedStartEntersCountInInTheBlockThatAppliesItAndClearsSequences)
{
    p.sessionTransport().setCountInBeats (4); // a count-in far longer than one block
    deliver (makePart (9, 0, 0, 2, 64));
    ASSERT_EQ (p.roster().getPeerChunkStats().size(), 1u);
    blocks();
    ASSERT_EQ (mode(), LooperMode::Idle);

    receiveControl (control (ControlType::Start));
    blocks();
    EXPECT_EQ (mode(), LooperMode::CountIn);
    const auto rows = p.roster().getPeerChunkStats();
    ASSERT_EQ (rows.size(), 1u) << "the member keeps its row";
    EXPECT_EQ (rows[0].miss0, 0u) << "a start empties the sequence table";
    EXPECT_EQ (rows[0].hi0, 0u);
}

TEST_F (SessionSync, ReceivedSettingsAreAppliedWithoutBeingSentAgain)
{
    blocks();
    const int sentBefore = wire->countControls (ControlType::Settings);
    const int broadcastsBefore = p.sessionTransport().getSessionStateBroadcastCount();
    const int appliedBefore = p.sessionTransport().getAppliedSessionStateCount();

    auto m = control (ControlType::Settings);
    m.bpm = 150.0;
    m.beatsPerBar = p.sessionTransport().getBeatsPerBar();
    m.recordBars = 2;
    m.playLoops = 3;
    m.countInBeats = 2;
    m.remoteDuringRecord = ! p.sessionTransport().isRemoteDuringRecord();
    m.cyclicColourIds = { 11, 12 };
    m.cyclicColourValues = { 3, 4 };
    m.cyclicChunkBars = 2;
    m.hasCyclicEnabled = true;
    m.cyclicEnabled = true;
    receiveControl (m);
    blocks();
    h.tick();

    EXPECT_DOUBLE_EQ (p.sessionTransport().getTempo(), 150.0);
    EXPECT_EQ (p.sessionTransport().getRecordBars(), 2);
    EXPECT_EQ (p.sessionTransport().getPlayLoops(), 3);
    EXPECT_EQ (p.sessionTransport().getCountInBeats(), 2);
    EXPECT_EQ (p.sessionTransport().isRemoteDuringRecord(), m.remoteDuringRecord);
    const auto slots = p.cyclicEngine().getColourMap();
    EXPECT_EQ (slots.count (11) ? slots.at (11) : 0u, 3u);
    EXPECT_EQ (slots.count (12) ? slots.at (12) : 0u, 4u);
    EXPECT_EQ (p.cyclicEngine().getRequestedChunkBars(), 2);
    EXPECT_EQ (p.sessionTransport().getAppliedSessionStateCount(), appliedBefore + 1);
    EXPECT_EQ (p.sessionTransport().getSessionStateBroadcastCount(), broadcastsBefore);
    EXPECT_FALSE (p.sessionTransport().isApplyingRemoteState());

    // A local change afterwards is broadcast, and it is the only settings message sent since.
    ASSERT_TRUE (sendControlMarker());
    EXPECT_EQ (wire->countControls (ControlType::Settings), sentBefore + 1);
}

// A settings message reaches the audio thread only as its preparer made it; one that arrives there
// unprepared is a fault of the program, caught in checked builds rather than applied without its cycle.
using SessionSyncDeathTest = SessionSync;
TEST_F (SessionSyncDeathTest, SettingsAppliedWithoutAPreparedStateAbortInCheckedBuilds)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are checked only in builds without NDEBUG";
#else
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_DEATH (
        {
            net.setControlPreparer (nullptr);
            receiveControl (fastSettings());
            blocks();
        },
        "applied only as prepared");
#endif
}

TEST_F (SessionSync, ColourListsOfUnequalLengthChangeNoSlot)
{
    struct Case { std::vector<int32_t> ids, values; };
    for (const auto& c : { Case { { 1, 2, 3 }, { 5, 6 } }, Case { { 1 }, {} }, Case { {}, { 7 } } })
    {
        const auto before = p.cyclicEngine().getColourMap();
        auto m = control (ControlType::Settings);
        m.beatsPerBar = p.sessionTransport().getBeatsPerBar();
        m.bpm = p.sessionTransport().getTempo();
        m.cyclicColourIds = c.ids;
        m.cyclicColourValues = c.values;
        receiveControl (m);
        blocks();
        EXPECT_EQ (p.cyclicEngine().getColourMap(), before);
    }
}

TEST_F (SessionSync, TempoIsSnappedWithTheOldBeatsPerBarThenTheMetreChanges)
{
    p.sessionTransport().setBeatsPerBar (4);
    ASSERT_EQ (p.sessionTransport().getBeatsPerBar(), 4);
    const auto snappedWithFour = transport::snapTempo (90.0, 4);
    ASSERT_TRUE (snappedWithFour.has_value());
    ASSERT_NE (snappedWithFour->tempo, 90.0) << "90 with 4 beats is not a whole number of 20 ms bars";

    auto m = control (ControlType::Settings);
    m.bpm = 90.0;
    m.beatsPerBar = 3;
    receiveControl (m);
    blocks();
    EXPECT_DOUBLE_EQ (p.sessionTransport().getTempo(), snappedWithFour->tempo);
    EXPECT_EQ (p.sessionTransport().getBeatsPerBar(), 3);

    // A tempo that is not a number is ignored; the rest still applies.
    const double tempo = p.sessionTransport().getTempo();
    m.bpm = std::nan ("");
    m.beatsPerBar = 5;
    receiveControl (m);
    blocks();
    EXPECT_DOUBLE_EQ (p.sessionTransport().getTempo(), tempo);
    EXPECT_EQ (p.sessionTransport().getBeatsPerBar(), 5);
}

TEST_F (SessionSync, StopDuringCountInGivesIdleAndTheNextTakeIsLoopIdZero)
{
    receiveControl (fastSettings());
    blocks();
    const int bar = (int) p.takeCycle().getState().samplesPerBar;
    const int maxBlocks = 8 * (9600 / kBlock + 1);

    for (const bool localStop : { false, true })
    {
        SCOPED_TRACE (localStop ? "local stop" : "received stop");
        // A first take runs into its second recording, so the loop id has moved on.
        receiveControl (control (ControlType::Start));
        ASSERT_TRUE (runUntil ([&] { return mode() == LooperMode::Record && p.takeCycle().getState().loopId == 1; }, maxBlocks))
            << "bar=" << bar;
        receiveControl (control (ControlType::Stop));
        blocks();
        ASSERT_EQ (mode(), LooperMode::Idle);

        receiveControl (control (ControlType::Start));
        blocks();
        ASSERT_EQ (mode(), LooperMode::CountIn);
        if (localStop)
        {
            const int stopsBefore = wire->countControls (ControlType::Stop);
            p.sendStop();
            EXPECT_TRUE (waitFor ([&] { return wire->countControls (ControlType::Stop) == stopsBefore + 1; }, 5000));
        }
        else
        {
            receiveControl (control (ControlType::Stop));
        }
        blocks();
        EXPECT_EQ (mode(), LooperMode::Idle);
        EXPECT_TRUE (p.remoteLoops().load()->empty());

        receiveControl (control (ControlType::Start));
        ASSERT_TRUE (runUntil ([&] { return mode() == LooperMode::Record; }, maxBlocks));
        EXPECT_EQ (p.takeCycle().getState().loopId, 0);
        receiveControl (control (ControlType::Stop));
        blocks();
    }
}

// Own parts leave the audio thread over several blocks while the next take already records. With a
// loop of one part and no playback the next take writes the part's first frames in the very block
// that completed it; the part sent must still hold its own take only.
TEST_F (SessionSync, AnOwnPartIsSentAsRecordedWhileTheNextTakeOverwritesIt)
{
    auto settings = fastSettings();
    settings.playLoops = 0; // record again at once: every take overwrites the loop from its start
    receiveControl (settings);
    blocks (2);
    h.tick(); // buffers for the parts are provided

    receiveControl (control (ControlType::Start));
    for (int b = 0; b < 5 * 9600 / kBlock; ++b)
    {
        rampBlocks (1);
        // At most two parts wait to be sent (the oldest is dropped beyond that): keep pace with the
        // sender, whose worker runs in real time.
        waitFor ([&] { return (int) wire->sentChunks().size() >= p.takeCycle().getState().loopId; }, 50);
    }
    ASSERT_TRUE (waitFor ([&] { return wire->sentChunks().size() >= 3; }, 5000))
        << "sent " << wire->sentChunks().size() << " parts; loop id " << p.takeCycle().getState().loopId;
    for (const auto& c : wire->sentChunks())
        EXPECT_EQ (c.frames, 9600u);
    expectSentPartsAreUnbrokenRamps();
}

// Members that came back to the room before the player got a list without it and let its loop go, so
// when the player joins its room again (the first list naming it since its connection opened, for the
// room it was last in) its loop as last sent goes once more, part by part in the order sent. Nothing
// else counts as joining again, and after a stop there is no loop to send.
TEST_F (SessionSync, JoiningTheRoomAgainSendsTheOwnLoopAsLastSentOnceMore)
{
    auto settings = fastSettings();
    settings.recordBars = 2; // two parts
    settings.playLoops = 8;  // then the take plays back: nothing new is sent meanwhile
    receiveControl (settings);
    blocks (2);
    h.tick();
    receiveControl (control (ControlType::Start));
    ASSERT_TRUE (rampKeepingPaceUntil ([&] { return sentPartsOf (0) == std::set<int> { 0, 1 }; }, 8 * 9600 / kBlock));
    const auto loop = wire->sentChunks();
    ASSERT_EQ (loop.size(), 2u);

    const std::vector<PeerTriple> named { { 77, "Band", "c77" }, { own, "Me", "cme" } };
    const std::vector<PeerTriple> without { { 77, "Band", "c77" } };
    const auto openAgain = [&] { net.onConnectionChanged (true); };
    struct Step
    {
        const char* what;
        std::function<void()> act;
        bool sendsAgain;
    };
    const Step steps[] = {
        { "the first list naming the player after its join", [&] { net.onPeerListReceived (named); }, false },
        { "another list on the same connection", [&] { net.onPeerListReceived (named); }, false },
        { "the connection opens again; a list without the player", [&] { openAgain(); net.onPeerListReceived (without); }, false },
        { "then the list naming it", [&] { net.onPeerListReceived (named); }, true },
        { "the connection opens again and a list names it", [&] { openAgain(); net.onPeerListReceived (named); }, true },
        { "joining another room",
          [&] {
              p.sessionJoin().reconnectToSession ("https://127.0.0.1:9", "other-room");
              net.onPeerListReceived (named);
          },
          false },
        { "joining that room again", [&] { openAgain(); net.onPeerListReceived (named); }, true },
        { "a stop, then joining again",
          [&] {
              p.sendStop();
              blocks();
              h.tick();
              openAgain();
              net.onPeerListReceived (named);
          },
          false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const auto before = wire->sentChunks().size();
        step.act();
        if (! step.sendsAgain)
        {
            EXPECT_FALSE (waitFor ([&] { h.tick(); return wire->sentChunks().size() > before; }, 300));
            continue;
        }
        ASSERT_TRUE (waitFor ([&] { h.tick(); return wire->sentChunks().size() >= before + loop.size(); }, 5000));
        const auto sent = wire->sentChunks();
        ASSERT_EQ (sent.size(), before + loop.size());
        for (size_t i = 0; i < loop.size(); ++i)
        {
            const auto& again = sent[before + i];
            EXPECT_EQ (again.loopId, loop[i].loopId);
            EXPECT_EQ (again.partIndex, loop[i].partIndex) << "in the order first sent";
            EXPECT_EQ (again.partCount, loop[i].partCount);
            EXPECT_EQ (again.slot, loop[i].slot);
            EXPECT_EQ (again.startSample, loop[i].startSample);
            EXPECT_EQ (again.samples, loop[i].samples);
        }
    }
}

// When the message thread falls behind (here: no timer tick for a while), the buffers for own parts
// are all taken and the next part finds none ready. It waits for one in the loop buffers, with no
// heap call on the audio thread, and leaves whole once a tick readies a buffer.
TEST_F (SessionSync, AnOwnPartThatFindsNoBufferWaitsWithoutHeapCallsAndLeavesWhole)
{
    ASSERT_TRUE (heap_calls::install()) << "the allocator hooks come with the sanitizer build";
    auto settings = fastSettings();
    settings.recordBars = 4; // four parts of one bar (9600 samples) per take
    settings.playLoops = 0;
    settings.countInBeats = 0;
    receiveControl (settings);
    blocks (2);
    h.tick();

    receiveControl (control (ControlType::Start));
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    int heapCalls = 0;
    // The first take's four parts take the four buffers; the second take's first part finds none.
    for (int b = 0; b < 5 * 9600 / kBlock + 20; ++b)
    {
        for (int j = 0; j < kBlock; ++j)
        {
            const float v = (float) (rampPosition++) * rampStep;
            buffer.setSample (0, j, v);
            buffer.setSample (1, j, v);
        }
        midi.clear();
        heap_calls::begin();
        p.processBlock (buffer, midi);
        heapCalls += heap_calls::end();
    }
    EXPECT_EQ (heapCalls, 0);
    ASSERT_EQ (p.takeCycle().getState().loopId, 1);
    ASSERT_TRUE (p.ownPartSender().hasOwnPartsInFlight()) << "the part waits for a buffer";

    const auto sentWaitingPart = [&] {
        for (const auto& c : wire->sentChunks())
            if (c.loopId == 1 && c.partIndex == 0)
                return true;
        return false;
    };
    for (int b = 0; b < 40 && ! sentWaitingPart(); ++b)
    {
        rampBlocks (1);
        waitFor (sentWaitingPart, 50);
    }
    EXPECT_TRUE (sentWaitingPart());
    EXPECT_EQ (p.ownPartSender().getLostParts(), 0);
    expectSentPartsAreUnbrokenRamps();
}

// A received "start" begins a new take in the loop as it stands: a part of the previous take still
// being copied off is intact until the new take records over it, and leaves whole. A restart of the
// audio device at the same settings (JACK restarts the callback when a cable is patched) leaves the take
// running and the part leaves whole too; one at another block size or rate clears the loop: such a part
// is given up, counted and logged, never sent with silence.
TEST_F (SessionSync, APartInFlightAtARestartLeavesWholeUnlessTheLoopIsCleared)
{
    receiveSettingsWithASlowPartToCopy();

    enum class Moment { newTake, restartAtTheSameSettings, restartAtAnotherBlockSize };
    for (const auto moment : { Moment::newTake, Moment::restartAtTheSameSettings, Moment::restartAtAnotherBlockSize })
    {
        SCOPED_TRACE (moment == Moment::newTake ? "new take" : moment == Moment::restartAtTheSameSettings ? "device restart" : "device restart at another block size");
        receiveControl (control (ControlType::Start));
        ASSERT_TRUE (rampUntilAnOwnPartIsInFlight (4 * 24000 / kBlock)) << "the take's part never waited to be copied";
        const auto sentBefore = wire->sentChunks().size();
        const int discardedBefore = p.ownPartSender().getDiscardedParts();

        if (moment == Moment::newTake)
        {
            receiveControl (control (ControlType::Start));
        }
        else
        {
            p.releaseResources();
            h.prepare (48000.0, moment == Moment::restartAtTheSameSettings ? kBlock : 2 * kBlock);
        }
        rampBlocks (4);
        ASSERT_FALSE (p.ownPartSender().hasOwnPartsInFlight());
        if (moment == Moment::restartAtAnotherBlockSize)
        {
            EXPECT_EQ (p.ownPartSender().getDiscardedParts(), discardedBefore + 1);
            EXPECT_TRUE (readLogEvents ("korvalune_processor.log")
                             .contains (" own part not sent: the loop was recorded over or cleared before it was copied off (1 more, 1 in all)"));
            EXPECT_FALSE (p.isRunning());
        }
        else
        {
            EXPECT_EQ (p.ownPartSender().getDiscardedParts(), discardedBefore);
            EXPECT_TRUE (waitFor ([&] { return wire->sentChunks().size() == sentBefore + 1; }, 5000))
                << "the part of the take that was restarted was not sent";
            EXPECT_TRUE (p.isRunning());
        }
        expectSentPartsAreUnbrokenRamps();

        receiveControl (control (ControlType::Stop));
        rampBlocks (2);
    }
}

// A new take that records over a part still being copied off before the copy got there (here its
// shorter loop and the loop sync offset make it begin in the middle of the part) gives the part up:
// counted, logged and not sent.
TEST_F (SessionSync, APartTheNewTakeRecordsOverBeforeItIsCopiedIsGivenUpAndLogged)
{
    auto settings = fastSettings();
    settings.bpm = 30.0;      // a part of 96000 frames: twelve blocks to copy
    settings.playLoops = 0;   // the next take records at once
    settings.countInBeats = 0;
    receiveControl (settings);
    p.latencyCalibration().setLoopSyncOffsetMs (10); // the loop's first 480 samples land at its end
    blocks (2);
    h.tick();

    receiveControl (control (ControlType::Start));
    ASSERT_TRUE (rampUntilAnOwnPartIsInFlight (2 * 96000 / kBlock)) << "the first take's part never waited to be copied";

    // Twice the tempo: the restarted take records a loop of 48000 from index 47520, far ahead of the
    // copy, which started at the part's end.
    settings.bpm = 60.0;
    receiveControl (settings);
    receiveControl (control (ControlType::Start));
    rampBlocks (4);
    ASSERT_EQ (p.takeCycle().getState().loopLenSamples, 48000);
    ASSERT_FALSE (p.ownPartSender().hasOwnPartsInFlight());
    EXPECT_EQ (p.ownPartSender().getDiscardedParts(), 1);
    EXPECT_EQ (p.ownPartSender().getLostParts(), 0);
    EXPECT_TRUE (readLogEvents ("korvalune_processor.log")
                     .contains (" own part not sent: the loop was recorded over or cleared before it was copied off (1 more, 1 in all)"));
    for (const auto& c : wire->sentChunks())
        EXPECT_NE (c.loopId, 0u) << "the first take's part went out";
    expectSentPartsAreUnbrokenRamps();
}

// The message thread falls behind over a whole take: its parts wait for buffers in the loop buffers
// while the next recording writes the loop again, from where the loop sync offset puts its first
// samples (the last part's end), then from the first part on. A "start" received a few blocks into
// that recording must not let those parts pass for intact under the new take: the first and last
// parts, already written over, are given up and counted; the others leave with their own audio only.
TEST_F (SessionSync, WaitingPartsTheNextRecordingReachedAreGivenUpWhenANewTakeBegins)
{
    auto settings = fastSettings();
    settings.recordBars = 4; // four parts of one bar (9600 samples)
    settings.playLoops = 0;  // the next recording follows each take at once
    receiveControl (settings);
    p.latencyCalibration().setLoopSyncOffsetMs (10); // 480 samples
    blocks (2);
    h.tick();
    constexpr int64_t loopLength = 4 * 9600, offset = 480;

    receiveControl (control (ControlType::Start));
    // Loop 0's parts take the four buffers readied beforehand; loop 1's find none and wait.
    ASSERT_TRUE (rampWithoutTicksUntil ([&] { return p.takeCycle().getState().loopId == 2; }, 3 * loopLength / kBlock));
    rampBlocks (4, false); // loop 2 has written loop 1's last 480 frames and the first of its first part
    receiveControl (control (ControlType::Start));
    rampBlocks (1, false);
    ASSERT_EQ (p.takeCycle().getMode(), LooperMode::CountIn);
    // The message thread catches up in the new take's count-in. Loop 0's four parts go out in one
    // burst, of which the network keeps two; then the sender is kept pace with.
    h.tick();
    ASSERT_TRUE (waitFor ([&] { return wire->sentChunks().size() >= 2; }, 5000));
    ASSERT_TRUE (rampKeepingPaceWithTheSender (40));
    ASSERT_EQ (p.takeCycle().getMode(), LooperMode::CountIn);

    EXPECT_EQ (queuedPartsOf (0), (std::set<int> { 0, 1, 2, 3 }));
    EXPECT_EQ (queuedPartsOf (1), (std::set<int> { 1, 2 })) << "loop 1's first and last part were written over";
    EXPECT_EQ (p.ownPartSender().getLostParts(), 2);
    EXPECT_TRUE (readLogEvents ("korvalune_processor.log")
                     .contains (" own part not sent: no buffer was ready before the recording came back over it (2 more, 2 in all)"));
    EXPECT_TRUE (waitFor ([&] { return wire->sentChunks().size() >= 4; }, 5000));
    expectSentPartsHoldTheirTakeOnly (loopLength, offset);
}

// A new take writes with the record offset in force as its recording began, to its end, whatever a
// strip's loop mode does meanwhile: here "live while playing" goes on after the new take's first
// block (the offset in force drops from 480 to 0), and the take goes on writing from the loop's end,
// into the last part of the take before, still waiting for a buffer, which is given up. Its first
// part is left alone and leaves whole.
TEST_F (SessionSync, ARecordOffsetChangedWhileANewTakeRecordsLeavesItsWritesWhereTheyBegan)
{
    auto settings = fastSettings();
    settings.recordBars = 4;
    settings.playLoops = 0;
    receiveControl (settings);
    p.latencyCalibration().setLoopSyncOffsetMs (10);
    ASSERT_TRUE (p.mixerStripBank().isStripSendLoop (0));
    blocks (2);
    h.tick();
    constexpr int64_t loopLength = 4 * 9600, offset = 480;

    receiveControl (control (ControlType::Start));
    ASSERT_TRUE (rampWithoutTicksUntil ([&] { return p.takeCycle().getState().loopId == 2; }, 3 * loopLength / kBlock));
    receiveControl (control (ControlType::Start)); // loop 1's parts wait; loop 2 wrote into the last only
    rampBlocks (1, false);
    ASSERT_TRUE (rampWithoutTicksUntil ([&] { return p.takeCycle().getMode() == LooperMode::Record; }, 2 * 9600 / kBlock));
    ASSERT_EQ (p.takeCycle().getState().loopWritePos, kBlock); // one block at the loop's end
    const std::vector<float> firstPart (p.takeCycle().getLoopLeft().begin(), p.takeCycle().getLoopLeft().begin() + 9600);
    p.mixerStripBank().setStripLiveWhilePlaying (0, true); // no strip records late any more: offset 0
    rampBlocks (1, false);
    EXPECT_TRUE (std::equal (firstPart.begin(), firstPart.end(), p.takeCycle().getLoopLeft().begin()))
        << "the take wrote into the first part";
    h.tick();
    ASSERT_TRUE (waitFor ([&] { return wire->sentChunks().size() >= 2; }, 5000));
    ASSERT_TRUE (rampKeepingPaceWithTheSender (10));

    EXPECT_EQ (queuedPartsOf (1), (std::set<int> { 0, 1, 2 })) << "only loop 1's last part was written over";
    EXPECT_EQ (p.ownPartSender().getLostParts(), 1);
    EXPECT_TRUE (waitFor ([&] { return wire->sentChunks().size() >= 4; }, 5000));
    expectSentPartsHoldTheirTakeOnly (loopLength, offset, { 0, 1 });
}

// The record offset changed part-way through a take's first part (480 samples to 0: "live while
// playing" switched on, which also takes the strip out of the loop, or the loop sync offset set to 0)
// counts from the next recording on: the take records to its end, and with playback its offset tail,
// from where its first samples put them. So every frame of the loop holds the take's own sample, none
// of the take before is left in it, and every part of the take leaves with that audio only.
TEST_F (SessionSync, ARecordOffsetChangedWhileATakeRecordsCountsFromTheNextRecording)
{
    constexpr int64_t loopLength = 4 * 9600, offset = 480;
    struct Case
    {
        bool liveWhilePlaying; // else the loop sync offset is set to 0
        int playLoops;
    };
    for (const auto c : { Case { true, 0 }, Case { true, 1 }, Case { false, 0 }, Case { false, 1 } })
    {
        SCOPED_TRACE (testing::Message() << (c.liveWhilePlaying ? "live while playing" : "loop sync offset") << ", play loops "
                                         << c.playLoops);
        auto settings = fastSettings();
        settings.recordBars = 4;
        settings.playLoops = c.playLoops;
        receiveControl (settings);
        p.latencyCalibration().setLoopSyncOffsetMs (10);
        p.mixerStripBank().setStripSendLoop (0, true);
        blocks (2);
        h.tick();
        wire->forgetChunks();
        p.diagnostics().chunkEventLog().clear();

        // Loop 0 records, then loop 1 over it; the change comes in loop 1's first part.
        receiveControl (control (ControlType::Start));
        const auto recording = [&] (int32_t loopId, int64_t from) {
            const auto s = p.takeCycle().getState();
            return s.loopId == loopId && s.mode == LooperMode::Record && s.loopWritePos >= from;
        };
        ASSERT_TRUE (rampKeepingPaceUntil ([&] { return recording (0, 1); }, 2 * 9600 / kBlock));
        const auto loop0 = rampTakeNow (loopLength, offset, c.playLoops > 0);
        ASSERT_TRUE (rampKeepingPaceUntil ([&] { return recording (1, 1000); }, (2 + c.playLoops) * loopLength / kBlock));
        auto loop1 = rampTakeNow (loopLength, offset, c.playLoops > 0);
        const int64_t changedAt = p.takeCycle().getState().loopWritePos;
        ASSERT_LT (changedAt, 9600);
        if (c.liveWhilePlaying)
        {
            p.mixerStripBank().setStripLiveWhilePlaying (0, true);
            loop1.silentFrom = changedAt;
        }
        else
        {
            p.latencyCalibration().setLoopSyncOffsetMs (0);
        }

        ASSERT_TRUE (rampKeepingPaceUntil ([&] { return queuedPartsOf (1).size() == 4; }, 2 * loopLength / kBlock))
            << "loop 1's parts queued: " << queuedPartsOf (1).size();

        // The loop as loop 1 left it; without playback loop 2 has begun, with offset 0, at the loop's start.
        const auto state = p.takeCycle().getState();
        ASSERT_EQ (state.loopId, c.playLoops == 0 ? 2 : 1);
        const int64_t loop2Written = c.playLoops == 0 ? state.loopWritePos : 0;
        ASSERT_LE (loop2Written, kBlock);
        const auto& loop = p.takeCycle().getLoopLeft();
        int64_t wrong = 0, firstWrong = -1;
        for (int64_t i = 0; i < loopLength; ++i)
        {
            const int64_t position = loop1.position (i < loop2Written ? loop1.afterEnd() + i : loop1.sampleAtFrame (i));
            if (! holdsRamp (loop[(size_t) i], position) && wrong++ == 0)
                firstWrong = i;
        }
        EXPECT_EQ (wrong, 0) << "loop frames not holding their sample of the take, the first at frame " << firstWrong;

        ASSERT_TRUE (rampKeepingPaceWithTheSender (10));
        EXPECT_EQ (sentPartsOf (0), (std::set<int> { 0, 1, 2, 3 }));
        EXPECT_EQ (sentPartsOf (1), (std::set<int> { 0, 1, 2, 3 }));
        expectSentPartsHold (0, loop0);
        expectSentPartsHold (1, loop1);

        receiveControl (control (ControlType::Stop));
        blocks (2);
        h.tick();
    }
}

// A part waits for a buffer in the loop until the take's next recording writes over it, from where the
// record offset that recording latches puts its first sample, whatever the offset was as the part
// completed. Here loop 1's first part completes and waits with the offset at 480 (its schedule: loop 2
// writes the loop's end first), then the offset drops to 0 ("live while playing" switched on, "send
// loop" off on the only sending strip, or the loop sync offset set to 0) and loop 2 writes the loop's
// start at once. The message thread catches up a block or two into loop 2, sooner than the schedule
// expected loop 2 there: the first part is given up and counted, the other parts (loop 2 reaches its
// last part last now) leave with loop 1's audio only.
TEST_F (SessionSync, AWaitingPartIsJudgedByTheOffsetOfTheRecordingThatWritesOverIt)
{
    constexpr int64_t loopLength = 4 * 9600, offset = 480;
    enum class Lowered { liveWhilePlaying, sendLoopOff, syncOffset };
    for (const auto lowered : { Lowered::liveWhilePlaying, Lowered::sendLoopOff, Lowered::syncOffset })
    {
        SCOPED_TRACE (lowered == Lowered::liveWhilePlaying ? "live while playing"
                      : lowered == Lowered::sendLoopOff    ? "send loop off"
                                                           : "loop sync offset 0");
        auto settings = fastSettings();
        settings.recordBars = 4;
        settings.playLoops = 0; // the next recording follows each take at once
        receiveControl (settings);
        p.latencyCalibration().setLoopSyncOffsetMs (10);
        for (unsigned int s = 0; s < 3; ++s)
        {
            p.mixerStripBank().setStripSendLoop (s, s == 0);
            p.mixerStripBank().setStripLiveWhilePlaying (s, false);
        }
        blocks (2);
        h.tick();
        wire->forgetChunks();
        p.diagnostics().chunkEventLog().clear();
        const int lostBefore = p.ownPartSender().getLostParts();

        receiveControl (control (ControlType::Start));
        const auto recording = [&] (int32_t loopId, int64_t from) {
            const auto s = p.takeCycle().getState();
            return s.loopId == loopId && s.mode == LooperMode::Record && s.loopWritePos >= from;
        };
        // Loop 0's parts take the four buffers readied beforehand; loop 1's find none and wait.
        ASSERT_TRUE (rampWithoutTicksUntil ([&] { return recording (1, 1); }, 3 * loopLength / kBlock));
        auto loop1 = rampTakeNow (loopLength, offset, false);
        ASSERT_TRUE (rampWithoutTicksUntil ([&] { return recording (1, offset + 9600 + kBlock); }, 9600 / kBlock + 8));
        const int64_t changedAt = p.takeCycle().getState().loopWritePos;
        if (lowered == Lowered::liveWhilePlaying)
            p.mixerStripBank().setStripLiveWhilePlaying (0, true);
        else if (lowered == Lowered::sendLoopOff)
            p.mixerStripBank().setStripSendLoop (0, false);
        else
            p.latencyCalibration().setLoopSyncOffsetMs (0);
        if (lowered != Lowered::syncOffset)
            loop1.silentFrom = changedAt; // the strip left the loop

        ASSERT_TRUE (rampWithoutTicksUntil ([&] { return recording (2, 1); }, loopLength / kBlock + 2));
        rampBlocks (1, false);
        ASSERT_LT (p.takeCycle().getState().loopWritePos, offset) << "the schedule still holds loop 2 off the first part";
        h.tick();
        ASSERT_TRUE (waitFor ([&] { return wire->sentChunks().size() >= 2; }, 5000));
        ASSERT_TRUE (rampKeepingPaceWithTheSender (40));

        EXPECT_EQ (queuedPartsOf (1), (std::set<int> { 1, 2, 3 })) << "loop 1's first part was written over";
        EXPECT_EQ (p.ownPartSender().getLostParts(), lostBefore + 1);
        expectSentPartsHold (1, loop1);

        receiveControl (control (ControlType::Stop));
        blocks (2);
        h.tick();
    }
}

// With playback and a loop sync offset, a take's last samples are recorded while its playback begins,
// and only then does its last part leave. A "start" or a device restart at another rate in those first
// samples cuts that off: the part is not sent (it would carry audio from before the take), and is
// counted and logged. Through a device restart at the same settings the take goes on and its last part
// leaves as recorded.
TEST_F (SessionSync, AStartOrRestartWhileTheTakesEndIsStillRecordedCountsAndLogsTheLastPart)
{
    auto settings = fastSettings();
    settings.recordBars = 4; // the tail of 480 samples completes part 3
    receiveControl (settings);
    p.latencyCalibration().setLoopSyncOffsetMs (10);
    blocks (2);
    h.tick();

    enum class Moment { newTake, restartAtAnotherRate, restartAtTheSameSettings };
    int cutOff = 0;
    for (const auto moment : { Moment::newTake, Moment::restartAtAnotherRate, Moment::restartAtTheSameSettings })
    {
        SCOPED_TRACE (moment == Moment::newTake ? "new take" : moment == Moment::restartAtAnotherRate ? "device restart at another rate" : "device restart");
        receiveControl (control (ControlType::Start));
        ASSERT_TRUE (runUntil ([&] { return mode() == LooperMode::Playback; }, 6 * 9600 / kBlock));
        ASSERT_LT (p.takeCycle().getState().loopReadPos, 480 - kBlock) << "the end is recorded already";

        if (moment == Moment::newTake)
        {
            receiveControl (control (ControlType::Start));
        }
        else
        {
            p.releaseResources();
            h.prepare (moment == Moment::restartAtAnotherRate ? 44100.0 : 48000.0, kBlock);
        }
        if (moment == Moment::restartAtTheSameSettings)
        {
            ASSERT_TRUE (rampKeepingPaceUntil ([&] { return queuedPartsOf (0).count (3) > 0; }, 40))
                << "the take's last part never went out";
            EXPECT_EQ (p.takeCycle().getPartsCutOff(), cutOff);
            EXPECT_EQ (queuedPartsOf (0), (std::set<int> { 0, 1, 2, 3 }));
            EXPECT_EQ (mode(), LooperMode::Playback);
            continue;
        }
        blocks (2);
        h.tick();
        ++cutOff;
        EXPECT_EQ (p.takeCycle().getPartsCutOff(), cutOff);
        EXPECT_TRUE (readLogEvents ("korvalune_processor.log")
                         .contains (" own part not sent: a new take or a device restart cut off the take's last samples (1 more, "
                                    + juce::String (cutOff) + " in all)"));
        EXPECT_EQ (queuedPartsOf (0), (std::set<int> { 0, 1, 2 })) << "the take's last part went out";

        receiveControl (control (ControlType::Stop));
        blocks (2);
        if (moment == Moment::restartAtAnotherRate)
        {
            p.releaseResources();
            h.prepare (48000.0, kBlock); // while stopped: back to the rate the offsets above assume
        }
    }
}

// ---- roster and identity ---------------------------------------------------------------------

TEST_F (SessionSync, NicknameRules)
{
    const auto clientId = p.identity().getClientId();
    const auto defaultName = "Player-" + clientId.substring (0, 4);
    struct Case { const char* text; juce::String stored; bool changes; };
    const Case cases[] = {
        { "  Bob  ", "Bob", true },
        { "Bob", "Bob", false },
        { " \t ", defaultName, true },
        { "", defaultName, false },
    };
    size_t updates = wire->sentPeerUpdates().size();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const int saves = p.settingsStore().getSettingsSaveCount();
        p.sessionJoin().setNickname (c.text);
        EXPECT_EQ (p.identity().getNickname(), c.stored);
        EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + (c.changes ? 1 : 0));
        if (c.changes)
        {
            ++updates;
            ASSERT_TRUE (waitFor ([&] { return wire->sentPeerUpdates().size() == updates; }, 5000));
            const auto sent = wire->sentPeerUpdates().back();
            EXPECT_EQ (sent.senderId, own);
            EXPECT_EQ (sent.nickname, c.stored.toStdString());
            EXPECT_EQ (sent.clientId, clientId.toStdString());
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            EXPECT_EQ (wire->sentPeerUpdates().size(), updates);
        }
    }
}

TEST (SessionSyncRoster, NicknameWithoutASenderIdSavesButSendsNothing)
{
    ProcessorHarness h ({ "--no-leds" });
    auto& p = h.processor();
    auto t = std::make_unique<RecordingTransport>();
    auto* wire = t.get();
    p.netEngine().setTransport (std::move (t));
    ASSERT_TRUE (p.netEngine().connect ("https://127.0.0.1:9", "room", 999, "x", "y"));
    ASSERT_EQ (p.roster().getSenderId(), 0u);

    const int saves = p.settingsStore().getSettingsSaveCount();
    p.sessionJoin().setNickname ("Zed");
    EXPECT_EQ (p.identity().getNickname(), "Zed");
    EXPECT_EQ (p.settingsStore().getSettingsSaveCount(), saves + 1);
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_TRUE (wire->sentPeerUpdates().empty());
}

TEST (SessionSyncRoster, SenderIdIsTheHashOfTheClientIdAndNeverZero)
{
    {
        ProcessorHarness h ({ "--no-leds" });
        auto& p = h.processor();
        EXPECT_EQ (p.roster().getSenderId(), 0u) << "made on first use";
        p.sessionJoin().ensureSenderId();
        const auto id = p.identity().getClientId();
        EXPECT_EQ (p.roster().getSenderId(), senderIdForClientId (id));
        EXPECT_EQ (p.roster().getSenderId(), (uint32_t) id.hashCode());
    }
    {
        // A client id whose hash is 0 (the settings file holds it).
        const auto folder = juce::File::createTempFile ("korvalune-zero-hash");
        folder.createDirectory();
        folder.getChildFile (settingsFileName).replaceWithText ("{\"clientId\": \"f5a5a608\"}");
        {
            ScopedSettingsEnvironment env ([folder] {
                auto e = SettingsEnvironment::system();
                e.executableFile = folder.getChildFile ("KorvaluneStudio");
                return e;
            });
            ProcessorHarness h ({ "--no-leds" });
            auto& p = h.processor();
            ASSERT_EQ (p.identity().getClientId(), "f5a5a608");
            p.sessionJoin().ensureSenderId();
            EXPECT_EQ (p.roster().getSenderId(), 1u);
        }
        folder.deleteRecursively();
    }
}

TEST_F (SessionSync, PeerListPruningReachesNamesSequencesGainsAndRemoteLoops)
{
    for (const uint32_t sender : { 11u, 22u })
        deliver (makePart (sender, 0, 0, 1, 64));
    p.setPeerGain (11, 0.5f);
    p.setPeerGain (22, 0.7f);
    net.onPeerListReceived ({ { 11, "Ann", "c11" }, { 22, "Bo", "c22" }, { own, "Me", "cme" }, { 0, "Nobody", "c0" } });
    h.tick();
    EXPECT_EQ (p.roster().copyPeerNames(), (std::map<uint32_t, juce::String> { { 11, "Ann" }, { 22, "Bo" } }))
        << "the own id and id 0 get no roster name";
    EXPECT_EQ (p.roster().getSenderDisplayName (11), "Ann");

    net.onPeerListReceived ({ { 22, "Bo", "c22" }, { own, "Me", "cme" } });
    h.tick();
    EXPECT_EQ (p.roster().copyPeerNames(), (std::map<uint32_t, juce::String> { { 22, "Bo" } }));
    const auto rows = p.roster().getPeerChunkStats();
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].senderId, 22u);
    EXPECT_EQ (rows[0].nickname, "Bo");
    EXPECT_FLOAT_EQ (p.getPeerGain (11), 1.0f);
    EXPECT_FLOAT_EQ (p.getPeerGain (22), 0.7f);
    const auto map = p.remoteLoops().load();
    EXPECT_EQ (find (map, 11), nullptr);
    EXPECT_NE (find (map, 22), nullptr);
    EXPECT_EQ (p.roster().getSenderDisplayName (11), "#11");

    // A peer identity names a sender; an empty nickname keeps the known one.
    net.onPeerIdentityReceived (33, "Cy", "c33");
    net.onPeerIdentityReceived (22, "", "c22");
    h.tick();
    EXPECT_EQ (p.roster().getSenderDisplayName (33), "Cy");
    EXPECT_EQ (p.roster().getSenderDisplayName (22), "Bo");
}

TEST (SessionSyncRoster, StatusTextFollowsTheBackOff)
{
    ProcessorHarness h ({ "--no-leds" });
    auto& p = h.processor();
    auto& net = p.netEngine();
    std::atomic<int64_t> nowNs { int64_t (1000) * 1000000 };
    net.stepWorkerForTesting ([&nowNs] { return nowNs.load(); });
    auto t = std::make_unique<RecordingTransport>();
    auto* wire = t.get();
    net.setTransport (std::move (t));

    EXPECT_EQ (p.sessionJoin().getConnectionStatusText(), "Not connected");
    p.sessionJoin().connectToSession ("https://127.0.0.1:9", "room");
    EXPECT_EQ (p.sessionJoin().getConnectionStatusText(), "Connected");

    wire->refuseConnects.store (true);
    wire->dropConnection();
    EXPECT_EQ (p.sessionJoin().getConnectionStatusText(), "Reconnecting in 1.0s (try 1)");

    nowNs += int64_t (1000) * 1000000; // the first retry is due and is refused
    ASSERT_TRUE (net.runWorkerPassForTesting());
    ASSERT_EQ (net.getRetryCount(), 2);
    ASSERT_EQ (net.getState(), ConnectionState::NotConnected);
    EXPECT_EQ (p.sessionJoin().getConnectionStatusText(), "Reconnecting in 2.0s (try 2)");
    nowNs += int64_t (500) * 1000000;
    EXPECT_EQ (p.sessionJoin().getConnectionStatusText(), "Reconnecting in 1.5s (try 2)");

    net.stop();
    EXPECT_EQ (p.sessionJoin().getConnectionStatusText(), "Not connected");
}

// The no-echo suppression belongs to the thread that applies a received state: a change the player
// makes on the message thread meanwhile is still broadcast, and the flag never stays set.
TEST (SessionSyncNoEcho, LocalChangesDuringARemoteApplicationAreStillBroadcast)
{
    ProcessorHarness h ({ "--no-leds" });
    auto& p = h.processor();
    h.prepare();
    p.sessionJoin().ensureSenderId();

    // The same values as held: applying it changes nothing, only the flag goes up and down.
    ControlChunk m;
    m.type = ControlType::Settings;
    m.senderId = 4242;
    m.bpm = p.sessionTransport().getTempo();
    m.beatsPerBar = p.sessionTransport().getBeatsPerBar();
    m.recordBars = p.sessionTransport().getRecordBars();
    m.playLoops = p.sessionTransport().getPlayLoops();
    m.countInBeats = p.sessionTransport().getCountInBeats();
    m.remoteDuringRecord = p.sessionTransport().isRemoteDuringRecord();
    m.cyclicChunkBars = p.cyclicEngine().getRequestedChunkBars();

    std::atomic<bool> running { true };
    std::atomic<int> applied { 0 };
    std::thread audio ([&] {
        const threads::AudioThreadScope audioThread;
        while (running.load())
        {
            p.netEngine().onControlReceived (m);
            p.sessionControl().applyControlMessages(); // what the audio thread does at the start of each block
            applied.fetch_add (1);
        }
    });

    const int before = p.sessionTransport().getSessionStateBroadcastCount();
    constexpr int changes = 3000;
    for (int i = 0; i < changes; ++i)
        p.cyclicSession().setCyclicSlot (7000 + (uint32_t) (i % 50), 1 + (uint32_t) (i % 7));
    running.store (false);
    audio.join();

    ASSERT_GT (applied.load(), 0);
    EXPECT_EQ (p.sessionTransport().getSessionStateBroadcastCount(), before + changes) << "local changes swallowed while a remote state was applied";
    EXPECT_FALSE (p.sessionTransport().isApplyingRemoteState());
}

// Two threads in a no-echo section at once (the audio thread applying a received state, the message
// thread applying a preset's values under one broadcast) must not lift each other's suppression:
// each selection still sends exactly one session state and the received ones send none.
TEST (SessionSyncNoEcho, ConcurrentSuppressionsDoNotLiftEachOther)
{
    ProcessorHarness h ({ "--no-identity", "--no-leds" });
    auto& p = h.processor();
    h.prepare();
    p.sessionJoin().ensureSenderId();
    const auto presets = p.cyclicSession().getCyclicPresets();
    ASSERT_NE (presets, nullptr);
    ASSERT_GE (presets->size(), 2u);
    const juce::String ids[] = { presets->at (0).id, presets->at (1).id };

    // Alone, each selection sends one session state.
    {
        const int before = p.sessionTransport().getSessionStateBroadcastCount();
        int selections = 0;
        for (int i = 0; i < 10; ++i)
            selections += p.cyclicSession().selectCyclicPreset (ids[i % 2], true) ? 1 : 0;
        ASSERT_GT (selections, 0);
        ASSERT_EQ (p.sessionTransport().getSessionStateBroadcastCount(), before + selections);
    }

    ControlChunk m;
    m.type = ControlType::Settings;
    m.senderId = 4242;
    m.bpm = 100.0;
    m.beatsPerBar = 4;
    m.recordBars = 3;
    m.playLoops = 2;
    m.countInBeats = 1;
    m.cyclicChunkBars = p.cyclicEngine().getRequestedChunkBars();

    std::atomic<bool> running { true };
    std::atomic<int> applied { 0 };
    std::thread audio ([&] {
        const threads::AudioThreadScope audioThread;
        while (running.load())
        {
            p.netEngine().onControlReceived (m);
            p.sessionControl().applyControlMessages();
            applied.fetch_add (1);
        }
    });

    const int before = p.sessionTransport().getSessionStateBroadcastCount();
    int selections = 0;
    for (int i = 0; i < 3000; ++i)
        selections += p.cyclicSession().selectCyclicPreset (ids[i % 2], true) ? 1 : 0;
    running.store (false);
    audio.join();

    ASSERT_GT (applied.load(), 0);
    ASSERT_GT (selections, 0);
    EXPECT_EQ (p.sessionTransport().getSessionStateBroadcastCount(), before + selections);
}

// A stop ends the take for the room: a part of it still being copied off is given up, counted and
// logged as stopped (not as written over), also when a start follows at once, and never sent.
TEST_F (SessionSync, APartInFlightIsGivenUpAtAStopEvenWithAStartAtOnce)
{
    receiveSettingsWithASlowPartToCopy();

    enum class Stop { received, receivedThenStart, local };
    struct Case { const char* what; Stop stop; };
    const Case cases[] = {
        { "received stop", Stop::received },
        { "stop, then a start at once", Stop::receivedThenStart },
        { "local stop", Stop::local },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        receiveControl (control (ControlType::Start));
        ASSERT_TRUE (rampUntilAnOwnPartIsInFlight (4 * 24000 / kBlock)) << "the take's part never waited to be copied";
        const auto sentBefore = wire->sentChunks().size();
        const int discardedBefore = p.ownPartSender().getDiscardedParts();
        const int stoppedBefore = p.ownPartSender().getStoppedParts();

        if (c.stop == Stop::local)
            p.sendStop();
        else
            receiveControl (control (ControlType::Stop));
        if (c.stop == Stop::receivedThenStart)
            receiveControl (control (ControlType::Start));
        rampBlocks (4);
        ASSERT_FALSE (p.ownPartSender().hasOwnPartsInFlight());
        EXPECT_EQ (p.ownPartSender().getDiscardedParts(), discardedBefore);
        EXPECT_EQ (p.ownPartSender().getStoppedParts(), stoppedBefore + 1);
        EXPECT_FALSE (waitFor ([&] { h.tick(); return wire->sentChunks().size() > sentBefore; }, 300))
            << "a part of the take was sent after it ended";
        const auto logged = readLogEvents ("korvalune_processor.log");
        EXPECT_TRUE (logged.contains (" own part not sent: its take was stopped before it was sent (1 more, "
                                      + juce::String (stoppedBefore + 1) + " in all)"))
            << logged.joinIntoString ("\n");

        receiveControl (control (ControlType::Stop));
        rampBlocks (2);
    }
}
