/*
 * Maps a resource name to data compiled into the binary by hashing the name and comparing it with
 * the stored hashes of the known names, returning the data and its size or null.
 */
#include "engine/EmbeddedResources.h"
#include <BinaryData.h>

namespace
{
struct ResourceEntry
{
    uint32_t hash;
    const char* data;
    int size;
};

const ResourceEntry resourceTable[] = {
    { korvalune::resourceNameHash ("cyclic_presets_barlines_json"), BinaryData::cyclic_presets_barlines_json, BinaryData::cyclic_presets_barlines_jsonSize },
    { korvalune::resourceNameHash ("play_on_png"), BinaryData::play_on_png, BinaryData::play_on_pngSize },
    { korvalune::resourceNameHash ("play_off_png"), BinaryData::play_off_png, BinaryData::play_off_pngSize },
    { korvalune::resourceNameHash ("stop_on_png"), BinaryData::stop_on_png, BinaryData::stop_on_pngSize },
    { korvalune::resourceNameHash ("stop_off_png"), BinaryData::stop_off_png, BinaryData::stop_off_pngSize },
};
} // namespace

const char* lookupEmbeddedResource (const char* resourceName, int& dataSizeInBytes)
{
    // The size is zeroed first, so every failed lookup, including a null or empty name, reports 0
    // bytes.
    dataSizeInBytes = 0;
    if (resourceName == nullptr || *resourceName == 0)
        return nullptr;
    const auto h = korvalune::resourceNameHash (resourceName);
    for (const auto& entry : resourceTable)
    {
        if (entry.hash == h)
        {
            dataSizeInBytes = entry.size;
            return entry.data;
        }
    }
    return nullptr;
}
