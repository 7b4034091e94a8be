#pragma once
// A TCP relay on a loopback port in front of another loopback port: what a client sends through it
// reaches the server unchanged (TLS and all), so a test can cut one client's connection or keep it
// away while others reach the same server. Held, it closes the connections it carries and every new
// one at once. Its descriptors are not inherited by processes started later (a server started
// meanwhile would otherwise keep a cut connection open). No test framework inside and C++17.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace korvalune::test
{
class LoopbackRelay
{
public:
    LoopbackRelay() = default;
    ~LoopbackRelay() { stop(); }
    LoopbackRelay (const LoopbackRelay&) = delete;
    LoopbackRelay& operator= (const LoopbackRelay&) = delete;

    // Listens on a free loopback port and relays to `target`; false when it cannot listen.
    bool start (int target)
    {
        targetPort = target;
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::pipe2 (wake, O_CLOEXEC) != 0)
            return false;
        sockaddr_in address = loopback (0);
        socklen_t length = sizeof (address);
        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (listener, 16) != 0
            || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return false;
        listeningPort = ntohs (address.sin_port);
        running = true;
        thread = std::thread ([this] { run(); });
        return true;
    }

    int port() const { return listeningPort; }

    // Held: the connections carried now are closed, and each new one is closed as soon as it comes.
    void hold (bool on)
    {
        held = on;
        poke();
    }

    // Connections relayed to the target since the start.
    int connectionsRelayed() const { return relayed.load(); }

    void stop()
    {
        if (! running.exchange (false))
            return;
        poke();
        if (thread.joinable())
            thread.join();
        for (auto& p : pairs)
            closePair (p);
        pairs.clear();
        for (int* fd : { &listener, &wake[0], &wake[1] })
            if (*fd >= 0)
            {
                ::close (*fd);
                *fd = -1;
            }
    }

private:
    struct Pair { int client = -1, server = -1; };

    static sockaddr_in loopback (int port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        a.sin_port = htons ((uint16_t) port);
        return a;
    }
    static void closePair (Pair& p)
    {
        if (p.client >= 0)
            ::close (p.client);
        if (p.server >= 0)
            ::close (p.server);
        p.client = p.server = -1;
    }
    void poke()
    {
        if (wake[1] >= 0)
        {
            const char b = 1;
            [[maybe_unused]] const auto n = ::write (wake[1], &b, 1);
        }
    }
    // Copies what `from` has to `to`; false when either end is done.
    static bool pump (int from, int to)
    {
        char buffer[65536];
        const auto n = ::read (from, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        for (ssize_t sent = 0; sent < n;)
        {
            const auto w = ::send (to, buffer + sent, (size_t) (n - sent), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            sent += w;
        }
        return true;
    }

    void run()
    {
        while (running)
        {
            if (held)
            {
                for (auto& p : pairs)
                    closePair (p);
                pairs.clear();
            }
            std::vector<pollfd> fds { { wake[0], POLLIN, 0 }, { listener, POLLIN, 0 } };
            for (const auto& p : pairs)
            {
                fds.push_back ({ p.client, POLLIN, 0 });
                fds.push_back ({ p.server, POLLIN, 0 });
            }
            if (::poll (fds.data(), fds.size(), 200) < 0)
                continue;
            if (fds[0].revents != 0)
            {
                char drain[64];
                [[maybe_unused]] const auto n = ::read (wake[0], drain, sizeof drain);
            }
            std::vector<Pair> alive;
            for (size_t i = 0; i < pairs.size(); ++i)
            {
                auto& p = pairs[i];
                const auto& c = fds[2 + 2 * i];
                const auto& s = fds[3 + 2 * i];
                bool ok = true;
                if (c.revents != 0)
                    ok = pump (p.client, p.server);
                if (ok && s.revents != 0)
                    ok = pump (p.server, p.client);
                if (ok)
                    alive.push_back (p);
                else
                    closePair (p);
            }
            pairs = std::move (alive);
            if ((fds[1].revents & POLLIN) != 0)
                accept();
        }
    }

    void accept()
    {
        const int client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        if (held)
        {
            ::close (client);
            return;
        }
        const int server = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = loopback (targetPort);
        if (server < 0 || ::connect (server, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            if (server >= 0)
                ::close (server);
            ::close (client);
            return;
        }
        ++relayed;
        pairs.push_back ({ client, server });
    }

    int targetPort = 0;
    int listeningPort = 0;
    int listener = -1;
    int wake[2] = { -1, -1 };
    std::atomic<bool> running { false }, held { false };
    std::atomic<int> relayed { 0 };
    std::thread thread;
    std::vector<Pair> pairs; // the relay's thread only, until it ended
};
} // namespace korvalune::test
