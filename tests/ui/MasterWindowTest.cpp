// The master window's content and the monitor EQ plot off screen: the plot's mappings as tables, the
// painted plot sampled at the pixels where the paths must lie, and the controls writing through the
// processor. Text pixels are never compared.
#include "ui/MasterWindow.h"
#include "ui/MonitorEqPlot.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ComponentShots.h"
#include "tests/support/InProcessPlugins.h"
#include "tests/support/RoomLoopback.h"

#include <gtest/gtest.h>

using namespace korvalune;
using namespace korvalune::eqplot;

namespace
{
// Whether a pixel within `radius` of (x, y) has nearly the colour `c`.
bool colourNear (const juce::Image& image, float x, float y, juce::Colour c, int radius = 2)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
        {
            const auto p = image.getPixelAt (juce::roundToInt (x) + dx, juce::roundToInt (y) + dy);
            if (std::abs (p.getRed() - c.getRed()) < 40 && std::abs (p.getGreen() - c.getGreen()) < 40
                && std::abs (p.getBlue() - c.getBlue()) < 40)
                return true;
        }
    return false;
}

juce::Image paintPlot (MonitorEqPlot& plot)
{
    juce::Image image (juce::Image::ARGB, plot.getWidth(), plot.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (18, 18, 18));
    plot.paintEntireComponent (g, false);
    return image;
}
} // namespace

TEST (MonitorEqPlotMaths, LevelAndFrequencyMappingsAndLabels)
{
    const auto a = areaOf ({ 0, 0, 412, 232 });
    EXPECT_EQ (a.x0, 6.0f);
    EXPECT_EQ (a.w, 400.0f);
    EXPECT_EQ (a.h, 220.0f);
    struct Level { double db; float y; };
    for (const auto& c : { Level { 0.0, 116.0f }, Level { 36.0, 6.0f }, Level { -36.0, 226.0f }, Level { 12.0, 116.0f - 220.0f / 6.0f } })
        EXPECT_FLOAT_EQ (levelToY (a, c.db), c.y) << c.db;
    struct Freq { double f, lo, hi; float x; };
    for (const auto& c : { Freq { 40, 40, 18000, 6.0f }, Freq { 18000, 40, 18000, 406.0f }, Freq { 100, 10, 1000, 206.0f },
                           Freq { 100, 100, 100, 6.0f } /* high not above low: low..low + 1 */ })
        EXPECT_NEAR (frequencyToX (a, c.f, c.lo, c.hi), c.x, 1.0e-3) << c.f;
    EXPECT_EQ (areaOf ({ 0, 0, 8, 5 }).w, 0.0f);

    struct Label { int hz; const char* text; };
    for (const auto& c : { Label { 20, "20" }, Label { 500, "500" }, Label { 1000, "1.0k" }, Label { 2000, "2.0k" },
                           Label { 20000, "20.0k" } })
        EXPECT_EQ (frequencyLabel (c.hz), c.text);
    EXPECT_EQ (gridFrequencies (40, 18000), (std::vector<int> { 50, 100, 200, 500, 1000, 2000, 5000, 10000 }));
    EXPECT_EQ (gridFrequencies (10, 20000).size(), 10u);
}

TEST (MonitorEqPlotMaths, MeasuredLevelsSitWhereTheyWereMeasured)
{
    const auto a = areaOf ({ 0, 0, 412, 232 }); // x 6..406, 0 dB at y 116
    const std::vector<float> sweep { 100.0f, 1000.0f, 10000.0f }; // the current range: 100 Hz .. 10 kHz
    const std::vector<float> levels { 0.0f, 12.0f, -12.0f };
    struct Case { const char* what; std::vector<float> measured; std::vector<float> x; };
    const Case cases[] = {
        // Measured over the current range: on the sweep.
        { "same range", { 100.0f, 1000.0f, 10000.0f }, { 6.0f, 206.0f, 406.0f } },
        // Measured over 10 Hz .. 1 kHz, then the range changed: the levels keep their frequencies, the
        // first before the axis starts.
        { "range changed", { 10.0f, 100.0f, 1000.0f }, { -194.0f, 6.0f, 206.0f } },
        // Nothing measured yet: the (zero) levels lie on the current sweep.
        { "never measured", { 0.0f, 0.0f, 0.0f }, { 6.0f, 206.0f, 406.0f } },
    };
    for (const auto& c : cases)
    {
        const auto points = measuredPoints (a, 100.0, 10000.0, c.measured, sweep, levels);
        ASSERT_EQ (points.size(), 3u) << c.what;
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_NEAR (points[i].x, c.x[i], 1.0e-3) << c.what << " " << i;
            EXPECT_FLOAT_EQ (points[i].y, levelToY (a, levels[i])) << c.what << " " << i;
        }
    }
    // Read up to the shortest of the three.
    EXPECT_EQ (measuredPoints (a, 100.0, 10000.0, std::vector<float> { 100.0f, 200.0f }, sweep, levels).size(), 2u);
}

