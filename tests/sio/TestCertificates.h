// Certificates the client's TLS tests need, and how they start the session server.
#pragma once

#include "support/SessionServerLauncher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace siotest
{
using korvalune::test::SessionServerLauncher;
using korvalune::test::waitFor;

// Certificates made once per build folder.
struct TestCerts
{
    std::string dir;       // cert.pem / key.pem: SAN localhost, 127.0.0.1, ::1
    std::string otherDir;  // another self-signed authority, same names
    std::string wrongName; // SAN otherhost.invalid only
    std::string expired;   // the good names, validity over
    std::string hashedDir; // OpenSSL hashed-name folder holding the good certificate

    static TestCerts const& get()
    {
        static TestCerts certs = [] {
            TestCerts c;
            // Kept in the build folder: the script leaves existing pairs alone.
            std::string const base = std::string(korvalune::test::binaryDirectory()) + "/sio-test-certs";
            c.dir = base + "/good";
            c.otherDir = base + "/other";
            c.wrongName = base + "/wrong";
            auto run = [&](std::string const& d, std::string const& san) {
                if (!korvalune::test::makeTestCertificate(d, san))
                    ADD_FAILURE() << "scripts/make-test-cert.sh failed for " << d;
            };
            run(c.dir, "DNS:localhost,IP:127.0.0.1,IP:::1");
            run(c.otherDir, "DNS:localhost,IP:127.0.0.1,IP:::1");
            run(c.wrongName, "DNS:otherhost.invalid");
            c.expired = base + "/expired";
            if (!korvalune::test::makeTestCertificate(c.expired, {}, true))
                ADD_FAILURE() << "scripts/make-test-cert.sh failed for " << c.expired;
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

// Starts `server` with `certDir`; quiet unless KORVALUNE_SERVER_LOGS=1 asks for its log.
inline ::testing::AssertionResult startServer(SessionServerLauncher& server, std::string const& certDir, int port = 0,
                                              std::vector<std::string> extra = {})
{
    if (!SessionServerLauncher::keepLogs())
        extra.push_back("--quiet");
    if (server.start(port, extra, certDir))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << server.failure();
}

} // namespace siotest
