/*
 * Builds the MIDI windows' button texts, popup menus and bindings row list from plain values. Each
 * menu builder pairs with a choice function that turns the returned item id back into the value to
 * store, so the id numbering in both must stay in step. The signature functions flatten modifier
 * and device lists into strings, so a change can be detected by comparing two strings.
 */
#include "ui/MidiWindowTexts.h"
#include "midi/MidiBinding.h"
#include "midi/MidiDeviceText.h"

#include <cmath>

namespace korvalune
{
juce::String splitPointToText (double value)
{
    // Truncated first (a slider may hold a fraction); a value that is no number reads as note 0.
    const int note = std::isfinite (value) ? (int) juce::jlimit (0.0, 127.0, std::trunc (value)) : 0;
    // For 61.9 the note is 61, which reads "C#3 61".
    return juce::MidiMessage::getMidiNoteName (note, true, true, 3) + " " + juce::String (note);
}

juce::String channelOverrideText (int channel)
{
    return channel == 0 ? juce::String ("As is") : "Ch " + juce::String (channel);
}

juce::String modifierSideText (int type, int channel, int number)
{
    const char* name = type == 0 ? "Note" : (type == 1 ? "CC" : "PC");
    return juce::String (name) + " ch" + juce::String (channel) + " #" + juce::String (number);
}

juce::String modifierSourceText (const MidiModifier& m) { return modifierSideText (m.sourceType, m.sourceChannel, m.sourceNumber); }
juce::String modifierTargetText (const MidiModifier& m) { return modifierSideText (m.targetType, m.targetChannel, m.targetNumber); }

juce::String modifierSignature (const MidiModifierList& modifiers)
{
    juce::String s;
    // The modifiers' order is part of the text, so reordering the list also changes the signature;
    // an empty list gives an empty string.
    for (const auto& m : modifiers)
        s << m.sourceType << ":" << m.sourceChannel << ":" << m.sourceNumber << "->" << m.targetType << ":"
          << m.targetChannel << ":" << m.targetNumber << ";";
    return s;
}

juce::String deviceSignature (const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::Array<juce::MidiDeviceInfo>& outputs)
{
    juce::String s;
    for (const auto& d : inputs)
        s << "I:" << d.identifier << "|" << d.name << ";";
    s << "#";
    for (const auto& d : outputs)
        s << "O:" << d.identifier << "|" << d.name << ";";
    return s;
}

juce::String describeOutputPairing (const juce::String& pairOverride, const juce::String& inputName,
                                    const juce::Array<juce::MidiDeviceInfo>& outputs)
{
    // A stored override is checked first, so an input that has one never falls back to automatic
    // matching.
    if (pairOverride == "__none__")
        return "None";
    if (pairOverride.isNotEmpty())
    {
        for (const auto& o : outputs)
            if (o.identifier == pairOverride)
                return o.name;
        return "Custom";
    }
    const auto n = normaliseMidiDeviceName (inputName);
    // The first output in list order whose normalised name matches in either direction wins.
    for (const auto& o : outputs)
    {
        const auto on = normaliseMidiDeviceName (o.name);
        if (on.contains (n) || n.contains (on))
            return "Auto: " + o.name;
    }
    return "Auto";
}

juce::PopupMenu makeOutputMenu (const juce::Array<juce::MidiDeviceInfo>& outputs)
{
    juce::PopupMenu menu;
    // Item ids start at 1 because an async JUCE menu reports a dismissal as 0.
    menu.addItem (1, "Auto");
    menu.addItem (2, "None");
    for (int i = 0; i < outputs.size(); ++i)
        menu.addItem (3 + i, outputs.getReference (i).name);
    return menu;
}

std::optional<juce::String> outputMenuChoice (int result, const juce::Array<juce::MidiDeviceInfo>& outputs)
{
    // Automatic is the empty string, kept apart from std::nullopt, which means nothing to store.
    // With 2 outputs, result 4 gives the second output's identifier and 5 gives nothing.
    if (result == 1)
        return juce::String();
    if (result == 2)
        return juce::String ("__none__");
    if (result >= 3 && result - 3 < outputs.size())
        return outputs.getReference (result - 3).identifier;
    return std::nullopt;
}

juce::PopupMenu makeModifierMenu (const MidiModifier& m)
{
    juce::PopupMenu type, channel, number;
    const char* typeNames[] { "Note", "CC", "Program" };
    // The three id ranges do not overlap, so modifierMenuChoice can tell from the id alone which
    // field a pick changes.
    for (int i = 0; i < 3; ++i)
        type.addItem (1 + i, typeNames[i], true, m.targetType == i);
    for (int c = 1; c <= 16; ++c)
        channel.addItem (100 + c, "Ch " + juce::String (c), true, m.targetChannel == c);
    for (int n = 0; n <= 127; ++n)
        number.addItem (1000 + n, "#" + juce::String (n), true, m.targetNumber == n);
    juce::PopupMenu menu;
    menu.addSubMenu ("Type", type);
    menu.addSubMenu ("Channel", channel);
    menu.addSubMenu ("Number", number);
    return menu;
}

std::optional<MidiModifier> modifierMenuChoice (const MidiModifier& m, int result)
{
    // Only the picked field changes on the copy: result 105 sets channel 5 and keeps the type and
    // number.
    auto changed = m;
    if (result >= 1 && result <= 3)
        changed.targetType = result - 1;
    else if (result >= 101 && result <= 116)
        changed.targetChannel = result - 100;
    else if (result >= 1000 && result <= 1127)
        changed.targetNumber = result - 1000;
    else
        return std::nullopt;
    return changed;
}

juce::PopupMenu makeChannelMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "As is");
    // An id minus 1 is the channel, with 0 for "As is", the same numbering channelOverrideText
    // reads.
    for (int c = 1; c <= 16; ++c)
        menu.addItem (1 + c, "Ch " + juce::String (c));
    return menu;
}

