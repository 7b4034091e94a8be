// Wires the standalone application's services into the processor.
#include "base/HostServices.h"
#include "midi/MidiDevices.h"
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
struct StandaloneServicesInstaller
{
    StandaloneServicesInstaller()
    {
        korvalune::HostServices::isStandaloneApp() = true;
        korvalune::HostServices::audioDeviceManager() = []() -> juce::AudioDeviceManager* {
            if (auto* holder = juce::StandalonePluginHolder::getInstance())
                return &holder->deviceManager;
            return nullptr;
        };
        // Test use only: MIDI inputs and outputs from a JSON file instead of the system's devices.
        const auto deviceFile = juce::SystemStats::getEnvironmentVariable ("KORVALUNE_MIDI_DEVICE_FILE", {});
        if (deviceFile.isNotEmpty())
            if (auto devices = korvalune::InMemoryMidiDevices::fromFile (juce::File (deviceFile)))
                korvalune::MidiDevices::install (devices);
    }
};

const StandaloneServicesInstaller installer;
} // namespace
