#pragma once
#include "engine/JuceIncludes.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace korvalune
{
// The only way the engine reaches MIDI devices: what is there, which inputs deliver, and who hears
// them. The application's form forwards to JUCE and the host's audio device manager; the in-memory
// form stands in for devices in tests.
class MidiDevices
{
public:
    virtual ~MidiDevices() = default;

    virtual juce::Array<juce::MidiDeviceInfo> inputs() const = 0;
    virtual juce::Array<juce::MidiDeviceInfo> outputs() const = 0;
    // False (and no effect) when there is no host to route devices.
    virtual bool canRoute() const = 0;
    virtual void setInputEnabled (const juce::String& identifier, bool enabled) = 0;
    virtual bool isInputEnabled (const juce::String& identifier) const = 0;
    // After removeInputCallback returns the callback is not called again.
    virtual void addInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) = 0;
    virtual void removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) = 0;

    // The form the engine uses: the one installed (tests, the device-file switch of the app), else
    // the application's form.
    static std::shared_ptr<MidiDevices> current();
    static void install (std::shared_ptr<MidiDevices> devices);
};

// JUCE's device lists and the host's AudioDeviceManager (through HostServices); without a host
// nothing is enabled or routed.
class HostMidiDevices final : public MidiDevices
{
public:
    juce::Array<juce::MidiDeviceInfo> inputs() const override;
    juce::Array<juce::MidiDeviceInfo> outputs() const override;
    bool canRoute() const override;
    void setInputEnabled (const juce::String& identifier, bool enabled) override;
    bool isInputEnabled (const juce::String& identifier) const override;
    void addInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override;
    void removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override;
};

// Devices held in memory. deliver() calls an enabled input's callbacks as JUCE's MIDI thread does
// (from whichever thread calls it), under the same lock that removal takes.
class InMemoryMidiDevices final : public MidiDevices
{
public:
    InMemoryMidiDevices (juce::Array<juce::MidiDeviceInfo> inputs, juce::Array<juce::MidiDeviceInfo> outputs);
    // A JSON file {"inputs": [{"name", "identifier"}], "outputs": [...]}; inputs start enabled.
    // Null (and a log line) when the file cannot be read.
    static std::shared_ptr<InMemoryMidiDevices> fromFile (const juce::File& file);

    juce::Array<juce::MidiDeviceInfo> inputs() const override;
    juce::Array<juce::MidiDeviceInfo> outputs() const override;
    bool canRoute() const override { return true; }
    void setInputEnabled (const juce::String& identifier, bool enabled) override;
    bool isInputEnabled (const juce::String& identifier) const override;
    void addInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override;
    void removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override;

    // Returns whether any callback heard it.
    bool deliver (const juce::String& identifier, const juce::MidiMessage& message);
    // Devices appearing are enabled, as at construction.
    void setInputs (juce::Array<juce::MidiDeviceInfo> inputs);
    int callbackCount() const;

private:
    mutable std::mutex lock;
    juce::Array<juce::MidiDeviceInfo> inputList, outputList;
    juce::StringArray enabled;
    std::vector<std::pair<juce::String, juce::MidiInputCallback*>> callbacks;
};
} // namespace korvalune
