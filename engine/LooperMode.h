#pragma once
#include <cstdint>

// The looper's transport state.
enum class LooperMode : int32_t
{
    Idle = 0,     // stopped; the clock does not advance; no loop is heard
    CountIn = 1,  // counting in before a take
    Record = 2,   // the own loop is being recorded
    Playback = 3, // the own loop plays back
    Done = 4      // named only; no transition enters it
};

// "Idle", "Count-In", "Record", "Playback", "Done".
inline const char* getLooperModeName (LooperMode mode) noexcept
{
    switch (mode)
    {
        case LooperMode::Idle: return "Idle";
        case LooperMode::CountIn: return "Count-In";
        case LooperMode::Record: return "Record";
        case LooperMode::Playback: return "Playback";
        case LooperMode::Done: return "Done";
    }
    return "Idle";
}
