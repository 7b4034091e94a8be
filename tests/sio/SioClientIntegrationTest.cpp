// The socket.io client against the real local session server on loopback.
#include "net/sio/sio_client.h"

#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace siotest;

namespace
{

// One player: a client that joins a room on every open and records what it sees.
struct Peer
{
    // Listeners are set before any connect, so no event is missed. The counters are atomics
    // because the network thread bumps them while the test thread reads them. Reconnects run up to
    // 1000 times, with a wait that starts at 100 ms and is capped at 400 ms.
    explicit Peer(std::string roomName, int senderId) : room(std::move(roomName)), id(senderId)
    {
        c.set_log_handler([this](std::string const& line) {
            std::lock_guard<std::mutex> g(lock);
            logs.push_back(line);
        });
        c.set_reconnect_attempts(1000);
        c.set_reconnect_delay(100);
        c.set_reconnect_delay_max(400);
        // Joining on every open puts the peer back in its room after each reconnect. A test that
        // clears joinOnOpen calls join itself, for example before connect.
        c.set_open_listener([this] {
            ++opens;
            if (joinOnOpen)
                join();
        });
        c.set_fail_listener([this] { ++fails; });
        c.set_close_listener([this](sio::client::close_reason const& r) {
            ++closes;
            lastCloseReason = static_cast<int>(r);
        });
        c.set_reconnect_listener([this](unsigned, unsigned) { ++reconnects; });
        c.set_socket_open_listener([this](std::string const&) { ++socketOpens; });
        c.set_socket_close_listener([this](std::string const&) { ++socketCloses; });
        // Each listed event name gets a handler that appends the whole argument list under that
        // name. The name is copied into the lambda because the loop's pointer changes on each
        // pass. The lock is needed because handlers run on the network thread.
        for (char const* name : {"peer_list", "peer_identity", "control_chunk", "loop_chunk", "live_chunk",
                                 "loop_chunk_b64", "live_chunk_b64", "test:info", "test:left", "raw", "kinds"})
        {
            std::string const n = name;
            c.socket()->on(n, [this, n](sio::event& ev) {
                std::lock_guard<std::mutex> g(lock);
                received[n].push_back(ev.get_messages());
            });
        }
    }

    // The network thread writes the members below: end it before they go.
    ~Peer() { c.sync_close(); }

    // Emits on the default namespace. If the client is not connected yet, the emit waits in the
    // client's queue and is sent once it connects.
    void join()
    {
        auto o = sio::object_message::create();
        auto& m = o->get_map();
        m["room"] = sio::string_message::create(room);
        m["senderId"] = sio::int_message::create(id);
        m["clientId"] = sio::string_message::create("client-" + std::to_string(id));
        m["nickname"] = sio::string_message::create("Player-" + std::to_string(id));
        c.socket()->emit("join", o);
    }

    size_t count(std::string const& name)
    {
        std::lock_guard<std::mutex> g(lock);
        return received[name].size();
    }
    // Returns an empty list when the event never arrived. Note that operator[] leaves an empty
    // entry behind for that name.
    sio::message::list last(std::string const& name)
    {
        std::lock_guard<std::mutex> g(lock);
        auto& v = received[name];
        return v.empty() ? sio::message::list() : v.back();
    }
    bool logged(std::string const& part)
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto const& l : logs)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    // The sender ids in the last peer list.
    std::vector<int64_t> lastPeers()
    {
        // With no peer_list yet the result is empty, so waiting for size 2 means waiting until
        // both peers have joined. An entry without senderId shows up as -1.
        std::vector<int64_t> ids;
        auto l = last("peer_list");
        if (l.size() > 0)
            for (auto const& m : l[0]->get_vector())
                ids.push_back(m->at("senderId") ? m->at("senderId")->get_int() : -1);
        return ids;
    }

    // Members are destroyed in reverse order, so the client, declared first, would outlive the
    // maps and counters its handlers write. That is why the destructor closes it synchronously
    // first.
    sio::client c;
    std::string room;
    int id;
    bool joinOnOpen = true;
    std::atomic<int> opens{0}, fails{0}, closes{0}, reconnects{0}, socketOpens{0}, socketCloses{0};
    std::atomic<int> lastCloseReason{-1};
    std::mutex lock;
    std::map<std::string, std::vector<sio::message::list>> received;
    std::vector<std::string> logs;
};

// Each test gets a fresh server with the good certificate. The certificate variables are cleared
// on both sides because the TLS cases set them for the whole process.
class SioServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
        ASSERT_TRUE(startServer(server, TestCerts::get().dir));
    }
    void TearDown() override
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }

    // Fills n bytes from a linear congruential sequence and keeps bits 16 to 23 of each state. The
    // same seed always gives the same bytes, so a received payload can be compared against a fresh
    // copy.
    static std::shared_ptr<const std::string> bytes(size_t n, unsigned seed)
    {
        auto s = std::make_shared<std::string>(n, '\0');
        unsigned x = seed;
        for (auto& ch : *s)
        {
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>(x >> 16);
        }
        return s;
    }

    SessionServerLauncher server;
};

