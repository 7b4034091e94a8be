/*
 * Builds the standalone options window: a tab bar whose four tabs exist only when the engine
 * supplies an audio device manager. A 6 Hz timer on the content refreshes only the visible tab,
 * and only while it is on screen; the timer stops when the window hides. Each tab pulls its values
 * from the processor or engine and writes user changes back through control callbacks, and
 * refreshes never overwrite a control the mouse is holding. The Sync tab covers input gain,
 * latency calibration and sync delays, and the Bindings tab queues arrangement sections above a
 * scrolling MIDI bindings list.
 */
#include "ui/OptionsWindow.h"
#include "ui/EditorEngine.h"
#include "ui/MidiWindowLayout.h"
#include "ui/OptionsTexts.h"
#include "app/RaduzOruvAdiduzProcessor.h"

StandaloneDevicesTab::StandaloneDevicesTab (juce::AudioDeviceManager& deviceManager, korvalune::EditorEngine& engine,
                                            const EditorColours& colours)
    : background (colours.background),
      selector (deviceManager, 0, 256, 0, 256, false, false, false, false),
      routing (engine, colours.text, colours.background, true, false)
{
    setOpaque (true);
    addAndMakeVisible (selector);
    addAndMakeVisible (routing);
}

void StandaloneDevicesTab::refresh()
{
    routing.rebuild(); // lays out its own rows
    // Re-lays out only when the selector has changed its own height since the last layout, for
    // example after a device change adds or removes rows.
    if (selector.getHeight() != laidOutSelectorHeight)
        resized();
}

StandaloneDevicesTab::~StandaloneDevicesTab() = default;

void StandaloneDevicesTab::paint (juce::Graphics& g) { g.fillAll (background); }

void StandaloneDevicesTab::resized()
{
    auto area = getLocalBounds().reduced (8);
    // The selector decides its own height from its rows: lay it out small, then take what it used.
    selector.setBounds (area.getX(), area.getY(), area.getWidth(), 10);
    // The lowest visible child shows how tall the selector made itself at the probe height of 10.
    int bottom = 0;
    for (auto* child : selector.getChildren())
        if (child->isVisible())
            bottom = std::max (bottom, child->getBottom());
    // 8 pixels of margin under the last row, but never taller than the space left.
    const int height = std::min (bottom + 8, area.getHeight());
    selector.setBounds (area.removeFromTop (height));
    laidOutSelectorHeight = selector.getHeight(); // its own choice: it sets its height as it lays itself out
    // The 8-pixel gap is capped so a short tab leaves the routing an empty rectangle, not a
    // negative one.
    area.removeFromTop (std::min (8, area.getHeight()));
    routing.setBounds (area);
}


// ---- Sync ----

namespace
{
void setUpLabel (juce::Component& parent, juce::Label& label, const juce::String& text, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::centredLeft);
    parent.addAndMakeVisible (label);
}

void setUpSlider (juce::Component& parent, juce::Slider& slider, double min, double max, double step, bool textBox)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (textBox ? juce::Slider::TextBoxRight : juce::Slider::NoTextBox, false, 64, 20);
    slider.setRange (min, max, step);
    parent.addAndMakeVisible (slider);
}

// Refreshes never write into a control the player is holding.
bool isHeld (const juce::Component& c) { return c.isMouseButtonDown(); }

void showValue (juce::Slider& slider, double value)
{
    if (! isHeld (slider))
        slider.setValue (value, juce::dontSendNotification);
}

void showToggle (juce::Button& toggle, bool on)
{
    // Comparing first leaves unchanged toggles alone.
    if (toggle.getToggleState() != on && ! isHeld (toggle))
        toggle.setToggleState (on, juce::dontSendNotification);
}
} // namespace

