// Name lookups through the system's resolver that hang, for as long as a test needs: one test of this
// binary runs again inside user, mount and network namespaces of its own, where /etc/resolv.conf names
// a server on loopback that takes every query and never answers. Loopback only, as every test.
#pragma once
#include "base/JuceIncludes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvalune::test
{
class HangingLookup
{
public:
    // True in the run inside the namespaces.
    static bool inside() { return std::getenv ("KORVALUNE_HANGING_LOOKUP") != nullptr; }

    // Outside: runs the current test again inside and expects it to pass there.
    static void runCurrentTestInside()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const juce::String name = juce::String (info->test_suite_name()) + "." + info->name();
        const auto folder = juce::File::createTempFile ("hanging-lookup");
        ASSERT_TRUE (folder.createDirectory());
        const auto resolvConf = folder.getChildFile ("resolv.conf");
        // One try that waits a minute: far longer than anything a test allows for.
        ASSERT_TRUE (resolvConf.replaceWithText ("nameserver 127.0.0.1\noptions timeout:60 attempts:1\n"));
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        juce::ChildProcess run;
        ASSERT_TRUE (run.start (juce::StringArray { "unshare", "--user", "--map-root-user", "--mount", "--net", "sh", "-c",
                                                    "ip link set lo up && mount --bind \"$0\" /etc/resolv.conf"
                                                    " && export KORVALUNE_HANGING_LOOKUP=1 && exec \"$1\" --gtest_filter=\"$2\"",
                                                    resolvConf.getFullPathName(), self, name }));
        const auto output = run.readAllProcessOutput();
        ASSERT_TRUE (run.waitForProcessToFinish (120000));
        folder.deleteRecursively();
        EXPECT_EQ (run.getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    }

    // Inside: the resolver's server, which takes queries and answers none.
    HangingLookup()
    {
        fd = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons (53);
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        bound = fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&addr), sizeof addr) == 0;
    }
    ~HangingLookup()
    {
        if (fd >= 0)
            ::close (fd);
    }
    HangingLookup (const HangingLookup&) = delete;
    HangingLookup& operator= (const HangingLookup&) = delete;

    bool ready() const { return bound; }

    // Waits until a lookup asks (true), taking the query (answerNoSuchName answers it later).
    bool waitForQuery (int timeoutMs)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, timeoutMs) != 1)
            return false;
        return take();
    }

    // Answers the queries taken and every one waiting now, and ends their lookups: the name does not
    // exist. The server takes no more after this.
    void answerNoSuchName()
    {
        while (true)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 0) != 1 || ! take())
                break;
        }
        for (auto& q : queries)
        {
            // The query itself with its flags turned into an answer: response, recursion available,
            // no such name.
            q.bytes[2] = (char) (q.bytes[2] | 0x80);
            q.bytes[3] = (char) 0x83;
            ::sendto (fd, q.bytes.data(), q.bytes.size(), 0, reinterpret_cast<const sockaddr*> (&q.from), sizeof q.from);
        }
        queries.clear();
    }

private:
    struct Query { std::string bytes; sockaddr_in from {}; };

    bool take()
    {
        char buf[512];
        Query q;
        socklen_t length = sizeof q.from;
        const auto n = ::recvfrom (fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*> (&q.from), &length);
        if (n < 12)
            return n > 0;
        q.bytes.assign (buf, (size_t) n);
        queries.push_back (std::move (q));
        return true;
    }

    int fd = -1;
    bool bound = false;
    std::vector<Query> queries;
};
} // namespace korvalune::test