TEST_F(SioServerTest, TwoClientsExchangeEveryKindAndLargePayloads)
{
    // b uses a negative sender id, so negative ids must also get through the join and the peer
    // list.
    Peer a("room-x", 11), b("room-x", -22);
    a.c.connect(server.url());
    b.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] {
        auto p = a.lastPeers();
        return p.size() == 2;
    }));

    // Every value kind inside one control message, relayed to both (sender included).
    auto obj = sio::object_message::create();
    auto& m = obj->get_map();
    m["type"] = sio::string_message::create("settings");
    m["senderId"] = sio::int_message::create(-1);
    m["big"] = sio::int_message::create(9007199254740991LL);
    m["bpm"] = sio::double_message::create(97.25);
    m["flag"] = sio::bool_message::create(true);
    m["nothing"] = sio::null_message::create();
    auto arr = sio::array_message::create();
    arr->get_vector().push_back(sio::int_message::create(1));
    arr->get_vector().push_back(sio::string_message::create("two \"quoted\" \xc3\xa9"));
    auto inner = sio::object_message::create();
    inner->get_map()["k"] = sio::double_message::create(0.5);
    arr->get_vector().push_back(inner);
    m["list"] = arr;
    // The room name goes first and the object second. b must receive exactly one argument, the
    // object, so the room string is not forwarded.
    sio::message::list args("room-x");
    args.push(obj);
    a.c.socket()->emit("control_chunk", args);

    // Both counts must reach 1, which means the relay also returns the message to its sender.
    ASSERT_TRUE(waitFor([&] { return a.count("control_chunk") == 1 && b.count("control_chunk") == 1; }));
    auto got = b.last("control_chunk");
    ASSERT_EQ(got.size(), 1u);
    auto const& r = got[0];
    ASSERT_EQ(r->get_flag(), sio::message::flag_object);
    EXPECT_EQ(r->at("type")->get_string(), "settings");
    EXPECT_EQ(r->at("senderId")->get_int(), -1);
    EXPECT_EQ(r->at("big")->get_int(), 9007199254740991LL);
    EXPECT_EQ(r->at("bpm")->get_flag(), sio::message::flag_double);
    EXPECT_DOUBLE_EQ(r->at("bpm")->get_double(), 97.25);
    EXPECT_TRUE(r->at("flag")->get_bool());
    EXPECT_EQ(r->at("nothing")->get_flag(), sio::message::flag_null);
    ASSERT_EQ(r->at("list")->get_vector().size(), 3u);
    EXPECT_EQ(r->at("list")->get_vector()[1]->get_string(), "two \"quoted\" \xc3\xa9");
    EXPECT_DOUBLE_EQ(r->at("list")->get_vector()[2]->at("k")->get_double(), 0.5);

    // Multi-megabyte binary and text.
    auto blob = bytes(3 * 1024 * 1024 + 17, 7);
    sio::message::list bin("room-x");
    bin.push(blob);
    a.c.socket()->emit("loop_chunk", bin);
    // A letter every 997 characters gives the text a pattern that shifts if a chunk is lost or
    // misplaced; for example, index 997 gets 'a' + 997 % 26, which is 'j'.
    std::string text(5 * 1024 * 1024, 'A');
    for (size_t i = 0; i < text.size(); i += 997)
        text[i] = static_cast<char>('a' + i % 26);
    sio::message::list txt("room-x");
    txt.push(sio::string_message::create(text));
    b.c.socket()->emit("live_chunk_b64", txt);

    // The 60 s limit leaves room for several megabytes to go both ways.
    ASSERT_TRUE(waitFor([&] { return b.count("loop_chunk") == 1 && a.count("live_chunk_b64") == 1; }, 60000));
    auto gotBin = b.last("loop_chunk");
    ASSERT_EQ(gotBin.size(), 1u);
    ASSERT_EQ(gotBin[0]->get_flag(), sio::message::flag_binary);
    ASSERT_TRUE(gotBin[0]->get_binary());
    EXPECT_TRUE(*gotBin[0]->get_binary() == *blob);
    EXPECT_EQ(a.last("live_chunk_b64")[0]->get_string(), text);

    // Large frames must not cost either client a failure or a close.
    EXPECT_EQ(a.fails + b.fails + a.closes + b.closes, 0);
    a.c.sync_close();
    b.c.sync_close();
}

TEST_F(SioServerTest, EmitsBeforeTheNamespaceConnectsAreSentInOrder)
{
    Peer watcher("room-q", 5);
    watcher.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return watcher.lastPeers().size() == 1; }));

    // join is queued before connect and ahead of the 20 chunks. It therefore reaches the server
    // first, so early is in the room before any chunk is relayed.
    Peer early("room-q", 6);
    early.joinOnOpen = false;
    early.join(); // before connect: waits in the queue
    for (int i = 0; i < 20; ++i)
    {
        auto o = sio::object_message::create();
        o->get_map()["seq"] = sio::int_message::create(i);
        sio::message::list l("room-q");
        l.push(o);
        early.c.socket()->emit("control_chunk", l);
    }
    early.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return watcher.count("control_chunk") == 20; }));
    // The lock is held while reading because the network thread may still append to received.
    std::lock_guard<std::mutex> g(watcher.lock);
    auto const& v = watcher.received["control_chunk"];
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(v[static_cast<size_t>(i)][0]->at("seq")->get_int(), i);
}