StandaloneSyncTab::StandaloneSyncTab (RaduzOruvAdiduzProcessor& p, const EditorColours& colours)
    : processor (p), background (colours.background)
{
    setOpaque (true);
    auto& sync = processor.latencyCalibration();

    setUpLabel (*this, inputGainLabel, "Input Gain", colours.text);
    setUpSlider (*this, inputGainSlider, -24.0, 24.0, 0.5, true);
    inputGainSlider.textFromValueFunction = [] (double v) { return korvalune::decibelText (v); };
    inputGainSlider.valueFromTextFunction = [] (const juce::String& t) { return korvalune::decibelsFromText (t); };
    inputGainSlider.updateText(); // the box was filled before it knew the unit
    inputGainSlider.onValueChange = [this] {
        // Settings above about 12 dB all give the clamped gain of 4, so the next refresh shows
        // about 12 dB.
        processor.mixerStripBank().setInputGain (korvalune::inputGainFromDecibels (inputGainSlider.getValue()));
    };

    addAndMakeVisible (rawMonitorToggle);
    rawMonitorToggle.onClick = [this] { processor.mixerStripBank().setRawInputMonitorEnabled (rawMonitorToggle.getToggleState()); };

    setUpLabel (*this, micLevelLabel, "Mic Level", colours.text);
    setUpSlider (*this, micLevelSlider, -60.0, 0.0, 0.1, false);
    // Display only: refresh fills it from the input level, and disabling it keeps the mouse from
    // moving it.
    micLevelSlider.setEnabled (false);

    setUpLabel (*this, syncOffsetLabel, "Sync Offset (loop)", colours.text);
    setUpSlider (*this, syncOffsetSlider, 0.0, 1000.0, 1.0, true);
    syncOffsetSlider.setTextValueSuffix (" ms");
    syncOffsetSlider.onValueChange = [this] {
        // Rounded to whole milliseconds; refresh compares with the same rounding.
        processor.latencyCalibration().setLoopSyncOffsetMs ((int) std::lround (syncOffsetSlider.getValue()));
    };

    addAndMakeVisible (calibrateButton);
    calibrateButton.onClick = [this] {
        auto& c = processor.latencyCalibration();
        c.startLatencyCalibration (processor.getCurrentSampleRate());
        // The status is shown right away; the timer's refresh keeps it current while the
        // calibration runs.
        calibrationStatusLabel.setText (c.getLatencyCalibrationStatusText(), juce::dontSendNotification);
    };
    setUpLabel (*this, calibrationStatusLabel, "Idle", juce::Colours::white);

    addAndMakeVisible (tapCheckToggle);
    tapCheckToggle.onClick = [this] { processor.latencyCalibration().setTapCheckEnabled (tapCheckToggle.getToggleState()); };
    setUpLabel (*this, tapCheckTextLabel, sync.getTapCheckText(), juce::Colours::white.withAlpha (0.85f));

    setUpLabel (*this, displayDelayLabel, "Display Delay", colours.text);
    setUpSlider (*this, displayDelaySlider, -2000.0, 2000.0, 1.0, true);
    displayDelaySlider.setTextValueSuffix (" ms");
    displayDelaySlider.onValueChange = [this] {
        processor.latencyCalibration().setDisplaySyncDelayMs ((int) std::lround (displayDelaySlider.getValue()));
    };

    setUpLabel (*this, outputDelayLabel, "Output Delay", colours.text);
    setUpSlider (*this, outputDelaySlider, 0.0, 2000.0, 1.0, true);
    outputDelaySlider.setTextValueSuffix (" ms");
    outputDelaySlider.onValueChange = [this] {
        processor.latencyCalibration().setOutputSyncDelayMs ((int) std::lround (outputDelaySlider.getValue()));
    };

    setUpLabel (*this, helpLabel,
                "Display Delay: negative=earlier, positive=later (UI/sheet only).  Output Delay: add local monitoring delay.",
                juce::Colours::white.withAlpha (0.7f));
}

StandaloneSyncTab::~StandaloneSyncTab() = default;

void StandaloneSyncTab::paint (juce::Graphics& g) { g.fillAll (background); }

