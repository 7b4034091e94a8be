#pragma once
// A loopback port nothing listens on (for now): the kernel picks a free one, which is given back at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace korvalune::test
{
inline int unusedLoopbackPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    int port = 0;
    if (fd >= 0 && ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);
    if (fd >= 0)
        ::close (fd);
    return port;
}
// A free loopback port below the kernel's range for outgoing connections (32768 and up here), for a
// server a test stops and starts again on the same port: while it is down, no connection another test
// makes meanwhile can take the port as its own end. Only another pick like this one can, and each
// pick is checked free.
inline int unusedListeningPort()
{
    static std::mt19937 pick { std::random_device {}() ^ (unsigned) ::getpid() };
    std::uniform_int_distribution<int> range (20000, 32767);
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const int port = range (pick);
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) port);
        const bool free = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        ::close (fd);
        if (free)
            return port;
    }
    return unusedLoopbackPort();
}
} // namespace korvalune::test
