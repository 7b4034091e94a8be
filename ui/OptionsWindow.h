#pragma once
#include "engine/JuceIncludes.h"
#include "ui/EditorColours.h"

#include <memory>

class RaduzOruvAdiduzProcessor;
namespace korvalune { class EditorEngine; }

// "Devices": the host's audio device selector (MIDI device routing joins it below).
class StandaloneDevicesTab : public juce::Component
{
public:
    StandaloneDevicesTab (juce::AudioDeviceManager& deviceManager, const EditorColours& colours);
    ~StandaloneDevicesTab() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::AudioDeviceSelectorComponent& getSelector() noexcept { return selector; }

private:
    juce::Colour background;
    juce::AudioDeviceSelectorComponent selector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneDevicesTab)
};

// "Sync": input gain and monitor, the loop sync offset with its calibration and tap check, the display
// and output delays. Reads the processor on refresh and writes through its setters.
class StandaloneSyncTab : public juce::Component
{
public:
    StandaloneSyncTab (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    ~StandaloneSyncTab() override;

    // Brings every control up to the processor's values; the only place a finished calibration's
    // result is taken and stored as the loop sync offset.
    void refresh();
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Slider inputGainSlider, micLevelSlider, syncOffsetSlider, displayDelaySlider, outputDelaySlider;
    juce::ToggleButton rawMonitorToggle { "Raw Monitor (test)" };
    juce::TextButton calibrateButton { "Auto Calibrate" };
    juce::Label calibrationStatusLabel;
    juce::ToggleButton tapCheckToggle { "Tap Check (2 beats @120)" };
    juce::Label tapCheckTextLabel;

private:
    RaduzOruvAdiduzProcessor& processor;
    juce::Colour background;
    juce::Label inputGainLabel, micLevelLabel, syncOffsetLabel, displayDelayLabel, outputDelayLabel, helpLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneSyncTab)
};

// The options window's content: a tab frame refreshed six times a second.
class StandaloneOptionsContent : public juce::Component, private juce::Timer
{
public:
    StandaloneOptionsContent (korvalune::EditorEngine& engine, const EditorColours& colours);
    ~StandaloneOptionsContent() override;

    void refresh();
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::TabbedComponent& getTabs() noexcept { return tabs; }
    StandaloneDevicesTab* getDevicesTab() noexcept { return devicesTab.get(); }
    StandaloneSyncTab* getSyncTab() noexcept { return syncTab.get(); }

private:
    void timerCallback() override;

    korvalune::EditorEngine& engine;
    juce::Colour background;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    // Owned here, not by the tab frame; destroyed in the reverse of the tab order.
    std::unique_ptr<StandaloneDevicesTab> devicesTab;
    std::unique_ptr<StandaloneSyncTab> syncTab;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneOptionsContent)
};

class StandaloneOptionsWindow : public juce::DialogWindow
{
public:
    StandaloneOptionsWindow (korvalune::EditorEngine& engine, const EditorColours& colours);
    ~StandaloneOptionsWindow() override;

    StandaloneOptionsContent& getContent() noexcept { return content; }
    void closeButtonPressed() override { setVisible (false); }

private:
    StandaloneOptionsContent content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneOptionsWindow)
};