void StandaloneSyncTab::resized()
{
    auto area = getLocalBounds().reduced (8);
    // Both helpers clamp to the height left, so rows past the bottom of a short tab get zero
    // height instead of negative bounds.
    const auto row = [&area] (int h) { return area.removeFromTop (std::min (h, area.getHeight())); };
    const auto gap = [&area] (int g) { area.removeFromTop (std::min (g, area.getHeight())); };
    const auto labelled = [&] (juce::Label& label, juce::Component& control) {
        auto r = row (24);
        // Labels take up to 120 pixels; the control gets the rest of the row.
        label.setBounds (r.removeFromLeft (std::min (120, r.getWidth())));
        control.setBounds (r);
    };

    labelled (inputGainLabel, inputGainSlider);
    gap (8);
    rawMonitorToggle.setBounds (row (24));
    gap (8);
    labelled (micLevelLabel, micLevelSlider);
    gap (8);
    labelled (syncOffsetLabel, syncOffsetSlider);
    gap (8);
    {
        auto r = row (24);
        calibrateButton.setBounds (r.removeFromLeft (std::min (140, r.getWidth())));
    }
    gap (8);
    calibrationStatusLabel.setBounds (row (24));
    gap (8);
    tapCheckToggle.setBounds (row (24));
    gap (6);
    tapCheckTextLabel.setBounds (row (24));
    gap (8);
    labelled (displayDelayLabel, displayDelaySlider);
    gap (8);
    labelled (outputDelayLabel, outputDelaySlider);
    gap (10);
    helpLabel.setBounds (row (44));
}

void StandaloneSyncTab::refresh()
{
    auto& sync = processor.latencyCalibration();

    const double gainDb = korvalune::decibelsOfGain (processor.mixerStripBank().getInputGain());
    // The 0.1 dB tolerance absorbs the rounding of the dB-to-gain-and-back trip, so a value just
    // set is not rewritten.
    if (std::abs (inputGainSlider.getValue() - gainDb) > 0.1)
        showValue (inputGainSlider, gainDb);
    showToggle (rawMonitorToggle, processor.mixerStripBank().isRawInputMonitorEnabled());
    showValue (micLevelSlider, korvalune::decibelsOfGain (processor.inputMixer().getInputLevel()));

    // Both sides are compared as whole milliseconds, matching what onValueChange writes.
    if (sync.getLoopSyncOffsetMs() != (int) std::lround (syncOffsetSlider.getValue()))
        showValue (syncOffsetSlider, sync.getLoopSyncOffsetMs());
    int measuredMs = -1;
    // A finished calibration's result is taken once; a negative measurement is dropped.
    if (sync.takeLatencyCalibrationResult (measuredMs) && measuredMs >= 0)
    {
        sync.setLoopSyncOffsetMs (measuredMs);
        // Written without notification and without the held check, so onValueChange does not write
        // the offset a second time.
        syncOffsetSlider.setValue (sync.getLoopSyncOffsetMs(), juce::dontSendNotification);
    }

    // Disabled while a calibration runs, so none can be started twice.
    calibrateButton.setEnabled (! sync.isLatencyCalibrationRunning());
    calibrationStatusLabel.setText (sync.getLatencyCalibrationStatusText(), juce::dontSendNotification);

    showToggle (tapCheckToggle, sync.isTapCheckEnabled());
    tapCheckTextLabel.setText (sync.getTapCheckText(), juce::dontSendNotification);

    if (sync.getDisplaySyncDelayMs() != (int) std::lround (displayDelaySlider.getValue()))
        showValue (displayDelaySlider, sync.getDisplaySyncDelayMs());
    if (sync.getOutputSyncDelayMs() != (int) std::lround (outputDelaySlider.getValue()))
        showValue (outputDelaySlider, sync.getOutputSyncDelayMs());
}

// ---- Modifiers ----

StandaloneModifiersTab::StandaloneModifiersTab (korvalune::EditorEngine& engine, const EditorColours& colours)
    : background (colours.background),
      routing (std::make_unique<MidiRoutingComponent> (engine, colours.text, colours.background, false, true))
{
    setOpaque (true);
    // The viewport does not own the routing component; the tab's unique_ptr does.
    viewport.setViewedComponent (routing.get(), false);
    addAndMakeVisible (viewport);
}

StandaloneModifiersTab::~StandaloneModifiersTab()
{
    // Detached before the members are destroyed, so the viewport holds no pointer to a component
    // being deleted.
    viewport.setViewedComponent (nullptr, false);
}

void StandaloneModifiersTab::refresh()
{
    routing->rebuild();
    // Rebuilding can change the number of modifier rows, so the size is worked out again.
    resized();
}

void StandaloneModifiersTab::paint (juce::Graphics& g) { g.fillAll (background); }

