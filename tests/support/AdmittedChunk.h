// Received loop parts as the network edge hands them on: tests that feed the network queue, the
// intake or the assembly put their parts through the same gate the transport does.
#pragma once
#include "net/ChunkValidation.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace korvalune::test
{
// A part the test means to be accepted; one the gate refuses fails the test with the reason.
inline AdmittedLoopChunk admitted (LoopChunk chunk)
{
    auto defect = ChunkDefect::None;
    auto result = admitLoopChunk (std::move (chunk), defect);
    if (! result)
        throw std::invalid_argument (std::string ("the gate refused a test part: ") + chunkDefectText (defect));
    return std::move (*result);
}
} // namespace korvalune::test