TEST_F(SioServerTest, AbruptDropReconnectsAndRejoinsWithoutClose)
{
    Peer a("room-d", 1), b("room-d", 2);
    a.c.connect(server.url());
    b.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return b.lastPeers().size() == 2; }));
    std::string const firstSid = a.c.get_sessionid();
    EXPECT_FALSE(firstSid.empty());

    // The server's test hook drops the connection without a normal close. The client must treat
    // this as a drop, take a new session id and rejoin.
    a.c.socket()->emit("test:drop");
    ASSERT_TRUE(waitFor([&] { return a.opens == 2; }));
    EXPECT_NE(a.c.get_sessionid(), firstSid);
    ASSERT_TRUE(waitFor([&] {
        auto p = b.lastPeers();
        return p.size() == 2 && a.count("peer_list") >= 2;
    }));
    EXPECT_GE(a.reconnects.load(), 1);
    EXPECT_EQ(a.closes.load(), 0);
    EXPECT_EQ(a.fails.load(), 0);
    // The namespace closes and reopens with the connection, while the client-level close listener
    // stays silent.
    EXPECT_GE(a.socketCloses.load(), 1); // the namespace went down with the connection
    EXPECT_EQ(a.socketOpens.load(), 2);
    a.c.sync_close();
    b.c.sync_close();
}

TEST_F(SioServerTest, NormalCloseFromServerIsReportedAsCloseWithoutReconnecting)
{
    Peer a("room-n", 1);
    a.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return a.count("peer_list") >= 1; }));
    // The test hook closes the connection normally from the server side. The 500 ms pause then
    // shows that no reconnect follows.
    a.c.socket()->emit("test:close");
    ASSERT_TRUE(waitFor([&] { return a.closes == 1; }));
    EXPECT_EQ(a.lastCloseReason.load(), sio::client::close_reason_normal);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(a.opens.load(), 1);
    EXPECT_EQ(a.fails.load(), 0);
    EXPECT_FALSE(a.c.opened());
}

TEST_F(SioServerTest, SyncCloseSendsQueuedLeaveThenClosesNormally)
{
    Peer a("room-l", 1), b("room-l", 2);
    a.c.connect(server.url());
    b.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return b.lastPeers().size() == 2; }));
    size_t const before = b.count("control_chunk");

    // The last message and the leave are queued right before the close.
    auto o = sio::object_message::create();
    o->get_map()["type"] = sio::string_message::create("stop");
    sio::message::list l("room-l");
    l.push(o);
    // Both emits are queued right before sync_close, which must send them before closing. b then
    // sees the chunk, the leave notice and a peer list holding only id 2.
    a.c.socket()->emit("control_chunk", l);
    auto leave = sio::object_message::create();
    leave->get_map()["room"] = sio::string_message::create("room-l");
    leave->get_map()["senderId"] = sio::int_message::create(1);
    a.c.socket()->emit("leave", leave);
    a.c.sync_close();

    EXPECT_EQ(a.closes.load(), 1);
    EXPECT_EQ(a.lastCloseReason.load(), sio::client::close_reason_normal);
    EXPECT_FALSE(a.c.opened());
    ASSERT_TRUE(waitFor([&] {
        return b.count("control_chunk") == before + 1 && b.count("test:left") == 1 && b.lastPeers().size() == 1;
    }));
    EXPECT_EQ(b.lastPeers()[0], 2);

    // The client can connect again after a synchronous close.
    a.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return b.lastPeers().size() == 2; }));
    a.c.sync_close();
    b.c.sync_close();
}

TEST_F(SioServerTest, ServerRestartIsFollowedByReconnect)
{
    Peer a("room-r", 1);
    a.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return a.count("peer_list") >= 1; }));
    int const port = server.port();
    // Waiting for at least two reconnect attempts makes sure the client is retrying during the
    // outage. The new server takes the same port, so the stored URL reaches it.
    server.kill(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return a.reconnects >= 2; }));
    SessionServerLauncher again;
    ASSERT_TRUE(startServer(again, TestCerts::get().dir, port));
    ASSERT_TRUE(waitFor([&] { return a.opens == 2 && a.count("peer_list") >= 2; }, 8000));
    EXPECT_EQ(a.closes.load(), 0);
    EXPECT_EQ(a.fails.load(), 0);
    a.c.sync_close();
}

TEST_F(SioServerTest, HandlerExceptionsAreCaughtAndLogged)
{
    Peer a("room-e", 1);
    // The first echo triggers this throwing handler. The second echo arriving afterwards shows
    // that the network thread carried on after the exception.
    a.c.socket()->on("boom", [](sio::event&) { throw std::runtime_error("handler failure"); });
    a.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return a.count("peer_list") >= 1; }));
    sio::message::list l("boom");
    a.c.socket()->emit("test:echo", l);
    sio::message::list k("kinds");
    k.push(sio::int_message::create(3));
    a.c.socket()->emit("test:echo", k);
    ASSERT_TRUE(waitFor([&] { return a.count("kinds") == 1; }));
    EXPECT_TRUE(a.logged("handler failure"));
    EXPECT_TRUE(a.c.opened());
    a.c.sync_close();
}

