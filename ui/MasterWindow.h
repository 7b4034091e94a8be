#pragma once
#include "base/JuceIncludes.h"
#include "ui/DesktopWindowShowing.h"
#include "ui/EditorColours.h"
#include "ui/MonitorEqPlot.h"
#include "ui/PluginRackComponent.h"

#include <array>
#include <memory>

class RaduzOruvAdiduzProcessor;

// What acts on the whole output: the program-mix bridge switch and its status, the master plug-in rack,
// and the monitor room equaliser with its measurement and plot. Keeps no engine state: every control
// writes through the processor and is reloaded from it.
class MasterContent : public juce::Component, private juce::Timer
{
public:
    MasterContent (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    ~MasterContent() override;

    // Message thread: every control from the processor (never one the mouse holds), then the plot.
    void refresh();
    // The same without the plot: the editor's tick runs it while the window is open, and the plot
    // keeps its own 10 Hz repaint.
    void refreshControls();
    void applyColours();
    // The window shown (the plot's repaint ticking; its opener refreshes it first) or hidden (the timer stopped).
    void windowShown (bool shown);
    using juce::Timer::isTimerRunning;

    void paint (juce::Graphics& g) override;
    void resized() override;

    struct BandRow
    {
        juce::Label name;
        juce::ToggleButton on { "On" };
        juce::Slider frequency, gain, q;
    };

    juce::ToggleButton& getEnableButton() noexcept { return enableEq; }
    juce::ComboBox& getInputBox() noexcept { return inputBox; }
    juce::Slider& getRangeLow() noexcept { return rangeLow; }
    juce::Slider& getRangeHigh() noexcept { return rangeHigh; }
    juce::Slider& getBoost() noexcept { return boost; }
    juce::Slider& getCut() noexcept { return cut; }
    juce::Slider& getStrength() noexcept { return strength; }
    juce::TextButton& getMeasureButton() noexcept { return measure; }
    juce::TextButton& getApplyButton() noexcept { return apply; }
    MonitorEqPlot& getPlot() noexcept { return plot; }
    BandRow& getBand (int band) noexcept { return *bands[(size_t) band]; }
    juce::ToggleButton& getBridgeToggle() noexcept { return bridgeToggle; }
    juce::Label& getBridgeStatus() noexcept { return bridgeStatus; }
    PluginRackComponent& getMasterRack() noexcept { return *masterRack; }

private:
    // The bands' "On" toggles are 40 pixels wide: a smaller tick and less padding leave room for the text.
    struct CompactToggleLook : juce::LookAndFeel_V4
    {
        void drawToggleButton (juce::Graphics& g, juce::ToggleButton& b, bool highlighted, bool down) override;
    };

    void timerCallback() override { plot.repaint(); }
    void setUpSlider (juce::Slider& s, double min, double max, double step);

    RaduzOruvAdiduzProcessor& processor;
    EditorColours colours;
    juce::Label masterOutput { {}, "Master Output" };
    juce::ToggleButton bridgeToggle { "Studio Bridge (Program Mix)" };
    juce::Label bridgeStatus;
    std::unique_ptr<PluginRackComponent> masterRack;
    juce::Label eqTitle { {}, "Monitor Room EQ" };
    juce::ToggleButton enableEq { "Enable EQ" };
    juce::Label inputLabel { {}, "Input Ch" }, rangeLabel { {}, "Range (Hz)" }, limitLabel { {}, "Limit (dB)" },
        strengthLabel { {}, "Strength" };
    juce::ComboBox inputBox;
    juce::Slider rangeLow, rangeHigh, boost, cut, strength;
    juce::TextButton measure { "Measure" }, apply { "Apply" };
    MonitorEqPlot plot;
    CompactToggleLook compactToggleLook; // declared before the rows that use it
    std::array<std::unique_ptr<BandRow>, 4> bands;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterContent)
};

class MasterWindow : public juce::DialogWindow
{
public:
    MasterWindow (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    ~MasterWindow() override;

    MasterContent& getContent() noexcept { return content; }
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override
    {
        if (show == isVisible())
            return;
        content.windowShown (show);
        korvalune::showDesktopWindow (*this, show);
    }

private:
    MasterContent content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterWindow)
};