void StandaloneModifiersTab::resized()
{
    viewport.setBounds (getLocalBounds().reduced (8));
    // The routing component is sized from the viewport's width and its row count; the viewport
    // scrolls whatever is left over.
    const auto size = korvalune::modifiersComponentSize (viewport.getWidth(), (int) routing->modifierRows.size());
    routing->setSize (size.x, size.y);
}

// ---- Bindings ----

namespace
{
struct SectionTrigger { const char* label; int type; };
// One entry per trigger button, in button order; the array's size is fixed by triggerCount.
constexpr SectionTrigger sectionTriggers[StandaloneBindingsTab::triggerCount] = {
    { "Intro", korvalune::sectionIntro },   { "Verse", korvalune::sectionVerse },   { "Pre", korvalune::sectionPreChorus },
    { "Chorus", korvalune::sectionChorus }, { "Bridge", korvalune::sectionBridge }, { "Fill", korvalune::sectionFill },
    { "Main", korvalune::sectionMain },     { "Outro", korvalune::sectionOutro },   { "Ending", korvalune::sectionEnding },
};
} // namespace

StandaloneBindingsTab::StandaloneBindingsTab (korvalune::EditorEngine& e, const EditorColours& colours)
    : engine (e), background (colours.background), textColour (colours.text),
      bindings (std::make_unique<MidiBindingsComponent> (engine, colours.text, colours.background))
{
    setOpaque (true);
    titleLabel.setText ("Arrangement Trigger", juce::dontSendNotification);
    for (auto* label : { &titleLabel, &statusLabel })
    {
        label->setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (*label);
    }
    titleLabel.setColour (juce::Label::textColourId, textColour);
    statusLabel.setColour (juce::Label::textColourId, textColour.withAlpha (0.85f));

    // The toggles start from the engine's values; updateArrangementStatus reloads them on each
    // refresh.
    fillQuantizeToggle.setToggleState (engine.getArrangementFillQuantized(), juce::dontSendNotification);
    fillAtFiveToggle.setToggleState (engine.getArrangementFillTriggerAtBeatFive(), juce::dontSendNotification);
    fillQuantizeToggle.onClick = [this] { engine.setArrangementFillQuantized (fillQuantizeToggle.getToggleState()); };
    fillAtFiveToggle.onClick = [this] { engine.setArrangementFillTriggerAtBeatFive (fillAtFiveToggle.getToggleState()); };
    addAndMakeVisible (fillQuantizeToggle);
    addAndMakeVisible (fillAtFiveToggle);

    for (int i = 0; i < triggerCount; ++i)
    {
        auto& button = triggerButtons[(size_t) i];
        button = std::make_unique<juce::TextButton> (sectionTriggers[i].label);
        const int type = sectionTriggers[i].type;
        // The section type is captured by value, so each button keeps its own type.
        button->onClick = [this, type] { engine.queueArrangementSection (type, true); };
        addAndMakeVisible (*button);
    }

    viewport.setViewedComponent (bindings.get(), false);
    addAndMakeVisible (viewport);
    // The line before the first refresh: "Current: -  [bar 1, beat 1]".
    statusLabel.setText (korvalune::arrangementStatusText ("", 1, 1, ""), juce::dontSendNotification);
}

StandaloneBindingsTab::~StandaloneBindingsTab()
{
    viewport.setViewedComponent (nullptr, false);
}

void StandaloneBindingsTab::updateArrangementStatus()
{
    const auto a = engine.getArrangementState();
    statusLabel.setText (korvalune::arrangementStatusText (a.currentName, a.bar, a.beat, a.queuedName), juce::dontSendNotification);
    fillQuantizeToggle.setToggleState (engine.getArrangementFillQuantized(), juce::dontSendNotification);
    fillAtFiveToggle.setToggleState (engine.getArrangementFillTriggerAtBeatFive(), juce::dontSendNotification);
    // Mapping labels are refreshed before the relayout below sizes the bindings list.
    bindings->refreshMappingLabels();
    resized();
}

void StandaloneBindingsTab::paint (juce::Graphics& g) { g.fillAll (background); }

