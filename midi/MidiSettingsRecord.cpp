/*
 * Converts the file's type names to numbers and back, and tidies a loaded MIDI settings block.
 */
#include "midi/MidiSettingsRecord.h"

namespace korvalune
{
int parseMidiBindingType (const juce::String& text)
{
    const auto t = text.toLowerCase();
    // Not trimmed: "Note" gives 1, " note" gives 0.
    return t == "note" ? 1 : (t == "cc" ? 2 : 0);
}

juce::String midiBindingTypeName (int type)
{
    // Any number but 1 or 2 gives "none", which parses back to 0.
    return type == 1 ? "note" : (type == 2 ? "cc" : "none");
}

int parseMidiModifierType (const juce::String& text)
{
    const auto t = text.toLowerCase();
    if (t == "cc")
        return 1;
    return (t == "program" || t == "pc") ? 2 : 0;
}

juce::String midiModifierTypeName (int type)
{
    return type == 1 ? "cc" : (type == 2 ? "program" : "note");
}

void finishMidiLoad (MidiSettingsBlock& midi)
{
    // Done before the output list is filled, so an empty output list with an empty last device
    // ends up holding "host".
    if (midi.lastDevice.isEmpty())
        midi.lastDevice = "host";
    if (midi.outputDevicesPresent && midi.outputDevices.isEmpty())
        midi.outputDevices.add (midi.lastDevice);

    auto migrate = [] (MidiBindingList& list, const juce::String& type, int channel, int number) {
        if (! list.empty())
            return;
        MidiBinding legacy;
        legacy.type = parseMidiBindingType (type);
        // A legacy "CC" on channel 0, number 200 becomes a cc binding on channel 1, number 127; an
        // unknown type text gives type 0 and adds nothing.
        legacy.channel = juce::jlimit (1, 16, channel);
        legacy.number = juce::jlimit (0, 127, number);
        if (legacy.type != 0)
            list.push_back (legacy);
    };
    migrate (midi.lists.global[MidiBindingTarget::Start], midi.legacyStartType, midi.legacyStartChannel, midi.legacyStartNumber);
    migrate (midi.lists.global[MidiBindingTarget::Stop], midi.legacyStopType, midi.legacyStopChannel, midi.legacyStopNumber);
}
} // namespace korvalune
