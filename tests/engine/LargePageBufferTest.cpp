/*
 * Checks that LargePageSamples, a float buffer filled by assign, puts big blocks on large pages
 * and keeps its memory when it shrinks. Two helpers read the process's own memory map and the
 * kernel's transparent huge page setting. The ' hg' VmFlags checks run only when that setting
 * grants large pages on request. The first test grows, shrinks and regrows one buffer; the second
 * walks sizes below and above a megabyte.
 */
#include "base/LargePageBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

using korvalune::LargePageSamples;

namespace
{
// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps ("" when not found).
std::string mappingFlags (const void* address)
{
    std::ifstream smaps ("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t> (address);
    bool inside = false;
    for (std::string line; std::getline (smaps, line);)
    {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream range (line);
        // A mapping's header line starts with 'begin-end' in hex and decides whether the address
        // is inside. Field lines fail the parse or lack the dash: 'AnonHugePages' reads hex 'A',
        // then 'n' as the dash. Inside the matching mapping, its VmFlags line is returned.
        if (range >> std::hex >> begin >> dash >> end && dash == '-')
            inside = begin <= at && at < end;
        else if (inside && line.rfind ("VmFlags:", 0) == 0)
            return line;
    }
    return {};
}

bool largePagesOnRequest()
{
    std::ifstream setting ("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline (setting, text);
    // The file lists the modes with the active one in brackets; any mode but '[never]' counts, and
    // an unreadable file leaves text empty and gives false.
    return text.find ("[never]") == std::string::npos && ! text.empty();
}
} // namespace

TEST (LargePageBuffer, GrowingMakesZerosOnLargePagesAndShrinkingKeepsTheMemory)
{
    LargePageSamples buffer (1000, 1.0f);
    const size_t loopFrames = 4'000'000; // a 16 MB channel of a long loop

    buffer.assign (loopFrames, 0.0f);
    ASSERT_EQ (buffer.size(), loopFrames);
    EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end(), [] (float s) { return s == 0.0f; }));
    if (largePagesOnRequest())
        EXPECT_NE (mappingFlags (buffer.data() + loopFrames / 2).find (" hg"), std::string::npos)
            << "the loop's memory was not asked onto large pages";

    std::fill (buffer.begin(), buffer.end(), 0.5f);
    const float* before = buffer.data();
    buffer.assign (1000, 0.0f);
    EXPECT_EQ (buffer.data(), before) << "a shorter buffer must reuse the cleared memory";
    ASSERT_EQ (buffer.size(), 1000u);
    EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end(), [] (float s) { return s == 0.0f; }));

    // Regrowing into the kept memory must still give zeros, though the samples past 1000 last held
    // 0.5, and the data pointer must not move.
    buffer.assign (loopFrames, 0.0f);
    EXPECT_EQ (buffer.data(), before);
    EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end(), [] (float s) { return s == 0.0f; }));
}

TEST (LargePageBuffer, AnAllocatorBlockOfAMegabyteOrMoreIsWholeAlignedLargePages)
{
    struct Case
    {
        size_t frames;
        bool mappedOnItsOwn;
    };
    // (1 << 20) / 4 floats is exactly 1 MiB, and 460800 and 600000 floats are about 1.76 and 2.29
    // MiB, the last running past one 2 MiB page; 1000 floats skip the large-page checks.
    for (const auto c : { Case { 1000, false }, Case { (1u << 20) / 4, true }, Case { 460'800, true }, Case { 600'000, true } })
    {
        SCOPED_TRACE (c.frames);
        LargePageSamples part;
        part.assign (c.frames, 0.25f);
        ASSERT_EQ (part.size(), c.frames);
        EXPECT_EQ (part.back(), 0.25f);
        const auto start = reinterpret_cast<uintptr_t> (part.data());
        if (! c.mappedOnItsOwn)
            continue;
        EXPECT_EQ (start % (2u << 20), 0u) << "a large block starts on a large page";
        if (largePagesOnRequest())
        {
            EXPECT_NE (mappingFlags (part.data()).find (" hg"), std::string::npos);
            // Checking the last element too shows the whole block carries the flag, not only its
            // first page.
            EXPECT_NE (mappingFlags (&part.back()).find (" hg"), std::string::npos);
        }
    }
}
