// The studio bridge against a real companion program on loopback (tests/net/bridge_companion.js:
// socket.io over TLS with the test certificate, which this process trusts), also when the companion
// misbehaves: refuses the namespace, drops the connection, stops reading, floods, speaks no TLS or
// shows a certificate of another authority.
#include "net/BridgePacket.h"
#include "net/StudioBridge.h"
#include "support/SessionServerLauncher.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

using namespace korvalune;
using korvalune::test::SessionServerLauncher;

namespace
{
// Frames in one bridge packet; the expected packets below are rebuilt with the same count so their
// bytes and hashes match what the bridge sends.
constexpr int packetFrames = BridgePacket::framesPerPacket;

// Generous: the sanitizer build on a loaded machine connects slowly.
template <typename Pred>
bool waitFor (Pred&& pred, int timeoutMs = 15000)
{
    // Delegates to the shared helper but with the longer default timeout above; callers that
    // expect slower steps, such as reconnects, pass 30 or 60 seconds.
    return korvalune::test::waitFor (pred, timeoutMs);
}

// Returns the SHA-256 of the bytes as lowercase hex, to compare with the hash the companion
// records for each attachment.
std::string sha256Hex (const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // EVP_sha256 writes a 32-byte digest and sets len to 32, so the result is 64 hex characters.
    EVP_Digest (bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i)
    {
        // The high nibble goes first: a digest byte of 0xa5 becomes "a" then "5".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

using test::CapturedLog;

// The companion program and what it wrote: one JSON object per line.
struct Companion
{
    // Runs the companion script; its log is where the records below come from.
    SessionServerLauncher process;

    // With the default port of 0, the tests read back the port the companion actually uses through
    // process.port() before starting the bridge on it.
    bool start (std::vector<std::string> flags = {}, int port = 0, std::string certDir = {})
    {
        process.setScript (korvalune::test::sourceDir() + "/tests/net/bridge_companion.js");
        return process.start (port, std::move (flags), std::move (certDir));
    }

    // Re-reads the whole log on every call, so each query sees everything written so far; lines
    // that do not start with "{" are skipped rather than parsed.
    std::vector<juce::var> records() const
    {
        std::vector<juce::var> out;
        for (const auto& line : juce::StringArray::fromLines (process.readLog()))
            if (line.startsWith ("{"))
                out.push_back (juce::JSON::parse (line));
        return out;
    }
    // An empty name matches every event and a conn of 0 matches every connection; the tests use 1
    // for the first namespace connection and 2 for the one after a reconnect.
    std::vector<juce::var> events (const juce::String& name = {}, int conn = 0) const
    {
        std::vector<juce::var> out;
        for (const auto& r : records())
            if (r["type"].toString() == "event" && (name.isEmpty() || r["name"].toString() == name)
                && (conn == 0 || (int) r["conn"] == conn))
                out.push_back (r);
        return out;
    }
    int countType (const juce::String& type) const
    {
        int n = 0;
        for (const auto& r : records())
            n += r["type"].toString() == type ? 1 : 0;
        return n;
    }
    // The first bridge event of each namespace connection, by connection number.
    std::map<int, juce::String> firstEvents() const
    {
        // emplace leaves an existing key alone, so each connection keeps the first event that
        // appears for it in log order.
        std::map<int, juce::String> first;
        for (const auto& r : events())
            first.emplace ((int) r["conn"], r["name"].toString());
        return first;
    }
};

std::set<juce::String> keysOf (const juce::var& object)
{
    std::set<juce::String> keys;
    // A var that is not an object has no dynamic object, so it yields an empty set and any key
    // comparison fails.
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.insert (p.name.toString());
    return keys;
}

// A packet whose samples say which packet it is.
void fillPacketSignal (uint64_t n, std::vector<float>& left, std::vector<float>& right)
{
    left.resize (packetFrames);
    right.resize (packetFrames);
    for (int i = 0; i < packetFrames; ++i)
    {
        // Packet 3, sample 0 gives 0.003 on the left and -0.0015 on the right; the packet term
        // repeats every 1000 packets.
        left[(size_t) i] = (float) (n % 1000) * 0.001f + (float) i * 1e-6f;
        right[(size_t) i] = -left[(size_t) i] * 0.5f;
    }
}

struct BridgeCompanion : ::testing::Test
{
    void SetUp() override
    {
        // ASSERT in SetUp ends the test before its body runs if the certificate cannot be trusted.
        ASSERT_TRUE (korvalune::test::trustTestCertificate());
    }
    void TearDown() override
    {
        // The bridge is null when a test failed before startBridge; otherwise it is stopped before
        // being destroyed.
        if (bridge != nullptr)
            bridge->stop();
        bridge.reset();
    }

    void startBridge (int port)
    {
        // The bridge is prepared at 48000 Hz, the rate the hello and pcm keys are expected to
        // report, and only then enabled.
        bridge = std::make_unique<StudioBridge> (port);
        bridge->prepare (48000.0);
        bridge->setEnabled (true);
    }

    // Pushes packets as the audio thread would, each filled with its own signal.
    void push (int count)
    {
        std::vector<float> left, right;
        for (int i = 0; i < count; ++i)
        {
            fillPacketSignal (pushed, left, right);
            // samplePos grows by one packet per push, so the packet with seq n was captured at
            // sample n * 960.
            bridge->pushAudio (left.data(), right.data(), packetFrames, samplePos);
            samplePos += packetFrames;
            // pushed counts every push, including those the bridge ignores while disabled, so it
            // selects the signal but is not always the seq the bridge assigns.
            ++pushed;
        }
    }

    // Interleaves the same signal push() made as left, right, left, right, so its little-endian
    // bytes hash like the attachment of packet n.
    BridgePacket expectedPacket (uint64_t n) const
    {
        std::vector<float> left, right;
        fillPacketSignal (n, left, right);
        BridgePacket p;
        for (int i = 0; i < packetFrames; ++i)
        {
            p.samples[2 * i] = left[(size_t) i];
            p.samples[2 * i + 1] = right[(size_t) i];
        }
        return p;
    }

    // Collects the bridge's log lines for the whole test; tests count phrases in it.
    CapturedLog log;
    Companion companion;
    std::unique_ptr<StudioBridge> bridge;
    uint64_t pushed = 0, samplePos = 0;
};
} // namespace

TEST_F (BridgeCompanion, HelloFirstThenPcmWithEveryKeyAndTheSamplesBitExact)
{
    ASSERT_TRUE (companion.start()) << companion.process.failure();
    startBridge (companion.process.port());
    ASSERT_TRUE (waitFor ([&] { return bridge->isNamespaceUp(); })) << bridge->getStatusText();
    // Taken before the first push so the capture timestamps can be checked against it.
    const auto before = std::chrono::system_clock::now();
    push (3);
    ASSERT_TRUE (waitFor ([&] { return companion.events ("bridge:pcm").size() == 3; })) << companion.process.readLog();

    const auto events = companion.events();
    // One hello followed by the three pcm events, with nothing else in between.
    ASSERT_EQ (events.size(), 4u);
    const auto& hello = events[0];
    EXPECT_EQ (hello["name"].toString(), "bridge:hello");
    EXPECT_EQ (keysOf (hello["keys"]), (std::set<juce::String> { "schemaVersion", "source", "streamType", "format", "sampleRate",
                                                               "channels", "framesPerPacket" }));
    EXPECT_EQ ((int) hello["keys"]["schemaVersion"], 1);
    EXPECT_EQ (hello["keys"]["source"].toString(), "korvalune-program");
    EXPECT_EQ (hello["keys"]["streamType"].toString(), "PROGRAM_MIX");
    EXPECT_EQ (hello["keys"]["format"].toString(), "f32le");
    EXPECT_EQ ((int) hello["keys"]["sampleRate"], 48000);
    EXPECT_EQ ((int) hello["keys"]["channels"], 2);
    EXPECT_EQ ((int) hello["keys"]["framesPerPacket"], 960);
    EXPECT_TRUE (hello["attachment"].isVoid() || hello["attachment"].isUndefined() || hello["attachment"] == juce::var());

    const auto prepareMs = std::chrono::duration_cast<std::chrono::milliseconds> (before.time_since_epoch()).count();
    for (int n = 0; n < 3; ++n)
    {
        const auto& pcm = events[(size_t) n + 1];
        const auto& k = pcm["keys"];
        EXPECT_EQ (pcm["name"].toString(), "bridge:pcm");
        EXPECT_EQ (keysOf (k), (std::set<juce::String> { "schemaVersion", "source", "streamType", "seq", "captureTsMs", "captureSamplePos",
                                                        "frames", "sampleRate", "channels", "format", "dropped" }));
        EXPECT_EQ ((int) k["schemaVersion"], 1);
        EXPECT_EQ (k["source"].toString(), "korvalune-program");
        EXPECT_EQ (k["streamType"].toString(), "PROGRAM_MIX");
        EXPECT_EQ (k["format"].toString(), "f32le");
        EXPECT_EQ ((juce::int64) k["seq"], n);
        EXPECT_EQ ((juce::int64) k["captureSamplePos"], (juce::int64) n * packetFrames);
        // The 5000 ms tolerance covers slow sanitizer builds; the 20 ms step per packet is checked
        // exactly below.
        EXPECT_NEAR ((double) (juce::int64) k["captureTsMs"], (double) prepareMs + 20.0 * n, 5000.0);
        EXPECT_EQ ((int) k["frames"], 960);
        EXPECT_EQ ((int) k["sampleRate"], 48000);
        EXPECT_EQ ((int) k["channels"], 2);
        EXPECT_EQ ((int) k["dropped"], 0);
        // 960 frames times 2 channels times 4 bytes per f32le sample is 7680 bytes.
        EXPECT_EQ ((int) pcm["attachment"]["length"], 7680);
        EXPECT_EQ (pcm["attachment"]["sha256"].toString().toStdString(), sha256Hex (bridge::sampleBytesLittleEndian (expectedPacket ((uint64_t) n))));
    }
    // 960 frames at 48000 Hz last 20 ms, so consecutive capture timestamps differ by exactly that.
    EXPECT_EQ ((juce::int64) events[2]["keys"]["captureTsMs"] - (juce::int64) events[1]["keys"]["captureTsMs"], 20);
    // seq=2 is the last of the three packets, numbered 0 to 2.
    EXPECT_EQ (bridge->getStatusText(), "Bridge: on transport=up nsp=up seq=2 drop=0");
    // Trusted through SSL_CERT_FILE: verified, so no line about an unverified connection.
    EXPECT_EQ (log.count ("without certificate verification"), 0);
    EXPECT_EQ (log.count ("Bridge: connected"), 1);
    EXPECT_EQ (log.count ("Bridge: namespace open /bridge-audio-local"), 1);
}

TEST_F (BridgeCompanion, ADroppedConnectionIsMadeAgainAndStartsWithHello)
{
    ASSERT_TRUE (companion.start ({ "--drop-after", "2" })) << companion.process.failure();
    startBridge (companion.process.port());
    ASSERT_TRUE (waitFor ([&] { return bridge->isNamespaceUp(); })) << bridge->getStatusText();
    push (2);
    ASSERT_TRUE (waitFor ([&] { return companion.countType ("drop") == 1; })) << companion.process.readLog();
    ASSERT_TRUE (waitFor ([&] { return companion.events ("bridge:hello", 2).size() == 1 && bridge->isNamespaceUp(); }))
        << companion.process.readLog();
    push (1);
    ASSERT_TRUE (waitFor ([&] { return companion.events ("bridge:pcm", 2).size() == 1; })) << companion.process.readLog();

    const auto first = companion.firstEvents();
    EXPECT_EQ (first.at (1), "bridge:hello");
    EXPECT_EQ (first.at (2), "bridge:hello");
    // Packets 0 and 1 went out on the first connection, so the first pcm on the second continues
    // at 2.
    EXPECT_EQ ((juce::int64) companion.events ("bridge:pcm", 2)[0]["keys"]["seq"], 2);
    EXPECT_GE (log.count ("Bridge: namespace closed /bridge-audio-local"), 1);
}

TEST_F (BridgeCompanion, PacketsPushedWhileTheCompanionIsAwayAreCountedInTheFirstPcmAfterItReturns)
{
    ASSERT_TRUE (companion.start()) << companion.process.failure();
    const int port = companion.process.port();
    startBridge (port);
    ASSERT_TRUE (waitFor ([&] { return bridge->isNamespaceUp(); }));
    push (1);
    ASSERT_TRUE (waitFor ([&] { return companion.events ("bridge:pcm").size() == 1; }));

    // Killing the companion makes the namespace go down without a clean close.
    companion.process.kill();
    ASSERT_TRUE (waitFor ([&] { return ! bridge->isNamespaceUp(); }));
    push (400); // 255 wait, 145 dropped
    EXPECT_EQ (bridge->getWaitingPackets(), 255u);
    EXPECT_EQ (bridge->getDroppedTotal(), 145u);

    // A fresh companion on the same port, so the bridge reconnects to the address it already has.
    Companion again;
    ASSERT_TRUE (again.start ({}, port)) << again.process.failure();
    ASSERT_TRUE (waitFor ([&] { return again.events ("bridge:pcm").size() == 255; }, 30000)) << again.process.readLog();
    const auto pcm = again.events ("bridge:pcm");
    EXPECT_EQ (again.events().front()["name"].toString(), "bridge:hello");
    EXPECT_EQ ((int) pcm[0]["keys"]["dropped"], 145);
    // Pushes 1 to 400 went in while away; the oldest 145, seq 1 to 145, were dropped, so the first
    // one sent is 146 and it reports those 145.
    EXPECT_EQ ((juce::int64) pcm[0]["keys"]["seq"], 1 + 145);
    EXPECT_EQ ((int) pcm[1]["keys"]["dropped"], 0);
    EXPECT_EQ ((juce::int64) pcm.back()["keys"]["seq"], 400);
    EXPECT_EQ (pcm.back()["attachment"]["sha256"].toString().toStdString(), sha256Hex (bridge::sampleBytesLittleEndian (expectedPacket (400))));
    EXPECT_EQ (bridge->getStatusText(), "Bridge: on transport=up nsp=up seq=400 drop=145");
}

TEST_F (BridgeCompanion, ARefusedNamespaceGetsNothing)
{
    ASSERT_TRUE (companion.start ({ "--refuse-namespace" })) << companion.process.failure();
    startBridge (companion.process.port());
    ASSERT_TRUE (waitFor ([&] { return log.count ("namespace /bridge-audio-local refused") >= 1; })) << companion.process.readLog();
    push (5);
    // A second refusal shows the bridge tried the namespace again; the five packets are still
    // waiting.
    ASSERT_TRUE (waitFor ([&] { return log.count ("namespace /bridge-audio-local refused") >= 2; }, 30000)); // tried again
    EXPECT_TRUE (companion.events().empty());
    EXPECT_EQ (bridge->getSentCount(), 0u);
    EXPECT_EQ (bridge->getWaitingPackets(), 5u);
    EXPECT_TRUE (bridge->getStatusText().find ("nsp=down") != std::string::npos) << bridge->getStatusText();
}

// A companion that stops reading: what waits in the client stays at about one second of packets, the
// ring drops the rest, and stopping does not wait for the companion.
TEST_F (BridgeCompanion, ACompanionThatStopsReadingHoldsUpNothing)
{
    ASSERT_TRUE (companion.start ({ "--stall" })) << companion.process.failure();
    startBridge (companion.process.port());
    ASSERT_TRUE (waitFor ([&] { return bridge->isNamespaceUp(); }));
    ASSERT_TRUE (waitFor ([&] { return companion.events ("bridge:hello").size() == 1; }));

    size_t largestBacklog = 0;
    ASSERT_TRUE (waitFor ([&] {
        push (20);
        largestBacklog = std::max (largestBacklog, bridge->getSendBacklog());
        // Pushes 20 packets per poll until the ring has dropped some and the client's send backlog
        // is past half its limit.
        return bridge->getDroppedTotal() > 0 && bridge->getSendBacklog() > StudioBridge::maxSendBacklogBytes / 2;
    }, 60000)) << bridge->getStatusText() << " backlog " << bridge->getSendBacklog();
    push (600);
    largestBacklog = std::max (largestBacklog, bridge->getSendBacklog());
    // The backlog may overshoot its limit by up to two packets' sample bytes plus 512 bytes each.
    EXPECT_LE (largestBacklog, StudioBridge::maxSendBacklogBytes + 2 * (BridgePacket::sampleBytes + 512));
    // The ring is full or nearly: while the 600 went in, the kernel may still have taken bytes from the
    // client, letting some packets out (how many depends on the machine's load).
    EXPECT_GE (bridge->getWaitingPackets(), 128u);
    EXPECT_LE (bridge->getWaitingPackets(), 255u);

    const auto t0 = std::chrono::steady_clock::now();
    bridge->stop();
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT (tookMs, 6000); // the client gives up on an unanswered close after 3 s
    EXPECT_FALSE (bridge->isRunning());
}

// Events the bridge has no use for are ignored; one far above what it accepts ends that connection,
// and the next one streams again.
TEST_F (BridgeCompanion, UnexpectedEventsAreIgnoredAndAnOversizedOneOnlyCostsAReconnection)
{
    ASSERT_TRUE (companion.start ({ "--flood" })) << companion.process.failure();
    startBridge (companion.process.port());
    ASSERT_TRUE (waitFor ([&] {
        push (1);
        return companion.events ("bridge:pcm", 2).size() >= 20;
    }, 30000)) << companion.process.readLog();

    const auto first = companion.firstEvents();
    // Every connection, including the one opened after the oversized event, starts with hello.
    for (const auto& [conn, name] : first)
        EXPECT_EQ (name, "bridge:hello") << conn;
    int64_t last = -1;
    for (const auto& pcm : companion.events ("bridge:pcm"))
    {
        const auto seq = (juce::int64) pcm["keys"]["seq"];
        // seq keeps rising across both connections: no packet is sent twice.
        EXPECT_GT (seq, last);
        last = seq;
    }
    EXPECT_EQ (companion.countType ("connect"), 2); // only the oversized event cost a connection
}

TEST_F (BridgeCompanion, NoConnectionWithoutTlsOrWithACertificateOfAnotherAuthority)
{
    struct Case { const char* what; std::vector<std::string> flags; bool otherAuthority; };
    for (const auto& c : { Case { "plain", { "--plain" }, false }, Case { "other authority", {}, true } })
    {
        SCOPED_TRACE (c.what);
        std::string certDir;
        if (c.otherAuthority)
        {
            char tmpl[] = "/tmp/korvalune-bridge-other-ca-XXXXXX";
            // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory; the
            // certificate from another authority goes in its cert subdirectory.
            ASSERT_NE (::mkdtemp (tmpl), nullptr);
            certDir = std::string (tmpl) + "/cert";
            ASSERT_TRUE (korvalune::test::makeTestCertificate (certDir));
        }
        Companion other;
        ASSERT_TRUE (other.start (c.flags, 0, certDir)) << other.process.failure();
        startBridge (other.process.port());
        push (2);
        // Two TCP connections show the bridge retried; no engine record means neither got past
        // TLS.
        ASSERT_TRUE (waitFor ([&] { return other.countType ("tcp") >= 2; }, 30000)) << other.process.readLog(); // retried
        EXPECT_EQ (other.countType ("engine"), 0);
        EXPECT_TRUE (other.events().empty());
        EXPECT_EQ (bridge->getStatusText(), "Bridge: on transport=down nsp=down seq=0 drop=0");
        // With no namespace, both pushed packets are still waiting and none were dropped.
        EXPECT_EQ (bridge->getWaitingPackets(), 2u);
        // Stopped before the next case, whose startBridge replaces this bridge; TearDown only
        // stops the last one.
        bridge->stop();
    }
}

TEST_F (BridgeCompanion, OffThenOnConnectsAgainWithHelloFirst)
{
    ASSERT_TRUE (companion.start()) << companion.process.failure();
    startBridge (companion.process.port());
    ASSERT_TRUE (waitFor ([&] { return bridge->isNamespaceUp(); }));
    push (1);
    ASSERT_TRUE (waitFor ([&] { return companion.events ("bridge:pcm").size() == 1; }));

    bridge->setEnabled (false);
    ASSERT_TRUE (waitFor ([&] { return companion.countType ("disconnect") == 1 && ! bridge->isTransportUp(); }));
    EXPECT_EQ (bridge->getStatusText(), "Bridge: disabled");
    push (2); // off: nothing is made

    bridge->setEnabled (true);
    ASSERT_TRUE (waitFor ([&] { return bridge->isNamespaceUp(); }));
    push (1);
    ASSERT_TRUE (waitFor ([&] { return companion.events ("bridge:pcm", 2).size() == 1; })) << companion.process.readLog();
    // A second engine record shows that re-enabling opened a new connection rather than reusing
    // the old one.
    EXPECT_EQ (companion.countType ("engine"), 2); // a new connection
    EXPECT_EQ (companion.firstEvents().at (2), "bridge:hello");
    // The two packets pushed while disabled were never numbered, so the first pcm after
    // re-enabling has seq 1 although it is the test's fourth push.
    EXPECT_EQ ((juce::int64) companion.events ("bridge:pcm", 2)[0]["keys"]["seq"], 1);
}

// Without an authority to check against, the connection is made unverified, and the bridge says so
// once per connection.
TEST_F (BridgeCompanion, AnUnverifiedConnectionIsLoggedOncePerConnection)
{
    ::unsetenv ("SSL_CERT_FILE");
    ::unsetenv ("SSL_CERT_DIR");
    // Dropping after one packet forces a second connection, to check that the unverified line is
    // logged again for it.
    ASSERT_TRUE (companion.start ({ "--drop-after", "1" })) << companion.process.failure();
    startBridge (companion.process.port());
    ASSERT_TRUE (waitFor ([&] { return bridge->isNamespaceUp(); }));
    // Once the first namespace is up, exactly one unverified line is expected; the second
    // connection, forced by dropping after one packet, must add exactly one more.
    EXPECT_EQ (log.count ("without certificate verification"), 1);
    push (1);
    ASSERT_TRUE (waitFor ([&] { return companion.events ("bridge:hello", 2).size() == 1; })) << companion.process.readLog();
    EXPECT_TRUE (waitFor ([&] { return log.count ("without certificate verification") == 2; }));
    EXPECT_EQ (log.count ("Bridge: client TLS: connected to 127.0.0.1 without certificate verification"), 2);
}
