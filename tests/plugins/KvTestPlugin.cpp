// The project's own VST3 test plug-ins, one source for three targets chosen by KV_TEST_KIND:
//   1 "KvTestGain"    parameter "Gain" 0..2 applied to the audio, kept in its state; a small editor
//   2 "KvTestEditor"  passes the audio, has an editor of its own, reports 2^30 samples of latency
//   3 "KvTestBadLoad" fails in its constructor as KV_BADLOAD_MODE says: "throw", "sleep" (an hour),
//                     anything else aborts
// An editor shows a hand cursor, as many real ones do somewhere: that fills JUCE's cursor cache in the
// plug-in's library.
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace
{
class KvTestEditor : public juce::AudioProcessorEditor
{
public:
    explicit KvTestEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        setSize (320, KV_TEST_KIND == 2 ? 120 : 80);
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff203040));
        g.setColour (juce::Colours::white);
        g.setFont (20.0f);
        g.drawFittedText (JucePlugin_Name, getLocalBounds(), juce::Justification::centred, 1);
    }
};

class KvTestProcessor : public juce::AudioProcessor
{
public:
    KvTestProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
#if KV_TEST_KIND == 3
        const char* mode = std::getenv ("KV_BADLOAD_MODE");
        const juce::String m (mode != nullptr ? mode : "");
        if (m == "throw")
            throw std::runtime_error ("KvTestBadLoad refuses to load");
        if (m == "sleep")
            std::this_thread::sleep_for (std::chrono::hours (1));
        std::abort();
#endif
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (0.0f, 2.0f), 1.0f));
#if KV_TEST_KIND == 2
        setLatencySamples (1 << 30);
#endif
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet()
               && ! layouts.getMainOutputChannelSet().isDisabled();
    }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
#if KV_TEST_KIND == 1
        buffer.applyGain (gain->get());
#else
        juce::ignoreUnused (buffer);
#endif
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new KvTestEditor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& dest) override
    {
        juce::MemoryOutputStream (dest, false).writeFloat (gain->get());
    }
    void setStateInformation (const void* data, int size) override
    {
        if (size >= (int) sizeof (float))
            *gain = juce::MemoryInputStream (data, (size_t) size, false).readFloat();
    }

private:
    juce::AudioParameterFloat* gain = nullptr;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KvTestProcessor();
}
