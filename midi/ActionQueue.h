#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <cstdint>
#include <cstring>

// Requests the audio thread hands to the message thread (MIDI bindings). The codes are stable numbers.
enum class LooperActionType : int32_t
{
    SendStart = 0,
    SendStop = 1,
    SetClickVolume = 2,
    SetClickEnabled = 3,
    ToggleClick = 4,
    SetRemoteDuringRecord = 5,
    ToggleRemoteDuringRecord = 6,
    StartLedDemo = 7,
    TapTempo = 8,
    SetDrumEnabled = 9,
    ToggleDrumEnabled = 10,
    StepDrumStyle = 11,
    StepDrumGroove = 12,
    StepDrumPattern = 13,
    SetBeatsPerBar = 14,
    SetRecordBars = 15,
    SetPlayLoops = 16,
    SetTempo = 17,
    SetCountInBeats = 18,
    QueueArrangementSection = 19,
    SetSplitForDevice = 20,
    ToggleSplitForDevice = 21,
    SetSplitPoint = 22,
    LearnSplitPoint = 23,
    AddLearnedBinding = 24,
    SetStripModDepth = 25,
    SetStripMonitorLevel = 26,
    SetRackSlotBypass = 27,
    ToggleRackSlotBypass = 28
};

// A text of fixed capacity, so an action is copied on the audio thread without touching the heap.
// A text that does not fit is refused (left empty) rather than cut: a cut device identifier would name
// another device or none.
struct FixedActionText
{
    static constexpr size_t capacity = 256; // bytes of UTF-8 including the terminator

    char bytes[capacity] {};

    bool assign (const char* utf8) noexcept
    {
        bytes[0] = 0;
        if (utf8 == nullptr)
            return true;
        const size_t length = std::strlen (utf8);
        if (length >= capacity)
            return false;
        std::memcpy (bytes, utf8, length + 1);
        return true;
    }
    // Reads the string's own UTF-8 storage; no allocation.
    bool assign (const juce::String& text) noexcept { return assign (text.toRawUTF8()); }
    bool isEmpty() const noexcept { return bytes[0] == 0; }
    juce::String toString() const { return juce::String::fromUTF8 (bytes); }
};

// The binding a MIDI learn completed (code 24), in a fixed-size form.
struct LearnedBindingRecord
{
    int32_t type = 0;        // 0 none, 1 note, 2 controller
    int32_t channel = 1;
    int32_t number = 0;
    int32_t ccMode = 0;
    FixedActionText deviceId;
    FixedActionText targetDeviceId;
    int32_t ledColor = -1;
    int32_t ledColorOff = 0;
};

// One request of the audio-to-message FIFO; fixed size, copied whole.
struct LooperAction
{
    int32_t type = 0;           // a LooperActionType code
    int32_t intValue = 0;
    float floatValue = 0.0f;
    int32_t targetKind = 0;     // the binding target of code 24
    LearnedBindingRecord binding;
    FixedActionText text;       // a MIDI device identifier (codes 20 and 21)

    static LooperAction make (LooperActionType type, int32_t intValue = 0, float floatValue = 0.0f) noexcept
    {
        LooperAction a;
        a.type = (int32_t) type;
        a.intValue = intValue;
        a.floatValue = floatValue;
        return a;
    }
};

// Strip and slot of the plug-in bypass codes, packed into the integer argument.
inline int32_t packStripSlot (int strip, int slot) noexcept { return ((strip & 255) << 8) | (slot & 255); }
inline int unpackStrip (int32_t packed) noexcept { return (packed >> 8) & 255; }
inline int unpackSlot (int32_t packed) noexcept { return packed & 255; }

namespace korvalune
{
// Single producer (audio thread), single consumer (message thread); 128 slots, at most 127 waiting.
class ActionFifo
{
public:
    static constexpr int capacity = 128;

    // Audio thread. False when the FIFO is full (the action is dropped).
    bool push (const LooperAction& action) noexcept;

    // Message thread. Dispatches every waiting action in order, including those posted meanwhile.
    // Returns the number dispatched.
    template <typename Dispatch>
    int drain (Dispatch&& dispatch)
    {
        int total = 0;
        for (;;)
        {
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            fifo.prepareToRead (capacity, start1, size1, start2, size2);
            if (size1 + size2 == 0)
                return total;
            for (int i = 0; i < size1; ++i)
                dispatch (slots[(size_t) (start1 + i)]);
            for (int i = 0; i < size2; ++i)
                dispatch (slots[(size_t) (start2 + i)]);
            fifo.finishedRead (size1 + size2);
            total += size1 + size2;
        }
    }

    int getNumWaiting() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo { capacity };
    std::array<LooperAction, capacity> slots {};
};
} // namespace korvalune