TEST (MonitorEqPlotPaint, AMeasurementStaysWhereItWasTakenAfterTheRangeChanges)
{
    test::RoomLoopback loop (true); // a +10 dB resonance at 1 kHz
    auto& eq = loop.proc().monitorEq();
    loop.measure();
    ASSERT_TRUE (eq.isMeasurementComplete());
    int top = 0;
    for (int i = 1; i < 48; ++i)
        if (eq.getMonitorEqAnalysisLevel (i) > eq.getMonitorEqAnalysisLevel (top))
            top = i;
    const double measuredAt = eq.getMonitorEqAnalysisFrequency (top);
    const float peak = eq.getMonitorEqAnalysisLevel (top);
    ASSERT_GT (peak, 7.0f);

    eq.setMonitorEqRangeLowHz (200); // the sweep's point `top` now lies about an octave higher
    MonitorEqPlot plot (loop.proc(), juce::Colours::white);
    plot.setSize (412, 232);
    const auto a = areaOf (plot.getLocalBounds());
    const double lo = eq.getMonitorEqAnalysisFrequency (0), hi = eq.getMonitorEqAnalysisFrequency (47);
    const double sweptNow = eq.getMonitorEqAnalysisFrequency (top);
    ASSERT_GT (frequencyToX (a, sweptNow, lo, hi) - frequencyToX (a, measuredAt, lo, hi), 30.0f);

    const auto image = paintPlot (plot);
    const float yPeak = levelToY (a, peak);
    EXPECT_TRUE (colourNear (image, frequencyToX (a, measuredAt, lo, hi), yPeak, MonitorEqPlot::measuredColour));
    EXPECT_FALSE (colourNear (image, frequencyToX (a, sweptNow, lo, hi), yPeak, MonitorEqPlot::measuredColour, 3));
    // Points measured below the new range's low end are cut at the plot's left edge.
    for (int x = 0; x < (int) a.x0 - 1; ++x)
        for (int y = 0; y < plot.getHeight(); ++y)
            ASSERT_FALSE (colourNear (image, (float) x, (float) y, MonitorEqPlot::measuredColour, 0)) << x << "," << y;
    test::saveShot (plot, "monitor_eq_plot_range_changed");
}

TEST (MonitorEqPlotPaint, PathsLieWhereTheLevelsAndBandsPutThem)
{
    test::ProcessorHarness harness ({ "--skip-identity" });
    harness.prepare();
    auto& eq = harness.processor().monitorEq();
    MonitorEqPlot plot (harness.processor(), juce::Colours::white);
    plot.setSize (412, 232);
    const auto a = areaOf (plot.getLocalBounds());
    const double lo = eq.getMonitorEqAnalysisFrequency (0), hi = eq.getMonitorEqAnalysisFrequency (47);
    const float y0 = levelToY (a, 0.0);

    // Every band off: the orange curve lies on the 0 dB row over the whole width (and hides the
    // measured path of zero levels there).
    auto image = paintPlot (plot);
    for (const double f : { 60.0, 300.0, 1000.0, 7000.0, 15000.0 })
    {
        const float x = frequencyToX (a, f, lo, hi);
        EXPECT_TRUE (colourNear (image, x, y0, MonitorEqPlot::curveColour, 1)) << f;
        EXPECT_FALSE (colourNear (image, x, levelToY (a, 12.0), MonitorEqPlot::curveColour, 3)) << f;
    }

    // +12 dB at 1 kHz: the curve peaks at x(1 kHz) and the measured path stays on the 0 dB row.
    eq.setMonitorEqBandFrequency (0, 1000.0f);
    eq.setMonitorEqBandGain (0, 12.0f);
    eq.setMonitorEqBandQ (0, 4.0f);
    eq.setMonitorEqBandEnabled (0, true);
    image = paintPlot (plot);
    const float x1k = frequencyToX (a, 1000.0, lo, hi);
    EXPECT_TRUE (colourNear (image, x1k, levelToY (a, 12.0), MonitorEqPlot::curveColour));
    EXPECT_TRUE (colourNear (image, x1k, y0, MonitorEqPlot::measuredColour));
    EXPECT_FALSE (colourNear (image, x1k, levelToY (a, 20.0), MonitorEqPlot::curveColour, 3));
    EXPECT_TRUE (colourNear (image, frequencyToX (a, 60.0, lo, hi), y0, MonitorEqPlot::curveColour, 1));
    test::saveShot (plot, "monitor_eq_plot");
}