void StandaloneBindingsTab::resized()
{
    // Every rectangle comes from layoutBindingsTab, so this only applies it.
    const auto l = korvalune::layoutBindingsTab (getLocalBounds());
    titleLabel.setBounds (l.title);
    statusLabel.setBounds (l.status);
    fillQuantizeToggle.setBounds (l.fillQuantize);
    fillAtFiveToggle.setBounds (l.fillAtFive);
    for (int i = 0; i < triggerCount; ++i)
        triggerButtons[(size_t) i]->setBounds (l.triggers[(size_t) i]);
    viewport.setBounds (l.viewport);
    // Sized from its row count, so a new binding row lengthens the scrollable list.
    const auto size = korvalune::bindingsComponentSize (viewport.getWidth(), bindings->getNumRows());
    bindings->setSize (size.x, size.y);
}

// ---- the content ----

StandaloneOptionsContent::StandaloneOptionsContent (korvalune::EditorEngine& e, const EditorColours& colours)
    : engine (e), background (colours.background)
{
    setOpaque (true);
    addAndMakeVisible (tabs);
    // Without the standalone host (no audio device manager) the window has no tabs.
    if (auto* deviceManager = engine.getAudioDeviceManager())
    {
        devicesTab = std::make_unique<StandaloneDevicesTab> (*deviceManager, engine, colours);
        tabs.addTab ("Devices", background, devicesTab.get(), false);
        syncTab = std::make_unique<StandaloneSyncTab> (engine.getProcessor(), colours);
        tabs.addTab ("Sync", background, syncTab.get(), false);
        modifiersTab = std::make_unique<StandaloneModifiersTab> (engine, colours);
        tabs.addTab ("Modifiers", background, modifiersTab.get(), false);
        bindingsTab = std::make_unique<StandaloneBindingsTab> (engine, colours);
        tabs.addTab ("Bindings", background, bindingsTab.get(), false);
    }
    // Runs even without tabs; refresh then only lays out the tab bar.
    startTimerHz (6);
}

StandaloneOptionsContent::~StandaloneOptionsContent()
{
    // The timer stops first so no refresh reaches a tab being destroyed; the tab bar does not own
    // the tabs, so it is cleared before they are reset.
    stopTimer();
    tabs.clearTabs();
    bindingsTab.reset();
    modifiersTab.reset();
    syncTab.reset();
    devicesTab.reset();
}

void StandaloneOptionsContent::paint (juce::Graphics& g) { g.fillAll (background); }

void StandaloneOptionsContent::resized() { tabs.setBounds (getLocalBounds()); }

void StandaloneOptionsContent::refresh()
{
    // By the tab shown, whichever tabs exist.
    auto* shown = tabs.getCurrentContentComponent();
    // With no tab shown there is nothing to refresh, only layout.
    if (shown == nullptr)
        return resized();
    if (shown == devicesTab.get())
        devicesTab->refresh();
    else if (shown == syncTab.get())
        syncTab->refresh();
    else if (shown == modifiersTab.get())
        modifiersTab->refresh();
    else if (shown == bindingsTab.get())
        bindingsTab->updateArrangementStatus();
    // Every refresh ends with a layout of the whole tab bar.
    resized();
}

void StandaloneOptionsContent::windowShown (bool shown)
{
    // Hiding stops the timer; showing restarts it at 6 Hz.
    if (! shown)
        return stopTimer();
    startTimerHz (6);
}

void StandaloneOptionsContent::timerCallback()
{
    // Ticks while the window is hidden or covered do no work.
    if (isShowing())
        refresh();
}

StandaloneOptionsWindow::StandaloneOptionsWindow (korvalune::EditorEngine& engine, const EditorColours& colours)
    : juce::DialogWindow ("Options",
                          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, false, 1.0f),
      content (engine, colours)
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    korvalune::leaveResizingToFrame (*this, { 360, 320 });
    // The window does not own the content; the destructor detaches it before the content member is
    // destroyed.
    setContentNonOwned (&content, false);
    // Content and window both start at 520 by 640, and the window is centred at that size.
    content.setSize (520, 640);
    centreWithSize (520, 640);
}

StandaloneOptionsWindow::~StandaloneOptionsWindow()
{
    // Detaches the non-owned content while it still exists.
    clearContentComponent();
}
