// Starts the local session server (node, tools/session-server) on 127.0.0.1 for the tests and the
// benchmarks that need a real peer. ./test.sh installs node and the server's packages, so a missing
// one is a failure with its reason, never a skip. No test framework inside and C++17, so the
// socket.io client's tests and the benchmarks use it too.
#pragma once

#include "LoopbackPort.h"
#include "TestPaths.h"
#include "WaitFor.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvalune::test
{
inline std::string sourceDir() { return sourceDirectory(); }

// KORVALUNE_SESSION_SERVER_DIR points at another copy of the server (to try a change to it).
inline std::string sessionServerDir()
{
    if (const char* dir = std::getenv ("KORVALUNE_SESSION_SERVER_DIR"); dir != nullptr && *dir != 0)
        return dir;
    return sourceDir() + "/tools/session-server";
}

// Why the server cannot start here, or empty when it can.
inline std::string missingSessionServerPrerequisite()
{
    if (std::system ("node --version >/dev/null 2>&1") != 0)
        return "node is not installed (scripts/install-deps.sh installs it)";
    if (! std::filesystem::exists (sessionServerDir() + "/server.js"))
        return "no session server at " + sessionServerDir();
    if (! std::filesystem::exists (sessionServerDir() + "/node_modules/socket.io"))
        return "the session server's packages are missing in " + sessionServerDir()
               + " (scripts/install-deps.sh runs npm ci there)";
    return {};
}

// A self-signed certificate in `dir` (cert.pem, key.pem) for `subjectAltNames` (localhost and the
// loopback addresses when empty), or one whose validity is over. The script leaves an existing pair
// alone.
inline bool makeTestCertificate (const std::string& dir, const std::string& subjectAltNames = {}, bool expired = false)
{
    std::string cmd = "'" + sourceDir() + "/scripts/make-test-cert.sh' '" + dir + "'";
    if (! subjectAltNames.empty() || expired)
        cmd += " '" + (subjectAltNames.empty() ? std::string ("DNS:localhost,IP:127.0.0.1,IP:::1") : subjectAltNames) + "'";
    if (expired)
        cmd += " expired";
    return std::system ((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A certificate for 127.0.0.1 / localhost, made once per process in a temporary folder.
inline const std::string& testCertificateDir()
{
    static const std::string dir = []
    {
        char tmpl[] = "/tmp/korvalune-net-certs-XXXXXX";
        const char* base = ::mkdtemp (tmpl);
        if (base == nullptr)
            return std::string();
        const std::string d = std::string (base) + "/cert";
        return makeTestCertificate (d) ? d : std::string();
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

// Puts the trust paths (SSL_CERT_FILE, SSL_CERT_DIR) back as they were when it was made, whatever the
// test set meanwhile and however it ended, so later tests of the binary trust what they expect.
class ScopedTrustPaths
{
public:
    ScopedTrustPaths() : file (read ("SSL_CERT_FILE")), dir (read ("SSL_CERT_DIR")) {}
    ~ScopedTrustPaths()
    {
        restore ("SSL_CERT_FILE", file);
        restore ("SSL_CERT_DIR", dir);
    }
    ScopedTrustPaths (const ScopedTrustPaths&) = delete;
    ScopedTrustPaths& operator= (const ScopedTrustPaths&) = delete;

private:
    struct Saved { bool set = false; std::string value; };
    static Saved read (const char* name)
    {
        const char* v = std::getenv (name);
        return v != nullptr ? Saved { true, v } : Saved {};
    }
    static void restore (const char* name, const Saved& saved)
    {
        if (saved.set)
            ::setenv (name, saved.value.c_str(), 1);
        else
            ::unsetenv (name);
    }
    Saved file, dir;
};

// One server process, ended (by its own id) when the launcher goes. Its output goes to a log file (a
// pipe nobody drains could stall it), removed afterwards unless KORVALUNE_SERVER_LOGS=1.
class SessionServerLauncher
{
public:
    SessionServerLauncher() = default;
    ~SessionServerLauncher()
    {
        stop();
        if (! logPath.empty() && ! keepLogs())
            ::unlink (logPath.c_str());
    }
    SessionServerLauncher (const SessionServerLauncher&) = delete;
    SessionServerLauncher& operator= (const SessionServerLauncher&) = delete;

    static bool keepLogs()
    {
        const char* v = std::getenv ("KORVALUNE_SERVER_LOGS");
        return v != nullptr && std::string (v) == "1";
    }

    // Starts the server with its test hooks, with the certificate pair in `certDir` (the process's test
    // certificate when empty); port 0 picks a free one outside the range of outgoing connections' ends,
    // so the server can be started again on it. Waits until it listens. On failure, failure() says why.
    bool start (int port = 0, std::vector<std::string> extra = {}, std::string certDir = {})
    {
        if (port != 0)
            return startOn (port, extra, certDir);
        // Another test may take the picked port between the pick and the server's listening: pick again.
        for (int attempt = 0; attempt < 5; ++attempt)
            if (startOn (unusedListeningPort(), extra, certDir) || problem.find ("EADDRINUSE") == std::string::npos)
                break;
        return listeningPort > 0;
    }

private:
    bool startOn (int port, const std::vector<std::string>& extra, std::string certDir)
    {
        listeningPort = 0;
        problem = missingSessionServerPrerequisite();
        if (! problem.empty())
            return false;
        if (certDir.empty())
            certDir = testCertificateDir();
        if (certDir.empty())
        {
            problem = "scripts/make-test-cert.sh failed (openssl missing?)";
            return false;
        }
        static int counter = 0;
        logPath = "/tmp/korvalune-session-server-" + std::to_string (::getpid()) + "-" + std::to_string (++counter) + ".log";
        std::vector<std::string> args { "node", script.empty() ? sessionServerDir() + "/server.js" : script, "--host", "127.0.0.1",
                                        "--port", std::to_string (port), "--cert", certDir + "/cert.pem",
                                        "--key", certDir + "/key.pem", "--test-hooks" };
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
        {
            problem = "fork failed";
            return false;
        }

        bool exited = false;
        waitFor ([&]
                 {
                     const auto text = readLog();
                     const auto p = text.find ("port=");
                     if (p != std::string::npos && text.find ('\n', p) != std::string::npos)
                     {
                         listeningPort = std::atoi (text.c_str() + p + 5);
                         return true;
                     }
                     int status = 0;
                     exited = ::waitpid (pid, &status, WNOHANG) == pid;
                     return exited;
                 },
                 10000);
        if (exited)
            pid = -1;
        if (listeningPort > 0)
            return true;
        problem = std::string (exited ? "the session server exited" : "the session server did not listen within 10 s")
                  + "; its output:\n" + readLog();
        stop();
        return false;
    }

public:
    // Why the last start() failed.
    const std::string& failure() const { return problem; }

    // Another script in place of the session server (before start), given the same options.
    void setScript (std::string path) { script = std::move (path); }

    void kill (int sig = SIGKILL)
    {
        if (pid > 0)
        {
            ::kill (pid, SIGCONT);
            ::kill (pid, sig);
            int status = 0;
            ::waitpid (pid, &status, 0);
            pid = -1;
        }
    }
    void stop() { kill (SIGTERM); }
    // Freezes or thaws the server process (a server that falls silent).
    void pause (bool on)
    {
        if (pid > 0)
            ::kill (pid, on ? SIGSTOP : SIGCONT);
    }

    int port() const { return listeningPort; }
    std::string url (const std::string& scheme = "http", const std::string& host = "127.0.0.1") const
    {
        return scheme + "://" + host + ":" + std::to_string (listeningPort);
    }
    const std::string& logFile() const { return logPath; }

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
    std::string script;
    std::string logPath;
    std::string problem;
    int listeningPort = 0;
};
} // namespace korvalune::test