TEST (MasterContent, LayoutControlsAndRefreshGoThroughTheProcessor)
{
    test::ProcessorHarness harness ({ "--skip-identity" });
    harness.prepare();
    auto& p = harness.processor();
    auto& eq = p.monitorEq();
    EditorColours colours;
    MasterContent content (p, colours);
    ASSERT_EQ (content.getWidth(), 720);
    ASSERT_EQ (content.getHeight(), 820);

    // Layout: full-width plot 220 high below the buttons; four band rows below it.
    const auto plot = content.getPlot().getBounds();
    EXPECT_EQ (plot.getX(), 8);
    EXPECT_EQ (plot.getWidth(), 704);
    EXPECT_EQ (plot.getHeight(), 220);
    EXPECT_EQ (plot.getY(), content.getMeasureButton().getBottom() + 8);
    // Under the title: the bridge switch, its status, and the master rack at its preferred height.
    EXPECT_EQ (content.getBridgeToggle().getBounds(), juce::Rectangle<int> (8, 30, 704, 24));
    EXPECT_EQ (content.getBridgeStatus().getBounds(), juce::Rectangle<int> (8, 54, 704, 20));
    EXPECT_EQ (content.getMasterRack().getBounds(), juce::Rectangle<int> (8, 80, 704, PluginRackComponent::preferredHeight));
    EXPECT_EQ (content.getBand (0).name.getY(), plot.getBottom() + 8);
    EXPECT_EQ (content.getBand (3).q.getRight(), 712);
    EXPECT_EQ (content.getApplyButton().getX(), content.getMeasureButton().getRight() + 6);

    // Controls write through the setters.
    content.getEnableButton().triggerClick();
    EXPECT_TRUE (test::pumpUntil ([&] { return eq.isMonitorEqEnabled(); }, 5000));
    content.getRangeLow().setValue (123.0, juce::sendNotificationSync);
    EXPECT_EQ (eq.getMonitorEqRangeLowHz(), 123);
    content.getStrength().setValue (0.37, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (eq.getMonitorEqStrength(), 0.37f);
    content.getInputBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (eq.getMonitorEqInputChannel(), 1);
    content.getBand (1).gain.setValue (-7.5, juce::sendNotificationSync);
    content.getBand (1).frequency.setValue (2500.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (eq.getMonitorEqBandGain (1), -7.5f);
    EXPECT_FLOAT_EQ (eq.getMonitorEqBandFrequency (1), 2500.0f);
    // The frequency slider has 1 kHz at its middle.
    EXPECT_NEAR (content.getBand (0).frequency.valueToProportionOfLength (1000.0), 0.5, 1.0e-6);

    // A refresh shows values set elsewhere, without calling a setter back.
    eq.setMonitorEqBandQ (2, 7.5f);
    eq.setMonitorEqMaxCutDb (3);
    const auto generation = eq.getPublishedGeneration();
    content.refresh();
    EXPECT_NEAR (content.getBand (2).q.getValue(), 7.5, 1.0e-9);
    EXPECT_EQ (content.getCut().getValue(), 3.0);
    EXPECT_EQ (eq.getPublishedGeneration(), generation);

    // "Apply" before any measurement changes nothing.
    content.getApplyButton().onClick();
    EXPECT_FLOAT_EQ (eq.getMonitorEqBandGain (1), -7.5f);
    content.getMeasureButton().onClick();
    harness.runSilence (512, 512);
    EXPECT_TRUE (eq.isMeasurementRunning());
    test::saveShot (content, "master");
}

TEST (MasterContent, BridgeSwitchAndStatusFollowTheProcessor)
{
    test::ProcessorHarness harness ({ "--skip-identity" });
    harness.prepare();
    auto& p = harness.processor();
    ASSERT_FALSE (p.studioBridge().isStudioBridgeEnabled());
    MasterContent content (p, EditorColours {});
    auto& toggle = content.getBridgeToggle();
    auto& status = content.getBridgeStatus();
    EXPECT_EQ (toggle.getButtonText(), "Studio Bridge (Program Mix)");
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (status.getText(), "Bridge: disabled");

    // The switch writes through, and the status shows the bridge's own text at once.
    toggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (p.studioBridge().isStudioBridgeEnabled());
    EXPECT_TRUE (status.getText().startsWith ("Bridge: o")) << status.getText();
    EXPECT_TRUE (status.getText().contains ("seq=")) << status.getText();
    EXPECT_EQ (status.getText(), p.studioBridge().getBridgeStatusText());

    // Switched off elsewhere: a refresh shows it without writing back.
    p.studioBridge().setStudioBridgeEnabled (false);
    content.refresh();
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_FALSE (p.studioBridge().isStudioBridgeEnabled());
    EXPECT_EQ (status.getText(), "Bridge: disabled");

    // Without a bridge the status says so.
    p.studioBridge().replaceStudioBridgeForTesting (nullptr);
    content.refresh();
    EXPECT_EQ (status.getText(), "Bridge: unavailable");
}

TEST (MasterWindow, TheEditorsTickKeepsTheOpenWindowsBridgeStatusCurrent)
{
    struct OfflineEngine : EditorEngine
    {
        using EditorEngine::EditorEngine;
        void connectToSession (const juce::String&, const juce::String&) override {}
        void reconnectToSession (const juce::String&, const juce::String&) override {}
    };
    test::ProcessorHarness harness ({ "--skip-identity" });
    harness.prepare();
    auto& p = harness.processor();
    RaduzOruvAdiduzEditor editor (p, std::make_unique<OfflineEngine> (p));
    editor.stopTimer();
    editor.openMasterWindow();
    auto* window = editor.getMasterWindow();
    ASSERT_NE (window, nullptr);
    auto& status = window->getContent().getBridgeStatus();
    auto& toggle = window->getContent().getBridgeToggle();
    EXPECT_EQ (status.getText(), "Bridge: disabled");

    // The bridge switched elsewhere while the window is open: the next tick shows it.
    p.studioBridge().setStudioBridgeEnabled (true);
    editor.timerCallback();
    EXPECT_TRUE (status.getText().startsWith ("Bridge: o")) << status.getText();
    EXPECT_EQ (status.getText(), p.studioBridge().getBridgeStatusText());
    EXPECT_TRUE (toggle.getToggleState());
    p.studioBridge().setStudioBridgeEnabled (false);
    editor.timerCallback();
    EXPECT_EQ (status.getText(), "Bridge: disabled");
    EXPECT_FALSE (toggle.getToggleState());

    // Closed, it is left alone; opened again, it is current at once.
    window->closeButtonPressed();
    p.studioBridge().setStudioBridgeEnabled (true);
    editor.timerCallback();
    EXPECT_EQ (status.getText(), "Bridge: disabled");
    editor.openMasterWindow();
    EXPECT_EQ (status.getText(), p.studioBridge().getBridgeStatusText());
    p.studioBridge().setStudioBridgeEnabled (false);
}

TEST (MasterContent, TheRackViewIsTheMasterRacks)
{
    test::ProcessorHarness harness ({ "--skip-identity" });
    harness.prepare();
    auto& p = harness.processor();
    auto& racks = p.racks();
    {
        MasterContent content (p, EditorColours {});
        auto& view = content.getMasterRack();
        EXPECT_EQ (view.getStripIndex(), -1);
        EXPECT_EQ (view.getRackToggle().getButtonText(), "Master Rack");
        EXPECT_TRUE (racks.isRackStateLoaded (-1)) << "the master rack is restored before it is shown";

        // A plug-in in the master rack (and none in strip 1's) shows after a refresh of the window.
        ASSERT_TRUE (racks.loadPluginIntoRackSlot (-1, 2, test::makeInProcess ("Gain")));
        content.refresh();
        EXPECT_EQ (view.getSlotRow (2).label.getText(), "Slot 3: TestGain");
        EXPECT_EQ (view.getSlotRow (0).label.getText(), "Slot 1: (empty)");
        EXPECT_FALSE (racks.isRackSlotLoaded (0, 2));

        // Its switch enables the master rack only.
        view.getRackToggle().setToggleState (true, juce::sendNotificationSync);
        EXPECT_TRUE (racks.isRackEnabled (-1));
        EXPECT_FALSE (racks.isRackEnabled (0));
        test::saveShot (content, "master_with_rack");
    }
    // The window's rack view saves the master rack's file when it goes.
    auto saved = juce::XmlDocument::parse (PluginRacks::rackStateFile (-1));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getIntAttribute ("enabled"), 1);
    EXPECT_NE (saved->getChildElement (2)->getChildByName ("PLUGIN"), nullptr);
    EXPECT_FALSE (PluginRacks::rackStateFile (0).existsAsFile());
}
