// Small plug-in instances that live inside the test binary, and a plug-in format that creates them by
// name, so racks and their state files can be exercised without loading a plug-in from disk.
#pragma once
#include "base/JuceIncludes.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace korvalune::test
{
// One instance type with its behaviour chosen by name:
//   "Gain"      multiplies by its gain (state: the gain as text)
//   "Offset"    adds 0.25
//   "Instrument" no inputs; writes 0.5 on every output sample
//   "Delay"     delays each channel by one sample
//   "PlayHead"  passes audio; keeps the last position its play head gave
//   "SlowPrepare" passes audio; prepareToPlay takes 200 ms
class InProcessPlugin : public juce::AudioPluginInstance
{
public:
    // Raised by every constructor and lowered by every destructor, so a test can check that the
    // instances it made were all destroyed; it counts every kind, including the brief instance
    // that describeInProcess builds.
    static inline std::atomic<int> liveInstances { 0 };

    // An "Instrument" gets only a stereo output bus; every other kind gets stereo in and out,
    // which is where the channel counts in fillInPluginDescription come from.
    explicit InProcessPlugin (const juce::String& kindName)
        : juce::AudioPluginInstance (kindName == "Instrument"
                                         ? BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true)
                                         : BusesProperties()
                                               .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                               .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
          kind (kindName)
    {
        ++liveInstances;
    }
    ~InProcessPlugin() override { --liveInstances; }

    const juce::String getName() const override { return "Test" + kind; }
    // Clearing the delay memory means a re-prepared "Delay" starts again from silence rather than
    // from the last samples of an earlier run.
    void prepareToPlay (double, int) override
    {
        delayed.fill (0.0f);
        if (kind == "SlowPrepare")
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        ++prepareCount;
    }
    void releaseResources() override {}
    // processCount rises for every block of every kind, including "PlayHead", which returns early.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++processCount;
        const int n = buffer.getNumSamples();
        // The buffer is left as it came, so audio passes through; lastPosition keeps its previous
        // value when there is no play head or it gives no position.
        if (kind == "PlayHead")
        {
            if (auto* head = getPlayHead())
                if (auto position = head->getPosition())
                    lastPosition = *position;
            return;
        }
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            auto* d = buffer.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
            {
                // The kind is tested for every sample; "SlowPrepare" and any name not listed match
                // no branch and pass audio unchanged.
                if (kind == "Gain")
                    d[i] *= gain;
                else if (kind == "Offset")
                    d[i] += 0.25f;
                else if (kind == "Instrument")
                    d[i] = 0.5f;
                else if (kind == "Delay" && ch < 2)
                    std::swap (d[i], delayed[(size_t) ch]);
            }
        }
    }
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
    // For example, a gain of 0.5 is saved as the text "0.5", and setStateInformation parses it
    // back; stateSets counts the restores.
    void getStateInformation (juce::MemoryBlock& dest) override
    {
        const auto text = juce::String (gain);
        dest.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    void setStateInformation (const void* data, int size) override
    {
        gain = juce::String::fromUTF8 ((const char*) data, size).getFloatValue();
        ++stateSets;
    }
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = getName();
        d.descriptiveName = getName();
        d.pluginFormatName = "InProcess";
        d.fileOrIdentifier = kind;
        d.manufacturerName = "Korvalune Tests";
        // The id is derived from the kind alone, so two descriptions of the same kind carry the
        // same id.
        d.uniqueId = d.deprecatedUid = kind.hashCode();
        d.isInstrument = kind == "Instrument";
        d.numInputChannels = getTotalNumInputChannels();
        d.numOutputChannels = getTotalNumOutputChannels();
    }

    const juce::String kind;
    float gain = 1.0f;
    std::array<float, 2> delayed {};
    std::atomic<int> processCount { 0 }, prepareCount { 0 }, stateSets { 0 };
    std::optional<juce::AudioPlayHead::PositionInfo> lastPosition;
};

// The gain is set after construction and only the "Gain" kind uses it when processing.
inline std::unique_ptr<InProcessPlugin> makeInProcess (const juce::String& kind, float gain = 1.0f)
{
    auto p = std::make_unique<InProcessPlugin> (kind);
    p->gain = gain;
    return p;
}

// A temporary instance fills the description, so its fileOrIdentifier is the kind that
// createPluginInstance looks up.
inline juce::PluginDescription describeInProcess (const juce::String& kind)
{
    juce::PluginDescription d;
    InProcessPlugin (kind).fillInPluginDescription (d);
    return d;
}

// Creates InProcessPlugin instances for descriptions of format "InProcess"; a kind not in the list
// fails with "no such test plug-in".
class InProcessFormat : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return "InProcess"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return "Test" + id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    // Scanning finds nothing, so a description has to be built directly, as describeInProcess
    // does.
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    // The callback is called before this returns, with either a new instance or the error text.
    // The instance is built from the identifier alone, with its gain at 1 until state is restored.
    void createPluginInstance (const juce::PluginDescription& d, double, int, PluginCreationCallback callback) override
    {
        // This list matches the kinds the instance class handles; a kind missing from it fails
        // here even if InProcessPlugin would accept it.
        static const juce::StringArray kinds { "Gain", "Offset", "Instrument", "Delay", "PlayHead", "SlowPrepare" };
        if (! kinds.contains (d.fileOrIdentifier))
        {
            callback (nullptr, "no such test plug-in");
            return;
        }
        callback (std::make_unique<InProcessPlugin> (d.fileOrIdentifier), {});
    }
};
} // namespace korvalune::test
