// The studio bridge without a companion: packets cut from the output blocks, the ring and its drops,
// the switch, rates, status texts and the two messages as they go on the wire.
#include "support/LoopbackPort.h"
#include "net/BridgePacket.h"
#include "net/BridgeRing.h"
#include "net/StudioBridge.h"
#include "net/sio/sio_packet.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <set>
#include <thread>
#include <vector>

using namespace korvalune;
using korvalune::test::unusedLoopbackPort;

namespace
{
// Frames in one bridge packet: 960, as the first test shows by filling one packet with blocks of
// 512 and 448 frames.
constexpr int packetFrames = BridgePacket::framesPerPacket;

// Two channels whose samples say where they were in the stream.
struct Signal
{
    std::vector<float> left, right;
    // Left ramps up from offset by 0.001 per frame and right is its negation, so a sample in the
    // wrong slot or channel fails a comparison; Signal (448, 1.0f) gives left[2] = 1.002 and
    // right[2] = -1.002.
    explicit Signal (int frames, float offset = 0.0f) : left ((size_t) frames), right ((size_t) frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            left[(size_t) i] = offset + (float) i * 0.001f;
            right[(size_t) i] = -(offset + (float) i * 0.001f);
        }
    }
};

// Pushes count blocks of exactly one packet each, so every call completes one packet; samplePos is
// advanced by reference so a later call continues the stream where this one ended.
void pushPackets (StudioBridge& b, int count, uint64_t& samplePos)
{
    Signal s (packetFrames);
    for (int p = 0; p < count; ++p)
    {
        b.pushAudio (s.left.data(), s.right.data(), packetFrames, samplePos);
        samplePos += packetFrames;
    }
}
} // namespace

TEST (StudioBridge, BlocksOf512And448MakeOnePacketStartingAtTheFirstBlock)
{
    StudioBridge b;
    b.setEnabled (true);
    Signal first (512, 0.0f), second (448, 1.0f);
    b.pushAudio (first.left.data(), first.right.data(), 512, 7000);
    // 512 frames do not fill a packet yet, so nothing is waiting.
    EXPECT_EQ (b.getWaitingPackets(), 0u);
    b.pushAudio (second.left.data(), second.right.data(), 448, 7512);
    ASSERT_EQ (b.getWaitingPackets(), 1u);

    BridgePacket p;
    ASSERT_EQ (b.takePacket (p), BridgeRing::ReadResult::taken);
    EXPECT_EQ (p.seq, 0u);
    // The packet's capture position is that of its first block (7000), not of the block that
    // completed it; without any prepare the rate reads 48000.
    EXPECT_EQ (p.captureSamplePos, 7000u);
    EXPECT_EQ (p.sampleRate, 48000);
    EXPECT_EQ (p.channels, 2);
    EXPECT_EQ (p.frames, 960);
    for (int i = 0; i < 512; ++i)
    {
        // Samples are interleaved left, right: frame i sits at 2i and 2i + 1.
        ASSERT_EQ (p.samples[2 * i], first.left[(size_t) i]);
        ASSERT_EQ (p.samples[2 * i + 1], first.right[(size_t) i]);
    }
    for (int i = 0; i < 448; ++i)
    {
        // The second block follows directly at frame 512 of the same packet.
        ASSERT_EQ (p.samples[2 * (512 + i)], second.left[(size_t) i]);
        ASSERT_EQ (p.samples[2 * (512 + i) + 1], second.right[(size_t) i]);
    }
    EXPECT_EQ (b.takePacket (p), BridgeRing::ReadResult::empty);
}

TEST (StudioBridge, OneChannelOutputIsSentAsTwoEqualChannelsAndNoChannelSendsNothing)
{
    StudioBridge b;
    b.setEnabled (true);
    Signal s (packetFrames);
    // Both channels null counts as no output: the block is not buffered at all.
    b.pushAudio (nullptr, nullptr, packetFrames, 0);
    EXPECT_EQ (b.getWaitingPackets(), 0u);
    // With only a left channel, the right slots are filled from left.
    b.pushAudio (s.left.data(), nullptr, packetFrames, 0);
    BridgePacket p;
    ASSERT_EQ (b.takePacket (p), BridgeRing::ReadResult::taken);
    for (int i = 0; i < packetFrames; ++i)
    {
        ASSERT_EQ (p.samples[2 * i], s.left[(size_t) i]);
        ASSERT_EQ (p.samples[2 * i + 1], s.left[(size_t) i]);
    }
}

