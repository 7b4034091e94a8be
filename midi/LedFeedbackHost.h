#pragma once
#include "midi/MidiBinding.h"

#include <map>
#include <memory>
#include <set>

namespace korvalune
{
// The take cycle as the pad grid shows it, from the display copies of the last audio block.
struct LedTransportView
{
    bool running = false;  // Count-In, Record or Playback
    int beat = 0;          // 1-based
    int bar = 0;           // 1-based, 0 during the count-in
    int beatsPerBar = 1;   // at least 1
    int recordBars = 1;    // at least 1
    int barsPlayed = 0;    // while the playback counts its repeats
    int playLoops = 0;
    bool repeatActive = false; // Playback with play loops above 0
};

// The LED output selection of the settings: the selected devices and the last device.
struct LedOutputSelection
{
    juce::StringArray selected;
    juce::String lastDevice;
};

// What the LED feedback reads of the engine that owns it. Message thread unless noted.
class LedFeedbackHost
{
public:
    virtual ~LedFeedbackHost() = default;

    virtual double sampleRate() const = 0;
    virtual LedTransportView transportView() const = 0;
    virtual bool isClickEnabled() const = 0;
    virtual bool isRemoteDuringRecord() const = 0;
    virtual bool isDrumEnabled() const = 0;
    virtual int learnTarget() const = 0;
    virtual int stripCount() const = 0;
    virtual bool isSlotBypassed (int strip, int slot) const = 0;

    // Copies taken under the MIDI settings mutex (or its published snapshot).
    virtual std::shared_ptr<const MidiBindingLists> bindingLists() const = 0;
    virtual std::set<juce::String> splitDevices() const = 0;
    virtual LedOutputSelection outputSelection() const = 0;
    virtual std::map<juce::String, juce::String> outputPairOverrides() const = 0;
};
} // namespace korvalune
