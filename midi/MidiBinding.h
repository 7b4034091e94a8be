#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <vector>

namespace korvalune
{
// One incoming trigger (a note or a controller on a channel, optionally from one named input device)
// tied to a target. A plain value; type 0 never matches anything.
struct MidiBinding
{
    int32_t type = 0;           // 0 none, 1 note, 2 controller
    int32_t channel = 1;        // 1..16
    int32_t number = 0;         // note or controller number 0..127
    int32_t ccMode = 0;         // MidiCcMode of a controller binding
    juce::String deviceId;      // empty: any device
    juce::String targetDeviceId;// split toggle only: the device whose split it switches (empty: the source)
    int32_t ledColor = -1;      // LED value of a lit note binding; -1: the target's own value
    int32_t ledColorOff = 0;    // LED value of an unlit note binding that has a ledColor

    bool isNote() const noexcept { return type == 1; }
    bool isController() const noexcept { return type == 2; }
};

// How a controller value is read: detected, absolute, relative around 64, relative two's complement.
namespace MidiCcMode
{
enum Value : int32_t { Auto = 0, Absolute = 1, RelativeAround64 = 2, RelativeTwosComplement = 3 };
}

// The number that names a target everywhere (learn, clear, describe, colour, action code 24).
namespace MidiBindingTarget
{
enum Value : int32_t
{
    None = 0,
    Start = 1, Stop, ClickVolume, ClickToggle, RemoteDuringRecord, Demo, TapTempo, DrumEnable,
    DrumStylePrev, DrumStyleNext, DrumGroovePrev, DrumGrooveNext, DrumPatternPrev, DrumPatternNext,
    SplitToggle = 15, SplitPoint = 16,
    BeatsPerBar = 17, RecordBars, PlayLoops, Bpm, CountInBeats,
    ArrangementIntro = 22, ArrangementVerse, ArrangementPreChorus, ArrangementChorus, ArrangementBridge,
    ArrangementFill, ArrangementMain, ArrangementOutro, ArrangementEnding,
    StripModDepth = 31, StripMonitorLevel = 32, HostedSlotBypass = 33, ModifierLearn = 34
};
}

// True for the targets with one global list (1..15 and 17..30).
constexpr bool isGlobalListTarget (int target) noexcept
{
    return target >= 1 && target <= 30 && target != MidiBindingTarget::SplitPoint;
}

// The settings key of a global list target; nullptr for any other number.
const char* midiBindingListKey (int target) noexcept;
// The 29 global list targets in the order their keys are written to the settings file.
extern const std::array<int, 29> midiBindingListWriteOrder;

using MidiBindingList = std::vector<MidiBinding>;

// Every binding list: one per global target, one per strip for targets 31 and 32, one per strip and
// rack slot for target 33. A plain value, so a copy is a consistent picture of all of them.
struct MidiBindingLists
{
    static constexpr int numStrips = 8;
    static constexpr int numSlots = 4;

    std::array<MidiBindingList, 31> global;   // by target number; entries 0 and 16 stay empty
    std::array<MidiBindingList, numStrips> stripModDepth;
    std::array<MidiBindingList, numStrips> stripMonitorLevel;
    std::array<std::array<MidiBindingList, numSlots>, numStrips> slotBypass;

    // The list of a target (strip and slot clamped where they choose one); nullptr for 16, 34 and
    // numbers outside the table.
    MidiBindingList* find (int target, int strip, int slot) noexcept;
    const MidiBindingList* find (int target, int strip, int slot) const noexcept;

    bool operator== (const MidiBindingLists&) const = default;
};

bool operator== (const MidiBinding& a, const MidiBinding& b) noexcept; // every field

// The sameness rule of the lists: type, channel, number and both devices; mode and colours not.
bool midiBindingsMatch (const MidiBinding& a, const MidiBinding& b) noexcept;
bool midiBindingsContain (const MidiBindingList& list, const MidiBinding& binding) noexcept;

// The device filter: once any binding of a list names a device, only bindings naming the message's
// device are eligible; a list that names none serves every device.
bool listNamesDevice (const MidiBindingList& list) noexcept;
inline bool passesDeviceFilter (const MidiBinding& b, bool namesDevice, const juce::String& device) noexcept
{
    return ! namesDevice || b.deviceId == device;
}

// "Note ch1 #36, CC ch2 #7"; "None" for a missing or empty list.
juce::String describeBindingList (const MidiBindingList* list);
// A split point as the menu shows it: "C3 (60)" (sharps, middle C in octave 3).
juce::String describeSplitPoint (int note);
} // namespace korvalune