TEST (StudioBridge, FullRingDropsTheOldestAndCountsEveryDrop)
{
    StudioBridge b;
    b.setEnabled (true);
    uint64_t pos = 0;
    // 255 waiting packets is as many as this ring keeps with none dropped.
    pushPackets (b, 255, pos);
    EXPECT_EQ (b.getWaitingPackets(), 255u);
    EXPECT_EQ (b.getDroppedTotal(), 0u);

    // One more pushes out the oldest rather than refusing the new one; the count stays at 255 and
    // every displaced packet adds one drop.
    pushPackets (b, 1, pos);
    EXPECT_EQ (b.getWaitingPackets(), 255u);
    EXPECT_EQ (b.getDroppedTotal(), 1u);
    pushPackets (b, 10, pos);
    EXPECT_EQ (b.getDroppedTotal(), 11u);

    BridgePacket p;
    ASSERT_EQ (b.takePacket (p), BridgeRing::ReadResult::taken);
    EXPECT_EQ (p.seq, 11u); // packets 0 to 10 went
    // The capture position follows the sequence: 11 × 960 = 10560.
    EXPECT_EQ (p.captureSamplePos, 11u * packetFrames);
    // Status reads off because no prepare ran, yet the drop count is still reported.
    EXPECT_EQ (b.getStatusText(), "Bridge: off transport=down nsp=down seq=0 drop=11");
}

TEST (StudioBridge, SwitchingOffDropsThePartlyFilledPacketAndTheWaitingOnes)
{
    StudioBridge b (unusedLoopbackPort());
    // With a port and a prepare the bridge thread runs, but no companion listens there, so packets
    // only pile up.
    b.prepare (48000.0);
    b.setEnabled (true);
    uint64_t pos = 0;
    pushPackets (b, 3, pos);
    Signal part (500);
    b.pushAudio (part.left.data(), part.right.data(), 500, pos);
    pos += 500;
    EXPECT_EQ (b.getWaitingPackets(), 3u); // nothing streams: the companion is absent

    b.setEnabled (false);
    // The audio thread's next call drops the part; the bridge thread empties the ring.
    b.pushAudio (part.left.data(), part.right.data(), 500, pos);
    pos += 500;
    EXPECT_TRUE (test::waitFor ([&] { return b.getWaitingPackets() == 0; }));
    EXPECT_EQ (b.getStatusText(), "Bridge: disabled");

    b.setEnabled (true);
    Signal next (460);
    b.pushAudio (next.left.data(), next.right.data(), 460, pos);
    EXPECT_EQ (b.getWaitingPackets(), 0u); // 500 + 460 would have made a packet
    // 460 + 500 = 960 completes a packet whose capture position is that of the 460-frame block.
    b.pushAudio (part.left.data(), part.right.data(), 500, pos + 460);
    BridgePacket p;
    ASSERT_EQ (b.takePacket (p), BridgeRing::ReadResult::taken);
    EXPECT_EQ (p.captureSamplePos, pos);
    // Sequence numbers go on after 0 to 2; switching off does not reset them.
    EXPECT_EQ (p.seq, 3u);
    EXPECT_EQ (b.getDroppedTotal(), 0u); // switched-off packets are not drops
    b.stop();
}

