// The options window's tabs off screen: which exist, the Sync tab's conversions and refresh.
#include "ui/OptionsWindow.h"
#include "ui/OptionsTexts.h"
#include "ui/EditorEngine.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "support/CalibrationLoopback.h"
#include "support/ComponentShots.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace korvalune;
using korvalune::test::saveShot;

namespace
{
struct HostEngine : EditorEngine
{
    using EditorEngine::EditorEngine;
    juce::AudioDeviceManager* manager = nullptr;
    juce::AudioDeviceManager* getAudioDeviceManager() override { return manager; }
};

// Returns the slider's first Label child, which is where its text box is found; returns null if
// the slider has no Label child.
juce::Label* textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

// Members are built in declaration order, so the loopback exists before the engine takes its
// processor. The content is built in the constructor body, after the engine has been given the
// device manager. In reverse order, the content is destroyed before the engine and the device
// manager it uses.
struct OptionsFixture
{
    test::Loopback loop { 480 };
    juce::AudioDeviceManager deviceManager;
    HostEngine engine { loop.proc() };
    EditorColours colours;
    std::unique_ptr<StandaloneOptionsContent> content;

    OptionsFixture()
    {
        engine.manager = &deviceManager;
        content = std::make_unique<StandaloneOptionsContent> (engine, colours);
        // Gives the content real bounds off screen, so the tabs lay out and saveShot has something
        // to render.
        content->setSize (520, 640);
    }
    StandaloneSyncTab& sync() { return *content->getSyncTab(); }
    // Selects a tab by its name through getTabNames, so the tests do not depend on tab order.
    void show (const juce::String& tab) { content->getTabs().setCurrentTabIndex (content->getTabs().getTabNames().indexOf (tab)); }
};
} // namespace

// Worked values: gain 0.0001 is -80 dB, which is floored to -60 like gain 0; 20*log10(2) = 6.0206;
// 10^(-24/20) = 0.0631. Parsing reads the leading number and ignores any trailing unit text.
TEST (OptionsTexts, DecibelConversions)
{
    EXPECT_EQ (decibelsOfGain (0.0), -60.0);
    EXPECT_EQ (decibelsOfGain (0.0001), -60.0);
    EXPECT_NEAR (decibelsOfGain (1.0), 0.0, 1e-9);
    EXPECT_NEAR (decibelsOfGain (2.0), 6.0206, 1e-4);
    EXPECT_NEAR (inputGainFromDecibels (-24.0), 0.0631, 1e-4);
    EXPECT_EQ (inputGainFromDecibels (24.0), 4.0f); // 15.8 limited to 4
    EXPECT_EQ (decibelText (3.5), "3.5 dB");
    EXPECT_EQ (decibelText (-24.0), "-24.0 dB");
    EXPECT_EQ (decibelsFromText ("3.5 dB"), 3.5);
    EXPECT_EQ (decibelsFromText ("3.5"), 3.5);
    EXPECT_EQ (decibelsFromText ("-2 dB dB"), -2.0);
}

TEST (OptionsWindow, SyncTabShowsAndSetsTheInputGainInDecibels)
{
    OptionsFixture f;
    f.show ("Sync");
    auto& p = f.loop.proc();
    auto& sync = f.sync();
    auto* box = textBoxOf (sync.inputGainSlider);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getText(), "0.0 dB"); // gain 1, shown with its unit from the start

    // A gain of 0 lands on the slider at -24, not at decibelsOfGain's -60 floor.
    p.mixerStripBank().setInputGain (0.0f);
    f.content->refresh();
    EXPECT_EQ (sync.inputGainSlider.getValue(), -24.0);

    // The slider already reads -24, so it is moved away first. Setting the same value again would
    // send no change notification, and the gain would not be written.
    sync.inputGainSlider.setValue (-12.0, juce::sendNotificationSync);
    sync.inputGainSlider.setValue (-24.0, juce::sendNotificationSync);
    EXPECT_NEAR (p.mixerStripBank().getInputGain(), 0.0631, 1e-4);

    // Typed text goes through the label, which the slider parses back to 3.5. The gain becomes
    // 10^(3.5/20), about 1.496.
    box->setText ("3.5 dB", juce::sendNotificationSync);
    EXPECT_EQ (sync.inputGainSlider.getValue(), 3.5);
    EXPECT_EQ (box->getText(), "3.5 dB");
    EXPECT_NEAR (p.mixerStripBank().getInputGain(), std::pow (10.0, 3.5 / 20.0), 1e-5);
    f.content->refresh(); // the refresh leaves a matching value alone
    EXPECT_EQ (sync.inputGainSlider.getValue(), 3.5);

    // The delays and the offset follow the processor.
    p.latencyCalibration().setDisplaySyncDelayMs (-150);
    p.latencyCalibration().setOutputSyncDelayMs (40);
    p.latencyCalibration().setLoopSyncOffsetMs (7);
    f.content->refresh();
    EXPECT_EQ (sync.displayDelaySlider.getValue(), -150.0);
    EXPECT_EQ (sync.outputDelaySlider.getValue(), 40.0);
    EXPECT_EQ (sync.syncOffsetSlider.getValue(), 7.0);
    // A 2000 ms output delay reaches the calibration unchanged.
    sync.outputDelaySlider.setValue (2000.0, juce::sendNotificationSync);
    EXPECT_EQ (p.latencyCalibration().getOutputSyncDelayMs(), 2000);
    saveShot (*f.content, "options_sync");
}