TEST_F(SioServerTest, RawFramesFromTheServer)
{
    Peer a("room-w", 1);
    // The limit of 2 makes the frame that announces 3 attachments one too many. The one-attachment
    // frame passes and takes the following binary entry as its attachment.
    a.c.set_max_attachments(2);
    a.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return a.count("peer_list") >= 1; }));
    auto frames = sio::array_message::create();
    auto& f = frames->get_vector();
    f.push_back(sio::string_message::create("42[\"raw\",3.0,\"x\"]"));
    f.push_back(sio::string_message::create("42[\"raw\",{\"a\":]"));              // malformed: dropped
    f.push_back(sio::string_message::create("453-[\"raw\",1]"));                 // over the limit: dropped
    f.push_back(sio::string_message::create("451-[\"raw\",{\"_placeholder\":true,\"num\":0}]"));
    auto bin = sio::object_message::create();
    bin->get_map()["binary"] = sio::string_message::create("AAEC/w=="); // 00 01 02 ff
    f.push_back(bin);
    f.push_back(sio::string_message::create("42[\"raw\",\"after\"]"));
    a.c.socket()->emit("test:raw", frames);

    // Of the six entries, only the double, the binary attachment and "after" become raw events,
    // and they arrive in that order.
    ASSERT_TRUE(waitFor([&] { return a.count("raw") == 3; }));
    std::lock_guard<std::mutex> g(a.lock);
    auto const& v = a.received["raw"];
    EXPECT_EQ(v[0][0]->get_flag(), sio::message::flag_double);
    EXPECT_EQ(v[0][0]->get_int(), 0); // a double read as an integer gives 0
    EXPECT_DOUBLE_EQ(v[0][0]->get_double(), 3.0);
    ASSERT_EQ(v[1][0]->get_flag(), sio::message::flag_binary);
    EXPECT_EQ(*v[1][0]->get_binary(), std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(v[2][0]->get_string(), "after");
    EXPECT_TRUE(a.c.opened());
}

TEST_F(SioServerTest, SilenceBeyondThePingTimeoutIsADrop)
{
    SessionServerLauncher quick;
    // With a 200 ms interval and a 200 ms timeout, the one-second sleep covers several pings.
    // SIGSTOP then silences the server, the client must count a heartbeat timeout as a drop, and
    // after SIGCONT it opens again.
    ASSERT_TRUE(startServer(quick, TestCerts::get().dir, 0, {"--ping-interval", "200", "--ping-timeout", "200"}));
    Peer a("room-h", 1);
    a.c.connect(quick.url());
    ASSERT_TRUE(waitFor([&] { return a.count("peer_list") >= 1; }));
    // Pings are answered: the connection outlives several intervals.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(a.opens.load(), 1);
    EXPECT_EQ(a.reconnects.load(), 0);

    quick.pause(true);
    ASSERT_TRUE(waitFor([&] { return a.reconnects >= 1; }, 3000));
    EXPECT_TRUE(a.logged("heartbeat timeout"));
    quick.pause(false);
    ASSERT_TRUE(waitFor([&] { return a.opens == 2; }, 15000));
    EXPECT_EQ(a.closes.load(), 0);
    EXPECT_EQ(a.fails.load(), 0);
    a.c.sync_close();
}

// A client against a scripted server that opens and then misbehaves; records what it reports.
struct ScriptedRun
{
    // Starts the scripted server in the given mode and lets it load modules from the session
    // server's folder. started keeps the result for the tests to assert. One reconnect attempt and
    // a 1000 ms handshake limit keep each run short. Calling socket() creates the default
    // namespace before connect.
    ScriptedRun(char const* mode)
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
        server.setScript(korvalune::test::sourceDir() + "/tests/sio/scripted-server.js");
        started = startServer(server, TestCerts::get().dir, 0,
                              {"--mode", mode, "--modules", korvalune::test::sessionServerDir()});
        c.set_logs_verbose();
        c.set_log_handler([this](std::string const& line) {
            std::lock_guard<std::mutex> g(lock);
            logs.push_back(line);
        });
        c.set_handshake_timeout(1000);
        c.set_reconnect_attempts(1);
        c.set_reconnect_delay(100);
        c.set_open_listener([this] { ++opens; });
        c.set_fail_listener([this] { ++fails; });
        c.set_reconnect_listener([this](unsigned, unsigned) { ++reconnects; });
        c.socket();
    }
    ~ScriptedRun() { c.sync_close(); }

    bool logged(std::string const& part)
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto const& l : logs)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }

    SessionServerLauncher server;
    ::testing::AssertionResult started = ::testing::AssertionFailure();
    sio::client c;
    std::atomic<int> opens{0}, fails{0}, reconnects{0};
    std::mutex lock;
    std::vector<std::string> logs;
};

TEST(SioScriptedServer, ANamespaceNeverAcknowledgedFailsTheAttemptInTime)
{
    // Two attempts means the first connect plus one reconnect, each cut off by the 1000 ms
    // handshake limit, and fail is reported only once.
    ScriptedRun run("no-namespace");
    ASSERT_TRUE(run.started);
    run.c.connect(run.server.url());
    // Two attempts of one second each, then the client gives up as after any failed connection.
    ASSERT_TRUE(waitFor([&] { return run.fails.load() == 1; }, 8000));
    EXPECT_EQ(run.opens.load(), 0) << "never reported as open";
    EXPECT_EQ(run.reconnects.load(), 1);
    EXPECT_TRUE(run.logged("namespace not acknowledged within 1000 ms"));
}

