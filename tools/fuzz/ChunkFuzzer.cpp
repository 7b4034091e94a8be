// libFuzzer target over the chunk receive path. Built and run by scripts/fuzz-chunks.sh.
#include "tools/fuzz/ChunkFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return korvalune::fuzz::runChunkFuzzInput (data, size);
}
