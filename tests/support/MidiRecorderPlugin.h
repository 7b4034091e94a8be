#pragma once
#include "base/JuceIncludes.h"

#include <atomic>
#include <vector>

namespace korvalune::test
{
// Holds the next prepareToPlay that passes it until released, as often as asked. A rack prepares its
// plug-ins under its spin lock, so while a plug-in's prepare is held the audio thread passes over that
// rack.
class PrepareGate
{
public:
    void holdNext() { state = armed; }
    void waitUntilHeld()
    {
        for (int s = state.load(); s != held; s = state.load())
            state.wait (s);
    }
    void release()
    {
        state = open;
        state.notify_all();
    }
    // From the plug-in's prepareToPlay.
    void pass()
    {
        int expected = armed;
        if (! state.compare_exchange_strong (expected, held))
            return;
        state.notify_all();
        while (state.load() == held)
            state.wait (held);
    }

private:
    enum { open, armed, held };
    std::atomic<int> state { open };
};

// Records the MIDI it is given; sits in a rack slot like a hosted plug-in.
class MidiRecorderPlugin : public juce::AudioPluginInstance
{
public:
    MidiRecorderPlugin()
        : juce::AudioPluginInstance (BusesProperties()
                                         .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                         .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
    }
    struct Event { std::vector<juce::uint8> bytes; int position; };
    std::vector<Event>* sink = nullptr;

    const juce::String getName() const override { return "MidiRecorder"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        for (const auto m : midi)
            sink->push_back ({ std::vector<juce::uint8> (m.data, m.data + m.numBytes), m.samplePosition });
    }
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
};
} // namespace korvalune::test
