#pragma once
#include "engine/JuceIncludes.h"
#include "ui/EditorColours.h"

#include <memory>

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

private:
    void timerCallback() override;

    korvalune::EditorEngine& engine;
    juce::Colour background;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    std::unique_ptr<StandaloneDevicesTab> devicesTab;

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
