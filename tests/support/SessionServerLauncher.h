// Starts the local session server (node, tools/session-server) on 127.0.0.1 for tests and benchmarks
// that need a real peer. No test framework inside, so benchmarks can use it too.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvalune::test
{
inline std::string repoRoot()
{
    return std::filesystem::path (__FILE__).parent_path().parent_path().parent_path().string();
}

// KORVALUNE_SESSION_SERVER_DIR points at another copy of the server (to try a change to it).
inline std::string sessionServerDir()
{
    if (const char* dir = std::getenv ("KORVALUNE_SESSION_SERVER_DIR"); dir != nullptr && *dir != 0)
        return dir;
    return repoRoot() + "/tools/session-server";
}

inline bool sessionServerAvailable()
{
    return std::system ("node --version >/dev/null 2>&1") == 0
           && std::filesystem::exists (sessionServerDir() + "/node_modules/socket.io")
           && std::filesystem::exists (sessionServerDir() + "/server.js");
}

// A self-signed certificate for 127.0.0.1 / localhost, made once per process in a temporary folder.
inline const std::string& testCertificateDir()
{
    static const std::string dir = []
    {
        char tmpl[] = "/tmp/korvalune-net-certs-XXXXXX";
        const char* base = ::mkdtemp (tmpl);
        const std::string d = std::string (base != nullptr ? base : "/tmp") + "/cert";
        const std::string cmd = "'" + repoRoot() + "/scripts/make-test-cert.sh' '" + d + "' >/dev/null 2>&1";
        return std::system (cmd.c_str()) == 0 ? d : std::string();
    }();
    return dir;
}

// Makes this process trust only the test certificate, whatever the machine's environment names, so
// every connection to the test server is verified against it.
inline bool trustTestCertificate()
{
    const auto& certs = testCertificateDir();
    if (certs.empty())
        return false;
    ::setenv ("SSL_CERT_FILE", (certs + "/cert.pem").c_str(), 1);
    ::unsetenv ("SSL_CERT_DIR");
    return true;
}

class SessionServerLauncher
{
public:
    SessionServerLauncher() = default;
    ~SessionServerLauncher() { stop(); }
    SessionServerLauncher (const SessionServerLauncher&) = delete;
    SessionServerLauncher& operator= (const SessionServerLauncher&) = delete;

    // Starts the server with its test hooks; port 0 lets it pick a free one. Waits until it listens.
    bool start (int port = 0, std::vector<std::string> extra = {})
    {
        const auto& certs = testCertificateDir();
        if (certs.empty())
            return false;
        static int counter = 0;
        logPath = "/tmp/korvalune-net-server-" + std::to_string (::getpid()) + "-" + std::to_string (++counter) + ".log";
        std::vector<std::string> args { "node", sessionServerDir() + "/server.js", "--host", "127.0.0.1",
                                        "--port", std::to_string (port), "--cert", certs + "/cert.pem",
                                        "--key", certs + "/key.pem", "--test-hooks" };
        for (auto& e : extra)
            args.push_back (e);

        pid = ::fork();
        if (pid == 0)
        {
            const int fd = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
            {
                ::dup2 (fd, 1);
                ::dup2 (fd, 2);
                ::close (fd);
            }
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);
            ::execvp ("node", argv.data());
            ::_exit (127);
        }
        if (pid < 0)
            return false;

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            const auto text = readLog();
            const auto p = text.find ("port=");
            if (p != std::string::npos && text.find ('\n', p) != std::string::npos)
            {
                listeningPort = std::atoi (text.c_str() + p + 5);
                return listeningPort > 0;
            }
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return false;
            }
        }
        stop();
        return false;
    }

    void kill (int sig = SIGKILL)
    {
        if (pid > 0)
        {
            ::kill (pid, sig);
            int status = 0;
            ::waitpid (pid, &status, 0);
            pid = -1;
        }
    }
    void stop() { kill (SIGTERM); }

    int port() const { return listeningPort; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string (listeningPort); }

    std::string readLog() const
    {
        std::string text;
        if (FILE* f = std::fopen (logPath.c_str(), "r"))
        {
            char buf[4096];
            size_t n = 0;
            while ((n = std::fread (buf, 1, sizeof buf, f)) > 0)
                text.append (buf, n);
            std::fclose (f);
        }
        return text;
    }

private:
    pid_t pid = -1;
    std::string logPath;
    int listeningPort = 0;
};
} // namespace korvalune::test
