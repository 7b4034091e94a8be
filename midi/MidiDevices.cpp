#include "midi/MidiDevices.h"
#include "engine/HostServices.h"

namespace korvalune
{
namespace
{
std::mutex installedLock;
std::shared_ptr<MidiDevices> installed;

juce::AudioDeviceManager* hostDeviceManager()
{
    auto& get = HostServices::audioDeviceManager();
    return get ? get() : nullptr;
}
} // namespace

std::shared_ptr<MidiDevices> MidiDevices::current()
{
    std::lock_guard<std::mutex> guard (installedLock);
    if (installed == nullptr)
        installed = std::make_shared<HostMidiDevices>();
    return installed;
}

void MidiDevices::install (std::shared_ptr<MidiDevices> devices)
{
    std::lock_guard<std::mutex> guard (installedLock);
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

// ---- in memory --------------------------------------------------------------------------------------------

InMemoryMidiDevices::InMemoryMidiDevices (juce::Array<juce::MidiDeviceInfo> ins, juce::Array<juce::MidiDeviceInfo> outs)
    : inputList (std::move (ins)), outputList (std::move (outs))
{
    for (const auto& input : inputList)
        enabled.add (input.identifier);
}

std::shared_ptr<InMemoryMidiDevices> InMemoryMidiDevices::fromFile (const juce::File& file)
{
    juce::var root;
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
    return std::make_shared<InMemoryMidiDevices> (list ("inputs"), list ("outputs"));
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
    callbacks.emplace_back (identifier, callback);
}

void InMemoryMidiDevices::removeInputCallback (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    std::lock_guard<std::mutex> guard (lock);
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
    if (! enabled.contains (identifier))
        return false;
    bool heard = false;
    for (const auto& [id, callback] : callbacks)
        if (id == identifier)
        {
            callback->handleIncomingMidiMessage (nullptr, message);
            heard = true;
        }
    return heard;
}
} // namespace korvalune
