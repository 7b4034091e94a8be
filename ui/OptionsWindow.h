#pragma once
#include "base/JuceIncludes.h"
#include "ui/DesktopWindowShowing.h"
#include "ui/EditorColours.h"
#include "ui/MidiBindingsComponent.h"
#include "ui/MidiRoutingComponent.h"

#include <array>
#include <memory>

class RaduzOruvAdiduzProcessor;
namespace korvalune { class EditorEngine; }

// "Devices": the host's audio device selector, and below it the MIDI inputs and LED outputs.
class StandaloneDevicesTab : public juce::Component
{
public:
    StandaloneDevicesTab (juce::AudioDeviceManager& deviceManager, korvalune::EditorEngine& engine, const EditorColours& colours);
    ~StandaloneDevicesTab() override;

    // The device rows follow the engine's lists; the tab is laid out again only when the selector
    // changed its own height (it does when the device or its type changes).
    void refresh();
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::AudioDeviceSelectorComponent& getSelector() noexcept { return selector; }
    MidiRoutingComponent& getRouting() noexcept { return routing; }

private:
    juce::Colour background;
    juce::AudioDeviceSelectorComponent selector;
    MidiRoutingComponent routing;
    int laidOutSelectorHeight = -1;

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

// "Modifiers": the MIDI modifiers in a scrolling list.
class StandaloneModifiersTab : public juce::Component
{
public:
    StandaloneModifiersTab (korvalune::EditorEngine& engine, const EditorColours& colours);
    ~StandaloneModifiersTab() override;

    void refresh();
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Viewport& getViewport() noexcept { return viewport; }
    MidiRoutingComponent& getRouting() noexcept { return *routing; }

private:
    juce::Colour background;
    juce::Viewport viewport;
    std::unique_ptr<MidiRoutingComponent> routing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneModifiersTab)
};

// "Bindings": the arrangement trigger (the current and pending section, the two fill switches and one
// button per section type) above every binding target with its mappings, in a scrolling list
// (layoutBindingsTab gives both).
class StandaloneBindingsTab : public juce::Component
{
public:
    StandaloneBindingsTab (korvalune::EditorEngine& engine, const EditorColours& colours);
    ~StandaloneBindingsTab() override;

    // The tab's refresh: the status line, the fill switches and the mapping texts follow the engine.
    void updateArrangementStatus();
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Viewport& getViewport() noexcept { return viewport; }
    MidiBindingsComponent& getBindings() noexcept { return *bindings; }

    static constexpr int triggerCount = 9;
    juce::Label titleLabel, statusLabel;
    juce::ToggleButton fillQuantizeToggle { "Fill Quantize" }, fillAtFiveToggle { "Fill @5" };
    std::array<std::unique_ptr<juce::TextButton>, triggerCount> triggerButtons;

private:
    korvalune::EditorEngine& engine;
    juce::Colour background, textColour;
    juce::Viewport viewport;
    std::unique_ptr<MidiBindingsComponent> bindings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneBindingsTab)
};

// The options window's content: a tab frame refreshed six times a second while it is on screen.
class StandaloneOptionsContent : public juce::Component, private juce::Timer
{
public:
    StandaloneOptionsContent (korvalune::EditorEngine& engine, const EditorColours& colours);
    ~StandaloneOptionsContent() override;

    void refresh();
    // The 6 Hz tick: refreshes only while the content is showing. A hidden window lists no devices and
    // lays nothing out; opening it refreshes it first.
    void timerCallback() override;
    // The window shown (ticking; its opener refreshes it first) or hidden (the timer stopped).
    void windowShown (bool shown);
    using juce::Timer::isTimerRunning;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::TabbedComponent& getTabs() noexcept { return tabs; }
    StandaloneDevicesTab* getDevicesTab() noexcept { return devicesTab.get(); }
    StandaloneSyncTab* getSyncTab() noexcept { return syncTab.get(); }
    StandaloneModifiersTab* getModifiersTab() noexcept { return modifiersTab.get(); }
    StandaloneBindingsTab* getBindingsTab() noexcept { return bindingsTab.get(); }

private:
    korvalune::EditorEngine& engine;
    juce::Colour background;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    // Owned here, not by the tab frame; destroyed in the reverse of the tab order.
    std::unique_ptr<StandaloneDevicesTab> devicesTab;
    std::unique_ptr<StandaloneSyncTab> syncTab;
    std::unique_ptr<StandaloneModifiersTab> modifiersTab;
    std::unique_ptr<StandaloneBindingsTab> bindingsTab;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneOptionsContent)
};

class StandaloneOptionsWindow : public juce::DialogWindow
{
public:
    StandaloneOptionsWindow (korvalune::EditorEngine& engine, const EditorColours& colours);
    ~StandaloneOptionsWindow() override;

    StandaloneOptionsContent& getContent() noexcept { return content; }
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override
    {
        if (show == isVisible())
            return;
        content.windowShown (show);
        korvalune::showDesktopWindow (*this, show);
    }

private:
    StandaloneOptionsContent content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneOptionsWindow)
};
