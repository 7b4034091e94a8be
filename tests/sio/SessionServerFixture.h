// Starts the local session server (node) on loopback for the client's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <thread>

#include <fcntl.h>
#include <sys/select.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace siotest
{

inline std::string sourceDir() { return KORVALUNE_SOURCE_DIR; }
inline std::string serverDir() { return sourceDir() + "/tools/session-server"; }

inline bool fileExists(std::string const& p) { return ::access(p.c_str(), F_OK) == 0; }

inline bool nodeAvailable()
{
    return std::system("node --version >/dev/null 2>&1") == 0 && fileExists(serverDir() + "/node_modules/socket.io");
}

// Certificates made once per build folder.
struct TestCerts
{
    std::string dir;       // cert.pem / key.pem: SAN localhost, 127.0.0.1, ::1
    std::string otherDir;  // another self-signed authority, same names
    std::string wrongName; // SAN otherhost.invalid only
    std::string hashedDir; // OpenSSL hashed-name folder holding the good certificate

    static TestCerts const& get()
    {
        static TestCerts certs = [] {
            TestCerts c;
            // Kept in the build folder: the script leaves existing pairs alone.
            std::string const base = std::string(KORVALUNE_BINARY_DIR) + "/sio-test-certs";
            c.dir = base + "/good";
            c.otherDir = base + "/other";
            c.wrongName = base + "/wrong";
            std::string const script = sourceDir() + "/scripts/make-test-cert.sh";
            auto run = [&](std::string const& d, std::string const& san) {
                std::string cmd = "'" + script + "' '" + d + "' '" + san + "' >/dev/null";
                if (std::system(cmd.c_str()) != 0)
                    ADD_FAILURE() << "certificate script failed: " << cmd;
            };
            run(c.dir, "DNS:localhost,IP:127.0.0.1,IP:::1");
            run(c.otherDir, "DNS:localhost,IP:127.0.0.1,IP:::1");
            run(c.wrongName, "DNS:otherhost.invalid");
            c.hashedDir = base + "/hashed";
            // Test processes run in parallel and share this folder: one at a time makes the hashed copy.
            std::string const hash = "mkdir -p '" + c.hashedDir + "' && flock '" + base + "/.hash.lock' sh -c \"cp '" +
                                     c.dir + "/cert.pem' '" + c.hashedDir + "/good.pem' && openssl rehash '" +
                                     c.hashedDir + "'\" >/dev/null 2>&1";
            if (std::system(hash.c_str()) != 0)
                ADD_FAILURE() << "openssl rehash failed";
            return c;
        }();
        return certs;
    }
};

class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }

    // Starts node on 127.0.0.1 with the test hooks; port 0 picks a free one.
    bool start(std::string const& certDir, int port = 0, std::vector<std::string> extra = {})
    {
        // The server's output goes to a file (a pipe nobody drains could stall it).
        static int counter = 0;
        _logPath = "/tmp/korvalune-sio-server-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log";
        std::vector<std::string> args = {"node",  serverDir() + "/server.js", "--host", "127.0.0.1",
                                         "--port", std::to_string(port),      "--cert", certDir + "/cert.pem",
                                         "--key",  certDir + "/key.pem",      "--test-hooks"};
        if (!std::getenv("KORVALUNE_SIO_SERVER_LOG"))
            args.push_back("--quiet");
        for (auto& e : extra)
            args.push_back(e);
        _pid = ::fork();
        if (_pid == 0)
        {
            int fd = ::open(_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
            {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp("node", argv.data());
            ::_exit(127);
        }
        // Wait for "port=N" (at most 10 s).
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            FILE* f = std::fopen(_logPath.c_str(), "r");
            if (!f)
                continue;
            char buf[4096];
            size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            buf[n] = 0;
            std::string text(buf);
            auto p = text.find("port=");
            if (p != std::string::npos && text.find('\n', p) != std::string::npos)
            {
                _port = std::atoi(text.c_str() + p + 5);
                return _port > 0;
            }
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid)
            {
                _pid = -1;
                ADD_FAILURE() << "session server exited: " << text;
                return false;
            }
        }
        stop();
        return false;
    }

    void kill(int sig = SIGKILL)
    {
        if (_pid > 0)
        {
            ::kill(_pid, SIGCONT);
            ::kill(_pid, sig);
            int status = 0;
            ::waitpid(_pid, &status, 0);
            _pid = -1;
        }
        if (!_logPath.empty() && !std::getenv("KORVALUNE_SIO_SERVER_LOG"))
            ::unlink(_logPath.c_str());
    }
    void stop() { kill(SIGTERM); }
    // Freezes or thaws the server process (a server that falls silent).
    void pause(bool on)
    {
        if (_pid > 0)
            ::kill(_pid, on ? SIGSTOP : SIGCONT);
    }

    int port() const { return _port; }
    std::string const& logPath() const { return _logPath; }
    std::string url(std::string const& scheme = "http", std::string const& host = "127.0.0.1") const
    {
        return scheme + "://" + host + ":" + std::to_string(_port);
    }

private:
    pid_t _pid = -1;
    std::string _logPath;
    int _port = 0;
};

// Waits on a condition with a deadline, pumping nothing (the client has its own thread).
template <typename Pred>
bool waitFor(Pred pred, int ms = 5000)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

} // namespace siotest
