/*
 * Provides the MIDI device source that the engine uses, in two forms. current() creates a
 * HostMidiDevices under a mutex on first use, unless install() set one earlier; every later call
 * returns the same shared pointer until the next install(). HostMidiDevices forwards routing to
 * the host's AudioDeviceManager when HostServices supplies one, and otherwise does nothing.
 * InMemoryMidiDevices keeps its device lists, enabled set and callbacks under one mutex, and what
 * outputs were sent under a second one. Its Port objects hold a shared_ptr back to it, so every
 * send lands in recordSent.
 */
#include "midi/MidiDevices.h"
#include "base/HostServices.h"

namespace korvalune
{
namespace
{
std::mutex installedLock;
std::shared_ptr<MidiDevices> installed;

juce::AudioDeviceManager* hostDeviceManager()
{
    // An empty callable and a null result both mean there is no host. In that case every routing
    // call below does nothing and canRoute() is false.
    auto& get = HostServices::audioDeviceManager();
    return get ? get() : nullptr;
}
} // namespace

std::shared_ptr<MidiDevices> MidiDevices::current()
{
    std::lock_guard<std::mutex> guard (installedLock);
    // Created only on first use, so an install() before the first current() means no host form is
    // ever built.
    if (installed == nullptr)
        installed = std::make_shared<HostMidiDevices>();
    return installed;
}

void MidiDevices::install (std::shared_ptr<MidiDevices> devices)
{
    std::lock_guard<std::mutex> guard (installedLock);
    // Installing null is allowed: the next current() then creates a fresh HostMidiDevices.
    installed = std::move (devices);
}

// ---- the application's form ---------------------------------------------------------------------------

juce::Array<juce::MidiDeviceInfo> HostMidiDevices::inputs() const { return juce::MidiInput::getAvailableDevices(); }
juce::Array<juce::MidiDeviceInfo> HostMidiDevices::outputs() const { return juce::MidiOutput::getAvailableDevices(); }
bool HostMidiDevices::canRoute() const { return hostDeviceManager() != nullptr; }

void HostMidiDevices::setInputEnabled (const juce::String& identifier, bool enabled)
{
    if (auto* manager = hostDeviceManager())
        manager->setMidiInputDeviceEnabled (identifier, enabled);
}

bool HostMidiDevices::isInputEnabled (const juce::String& identifier) const
{
    auto* manager = hostDeviceManager();
    // Without a host, every input reads as disabled.
    return manager != nullptr && manager->isMidiInputDeviceEnabled (identifier);
}

void HostMidiDevices::addInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    if (auto* manager = hostDeviceManager())
        manager->addMidiInputDeviceCallback (identifier, callback);
}

void HostMidiDevices::removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    if (auto* manager = hostDeviceManager())
        manager->removeMidiInputDeviceCallback (identifier, callback);
}

namespace
{
class HostOutputPort final : public MidiOutputPort
{
public:
    explicit HostOutputPort (std::unique_ptr<juce::MidiOutput> d) : device (std::move (d)) {}
    void sendMessageNow (const juce::MidiMessage& message) override { device->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> device;
};
} // namespace

std::unique_ptr<MidiOutputPort> HostMidiDevices::openOutput (const juce::String& identifier)
{
    auto device = juce::MidiOutput::openDevice (identifier);
    // The form passes on JUCE's null for a device that cannot be opened rather than wrapping it.
    if (device == nullptr)
        return nullptr;
    return std::make_unique<HostOutputPort> (std::move (device));
}

// ---- in memory --------------------------------------------------------------------------------------------

InMemoryMidiDevices::InMemoryMidiDevices (juce::Array<juce::MidiDeviceInfo> ins, juce::Array<juce::MidiDeviceInfo> outs)
    : inputList (std::move (ins)), outputList (std::move (outs))
{
    // Every input starts enabled; outputs have no enabled state.
    for (const auto& input : inputList)
        enabled.add (input.identifier);
}

std::shared_ptr<InMemoryMidiDevices> InMemoryMidiDevices::fromFile (const juce::File& file)
{
    juce::var root;
    // A missing file, JSON that fails to parse, and a top level that is not an object all give
    // null after one log line.
    if (! file.existsAsFile() || juce::JSON::parse (file.loadFileAsString(), root).failed() || ! root.isObject())
    {
        juce::Logger::writeToLog ("MIDI device file unreadable: " + file.getFullPathName());
        return nullptr;
    }
    auto list = [&root] (const char* key) {
        juce::Array<juce::MidiDeviceInfo> devices;
        if (auto* array = root.getProperty (key, {}).getArray())
            for (const auto& d : *array)
                if (const auto id = d.getProperty ("identifier", {}).toString(); id.isNotEmpty())
                    devices.add ({ d.getProperty ("name", id).toString(), id });
        return devices;
    };
    auto devices = std::make_shared<InMemoryMidiDevices> (list ("inputs"), list ("outputs"));
    if (const auto capturePath = root.getProperty ("capture", {}).toString(); capturePath.isNotEmpty())
        if (! juce::File::isAbsolutePath (capturePath) || ! devices->setCaptureFile (juce::File (capturePath)))
            juce::Logger::writeToLog ("MIDI capture file cannot be written (an absolute path is needed): " + capturePath);
    return devices;
}

InMemoryMidiDevices::~InMemoryMidiDevices()
{
    // Writes out lines sent since the last outputTickDone, so the capture also holds a tick that
    // never ended.
    if (capture != nullptr)
        capture->flush();
}

class InMemoryMidiDevices::Port final : public MidiOutputPort
{
public:
    Port (std::shared_ptr<InMemoryMidiDevices> d, juce::String id) : devices (std::move (d)), identifier (std::move (id)) {}
    void sendMessageNow (const juce::MidiMessage& message) override { devices->recordSent (identifier, message); }

private:
    std::shared_ptr<InMemoryMidiDevices> devices;
    juce::String identifier;
};

std::unique_ptr<MidiOutputPort> InMemoryMidiDevices::openOutput (const juce::String& identifier)
{
    // Only succeeds when the object is owned by a shared_ptr, as fromFile's make_shared makes it.
    // Each Port then keeps the devices alive through that pointer.
    auto self = weak_from_this().lock();
    if (self == nullptr)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard (lock);
        const bool listed = std::any_of (outputList.begin(), outputList.end(),
                                         [&] (const juce::MidiDeviceInfo& d) { return d.identifier == identifier; });
        // Unlisted identifiers and those named by setFailingOutputs both give null, as a device
        // that cannot be opened does.
        if (! listed || failingOutputs.contains (identifier))
            return nullptr;
    }
    return std::make_unique<Port> (std::move (self), identifier);
}

