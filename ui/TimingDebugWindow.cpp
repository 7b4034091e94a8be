/*
 * Builds the debug window: a dialog holding a tabbed panel whose four tabs show engine switches
 * and text reports taken from the processor. Data flows two ways. A clicked toggle writes straight
 * into the processor. refresh reads the processor back into the toggles without notification, so
 * nothing is written in return. Reports go through DebugReportView, which replaces text only when
 * it differs. The panel refreshes all four tabs at once, and both the panel and the window detach
 * their child components before those members are destroyed.
 */
#include "ui/TimingDebugWindow.h"
#include "app/RaduzOruvAdiduzProcessor.h"

namespace
{
using Processor = RaduzOruvAdiduzProcessor;
using Switches = korvalune::DebugSwitches;

// The Timing tab's switches, in their order on screen.
struct DebugSwitch
{
    const char* text;
    // These point to the DebugSwitches getter and setter that this row reads and writes, always
    // called on processor.debugSwitches().
    bool (Switches::*get)() const noexcept;
    void (Switches::*set) (bool) noexcept;
    bool inverted; // shows and sets the negation of the engine's flag
};

// The table must hold exactly switchCount rows. A row's position is both its place on screen and
// the index getSwitch uses.
const DebugSwitch debugSwitches[TimingDebugTab::switchCount] = {
    { "Freeze chunk replace (debug)", &Switches::getDebugFreezeChunkReplace, &Switches::setDebugFreezeChunkReplace, false },
    { "Mute cyclic playback (debug)", &Switches::getDebugMuteCyclicPlayback, &Switches::setDebugMuteCyclicPlayback, false },
    { "Skip record write (debug)", &Switches::getDebugSkipRecordWrite, &Switches::setDebugSkipRecordWrite, false },
    { "Skip chunk send (debug)", &Switches::getDebugSkipChunkSend, &Switches::setDebugSkipChunkSend, false },
    { "Skip chunk progress (debug)", &Switches::getDebugSkipChunkProgress, &Switches::setDebugSkipChunkProgress, false },
    { "Skip chunk log (debug)", &Switches::getDebugSkipChunkLog, &Switches::setDebugSkipChunkLog, false },
    { "Skip chunk ingest (debug)", &Switches::getDebugSkipChunkIngest, &Switches::setDebugSkipChunkIngest, false },
    { "Disable MIDI modifier inject (debug)", &Switches::getDebugDisableModifierInject, &Switches::setDebugDisableModifierInject, true },
    { "Ignore aftertouch", &Switches::getIgnoreAftertouch, &Switches::setIgnoreAftertouch, false },
};

void styleToggle (juce::ToggleButton& t, const EditorColours& colours)
{
    t.setColour (juce::ToggleButton::textColourId, colours.text);
}
} // namespace

DebugReportView::DebugReportView (const EditorColours& colours)
{
    setMultiLine (true, true);
    setReadOnly (true);
    setScrollbarsShown (true);
    setCaretVisible (false);
    setColour (juce::TextEditor::backgroundColourId, colours.background);
    setColour (juce::TextEditor::textColourId, colours.text);
    setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
}

bool DebugReportView::showText (const juce::String& text)
{
    if (getText() == text)
        return false;
    // false: no text-changed message goes to the editor's listeners.
    setText (text, false);
    return true;
}

//==============================================================================
TimingDebugTab::TimingDebugTab (Processor& p, const EditorColours& colours)
    : processor (p), background (colours.background), report (colours)
{
    for (int i = 0; i < switchCount; ++i)
    {
        auto& t = switches[(size_t) i];
        const auto& s = debugSwitches[i];
        t.setButtonText (s.text);
        styleToggle (t, colours);
        // The click reads the toggle's new state and writes it to the engine, negated for inverted
        // rows. The lambda holds the button by reference and copies the table row.
        t.onClick = [&proc = processor, &t, s] { (proc.debugSwitches().*s.set) (s.inverted ? ! t.getToggleState() : t.getToggleState()); };
        addAndMakeVisible (t);
    }
    addAndMakeVisible (report);
}

void TimingDebugTab::refresh()
{
    for (int i = 0; i < switchCount; ++i)
    {
        const auto& s = debugSwitches[i];
        const bool value = (processor.debugSwitches().*s.get)();
        // dontSendNotification keeps onClick from firing, so showing the engine's value never
        // writes it back.
        switches[(size_t) i].setToggleState (s.inverted ? ! value : value, juce::dontSendNotification);
    }
    report.showText (processor.diagnostics().getTimingReport());
}

void TimingDebugTab::paint (juce::Graphics& g) { g.fillAll (background); }

