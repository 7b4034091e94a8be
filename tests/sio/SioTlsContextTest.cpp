// The TLS context a connection attempt gets: shared while the URL form and the trust settings stay the
// same, made again when any of them changes. The paths are handed over as the client hands over what it
// read from the environment, so the environment of this process is never changed while threads run.
#include "net/sio/sio_tls.h"

#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace
{

using sio::trust_paths;
using sio::detail::shared_tls_context;
namespace fs = std::filesystem;

int occurrences(std::string const& text, std::string const& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct ScratchFolder
{
    ScratchFolder() { fs::create_directories(folder); }
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path const folder = fs::temp_directory_path() / ("sio-tls-context-" + std::to_string(::getpid()));
};

TEST(SioTlsContext, SharedPerUrlFormWhileTheTrustSettingsStayTheSame)
{
    auto const& certs = siotest::TestCerts::get();
    ScratchFolder env;

    trust_paths const nothing;
    auto const plain = shared_tls_context(false, nothing);
    auto const secure = shared_tls_context(true, nothing);
    ASSERT_NE(plain.context, nullptr);
    EXPECT_FALSE(plain.verifying);
    EXPECT_TRUE(secure.verifying);
    EXPECT_NE(plain.context, secure.context);
    EXPECT_EQ(shared_tls_context(false, nothing).context, plain.context);
    EXPECT_EQ(shared_tls_context(true, nothing).context, secure.context);

    // An authority file: a new context that verifies, then shared.
    fs::path const file = env.folder / "authority.pem";
    fs::copy_file(certs.dir + "/cert.pem", file);
    trust_paths const withFilePaths{file.string(), {}};
    auto const withFile = shared_tls_context(false, withFilePaths);
    EXPECT_NE(withFile.context, plain.context);
    EXPECT_TRUE(withFile.verifying);
    EXPECT_EQ(shared_tls_context(false, withFilePaths).context, withFile.context);

    // The file replaced under the same name is read again.
    fs::copy_file(certs.otherDir + "/cert.pem", env.folder / "next.pem");
    fs::rename(env.folder / "next.pem", file);
    auto const replaced = shared_tls_context(false, withFilePaths);
    EXPECT_NE(replaced.context, withFile.context);
    EXPECT_EQ(shared_tls_context(false, withFilePaths).context, replaced.context);

    // A folder added.
    trust_paths const withFolderPaths{file.string(), certs.hashedDir};
    auto const withFolder = shared_tls_context(false, withFolderPaths);
    EXPECT_NE(withFolder.context, replaced.context);
    EXPECT_EQ(shared_tls_context(false, withFolderPaths).context, withFolder.context);

    // Both gone: verification off again.
    auto const none = shared_tls_context(false, nothing);
    EXPECT_FALSE(none.verifying);
    EXPECT_EQ(shared_tls_context(false, nothing).context, none.context);
}

TEST(SioTlsContext, AFailedSetUpIsMadeAgainAtEveryAttempt)
{
    auto const& certs = siotest::TestCerts::get();
    ScratchFolder env;
    fs::path const file = env.folder / "later.pem";
    trust_paths const later{file.string(), {}};

    testing::internal::CaptureStderr();
    auto const first = shared_tls_context(false, later);
    auto const second = shared_tls_context(false, later);
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(err, "TLS load_verify_file failed,reason:"), 2) << err;
    EXPECT_NE(first.context, second.context);
    EXPECT_FALSE(second.verifying);

    // The file appears: the next attempt loads it.
    fs::copy_file(certs.dir + "/cert.pem", file);
    testing::internal::CaptureStderr();
    auto const loaded = shared_tls_context(false, later);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(loaded.verifying);
    EXPECT_EQ(shared_tls_context(false, later).context, loaded.context);
}

} // namespace
