/*
 * Maps target numbers to settings keys and binding lists, defines when two bindings count as the
 * same, and turns lists and split points into menu text.
 */
#include "midi/MidiBinding.h"

namespace korvalune
{
namespace
{
// Indexed by target number; slots 0 and 16 hold nullptr because neither target has a global list.
constexpr std::array<const char*, 31> listKeys {
    nullptr,
    "midiStartBindings", "midiStopBindings", "midiClickVolumeBindings", "midiClickToggleBindings",
    "midiRemoteDuringRecordBindings", "midiDemoBindings", "midiTapTempoBindings", "midiDrumEnableBindings",
    "midiDrumStylePrevBindings", "midiDrumStyleNextBindings", "midiDrumGroovePrevBindings",
    "midiDrumGrooveNextBindings", "midiDrumPatternPrevBindings", "midiDrumPatternNextBindings",
    "midiSplitToggleBindings", nullptr, "midiBeatsPerBarBindings", "midiRecordBarsBindings",
    "midiPlayLoopsBindings", "midiBpmBindings", "midiCountInBeatsBindings", "midiArrangementIntroBindings",
    "midiArrangementVerseBindings", "midiArrangementPreChorusBindings", "midiArrangementChorusBindings",
    "midiArrangementBridgeBindings", "midiArrangementFillBindings", "midiArrangementMainBindings",
    "midiArrangementOutroBindings", "midiArrangementEndingBindings"
};
} // namespace

// Targets 1..14, then 22..30, then 15 and 17..21: all 29 global list targets, each one once.
const std::array<int, 29> midiBindingListWriteOrder { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                                      22, 23, 24, 25, 26, 27, 28, 29, 30,
                                                      15, 17, 18, 19, 20, 21 };

const char* midiBindingListKey (int target) noexcept
{
    // Numbers outside 0..30 and the two nullptr slots both give nullptr.
    return target >= 0 && target < (int) listKeys.size() ? listKeys[(size_t) target] : nullptr;
}

MidiBindingList* MidiBindingLists::find (int target, int strip, int slot) noexcept
{
    // Strip and slot are clamped even when the target ignores them: strip 9 becomes 7, and slot -1
    // becomes 0.
    const auto s = (size_t) juce::jlimit (0, numStrips - 1, strip);
    const auto k = (size_t) juce::jlimit (0, numSlots - 1, slot);
    if (isGlobalListTarget (target))
        return &global[(size_t) target];
    switch (target)
    {
        case MidiBindingTarget::StripModDepth:     return &stripModDepth[s];
        case MidiBindingTarget::StripMonitorLevel: return &stripMonitorLevel[s];
        case MidiBindingTarget::HostedSlotBypass:  return &slotBypass[s][k];
        default:                                   return nullptr;
    }
}

const MidiBindingList* MidiBindingLists::find (int target, int strip, int slot) const noexcept
{
    // Shares the non-const lookup, which changes nothing.
    return const_cast<MidiBindingLists*> (this)->find (target, strip, slot);
}

bool operator== (const MidiBinding& a, const MidiBinding& b) noexcept
{
    // Equality is the match rule plus the mode and both colours, so two matching bindings can
    // still be unequal.
    return midiBindingsMatch (a, b) && a.ccMode == b.ccMode && a.ledColor == b.ledColor
           && a.ledColorOff == b.ledColorOff;
}

bool midiBindingsMatch (const MidiBinding& a, const MidiBinding& b) noexcept
{
    return a.type == b.type && a.channel == b.channel && a.number == b.number && a.deviceId == b.deviceId
           && a.targetDeviceId == b.targetDeviceId;
}

// A linear scan with the match rule, so differences in colour or mode do not count.
bool midiBindingsContain (const MidiBindingList& list, const MidiBinding& binding) noexcept
{
    for (const auto& b : list)
        if (midiBindingsMatch (b, binding))
            return true;
    return false;
}

bool listNamesDevice (const MidiBindingList& list) noexcept
{
    for (const auto& b : list)
        if (b.deviceId.isNotEmpty())
            return true;
    return false;
}

juce::String describeBindingList (const MidiBindingList* list)
{
    if (list == nullptr || list->empty())
        return "None";
    juce::StringArray parts;
    for (const auto& b : *list)
        parts.add (juce::String (b.isNote() ? "Note" : "CC") + " ch" + juce::String (b.channel) + " #"
                   + juce::String (b.number));
    return parts.joinIntoString (", ");
}

juce::String describeSplitPoint (int note)
{
    const int n = juce::jlimit (0, 127, note);
    // Uses sharps, shows the octave and puts middle C in octave 3: 61 gives "C#3 (61)". Values
    // outside 0..127 are clamped first.
    return juce::MidiMessage::getMidiNoteName (n, true, true, 3) + " (" + juce::String (n) + ")";
}
} // namespace korvalune