juce::PopupMenu makeSplitChannelMenu()
{
    juce::PopupMenu menu;
    // Here the id is the channel itself, since no "As is" entry takes id 1.
    for (int c = 1; c <= 16; ++c)
        menu.addItem (c, "Ch " + juce::String (c));
    return menu;
}

// Gives 34 + 6 rows per strip: five headings and 14 global, 9 arrangement and 6 transport rows,
// then 2 and 4 rows per strip; with 2 strips that is 46. Strip and slot are 0-based, while the row
// names count from 1.
std::vector<BindingRowSpec> bindingRowSpecs (int stripCount)
{
    std::vector<BindingRowSpec> rows;
    const auto heading = [&rows] (const char* name) { rows.push_back ({ true, name, 0, -1, -1 }); };
    const auto row = [&rows] (const juce::String& name, int target, int strip = -1, int slot = -1) {
        rows.push_back ({ false, name, target, strip, slot });
    };
    namespace T = MidiBindingTarget;

    heading ("Global");
    row ("Start", T::Start);
    row ("Stop", T::Stop);
    row ("Click Volume", T::ClickVolume);
    row ("Click Toggle", T::ClickToggle);
    row ("Remote During Record", T::RemoteDuringRecord);
    row ("Demo", T::Demo);
    row ("Tap Tempo", T::TapTempo);
    row ("Drum Enable", T::DrumEnable);
    const char* drumSteps[] { "Drum Style -", "Drum Style +", "Drum Groove -", "Drum Groove +", "Drum Pattern -", "Drum Pattern +" };
    // The six drum steps take targets 9 to 14 in the order listed.
    for (int i = 0; i < 6; ++i)
        row (drumSteps[i], 9 + i);

    heading ("Arrangement");
    const char* sections[] { "Intro", "Verse", "Pre-Chorus", "Chorus", "Bridge", "Fill", "Main", "Outro", "Ending" };
    for (int i = 0; i < 9; ++i)
        row ("Arrangement " + juce::String (sections[i]), T::ArrangementIntro + i);

    heading ("Transport");
    row ("Beats/Bar", T::BeatsPerBar);
    row ("Record Bars", T::RecordBars);
    row ("Play Loops", T::PlayLoops);
    row ("BPM", T::Bpm);
    row ("Count-In Beats", T::CountInBeats);
    row ("Split Toggle", T::SplitToggle);

    heading ("Per Strip");
    // A stripCount of 0 or less leaves this heading and the Hosted Slot Bypass heading with no
    // rows under them.
    for (int s = 1; s <= stripCount; ++s)
    {
        row ("Strip " + juce::String (s) + " Mod Depth", T::StripModDepth, s - 1);
        row ("Strip " + juce::String (s) + " Monitor", T::StripMonitorLevel, s - 1);
    }

    heading ("Hosted Slot Bypass");
    for (int s = 1; s <= stripCount; ++s)
        for (int k = 1; k <= 4; ++k)
            row ("Strip " + juce::String (s) + " Slot " + juce::String (k), T::HostedSlotBypass, s - 1, k - 1);
    return rows;
}

juce::PopupMenu makeBindingMenu (int onColour, int offColour)
{
    juce::PopupMenu menu;
    menu.addItem (1, "Learn");
    menu.addSeparator();
    // The colour values appear in the item text as plain integers.
    menu.addItem (2, "On Color... [" + juce::String (onColour) + "]");
    menu.addItem (3, "Off Color... [" + juce::String (offColour) + "]");
    menu.addSeparator();
    menu.addItem (4, "Clear Mapping");
    return menu;
}

int bindingPaletteClass (int ledClass) { return ledClass == 1 || ledClass == 2 ? ledClass : 0; }
} // namespace korvalune