TEST(SioScriptedServer, HourLongPingsAreTakenAsAMinute)
{
    ScriptedRun run("hour-pings");
    ASSERT_TRUE(run.started);
    run.c.connect(run.server.url());
    ASSERT_TRUE(waitFor([&] { return run.opens.load() == 1; }, 8000));
    // The open line must show both ping values at 60000 ms, whatever larger values the scripted
    // server announced.
    EXPECT_TRUE(run.logged("Engine.IO open: ping interval 60000 ms, ping timeout 60000 ms"));
}

TEST_F(SioServerTest, AMessageOverTheSizeLimitIsRefused)
{
    Peer a("room-m", 1), b("room-m", 2);
    // Only a has the 1 MiB limit. b, the sender, receives both of its own chunks, while a's
    // connection ends at the 2 MiB frame and a records neither chunk before it reopens by itself.
    a.c.set_max_message_size(1024 * 1024);
    a.c.connect(server.url());
    b.c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return b.lastPeers().size() == 2; }));
    sio::message::list big("room-m");
    big.push(bytes(2 * 1024 * 1024, 3));
    b.c.socket()->emit("loop_chunk", big);
    sio::message::list small("room-m");
    small.push(bytes(1000, 4));
    b.c.socket()->emit("loop_chunk", small);
    ASSERT_TRUE(waitFor([&] { return b.count("loop_chunk") == 2; }));
    // The oversized frame ends a's connection; it comes back by itself.
    ASSERT_TRUE(waitFor([&] { return a.opens == 2; }));
    EXPECT_EQ(a.count("loop_chunk"), 0u);
    EXPECT_EQ(a.closes.load(), 0);
}

TEST_F(SioServerTest, ASecondNamespaceCarriesAttachments)
{
    sio::client c;
    c.set_log_handler([](std::string const&) {});
    std::mutex lock;
    std::vector<std::string> opened;
    std::vector<sio::message::list> echoes;
    c.set_socket_open_listener([&](std::string const& nsp) {
        std::lock_guard<std::mutex> g(lock);
        opened.push_back(nsp);
    });
    // Only this namespace is requested. The open listener must report it alone, so the default
    // namespace is never opened.
    auto const& s = c.socket("/bridge-audio-local");
    s->on("echo:bridge:pcm", [&](sio::event& ev) {
        std::lock_guard<std::mutex> g(lock);
        echoes.push_back(ev.get_messages());
    });
    c.connect(server.url());
    ASSERT_TRUE(waitFor([&] { return s->connected(); }));

    auto pcm = bytes(7680, 9);
    auto header = sio::object_message::create();
    header->get_map()["seq"] = sio::int_message::create(1234567890123LL);
    header->get_map()["format"] = sio::string_message::create("f32le");
    // The header object and the 7680 bytes go as two arguments, and the echo must return both in
    // order with the large integer intact.
    sio::message::list args(header);
    args.push(pcm);
    s->emit("bridge:pcm", args);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(lock);
        return echoes.size() == 1;
    }));
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(opened, std::vector<std::string>{"/bridge-audio-local"}); // "/" was never asked for
    ASSERT_EQ(echoes[0].size(), 2u);
    EXPECT_EQ(echoes[0][0]->at("seq")->get_int(), 1234567890123LL);
    EXPECT_EQ(echoes[0][0]->at("format")->get_string(), "f32le");
    ASSERT_EQ(echoes[0][1]->get_flag(), sio::message::flag_binary);
    EXPECT_EQ(*echoes[0][1]->get_binary(), *pcm);
}

TEST(SioClient, TheQueueBeforeConnectIsBounded)
{
    sio::client c;
    std::vector<std::string> logs;
    std::mutex lock;
    c.set_log_handler([&](std::string const& l) {
        std::lock_guard<std::mutex> g(lock);
        logs.push_back(l);
    });
    // c allows 3 queued emits, so 7 of its 10 emits are dropped. d allows 1 MiB, so its single 2
    // MiB payload is dropped. Each client logs one line, not one per drop.
    c.set_max_queued_emits(3, 1 << 20);
    for (int i = 0; i < 10; ++i)
        c.socket()->emit("e", sio::message::list(sio::int_message::create(i)));
    auto big = std::make_shared<const std::string>(2 << 20, 'x');
    sio::client d;
    d.set_log_handler([&](std::string const& l) {
        std::lock_guard<std::mutex> g(lock);
        logs.push_back(l);
    });
    d.set_max_queued_emits(100, 1 << 20);
    d.socket()->emit("e", sio::message::list(big));
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(logs.size(), 2u); // one line per client, not one per dropped emit
    EXPECT_NE(logs[0].find("emit dropped"), std::string::npos);
}

