#pragma once
#include <cstdint>

namespace korvalune
{
// 32-bit hash of a resource name: start 0, hash = hash * 31 + byte, wrapping.
constexpr uint32_t resourceNameHash (const char* name) noexcept
{
    uint32_t h = 0;
    for (; name != nullptr && *name != 0; ++name)
        h = h * 31u + static_cast<uint8_t> (*name);
    return h;
}
} // namespace korvalune

// Returns the data of a built-in resource and its size, or null with size 0 for an empty or unknown
// name. Names are matched by hash only.
const char* lookupEmbeddedResource (const char* resourceName, int& dataSizeInBytes);
