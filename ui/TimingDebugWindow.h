#pragma once
#include "base/JuceIncludes.h"
#include "ui/DesktopWindowShowing.h"
#include "ui/EditorColours.h"

#include <array>

class RaduzOruvAdiduzProcessor;

// A read-only monospaced text area whose text is replaced only when it changed, so a reader can
// scroll a long report while it is refreshed many times a second.
class DebugReportView : public juce::TextEditor
{
public:
    explicit DebugReportView (const EditorColours& colours);
    // Returns whether the text was replaced.
    bool showText (const juce::String& text);
};

// "Timing": the debug switches and the clock and take-cycle report.
class TimingDebugTab : public juce::Component
{
public:
    TimingDebugTab (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    void refresh();
    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int switchCount = 9;
    juce::ToggleButton& getSwitch (int index) noexcept { return switches[(size_t) index]; }
    DebugReportView& getReport() noexcept { return report; }

private:
    RaduzOruvAdiduzProcessor& processor;
    juce::Colour background;
    std::array<juce::ToggleButton, switchCount> switches;
    DebugReportView report;
};

// "Net" (and, with another report, "Chunks"): the report alone.
class NetLogTab : public juce::Component
{
public:
    NetLogTab (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    virtual void refresh();
    void paint (juce::Graphics& g) override;
    void resized() override;
    DebugReportView& getReport() noexcept { return report; }

protected:
    RaduzOruvAdiduzProcessor& processor;
    juce::Colour background;
    DebugReportView report;
};

class ChunkDebugTab : public NetLogTab
{
public:
    using NetLogTab::NetLogTab;
    void refresh() override;
};

// "Perf": the metering switch and the meters.
class PerfDebugTab : public juce::Component
{
public:
    PerfDebugTab (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    void refresh();
    void paint (juce::Graphics& g) override;
    void resized() override;
    juce::ToggleButton& getEnableToggle() noexcept { return enableToggle; }
    DebugReportView& getReport() noexcept { return report; }

private:
    RaduzOruvAdiduzProcessor& processor;
    juce::Colour background;
    juce::ToggleButton enableToggle { "Enable perf metering" };
    DebugReportView report;
};

class TimingDebugPanel : public juce::Component
{
public:
    TimingDebugPanel (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    ~TimingDebugPanel() override;

    // Message thread: every switch and report from the engine.
    void refresh();
    void resized() override;

    juce::TabbedComponent& getTabs() noexcept { return tabs; }
    TimingDebugTab& getTimingTab() noexcept { return timingTab; }
    NetLogTab& getNetTab() noexcept { return netTab; }
    ChunkDebugTab& getChunkTab() noexcept { return chunkTab; }
    PerfDebugTab& getPerfTab() noexcept { return perfTab; }

private:
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    TimingDebugTab timingTab;
    NetLogTab netTab;
    ChunkDebugTab chunkTab;
    PerfDebugTab perfTab;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimingDebugPanel)
};

class TimingDebugWindow : public juce::DialogWindow
{
public:
    TimingDebugWindow (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    ~TimingDebugWindow() override;

    TimingDebugPanel& getPanel() noexcept { return panel; }
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override { korvalune::showDesktopWindow (*this, show); }

private:
    TimingDebugPanel panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimingDebugWindow)
};