// Switched off, the bridge thread empties the ring twice and then sleeps until the switch is on again
// or the bridge stops.
TEST (StudioBridge, SwitchedOffThreadSleepsUntilSwitchedOnOrStopped)
{
    StudioBridge b (unusedLoopbackPort());
    b.prepare (48000.0);
    // The first two passes empty the ring; after them the count must stand still while the switch
    // is off.
    ASSERT_TRUE (test::waitFor ([&] { return b.getThreadPassCount() >= 2; }));
    const auto passes = b.getThreadPassCount();
    EXPECT_FALSE (test::waitFor ([&] { return b.getThreadPassCount() != passes; }, 1000)) << "a pass while off";
    b.setEnabled (true);
    EXPECT_TRUE (test::waitFor ([&] { return b.getThreadPassCount() > passes; }, 1000)) << "the switch wakes it";
    // Switched off again before stop, so stop has to wake a sleeping thread here as well.
    b.setEnabled (false);
    b.stop();
    EXPECT_FALSE (b.isRunning());

    // Stop wakes a thread that sleeps with the switch off (a thread that slept on would keep stop waiting).
    StudioBridge off (unusedLoopbackPort());
    off.prepare (48000.0);
    ASSERT_TRUE (test::waitFor ([&] { return off.getThreadPassCount() >= 2; }));
    off.stop();
    EXPECT_FALSE (off.isRunning());
    EXPECT_EQ (off.getStatusText(), "Bridge: disabled");
}

TEST (StudioBridge, DeviceRatesAreAnnouncedWithinTheBridgeRange)
{
    struct Case { double device; int32_t announced; };
    // Rates are rounded to the nearest integer and held to 8000..192000, and NaN falls back to
    // 48000: 88199.5 becomes 88200, 384000 becomes 192000.
    for (const Case c : { Case { 4000.0, 8000 }, Case { 44100.0, 44100 }, Case { 48000.4, 48000 }, Case { 88199.5, 88200 },
                          Case { 384000.0, 192000 }, Case { std::numeric_limits<double>::quiet_NaN(), 48000 } })
        EXPECT_EQ (bridge::announcedSampleRate (c.device), c.announced) << c.device;

    StudioBridge b (unusedLoopbackPort());
    for (const Case c : { Case { 4000.0, 8000 }, Case { 44100.0, 44100 }, Case { 384000.0, 192000 } })
    {
        // prepare runs again on the same bridge; each call replaces the announced rate.
        b.prepare (c.device);
        EXPECT_EQ (b.getSampleRate(), c.announced);
        const auto hello = bridge::makeHelloMessage (b.getSampleRate());
        EXPECT_EQ (hello->at ("sampleRate")->get_int(), c.announced);
    }
    b.setEnabled (true);
    uint64_t pos = 0;
    pushPackets (b, 1, pos);
    BridgePacket p;
    ASSERT_EQ (b.takePacket (p), BridgeRing::ReadResult::taken);
    // Packets carry the rate of the last prepare, 384000 held to 192000.
    EXPECT_EQ (p.sampleRate, 192000);
    b.stop();
}

TEST (StudioBridge, StatusTexts)
{
    StudioBridge b (unusedLoopbackPort());
    // Switched off reads disabled whatever the thread does; switched on, the word is on only
    // between prepare and stop.
    EXPECT_EQ (b.getStatusText(), "Bridge: disabled");
    b.setEnabled (true);
    EXPECT_EQ (b.getStatusText(), "Bridge: off transport=down nsp=down seq=0 drop=0"); // before prepare
    b.prepare (48000.0);
    EXPECT_EQ (b.getStatusText(), "Bridge: on transport=down nsp=down seq=0 drop=0");
    b.stop();
    EXPECT_EQ (b.getStatusText(), "Bridge: off transport=down nsp=down seq=0 drop=0");
    b.setEnabled (false);
    EXPECT_EQ (b.getStatusText(), "Bridge: disabled");
}

