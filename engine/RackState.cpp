/*
 * Names the rack state files and reads and writes their contents. readFile caps the size,
 * parseText checks the root and collects the slots with an index in range, and decodeState checks
 * a slot's stored state text before JUCE decodes it. makeSlotXml writes the same layout back, and
 * printable makes file text fit for a log line.
 */
#include "engine/RackState.h"
#include "engine/MixerStrips.h"

namespace korvalune::rackstate
{
int rackSlotIndex (int strip) noexcept
{
    // Any negative strip addresses the master rack, at index maxMixerStrips.
    if (strip < 0)
        return maxMixerStrips;
    // Strips past the last one fall back to strip rack 0, not to the master.
    return strip < maxMixerStrips ? strip : 0;
}

juce::String fileNameForStrip (int strip)
{
    const int index = rackSlotIndex (strip);
    if (index == maxMixerStrips)
        return "rack_state_master.xml";
    if (index == 0)
        return "rack_state.xml";
    // Strip index 3 gives "rack_state_4.xml"; index 0 keeps the name without a number.
    return "rack_state_" + juce::String (index + 1) + ".xml";
}

juce::File folder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Korvalune Studio");
}

juce::File fileForStrip (int strip)
{
    return folder().getChildFile (fileNameForStrip (strip));
}

namespace
{
bool isBase64Char (juce::juce_wchar c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+';
}
} // namespace

std::optional<juce::MemoryBlock> decodeState (const juce::String& text)
{
    // JUCE's decoder sizes the block by the prefix before it looks at the payload: a hostile prefix
    // would allocate (or, negative, wrap to) any size. Everything is checked first.
    const int dot = text.indexOfChar ('.');
    // The prefix must have 1 to 9 digits, so the value built below cannot overflow int64_t.
    if (dot <= 0 || dot > 9)
        return std::nullopt;
    int64_t size = 0;
    for (int i = 0; i < dot; ++i)
    {
        const auto c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        size = size * 10 + (c - '0');
    }
    // A prefix of "0" passes here and needs an empty payload.
    if (size > maxStateBytes)
        return std::nullopt;
    const int64_t payloadChars = text.length() - dot - 1;
    // Each payload character carries 6 bits, rounded up: a 4-byte block needs (32 + 5) / 6 = 6
    // characters.
    if (payloadChars != (size * 8 + 5) / 6)
        return std::nullopt;
    for (auto p = text.getCharPointer() + (dot + 1); ! p.isEmpty(); ++p)
        if (! isBase64Char (*p))
            return std::nullopt;

    juce::MemoryBlock block;
    // The decoded size is checked again against the prefix.
    if (! block.fromBase64Encoding (text) || (int64_t) block.getSize() != size)
        return std::nullopt;
    return block;
}

ReadResult parseText (const juce::String& text)
{
    ReadResult result;
    auto root = juce::XmlDocument::parse (text);
    if (root == nullptr)
    {
        result.status = ReadStatus::damaged;
        result.reason = "not XML";
        return result;
    }
    if (! root->hasTagName ("PluginRack"))
    {
        result.status = ReadStatus::damaged;
        result.reason = "root is not PluginRack";
        return result;
    }

    result.status = ReadStatus::read;
    result.rack.enabled = root->getBoolAttribute ("enabled", false);
    // Slots are kept in document order, and a repeated index gives two records.
    for (auto* slot : root->getChildWithTagNameIterator ("Slot"))
    {
        SlotRecord record;
        record.index = slot->getIntAttribute ("index", -1);
        // A missing or out-of-range index drops only that slot; the rest of the file is still
        // read.
        if (record.index < 0 || record.index >= numSlots)
            continue;
        record.bypassed = slot->getBoolAttribute ("bypassed", false);
        if (auto* plugin = slot->getChildByName ("PLUGIN"))
        {
            juce::PluginDescription description;
            // A PLUGIN element that does not load leaves the record without a plug-in.
            if (description.loadFromXml (*plugin))
                record.plugin = description;
        }
        if (auto* state = slot->getChildByName ("State"))
            record.state = decodeState (state->getStringAttribute ("data"));
        // A full copy of the Slot element is kept, so it can be written back as it was read.
        record.stored = std::make_unique<juce::XmlElement> (*slot);
        result.rack.slots.push_back (std::move (record));
    }
    return result;
}

ReadResult readFile (const juce::File& file)
{
    // A file that does not exist returns the default result, whose status is missing.
    if (! file.existsAsFile())
        return {};
    if (file.getSize() > maxFileBytes)
    {
        ReadResult result;
        result.status = ReadStatus::damaged;
        result.reason = "larger than " + juce::String (maxFileBytes) + " bytes";
        return result;
    }
    return parseText (file.loadFileAsString());
}

std::unique_ptr<juce::XmlElement> makeSlotXml (int index, bool bypassed, const juce::PluginDescription* plugin,
                                               const juce::MemoryBlock* state)
{
    auto slot = std::make_unique<juce::XmlElement> ("Slot");
    slot->setAttribute ("index", index);
    slot->setAttribute ("bypassed", bypassed ? 1 : 0);
    if (plugin != nullptr)
    {
        slot->addChildElement (plugin->createXml().release());
        auto* stateXml = slot->createNewChildElement ("State");
        // A plug-in without a state block still gets a State element, holding the encoding of an
        // empty block.
        stateXml->setAttribute ("data", state != nullptr ? state->toBase64Encoding() : juce::MemoryBlock().toBase64Encoding());
    }
    return slot;
}

juce::String printable (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Characters below 0x20 and DEL become '?', so newlines and escape sequences from a file
        // cannot end or forge a log line.
        out << ((c < 0x20 || c == 0x7f) ? juce::juce_wchar ('?') : c);
    }
    return out;
}
} // namespace korvalune::rackstate
