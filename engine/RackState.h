#pragma once
#include "base/JuceIncludes.h"

#include <array>
#include <memory>
#include <optional>

namespace korvalune
{
// The stored form of one plug-in rack ("PluginRack" with four "Slot" children) and the one gate
// every rack file passes before the racks see it.
namespace rackstate
{
inline constexpr int masterRackIndex = -1;
inline constexpr int numSlots = 4;
// A rack file larger than this is refused unread.
inline constexpr int64_t maxFileBytes = 64 * 1024 * 1024;
// A plug-in state block larger than this does not decode.
inline constexpr int64_t maxStateBytes = 16 * 1024 * 1024;

// Rack addressing: below 0 the master rack, 0..7 a strip rack, 8 and above strip rack 0.
int rackSlotIndex (int strip) noexcept; // 0..7 strips, 8 the master
// "rack_state_master.xml", "rack_state.xml", "rack_state_" + n + ".xml" (n = 2..8).
juce::String fileNameForStrip (int strip);
juce::File folder();                    // "Korvalune Studio" in the user application-data folder
juce::File fileForStrip (int strip);

// Decodes a state block written by juce::MemoryBlock::toBase64Encoding. Checks the size prefix
// (digits only, within maxStateBytes, matching the number of payload characters) and the payload's
// alphabet before anything is allocated; nullopt when the text does not decode.
std::optional<juce::MemoryBlock> decodeState (const juce::String& text);

struct SlotRecord
{
    int index = -1;
    bool bypassed = false;
    std::optional<juce::PluginDescription> plugin; // absent: no readable "PLUGIN"
    std::optional<juce::MemoryBlock> state;        // absent: no "State" or it does not decode
    std::unique_ptr<juce::XmlElement> stored;      // the "Slot" element as read, for writing back
};

struct RackRecord
{
    bool enabled = false;
    std::vector<SlotRecord> slots; // document order; indexes 0..3 only
};

enum class ReadStatus { missing, read, damaged };
struct ReadResult
{
    ReadStatus status = ReadStatus::missing;
    juce::String reason; // why a damaged file was refused
    RackRecord rack;
};

// Reads a rack file: a missing file is `missing`; one over the size cap, without an XML parse or
// with another root is `damaged` with its reason; otherwise the slots with an index 0..3.
ReadResult readFile (const juce::File& file);
ReadResult parseText (const juce::String& text);

// One "Slot" element: index and bypass, and for a plug-in its description and state block.
std::unique_ptr<juce::XmlElement> makeSlotXml (int index, bool bypassed, const juce::PluginDescription* plugin,
                                               const juce::MemoryBlock* state);

// Log text: control characters replaced, so a name from a file cannot break or forge a log line.
juce::String printable (const juce::String& text);
} // namespace rackstate
} // namespace korvalune