// The sample position starts again at every take start and stop; the packet times keep growing with
// the frames since prepare.
TEST (StudioBridge, CaptureTimesGrowWhenTheSamplePositionStartsAgain)
{
    StudioBridge c (unusedLoopbackPort());
    c.prepare (48000.0);
    c.setEnabled (true);
    Signal s (480);
    // Ten blocks of 480 make five packets of 960; the position restarts at 0 on block 4, which is
    // the first block of packet 2.
    const uint64_t starts[] = { 0, 480, 960, 1440, 0, 480, 960, 1440, 1920, 2400 }; // a take starts at block 4
    for (const auto start : starts)
        c.pushAudio (s.left.data(), s.right.data(), 480, start);
    std::vector<BridgePacket> packets (5);
    for (auto& p : packets)
        ASSERT_EQ (c.takePacket (p), BridgeRing::ReadResult::taken);
    // Capture times come from frames counted since prepare, not from the block's position, so they
    // keep the 20 ms step across the restart.
    for (size_t i = 1; i < packets.size(); ++i)
    {
        EXPECT_EQ (packets[i].captureTsMs - packets[i - 1].captureTsMs, 20) << i; // 960 frames at 48 kHz
        EXPECT_EQ (packets[i].seq, i);
    }
    EXPECT_EQ (packets[2].captureSamplePos, 0u); // the take's first packet, as the processor counts
    c.stop();
}

TEST (StudioBridgeWire, CaptureTimesAndDroppedCounts)
{
    // The time is the base plus frames × 1000 / rate, rounded to the nearest millisecond: 22050
    // frames at 44100 Hz is 500 ms, giving 1500.
    EXPECT_EQ (bridge::captureTimeMs (1000, 0, 48000), 1000);
    EXPECT_EQ (bridge::captureTimeMs (1000, 48000, 48000), 2000);
    EXPECT_EQ (bridge::captureTimeMs (1000, 22050, 44100), 1500);
    EXPECT_EQ (bridge::captureTimeMs (0, 1, 3000), 0);  // 0.33 ms
    EXPECT_EQ (bridge::captureTimeMs (0, 2, 3000), 1);  // 0.67 ms rounds up

    struct Case { uint64_t count; int32_t wire; };
    // Counts above 2147483647 stay at that value instead of wrapping to a negative number on the
    // wire.
    for (const Case c : { Case { 0, 0 }, Case { 145, 145 }, Case { 2147483647u, 2147483647 }, Case { 2147483648u, 2147483647 },
                          Case { std::numeric_limits<uint64_t>::max(), 2147483647 } })
        EXPECT_EQ (bridge::droppedForWire (c.count), c.wire) << c.count;
}

// Written by hand from the protocol: the object's keys in order, the namespace and the attachment.
TEST (StudioBridgeWire, HelloAndPcmAsTheyGoOnTheWire)
{
    // The text follows the Socket.IO packet form: 4 marks a message and 2 an event, then the
    // namespace and a JSON array of the event name and an object whose keys are in sorted order.
    const auto hello = sio::detail::encode_event (bridge::namespaceName, bridge::helloEvent,
                                                  sio::message::list (bridge::makeHelloMessage (44100)));
    EXPECT_EQ (hello.text, "42/bridge-audio-local,[\"bridge:hello\",{\"channels\":2,\"format\":\"f32le\",\"framesPerPacket\":960,"
                           "\"sampleRate\":44100,\"schemaVersion\":1,\"source\":\"korvalune-program\",\"streamType\":\"PROGRAM_MIX\"}]");
    // The hello carries no binary, so there is no attachment.
    EXPECT_TRUE (hello.attachments.empty());

    BridgePacket p;
    p.seq = 12345678901ull;
    p.captureSamplePos = 4294967296ull + 7;
    p.captureTsMs = 1765000000123;
    p.sampleRate = 96000;
    p.samples[0] = 1.0f;
    p.samples[1] = -2.0f;
    p.samples[BridgePacket::sampleCount - 1] = 0.5f;
    // 3000000000 drops exceed the signed 32-bit range and appear as 2147483647.
    sio::message::list args (bridge::makePcmMessage (p, 3000000000ull));
    // The samples go as a binary argument; the encoder puts a placeholder numbered 0 in the text
    // and carries the bytes as the one attachment, hence 451- (binary event, one attachment).
    args.push (std::make_shared<const std::string> (bridge::sampleBytesLittleEndian (p)));
    const auto pcm = sio::detail::encode_event (bridge::namespaceName, bridge::pcmEvent, args);
    EXPECT_EQ (pcm.text, "451-/bridge-audio-local,[\"bridge:pcm\",{\"captureSamplePos\":4294967303,\"captureTsMs\":1765000000123,"
                         "\"channels\":2,\"dropped\":2147483647,\"format\":\"f32le\",\"frames\":960,\"sampleRate\":96000,"
                         "\"schemaVersion\":1,\"seq\":12345678901,\"source\":\"korvalune-program\",\"streamType\":\"PROGRAM_MIX\"},"
                         "{\"_placeholder\":true,\"num\":0}]");
    ASSERT_EQ (pcm.attachments.size(), 1u);
    const auto& bytes = *pcm.attachments[0];
    // 960 frames × 2 channels × 4 bytes = 7680.
    ASSERT_EQ (bytes.size(), 7680u);
    // 1.0f and -2.0f as little-endian IEEE 754 floats, the first two samples.
    const unsigned char head[] = { 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0 };
    EXPECT_EQ (std::memcmp (bytes.data(), head, sizeof head), 0);
    // 0.5f, the last sample, starts at 7680 - 4 = 7676.
    const unsigned char tail[] = { 0x00, 0x00, 0x00, 0x3f };
    EXPECT_EQ (std::memcmp (bytes.data() + 7676, tail, sizeof tail), 0);
}

