#include "ui/OptionsWindow.h"
#include "ui/EditorEngine.h"

StandaloneDevicesTab::StandaloneDevicesTab (juce::AudioDeviceManager& deviceManager, const EditorColours& colours)
    : background (colours.background),
      selector (deviceManager, 0, 256, 0, 256, false, false, false, false)
{
    setOpaque (true);
    addAndMakeVisible (selector);
}

StandaloneDevicesTab::~StandaloneDevicesTab() = default;

void StandaloneDevicesTab::paint (juce::Graphics& g) { g.fillAll (background); }

void StandaloneDevicesTab::resized()
{
    auto area = getLocalBounds().reduced (8);
    // The selector decides its own height from its rows: lay it out small, then take what it used.
    selector.setBounds (area.getX(), area.getY(), area.getWidth(), 10);
    int bottom = 0;
    for (auto* child : selector.getChildren())
        if (child->isVisible())
            bottom = std::max (bottom, child->getBottom());
    const int height = std::min (bottom + 8, area.getHeight());
    selector.setBounds (area.removeFromTop (height));
    area.removeFromTop (8);
    // The rest of the area is for the MIDI device routing.
}

StandaloneOptionsContent::StandaloneOptionsContent (korvalune::EditorEngine& e, const EditorColours& colours)
    : engine (e), background (colours.background)
{
    setOpaque (true);
    addAndMakeVisible (tabs);
    if (auto* deviceManager = engine.getAudioDeviceManager())
    {
        devicesTab = std::make_unique<StandaloneDevicesTab> (*deviceManager, colours);
        tabs.addTab ("Devices", background, devicesTab.get(), false);
    }
    startTimerHz (6);
}

StandaloneOptionsContent::~StandaloneOptionsContent()
{
    stopTimer();
    tabs.clearTabs();
    devicesTab.reset();
}

void StandaloneOptionsContent::paint (juce::Graphics& g) { g.fillAll (background); }

void StandaloneOptionsContent::resized() { tabs.setBounds (getLocalBounds()); }

void StandaloneOptionsContent::refresh()
{
    switch (tabs.getCurrentTabIndex())
    {
        case 0:
            if (devicesTab != nullptr)
                devicesTab->resized();
            break;
        default:
            break;
    }
    resized();
}

void StandaloneOptionsContent::timerCallback() { refresh(); }

StandaloneOptionsWindow::StandaloneOptionsWindow (korvalune::EditorEngine& engine, const EditorColours& colours)
    : juce::DialogWindow ("Options",
                          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                          true, true, 1.0f),
      content (engine, colours)
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setContentNonOwned (&content, false);
    content.setSize (520, 640);
    centreWithSize (520, 640);
}

StandaloneOptionsWindow::~StandaloneOptionsWindow()
{
    clearContentComponent();
}