TEST (OptionsWindow, CalibrationResultReachesTheOffsetOnlyWhileSyncIsShown)
{
    OptionsFixture f;
    auto& sync = f.sync();
    auto& c = f.loop.calibration();
    f.show ("Sync");
    f.content->refresh();
    EXPECT_EQ (sync.calibrationStatusLabel.getText(), "Idle");

    // pumpUntil runs the message loop for up to 2000 ms until calibration is running.
    sync.calibrateButton.triggerClick();
    ASSERT_TRUE (test::pumpUntil ([&] { return c.isLatencyCalibrationRunning(); }, 2000));
    EXPECT_EQ (sync.calibrationStatusLabel.getText(), "Calibrating 1/8... 0%");
    f.content->refresh();
    EXPECT_FALSE (sync.calibrateButton.isEnabled());

    // Switching to Devices before calibration finishes means the result arrives while Sync is
    // hidden. The refresh then leaves the offset at 0.
    f.show ("Devices");
    ASSERT_TRUE (f.loop.runUntilCalibrated());
    f.content->refresh();
    EXPECT_EQ (c.getLoopSyncOffsetMs(), 0);
    EXPECT_EQ (sync.syncOffsetSlider.getValue(), 0.0);

    // Once Sync is shown again, the next refresh applies the 10 ms result to both the calibration
    // and the slider.
    f.show ("Sync");
    f.content->refresh();
    EXPECT_EQ (c.getLoopSyncOffsetMs(), 10);
    EXPECT_EQ (sync.syncOffsetSlider.getValue(), 10.0);
    EXPECT_TRUE (sync.calibrateButton.isEnabled());
    EXPECT_EQ (sync.calibrationStatusLabel.getText(), "Calibrated: 10 ms (8/8)");

    // Taken once: moving the slider afterwards sticks.
    sync.syncOffsetSlider.setValue (25.0, juce::sendNotificationSync);
    f.content->refresh();
    EXPECT_EQ (c.getLoopSyncOffsetMs(), 25);

    sync.tapCheckToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (c.isTapCheckEnabled());
    f.content->refresh();
    // Two beats at 120 BPM are 1000 ms; subtracting the 25 ms offset gives 975 ms.
    EXPECT_EQ (sync.tapCheckTextLabel.getText(), "Tap Check: 975 ms delay (2 beats @120, offset 25 ms)");
    saveShot (*f.content, "options_sync_calibrated");
}

TEST (OptionsWindow, RefreshesOnlyWhileOpenAndLeavesAnUnchangedLayoutAlone)
{
    // Counts every MIDI input listing and always reports the one device "Keys". The session
    // connect methods do nothing here.
    struct CountingEngine : HostEngine
    {
        using HostEngine::HostEngine;
        int listings = 0;
        juce::Array<juce::MidiDeviceInfo> listMidiInputs() override
        {
            ++listings;
            return { juce::MidiDeviceInfo ("Keys", "keys-1") };
        }
        void connectToSession (const juce::String&, const juce::String&) override {}
        void reconnectToSession (const juce::String&, const juce::String&) override {}
    };
    // Counts moves and resizes of the component it listens to, so an unchanged layout reads 0.
    struct ResizeCounter : juce::ComponentListener
    {
        int count = 0;
        void componentMovedOrResized (juce::Component&, bool, bool) override { ++count; }
    };

    test::ProcessorHarness harness ({ "--skip-identity", "--no-leds" });
    juce::AudioDeviceManager deviceManager; // outlives the editor and its windows
    auto owned = std::make_unique<CountingEngine> (harness.processor());
    owned->manager = &deviceManager;
    // The reference is taken before the engine is moved into the editor, which then owns it.
    auto& engine = *owned;
    RaduzOruvAdiduzEditor editor (harness.processor(), std::move (owned));
    // Stops the editor's own timer, so only the timerCallback calls below drive the refreshes.
    editor.stopTimer();

    editor.openOptionsWindow();
    auto* window = editor.getOptionsWindow();
    ASSERT_NE (window, nullptr);
    auto& content = window->getContent();
    ASSERT_TRUE (content.isShowing());
    ASSERT_EQ (content.getTabs().getCurrentTabName(), "Devices");
    auto* devices = content.getDevicesTab();
    // The single "Keys" device gives exactly one input row.
    ASSERT_EQ (devices->getRouting().inputRows.size(), 1u);
    ResizeCounter selectorMoves;
    devices->getSelector().addComponentListener (&selectorMoves);

    // Open: every tick looks at the device lists; with nothing changed the layout stands.
    int listings = engine.listings;
    for (int tick = 0; tick < 3; ++tick)
        content.timerCallback();
    // Each tick while open lists the MIDI inputs once, and the unchanged list leaves the selector
    // unmoved.
    EXPECT_EQ (engine.listings, listings + 3);
    EXPECT_EQ (selectorMoves.count, 0);
    EXPECT_EQ (devices->getRouting().inputRows.size(), 1u);

    // Hidden: the ticks do nothing.
    window->closeButtonPressed();
    ASSERT_FALSE (content.isShowing());
    listings = engine.listings;
    for (int tick = 0; tick < 6; ++tick)
        content.timerCallback();
    EXPECT_EQ (engine.listings, listings);
    EXPECT_EQ (selectorMoves.count, 0);

    // Opened again: refreshed at once, on the tab it showed.
    editor.openOptionsWindow();
    EXPECT_TRUE (content.isShowing());
    // Reopening lists the inputs once straight away, before any tick.
    EXPECT_EQ (engine.listings, listings + 1);
    EXPECT_EQ (content.getTabs().getCurrentTabName(), "Devices");
    content.timerCallback();
    EXPECT_EQ (engine.listings, listings + 2);
    // The listener is removed before selectorMoves goes out of scope, while the selector is still
    // alive.
    devices->getSelector().removeComponentListener (&selectorMoves);
}