void InMemoryMidiDevices::recordSent (const juce::String& output, const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    std::lock_guard<std::mutex> guard (sentLock);
    // With a capture file set, messages skip sent entirely. For example, a note-on 0x90 0x3C 0x64
    // to "out1" becomes the line "out1<TAB>90 3C 64".
    if (capture == nullptr)
        sent.push_back ({ output, outputTick, std::vector<uint8_t> (raw, raw + message.getRawDataSize()) });
    else
        *capture << output << "\t" << juce::String::toHexString (raw, message.getRawDataSize()).toUpperCase() << "\n";
}

void InMemoryMidiDevices::outputTickDone()
{
    std::lock_guard<std::mutex> guard (sentLock);
    // Messages recorded after this carry the new tick number, so those sent before the first
    // outputTickDone carry tick 0.
    ++outputTick;
    if (capture != nullptr)
        capture->flush();
}

std::vector<InMemoryMidiDevices::SentMessage> InMemoryMidiDevices::sentMessages() const
{
    std::lock_guard<std::mutex> guard (sentLock);
    // Returns a copy, so the caller can read it while ports keep sending.
    return sent;
}

void InMemoryMidiDevices::clearSentMessages()
{
    std::lock_guard<std::mutex> guard (sentLock);
    sent.clear();
}

int InMemoryMidiDevices::getOutputTick() const
{
    std::lock_guard<std::mutex> guard (sentLock);
    return outputTick;
}

void InMemoryMidiDevices::setFailingOutputs (juce::StringArray identifiers)
{
    std::lock_guard<std::mutex> guard (lock);
    failingOutputs = std::move (identifiers);
}

bool InMemoryMidiDevices::setCaptureFile (const juce::File& file)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    // The file is opened before sentLock is taken. On failure, any earlier capture stream stays in
    // place.
    if (! stream->openedOk())
        return false;
    std::lock_guard<std::mutex> guard (sentLock);
    capture = std::move (stream);
    return true;
}

juce::Array<juce::MidiDeviceInfo> InMemoryMidiDevices::inputs() const
{
    std::lock_guard<std::mutex> guard (lock);
    return inputList;
}

juce::Array<juce::MidiDeviceInfo> InMemoryMidiDevices::outputs() const
{
    std::lock_guard<std::mutex> guard (lock);
    return outputList;
}

void InMemoryMidiDevices::setInputs (juce::Array<juce::MidiDeviceInfo> ins)
{
    std::lock_guard<std::mutex> guard (lock);
    // Compares whole MidiDeviceInfo values, name and identifier together. An input that stays
    // keeps whatever setInputEnabled gave it, while one that reappears under a new name is enabled
    // again.
    for (const auto& input : ins)
        if (! inputList.contains (input))
            enabled.addIfNotAlreadyThere (input.identifier);
    inputList = std::move (ins);
}

void InMemoryMidiDevices::setInputEnabled (const juce::String& identifier, bool on)
{
    std::lock_guard<std::mutex> guard (lock);
    if (on)
        enabled.addIfNotAlreadyThere (identifier);
    else
        enabled.removeString (identifier);
}

bool InMemoryMidiDevices::isInputEnabled (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> guard (lock);
    return enabled.contains (identifier);
}

void InMemoryMidiDevices::addInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    std::lock_guard<std::mutex> guard (lock);
    // Duplicates are kept: the same pair added twice is called twice by deliver, and one
    // removeInputCallback erases both.
    callbacks.emplace_back (identifier, callback);
}

void InMemoryMidiDevices::removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    std::lock_guard<std::mutex> guard (lock);
    // Takes the lock that deliver holds while calling, so a removal waits for any delivery in
    // progress. Once it returns, that callback cannot be running.
    std::erase_if (callbacks, [&] (const auto& entry) { return entry.first == identifier && entry.second == callback; });
}

int InMemoryMidiDevices::callbackCount() const
{
    std::lock_guard<std::mutex> guard (lock);
    return (int) callbacks.size();
}

bool InMemoryMidiDevices::deliver (const juce::String& identifier, const juce::MidiMessage& message)
{
    std::lock_guard<std::mutex> guard (lock);
    // A disabled input reaches no callback and reports false, even when callbacks are registered.
    if (! enabled.contains (identifier))
        return false;
    bool heard = false;
    for (const auto& [id, callback] : callbacks)
        if (id == identifier)
        {
            // The source is null because no juce::MidiInput exists here. Callbacks run with the
            // lock held, so they must not call this object's methods that take it.
            callback->handleIncomingMidiMessage (nullptr, message);
            heard = true;
        }
    return heard;
}
} // namespace korvalune
