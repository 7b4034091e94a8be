// Wires the standalone application's services into the processor.
#include "engine/HostServices.h"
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
    }
};

const StandaloneServicesInstaller installer;
} // namespace