// A producer at full speed against a reader: every packet taken is whole, in order and taken once;
// every packet made is taken, dropped or still waiting.
TEST (BridgeRing, ReaderAgainstAFullSpeedWriterNeverSeesATornOrRepeatedPacket)
{
    StudioBridge b;
    b.setEnabled (true);
    constexpr int packets = 6000;
    std::atomic<bool> done { false };
    std::thread producer ([&] {
        std::vector<float> left (packetFrames), right (packetFrames);
        for (int n = 0; n < packets; ++n)
        {
            for (int i = 0; i < packetFrames; ++i)
            {
                // Left carries the packet number plus i / 1024 and right the negated number, so a
                // packet that mixes two writes or shifts frames fails the check below.
                left[(size_t) i] = (float) n + (float) i / 1024.0f;
                right[(size_t) i] = -(float) n;
            }
            b.pushAudio (left.data(), right.data(), packetFrames, (uint64_t) n * packetFrames);
        }
        done.store (true);
    });

    uint64_t taken = 0, busy = 0;
    int64_t lastSeq = -1;
    bool wholeAndInOrder = true;
    BridgePacket p;
    for (;;)
    {
        // done is read before the take: an empty take after that read proves nothing more was
        // coming, while reading it afterwards could miss a packet pushed in between.
        const bool finished = done.load();
        const auto r = b.takePacket (p);
        // busy means the take met a packet still being written; it is counted and the loop tries
        // again.
        if (r == BridgeRing::ReadResult::busy)
            ++busy;
        if (r != BridgeRing::ReadResult::taken)
        {
            if (finished && r == BridgeRing::ReadResult::empty)
                break;
            continue;
        }
        ++taken;
        const auto seq = (int64_t) p.seq;
        // Sequences must rise strictly, and each packet's position must be seq × 960, since the
        // producer pushed packet n at n × 960.
        wholeAndInOrder = wholeAndInOrder && seq > lastSeq && p.captureSamplePos == p.seq * packetFrames;
        for (int i = 0; i < packetFrames && wholeAndInOrder; ++i)
            wholeAndInOrder = p.samples[2 * i] == (float) seq + (float) i / 1024.0f && p.samples[2 * i + 1] == -(float) seq;
        ASSERT_TRUE (wholeAndInOrder) << "seq " << seq << " after " << lastSeq;
        lastSeq = seq;
    }
    producer.join();
    // Every packet made was taken or dropped, because the loop ran until the ring was empty after
    // the producer finished.
    EXPECT_EQ (taken + b.getDroppedTotal(), (uint64_t) packets);
    // The last packet pushed cannot be pushed out, since nothing follows it.
    EXPECT_EQ (lastSeq, packets - 1);
    // RecordProperty adds the counts to the test's XML report.
    RecordProperty ("taken", (int) taken);
    RecordProperty ("busy", (int) busy);
}
