// Replays the fuzzer's seed corpus (and any input the fuzzer found and we kept) through the same
// entry function the fuzzer uses.
#include "support/TestPaths.h"
#include "tools/fuzz/ChunkFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace korvalune;

TEST (ChunkCorpus, ReplaysThroughTheFuzzEntry)
{
    const std::filesystem::path dir = std::filesystem::path (korvalune::test::sourceDirectory()) / "tests" / "net" / "corpus";
    ASSERT_TRUE (std::filesystem::is_directory (dir)) << dir;

    int files = 0, chunks = 0;
    for (const auto& entry : std::filesystem::directory_iterator (dir))
    {
        if (! entry.is_regular_file())
            continue;
        SCOPED_TRACE (entry.path().filename().string());
        std::ifstream in (entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        ++files;

        fuzz::runChunkFuzzInput (bytes.data(), bytes.size());

        // The seeds are real chunks: each reads back, raw or from its Base64 text.
        std::vector<std::uint8_t> raw = bytes;
        if (entry.path().extension() == ".b64")
            ASSERT_TRUE (base64Decode (std::string_view (reinterpret_cast<const char*> (bytes.data()), bytes.size()), raw));
        LoopChunk chunk;
        if (entry.path().extension() == ".pool" || entry.path().extension() == ".b64")
        {
            ASSERT_TRUE (unpackChunk (raw, chunk));
            ++chunks;
        }
    }
    EXPECT_GE (files, 9);
    EXPECT_GE (chunks, 9);
}
