#pragma once

namespace korvalune
{
// What the settings file keeps of live streaming and of the studio bridge.
struct LiveSettings
{
    bool monitorEnabled = false; // "liveMonitorEnabled"
    bool bridgeEnabled = false;  // "studioBridgeEnabled"
    int chunkMs = 160;           // "liveMonitorChunkMs", one of 40, 80, ..., 320
};
} // namespace korvalune