TEST(SioClient, GivesUpAfterTheAttemptsAndReportsFailOnce)
{
    // A port where nothing listens: bind, read the port, close.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 on loopback lets the system pick a free port. Once the socket is closed,
    // connecting there is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int const port = ntohs(addr.sin_port);
    ::close(fd);

    sio::client c;
    c.set_log_handler([](std::string const&) {});
    std::atomic<int> fails{0}, closes{0}, opens{0};
    std::vector<std::pair<unsigned, unsigned>> waits;
    std::mutex lock;
    // Three reconnects after the first attempt. The waits double from 20 ms and are capped at 50
    // ms, giving 20, 40 and 50.
    c.set_reconnect_attempts(3);
    c.set_reconnect_delay(20);
    c.set_reconnect_delay_max(50);
    c.set_fail_listener([&] { ++fails; });
    c.set_close_listener([&](sio::client::close_reason const&) { ++closes; });
    c.set_open_listener([&] { ++opens; });
    c.set_reconnect_listener([&](unsigned attempt, unsigned delay) {
        std::lock_guard<std::mutex> g(lock);
        waits.emplace_back(attempt, delay);
    });
    c.connect("http://127.0.0.1:" + std::to_string(port));
    // Four TLS set-ups: slow in the sanitizer build on a loaded machine.
    ASSERT_TRUE(waitFor([&] { return fails == 1; }, 20000));
    // The extra 200 ms would catch a second fail report.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fails.load(), 1);
    EXPECT_EQ(closes.load(), 0);
    EXPECT_EQ(opens.load(), 0);
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0], std::make_pair(1u, 20u));
    EXPECT_EQ(waits[1], std::make_pair(2u, 40u));
    EXPECT_EQ(waits[2], std::make_pair(3u, 50u));
}

// A client that keeps its log lines and counts its failures.
struct FailCountingClient
{
    FailCountingClient()
    {
        c.set_log_handler([this](std::string const& l) {
            std::lock_guard<std::mutex> g(lock);
            logs.push_back(l);
        });
        c.set_fail_listener([this] { ++fails; });
    }

    std::vector<std::string> logLines()
    {
        std::lock_guard<std::mutex> g(lock);
        return logs;
    }

    std::mutex lock;
    std::vector<std::string> logs;
    std::atomic<int> fails{0};
    sio::client c; // last: it goes first, before the members its handlers write
};

TEST(SioClient, AnUnusableUrlFailsAtOnce)
{
    FailCountingClient f;
    f.c.connect("no-scheme-here");
    ASSERT_TRUE(waitFor([&] { return f.fails == 1; }));
    auto const logs = f.logLines();
    ASSERT_FALSE(logs.empty());
    // rfind with position 0 only matches at the start, so this checks that the first log line
    // begins with that text.
    EXPECT_EQ(logs[0].rfind("Get Connection Error: ", 0), 0u);
}