void TimingDebugTab::resized()
{
    auto area = getLocalBounds().reduced (8);
    for (int i = 0; i < switchCount; ++i)
    {
        switches[(size_t) i].setBounds (area.removeFromTop (24));
        // Switches are 24 pixels tall, with 4 pixels after the first and 6 after each of the
        // others. The report fills what is left; nine switches use 268 pixels of height.
        area.removeFromTop (i == 0 ? 4 : 6);
    }
    report.setBounds (area);
}

//==============================================================================
NetLogTab::NetLogTab (Processor& p, const EditorColours& colours)
    : processor (p), background (colours.background), report (colours)
{
    addAndMakeVisible (report);
}

void NetLogTab::refresh() { report.showText (processor.diagnostics().getNetworkLogText()); }
void NetLogTab::paint (juce::Graphics& g) { g.fillAll (background); }
void NetLogTab::resized() { report.setBounds (getLocalBounds().reduced (8)); }

// This tab uses the same layout and view as the Net tab; only the report's source differs.
void ChunkDebugTab::refresh() { report.showText (processor.diagnostics().getChunkReport()); }

//==============================================================================
PerfDebugTab::PerfDebugTab (Processor& p, const EditorColours& colours)
    : processor (p), background (colours.background), report (colours)
{
    styleToggle (enableToggle, colours);
    // The toggle turns metering on or off directly. refresh shows the meters' state back without
    // notifying, as the Timing tab does.
    enableToggle.onClick = [this] { processor.diagnostics().perfMeters().setEnabled (enableToggle.getToggleState()); };
    addAndMakeVisible (enableToggle);
    addAndMakeVisible (report);
}

void PerfDebugTab::refresh()
{
    enableToggle.setToggleState (processor.diagnostics().perfMeters().isEnabled(), juce::dontSendNotification);
    report.showText (processor.diagnostics().perfMeters().buildReport());
}

void PerfDebugTab::paint (juce::Graphics& g) { g.fillAll (background); }

void PerfDebugTab::resized()
{
    auto area = getLocalBounds().reduced (8);
    enableToggle.setBounds (area.removeFromTop (24));
    area.removeFromTop (6);
    report.setBounds (area);
}

//==============================================================================
TimingDebugPanel::TimingDebugPanel (Processor& p, const EditorColours& colours)
    : timingTab (p, colours), netTab (p, colours), chunkTab (p, colours), perfTab (p, colours)
{
    tabs.setOutline (1);
    tabs.setTabBarDepth (34);
    tabs.setColour (juce::TabbedComponent::backgroundColourId, colours.background);
    tabs.setColour (juce::TabbedComponent::outlineColourId, colours.text.withAlpha (0.25f));
    tabs.getTabbedButtonBar().setColour (juce::TabbedButtonBar::tabTextColourId, colours.text.withAlpha (0.75f));
    tabs.getTabbedButtonBar().setColour (juce::TabbedButtonBar::frontTextColourId, colours.text);
    // false: the tab control does not delete the tab components, which are members of this panel.
    tabs.addTab ("Timing", colours.background, &timingTab, false);
    tabs.addTab ("Net", colours.background, &netTab, false);
    tabs.addTab ("Chunks", colours.background, &chunkTab, false);
    tabs.addTab ("Perf", colours.background, &perfTab, false);
    addAndMakeVisible (tabs);
    // This is the initial size; the window sizes itself to it when it takes the panel as content.
    setSize (640, 700);
}

// Tabs are removed before the members are destroyed. The tab components are declared after tabs,
// so they are destroyed before it.
TimingDebugPanel::~TimingDebugPanel() { tabs.clearTabs(); }

void TimingDebugPanel::refresh()
{
    // Every tab is refreshed, shown or not, so switching tabs shows current data at once.
    timingTab.refresh();
    netTab.refresh();
    chunkTab.refresh();
    perfTab.refresh();
}

void TimingDebugPanel::resized() { tabs.setBounds (getLocalBounds()); }

//==============================================================================
TimingDebugWindow::TimingDebugWindow (Processor& p, const EditorColours& colours)
    : juce::DialogWindow ("Timing Debug", colours.background, true, false), panel (p, colours)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    korvalune::leaveResizingToFrame (*this, { 360, 300 });
    // Non-owned, because the panel is a member. true resizes the window to the panel's 640 x 700
    // before centring.
    setContentNonOwned (&panel, true);
    centreWithSize (getWidth(), getHeight());
}

// Detaches the panel first. As a member it is destroyed before DialogWindow's destructor runs, and
// that destructor would otherwise still hold it as content.
TimingDebugWindow::~TimingDebugWindow() { clearContentComponent(); }
