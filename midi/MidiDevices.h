#pragma once
#include "base/JuceIncludes.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace korvalune
{
// One opened MIDI output device; closed when destroyed.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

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
    // Opens an output device; null when it cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) = 0;
    // The LED timer's tick is over: what the outputs were sent in it is complete.
    virtual void outputTickDone() {}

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
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;
};

// Devices held in memory. deliver() calls an enabled input's callbacks as JUCE's MIDI thread does
// (from whichever thread calls it), under the same lock that removal takes.
class InMemoryMidiDevices final : public MidiDevices, public std::enable_shared_from_this<InMemoryMidiDevices>
{
public:
    InMemoryMidiDevices (juce::Array<juce::MidiDeviceInfo> inputs, juce::Array<juce::MidiDeviceInfo> outputs);
    ~InMemoryMidiDevices() override;
    // A JSON file {"inputs": [{"name", "identifier"}], "outputs": [...], "capture": path}; inputs start
    // enabled. With "capture", every message sent to an output is appended to that file as a line
    // "identifier<TAB>hex bytes" (flushed at the end of each LED tick). Null (and a log line) when the
    // file cannot be read.
    static std::shared_ptr<InMemoryMidiDevices> fromFile (const juce::File& file);

    juce::Array<juce::MidiDeviceInfo> inputs() const override;
    juce::Array<juce::MidiDeviceInfo> outputs() const override;
    bool canRoute() const override { return true; }
    void setInputEnabled (const juce::String& identifier, bool enabled) override;
    bool isInputEnabled (const juce::String& identifier) const override;
    void addInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override;
    void removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;
    void outputTickDone() override;

    // What every opened output was sent, in order: the output, the LED tick it was sent in (ticks
    // counted by outputTickDone) and the raw bytes.
    struct SentMessage
    {
        juce::String output;
        int tick = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<SentMessage> sentMessages() const;
    void clearSentMessages();
    int getOutputTick() const;
    // Outputs whose opening fails (an identifier not in the output list fails as well).
    void setFailingOutputs (juce::StringArray identifiers);
    // From now on every sent message goes to the file as a text line instead of to sentMessages();
    // false when it cannot be opened.
    bool setCaptureFile (const juce::File& file);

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

    class Port;
    void recordSent (const juce::String& output, const juce::MidiMessage& message);
    mutable std::mutex sentLock; // never held together with `lock`
    juce::StringArray failingOutputs;
    std::vector<SentMessage> sent;
    int outputTick = 0;
    std::unique_ptr<juce::FileOutputStream> capture;
};
} // namespace korvalune