TEST_F(SioServerTest, CloseCallsFromTheNetworkThreadDoNotDeadlock)
{
    auto c = std::make_unique<sio::client>();
    c->set_log_handler([](std::string const&) {});
    std::atomic<int> closes{0};
    std::atomic<bool> handlerReturned{false};
    c->set_close_listener([&](sio::client::close_reason const&) { ++closes; });
    sio::client* raw = c.get();
    // sync_close runs here on the network thread, inside the open handler. It must return, and it
    // must fire the close listener exactly once.
    c->set_open_listener([raw, &handlerReturned] {
        raw->sync_close();
        handlerReturned = true;
    });
    c->socket();
    c->connect(server.url());
    ASSERT_TRUE(waitFor([&] { return handlerReturned && closes == 1; }));
    EXPECT_FALSE(c->opened());

    // Destroying the client inside one of its own handlers ends it too.
    std::atomic<bool> destroyed{false};
    // The unique_ptr sits on the heap so the handler can delete the client that is running it. The
    // final sleep gives the network thread time to finish after that handler returns.
    auto* holder = new std::unique_ptr<sio::client>(std::make_unique<sio::client>());
    (*holder)->set_log_handler([](std::string const&) {});
    (*holder)->set_open_listener([holder, &destroyed] {
        delete holder;
        destroyed = true;
    });
    (*holder)->connect(server.url());
    ASSERT_TRUE(waitFor([&] { return destroyed.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// A lookup that hangs: the attempt gives up at the handshake timeout, the next attempts wait for the same
// lookup instead of starting more, and neither close nor the client's end waits for it. Once it answers,
// its addresses are tried in turn (the first refuses) and the server still sees the name.
TEST_F(SioServerTest, AHangingLookupHoldsUpNeitherCloseNorTheEnd)
{
    // The resolver blocks until open is set. calls counts lookups started and returned counts
    // lookups finished. The gate is shared so it outlives clients whose lookups are still blocked.
    struct Gate
    {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        std::vector<std::string> hosts;
        std::atomic<int> calls{0}, returned{0};
    };
    auto gate = std::make_shared<Gate>();
    auto const hanging = [gate](std::string const& host, std::string const&) {
        ++gate->calls;
        std::unique_lock<std::mutex> l(gate->lock);
        gate->hosts.push_back(host);
        gate->opened.wait(l, [&] { return gate->open; });
        ++gate->returned;
        // The first address refuses the connection, so the client must go on to the second, which
        // is the server.
        return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
    };

    // One pass closes the client and the other destroys it. Both must finish within 500 ms while
    // the lookup is still blocked. Three reconnects mean the 200 ms handshake limit has expired
    // several times.
    for (bool const destroy : {false, true})
    {
        auto a = std::make_unique<Peer>("room-l", 1);
        a->c.set_handshake_timeout(200);
        a->c.set_resolver(hanging);
        a->c.connect("http://hangs.example:" + std::to_string(server.port()));
        ASSERT_TRUE(waitFor([&] { return a->reconnects >= 3; }, 10000));
        EXPECT_TRUE(a->logged("the lookup of hangs.example took longer than 200 ms"));
        auto const before = std::chrono::steady_clock::now();
        if (destroy)
            a.reset();
        else
            a->c.sync_close();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
        if (a)
            EXPECT_EQ(a->opens.load(), 0);
    }
    EXPECT_EQ(gate->calls.load(), 2); // one lookup per client, however many attempts
    {
        std::lock_guard<std::mutex> l(gate->lock);
        gate->open = true;
    }
    gate->opened.notify_all();
    // The released lookups return only after both clients are gone.
    ASSERT_TRUE(waitFor([&] { return gate->returned.load() == 2; }));

    // A lookup that answers: 127.0.0.2 refuses, 127.0.0.1 is the server, which sees the name.
    Peer b("room-l", 2);
    b.c.set_resolver(hanging);
    b.c.connect("http://hangs.example:" + std::to_string(server.port()));
    ASSERT_TRUE(waitFor([&] { return b.count("peer_list") >= 1; }));
    EXPECT_EQ(b.reconnects.load(), 0);
    b.c.socket()->emit("test:info");
    ASSERT_TRUE(waitFor([&] { return b.count("test:info") == 1; }));
    EXPECT_EQ(b.last("test:info")[0]->at("servername")->get_string(), "hangs.example");
    // The server sees the looked-up name, not the address used, both as the TLS server name and in
    // the host header with the port.
    EXPECT_EQ(b.last("test:info")[0]->at("host")->get_string(), "hangs.example:" + std::to_string(server.port()));
}

// A lookup that fails says why in the attempt's line: the system's reasons as getaddrinfo gives them,
// and whatever a resolver of the owner's throws.
TEST(SioClient, AFailedLookupSaysWhy)
{
    EXPECT_EQ(sio::lookup_failure_text(EAI_NONAME, 0), "Name or service not known");
    EXPECT_EQ(sio::lookup_failure_text(EAI_AGAIN, 0), "Temporary failure in name resolution");
    EXPECT_EQ(sio::lookup_failure_text(EAI_SYSTEM, ECONNREFUSED), "system error: Connection refused");

    FailCountingClient f;
    // With no reconnects there is one attempt, so the thrown reason appears in exactly one failure
    // line and fail fires once.
    f.c.set_reconnect_attempts(0);
    f.c.set_resolver([](std::string const&, std::string const&) -> std::vector<std::string> {
        throw std::runtime_error(sio::lookup_failure_text(EAI_NONAME, 0));
    });
    f.c.connect("http://nohost.example:3000");
    ASSERT_TRUE(waitFor([&] { return f.fails == 1; }));
    auto const logs = f.logLines();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "connection failed: the lookup of nohost.example found no address (Name or service not known)"),
              logs.end());
}

// ---- TLS ---------------------------------------------------------------------

struct TlsCase
{
    char const* name;
    char const* scheme;
    char const* host;
    char const* serverCert; // "good" or "wrong"
    char const* certFile;   // "", "good", "other", "missing"
    char const* certDir;    // nullptr: unset
    bool opens;
    char const* stderrPart; // expected on stderr, or ""
    char const* logPart = ""; // expected in the client's log: why the certificate was refused
};

class SioTlsTest : public ::testing::TestWithParam<TlsCase>
{
};

TEST_P(SioTlsTest, Connects)
{
    auto const& tc = GetParam();
    auto const& certs = TestCerts::get();
    SessionServerLauncher server;
    // The name in serverCert picks which certificate folder the server uses.
    std::string const serverCert = tc.serverCert;
    ASSERT_TRUE(startServer(server, serverCert == "wrong"     ? certs.wrongName
                                    : serverCert == "expired" ? certs.expired
                                                              : certs.dir));

    // The name in certFile becomes a path. "missing" points at a file that does not exist, and an
    // empty name leaves SSL_CERT_FILE unset.
    std::string file = tc.certFile;
    if (file == "good")
        file = certs.dir + "/cert.pem";
    else if (file == "other")
        file = certs.otherDir + "/cert.pem";
    else if (file == "wrong")
        file = certs.wrongName + "/cert.pem";
    else if (file == "expired")
        file = certs.expired + "/cert.pem";
    else if (file == "missing")
        file = certs.dir + "/no-such-file.pem";
    if (file.empty())
        ::unsetenv("SSL_CERT_FILE");
    else
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    // "@hashed" stands for the rehashed folder. Any other string, including an empty one, is set
    // as it is.
    if (tc.certDir)
        ::setenv("SSL_CERT_DIR", std::string(tc.certDir) == "@hashed" ? certs.hashedDir.c_str() : tc.certDir, 1);
    else
        ::unsetenv("SSL_CERT_DIR");

    // Stderr is captured because the expected load errors are printed there rather than to the
    // client's log.
    testing::internal::CaptureStderr();
    std::atomic<int> opens{0}, fails{0};
    std::vector<std::string> logs;
    std::mutex lock;
    {
        // The client lives in its own scope, so it is closed and destroyed before stderr is read
        // back.
        sio::client c;
        c.set_log_handler([&](std::string const& l) {
            std::lock_guard<std::mutex> g(lock);
            logs.push_back(l);
        });
        c.set_reconnect_attempts(0);
        c.set_open_listener([&] { ++opens; });
        c.set_fail_listener([&] { ++fails; });
        c.socket();
        c.connect(server.url(tc.scheme, tc.host));
        // The result is not checked here; the open and fail counts below decide the case.
        waitFor([&] { return opens + fails > 0; }, 8000);
        c.sync_close();
    }
    std::string const err = testing::internal::GetCapturedStderr();
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");

    EXPECT_EQ(opens.load(), tc.opens ? 1 : 0) << tc.name;
    EXPECT_EQ(fails.load(), tc.opens ? 0 : 1) << tc.name;
    if (*tc.stderrPart)
        EXPECT_NE(err.find(tc.stderrPart), std::string::npos) << tc.name << " stderr: " << err;
    else
        EXPECT_EQ(err.find("failed,reason"), std::string::npos) << tc.name << " stderr: " << err;
    // The unverified line appears exactly when the connection was made without verification.
    bool unverified = false;
    for (auto const& l : logs)
        unverified |= l.find("without certificate verification") != std::string::npos;
    // The variables count as loaded when a file is given that is not the missing one, or when the
    // folder is non-empty. For example, "ws form, missing file" loads nothing, opens over http,
    // and so must log the unverified line. "ws form, the certificate as authority" loads the file
    // and must not log it.
    bool const varsLoad =
        (!file.empty() && std::string(tc.certFile) != "missing") || (tc.certDir != nullptr && *tc.certDir != 0);
    bool const plainForm = std::string(tc.scheme) == "http" || std::string(tc.scheme) == "ws";
    bool const expectUnverified = tc.opens && plainForm && !varsLoad;
    EXPECT_EQ(unverified, expectUnverified) << tc.name;
    if (*tc.logPart)
    {
        bool said = false;
        for (auto const& l : logs)
            said |= l.find("connection failed: ") != std::string::npos && l.find(tc.logPart) != std::string::npos;
        EXPECT_TRUE(said) << tc.name << ": no failure line with \"" << tc.logPart << "\"";
    }
}

// The name generator turns each character that is not a letter or digit into '_'; for example, "ws
// form, no variables" becomes "ws_form__no_variables".
INSTANTIATE_TEST_SUITE_P(
    Matrix, SioTlsTest,
    ::testing::Values(
        TlsCase{"ws form, no variables", "http", "127.0.0.1", "good", "", nullptr, true, ""},
        TlsCase{"ws form, the certificate as authority", "http", "127.0.0.1", "good", "good", nullptr, true, ""},
        TlsCase{"ws form, name via DNS", "ws", "localhost", "good", "good", nullptr, true, ""},
        TlsCase{"ws form, wrong authority", "http", "127.0.0.1", "good", "other", nullptr, false, "",
                "self-signed certificate"},
        TlsCase{"ws form, wrong name", "http", "127.0.0.1", "wrong", "wrong", nullptr, false, "", "IP address mismatch"},
        TlsCase{"ws form, wrong host name", "ws", "localhost", "wrong", "wrong", nullptr, false, "", "hostname mismatch"},
        TlsCase{"wss form, expired", "https", "localhost", "expired", "expired", nullptr, false, "",
                "certificate has expired"},
        TlsCase{"ws form, missing file", "http", "127.0.0.1", "good", "missing", nullptr, true,
                "TLS load_verify_file failed,reason:"},
        TlsCase{"ws form, empty folder variable", "http", "127.0.0.1", "good", "", "", true, ""},
        TlsCase{"ws form, authority folder", "http", "localhost", "good", "", "@hashed", true, ""},
        TlsCase{"ws form, authority folder, wrong name", "http", "127.0.0.1", "wrong", "", "@hashed", false, ""},
        TlsCase{"wss form, authority folder", "https", "127.0.0.1", "good", "", "@hashed", true, ""},
        TlsCase{"wss form, untrusted", "https", "127.0.0.1", "good", "", nullptr, false, "", "self-signed certificate"},
        TlsCase{"wss form, trusted", "https", "127.0.0.1", "good", "good", nullptr, true, ""},
        TlsCase{"wss form, trusted, localhost", "wss", "localhost", "good", "good", nullptr, true, ""}),
    [](auto const& info) {
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST_F(SioServerTest, NoIpLiteralIsSentAsServerName)
{
    for (char const* host : {"127.0.0.1", "localhost"})
    {
        Peer a("room-s", 1);
        a.c.connect(server.url("http", host));
        ASSERT_TRUE(waitFor([&] { return a.count("peer_list") >= 1; }));
        a.c.socket()->emit("test:info");
        ASSERT_TRUE(waitFor([&] { return a.count("test:info") == 1; }));
        std::string const sni = a.last("test:info")[0]->at("servername")->get_string();
        EXPECT_EQ(sni, std::string(host) == "localhost" ? "localhost" : "") << host;
        a.c.sync_close();
    }
}

} // namespace
