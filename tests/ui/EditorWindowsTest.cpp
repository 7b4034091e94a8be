// The contents of the session and options windows, without putting windows on a screen. With
// KORVALUNE_UI_SHOTS set to a folder, snapshots of the editor and the window contents are written there.
#include "ui/CyclicWindow.h"
#include "ui/MasterWindow.h"
#include "ui/MidiInputSettingsWindow.h"
#include "ui/MixerWindow.h"
#include "ui/OptionsWindow.h"
#include "ui/PlayerOrderWindow.h"
#include "ui/PluginRackComponent.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "ui/SessionWindow.h"
#include "ui/TimingDebugWindow.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ComponentShots.h"
#include "tests/support/InProcessPlugins.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>

using namespace korvalune;

namespace
{
using test::saveShot;

struct DeviceEngine : EditorEngine
{
    using EditorEngine::EditorEngine;
    juce::AudioDeviceManager* manager = nullptr;
    juce::AudioDeviceManager* getAudioDeviceManager() override { return manager; }
    std::vector<PeerChunkRow> getPeerChunkStats() override { return { { 5, "Ana", 10, 10, 0, 1 }, { 9, "", 3, 2, 1, 0 } }; }
    DisplayPosition getDisplayPosition() override { return { 3, 12, true }; }
    int getBeatsPerBar() override { return 4; }
};

struct OfflineEngine : DeviceEngine
{
    using DeviceEngine::DeviceEngine;
    void connectToSession (const juce::String&, const juce::String&) override {}
    void reconnectToSession (const juce::String&, const juce::String&) override {}
};

// An editor over an offline engine, its own timer stopped, so that a test drives its windows alone.
struct OfflineEditor
{
    test::ProcessorHarness harness { { "--skip-identity", "--no-leds" } };
    juce::AudioDeviceManager deviceManager; // outlives the editor and its windows
    RaduzOruvAdiduzEditor editor { harness.processor(), makeEngine() };

    OfflineEditor() { editor.stopTimer(); }

    std::unique_ptr<EditorEngine> makeEngine()
    {
        auto engine = std::make_unique<OfflineEngine> (harness.processor());
        engine->manager = &deviceManager;
        return engine;
    }
};

// Runs an X tool on the test's display and returns what it printed.
juce::String runXTool (const juce::StringArray& command)
{
    juce::ChildProcess tool;
    if (! tool.start (command))
        return {};
    auto output = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (5000);
    return output;
}

// A plug-in's own editor, as a hosted plug-in gives it.
struct SizedPluginEditor : juce::AudioProcessorEditor
{
    explicit SizedPluginEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (320, 120); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
};

// Every window the frame resizes, shown the first time by `open` (which may build it): the editor's,
// the player order's, a strip's rack, the plug-in manager, a MIDI input's settings and a hosted
// plug-in's editor window.
struct FramedWindows
{
    OfflineEditor offline;
    RaduzOruvAdiduzEditor& editor = offline.editor;
    OfflineEngine midiEngine { offline.harness.processor() };
    test::InProcessPlugin plugin { "Gain" };
    EditorColours colours;
    std::unique_ptr<PluginRackWindow> rack;
    std::unique_ptr<MidiInputSettingsWindow> midiSettings;
    std::unique_ptr<HostPluginWindow> pluginWindow;

    struct Case
    {
        const char* name;
        std::function<juce::TopLevelWindow*()> open;
        bool keepsItsNativeWindowHidden = false; // the hosted plug-in's view lives embedded in it
    };
    std::vector<Case> cases()
    {
        return {
            { "Options", [this] { editor.openOptionsWindow(); return editor.getOptionsWindow(); } },
            { "Master", [this] { editor.openMasterWindow(); return editor.getMasterWindow(); } },
            { "Cyclic", [this] { editor.openCyclicWindow(); return editor.getCyclicWindow(); } },
            { "Mixer", [this] { editor.openMixerWindow(); return editor.getMixerWindow(); } },
            { "Timing", [this] { editor.openTimingDebugWindow(); return editor.getTimingDebugWindow(); } },
            { "Drums", [this] { editor.openDrumWindow(); return editor.getDrumWindow(); } },
            { "Player Order",
              [this] {
                  editor.getCyclicWindow()->getContent().openPlayerOrderWindow(); // the cyclic window hidden
                  return editor.getCyclicWindow()->getContent().getOrderWindow();
              } },
            { "Plugins",
              [this] {
                  rack = std::make_unique<PluginRackWindow> (offline.harness.processor(), 0, colours.text, colours.background);
                  return rack.get();
              } },
            { "Plugin Manager",
              [this] {
                  rack->getRackComponent().openPluginManager();
                  return rack->getRackComponent().getManagerWindow();
              } },
            { "MIDI Input Settings",
              [this] {
                  midiSettings = std::make_unique<MidiInputSettingsWindow> (midiEngine, "kv-test-in", "Test In",
                                                                            colours.background, colours.text);
                  midiSettings->setVisible (true);
                  return midiSettings.get();
              } },
            { "Hosted plug-in",
              [this] {
                  pluginWindow = std::make_unique<HostPluginWindow> ("TestGain", colours.background,
                                                                     new SizedPluginEditor (plugin));
                  return pluginWindow.get();
              },
              true },
        };
    }
};

// The unique id the next native window gets (JUCE numbers them as it makes them, two apart).
juce::uint32 nextPeerId()
{
    juce::Component probe;
    probe.setSize (10, 10);
    probe.addToDesktop (0);
    const auto id = probe.getPeer()->getUniqueID();
    probe.removeFromDesktop();
    return id + 2;
}

juce::String windowId (const juce::Component& window)
{
    return juce::String ((juce::uint64) (juce::pointer_sized_uint) window.getWindowHandle());
}
juce::String sizeHints (const juce::Component& window) { return runXTool ({ "xprop", "-id", windowId (window), "WM_NORMAL_HINTS" }); }
juce::String windowState (const juce::Component& window) { return runXTool ({ "xprop", "-id", windowId (window), "_NET_WM_STATE" }); }
juce::String minimumHint (int width, int height)
{
    return "program specified minimum size: " + juce::String (width) + " by " + juce::String (height);
}
juce::String maximumHint (int width, int height)
{
    return "program specified maximum size: " + juce::String (width) + " by " + juce::String (height);
}
// The size limits a framed window's hints must hold: its kept minimum, or its own size both ways.
bool hintsHoldLimits (const juce::Component& window)
{
    const auto hints = sizeHints (window);
    if (hasFixedSize (window))
        return hints.contains (minimumHint (window.getWidth(), window.getHeight()))
               && hints.contains (maximumHint (window.getWidth(), window.getHeight()));
    const auto minimum = frameMinimumSize (window);
    return hints.contains (minimumHint (minimum.width, minimum.height));
}

struct ResizablePluginEditor : SizedPluginEditor
{
    explicit ResizablePluginEditor (juce::AudioProcessor& p) : SizedPluginEditor (p) { setResizable (true, false); }
};
} // namespace

TEST (EditorWindows, OptionsContentHasTheDevicesTabOnlyWithAHost)
{
    test::ProcessorHarness harness;
    EditorColours colours;
    {
        DeviceEngine noHost (harness.processor());
        StandaloneOptionsContent content (noHost, colours);
        EXPECT_EQ (content.getTabs().getNumTabs(), 0);
        EXPECT_EQ (content.getDevicesTab(), nullptr);
        EXPECT_EQ (content.getSyncTab(), nullptr);
        content.refresh(); // nothing to refresh, nothing breaks
    }

    juce::AudioDeviceManager deviceManager;
    deviceManager.initialiseWithDefaultDevices (0, 2);
    DeviceEngine engine (harness.processor());
    engine.manager = &deviceManager;
    StandaloneOptionsContent content (engine, colours);
    content.setSize (520, 640);
    const auto names = content.getTabs().getTabNames();
    ASSERT_GE (names.size(), 2);
    EXPECT_EQ (names[0], "Devices");
    EXPECT_EQ (names[1], "Sync");
    auto* devices = content.getDevicesTab();
    ASSERT_NE (devices, nullptr);
    content.refresh();
    const auto selector = devices->getSelector().getBounds();
    EXPECT_EQ (selector.getX(), 8);
    EXPECT_GT (selector.getHeight(), 10); // took the height its rows need
    EXPECT_LE (selector.getBottom(), devices->getHeight() - 8);
    saveShot (content, "options");
}

TEST (EditorWindows, Snapshots)
{
    test::ProcessorHarness harness;
    auto editor = std::make_unique<RaduzOruvAdiduzEditor> (harness.processor(), std::make_unique<DeviceEngine> (harness.processor()));
    editor->stopTimer();
    editor->timerCallback();
    EXPECT_EQ (editor->getRemoteRowCount(), 2);
    saveShot (*editor, "editor");

    EditorColours colours;
    SessionContent session (colours);
    session.showSessionList (testRooms(), "test-session-a");
    saveShot (session, "session");
    session.showStatus (roomServiceStatusText ({ testRooms(), "Failed to connect to 127.0.0.1 port 3000 after 0 ms: Couldn't connect to server" }));
    saveShot (session, "session_unavailable");
    session.showCreateFailure (roomCreateFailureText ("jam", "Failed to connect to 127.0.0.1 port 3000 after 0 ms: Couldn't connect to server"));
    saveShot (session, "session_create_failed");
}

// A hidden window keeps no native window (whose repaint timer runs at the display's rate, shown or not)
// and no timer of its own; shown again it is on the desktop and ticking.
TEST (EditorWindows, AHiddenWindowGivesUpItsNativeWindowAndItsTimer)
{
    OfflineEditor offline;
    auto& editor = offline.editor;

    struct Case
    {
        const char* name;
        std::function<void()> open;
        std::function<juce::Component*()> window;
        std::function<bool()> ticking; // empty: the window has no timer of its own
    };
    const Case cases[] = {
        { "Options", [&] { editor.openOptionsWindow(); }, [&] { return editor.getOptionsWindow(); },
          [&] { return editor.getOptionsWindow()->getContent().isTimerRunning(); } },
        { "Master", [&] { editor.openMasterWindow(); }, [&] { return editor.getMasterWindow(); },
          [&] { return editor.getMasterWindow()->getContent().isTimerRunning(); } },
        { "Cyclic", [&] { editor.openCyclicWindow(); }, [&] { return editor.getCyclicWindow(); },
          [&] { return editor.getCyclicWindow()->getContent().isTimerRunning(); } },
        { "Mixer", [&] { editor.openMixerWindow(); }, [&] { return editor.getMixerWindow(); }, {} },
        { "Timing", [&] { editor.openTimingDebugWindow(); }, [&] { return editor.getTimingDebugWindow(); }, {} },
        { "Drums", [&] { editor.openDrumWindow(); }, [&] { return editor.getDrumWindow(); }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.open();
        auto* window = c.window();
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (window->isShowing());
        EXPECT_TRUE (window->isOnDesktop());
        EXPECT_TRUE (! c.ticking || c.ticking());

        EXPECT_TRUE (editor.closeTopWindow()); // "Back", as the close button
        EXPECT_FALSE (window->isVisible());
        EXPECT_FALSE (window->isOnDesktop());
        EXPECT_FALSE (c.ticking && c.ticking());

        c.open();
        EXPECT_EQ (c.window(), window);
        EXPECT_TRUE (window->isShowing());
        EXPECT_TRUE (window->isOnDesktop());
        EXPECT_TRUE (! c.ticking || c.ticking());
        window->setVisible (false);
    }
}

// A window manager places a new native window where the window's size hints say, and reads them when it
// maps the window, which a busy one does late, after the app has handled configure events of its own.
// Those leave the hints alone: they still hold the place and size the window was shown at. And where the
// window manager then puts the window, it stays: the app's first paint does not move it back.
TEST (EditorWindows, AShownWindowsSizeHintsKeepItsPlaceThroughConfigureEvents)
{
    OfflineEditor offline;
    auto& editor = offline.editor;

    const std::pair<const char*, std::function<juce::Component*()>> cases[] = {
        { "Options", [&] { editor.openOptionsWindow(); return editor.getOptionsWindow(); } },
        { "Master", [&] { editor.openMasterWindow(); return editor.getMasterWindow(); } },
        { "Cyclic", [&] { editor.openCyclicWindow(); return editor.getCyclicWindow(); } },
        { "Mixer", [&] { editor.openMixerWindow(); return editor.getMixerWindow(); } },
        { "Timing", [&] { editor.openTimingDebugWindow(); return editor.getTimingDebugWindow(); } },
        { "Drums", [&] { editor.openDrumWindow(); return editor.getDrumWindow(); } },
    };
    for (const auto& [name, open] : cases)
    {
        SCOPED_TRACE (name);
        auto* window = open();
        ASSERT_NE (window, nullptr);
        const auto shownAt = window->getBounds();
        const auto id = juce::String ((juce::uint64) (juce::pointer_sized_uint) window->getWindowHandle());
        ASSERT_NE (id, "0");

        // Moved from outside, as a window manager moves it: once the app has the new place, it has
        // handled every configure event before it.
        const auto movedTo = shownAt.getPosition() + juce::Point<int> (37, 23);
        runXTool ({ "xdotool", "windowmove", id, juce::String (movedTo.x), juce::String (movedTo.y) });
        ASSERT_TRUE (test::pumpUntil ([&] { return window->getPosition() == movedTo; }, 5000));

        const auto hints = runXTool ({ "xprop", "-id", id, "WM_NORMAL_HINTS" });
        EXPECT_TRUE (hints.contains ("user specified location: " + juce::String (shownAt.getX()) + ", "
                                     + juce::String (shownAt.getY())))
            << hints;
        EXPECT_TRUE (hints.contains ("user specified size: " + juce::String (shownAt.getWidth()) + " by "
                                     + juce::String (shownAt.getHeight())))
            << hints;
        window->setVisible (false);
    }
}

// A window's first showing makes its only native window, at its own place and size: one made earlier
// (in its constructor) is remade by a title bar style or an always-on-top set after it, and each new one
// is configured while a window manager may still be framing the one before.
TEST (EditorWindows, AWindowsFirstShowingMakesItsOnlyNativeWindow)
{
    FramedWindows windows;
    for (const auto& c : windows.cases())
    {
        SCOPED_TRACE (c.name);
        const auto first = nextPeerId();
        auto* window = c.open();
        ASSERT_NE (window, nullptr);
        const auto next = nextPeerId();
        ASSERT_TRUE (window->isShowing());
        EXPECT_EQ ((next - first) / 2, 2u) << "native windows made besides the probe's";
        EXPECT_EQ (window->getPeer()->getUniqueID(), first);
        window->setVisible (false);
    }
    // The hosted plug-in's window is always on top and shows the plug-in's editor.
    EXPECT_TRUE (windows.pluginWindow->isAlwaysOnTop());
    EXPECT_NE (dynamic_cast<SizedPluginEditor*> (windows.pluginWindow->getContentComponent()), nullptr);
    EXPECT_EQ (windows.pluginWindow->getContentComponent()->getBounds().getWidth(), 320);
}

// A window the frame resizes tells the window manager its smallest usable size beside its place, so
// the player can never shrink it to a sliver without title buttons; one left below it anyway (by a
// window manager that did not keep to it) opens at that size again.
TEST (EditorWindows, EveryFramedWindowKeepsAUsableMinimumSize)
{
    FramedWindows windows;
    for (const auto& c : windows.cases())
    {
        SCOPED_TRACE (c.name);
        auto* window = c.open();
        ASSERT_NE (window, nullptr);
        const auto minimum = frameMinimumSize (*window);
        EXPECT_GE (minimum.width, 160);
        EXPECT_GE (minimum.height, 80);
        EXPECT_LE (minimum.width, window->getWidth());
        EXPECT_LE (minimum.height, window->getHeight());
        const auto shownAt = window->getBounds();
        const auto hints = sizeHints (*window);
        EXPECT_TRUE (hintsHoldLimits (*window)) << hints;
        EXPECT_TRUE (hints.contains ("user specified location: " + juce::String (shownAt.getX()) + ", "
                                     + juce::String (shownAt.getY())))
            << hints;

        const auto peerId = window->getPeer()->getUniqueID();
        window->setVisible (false);
        if (c.keepsItsNativeWindowHidden)
        {
            ASSERT_TRUE (window->isOnDesktop()) << "the plug-in's view stays embedded in its native window";
            window->setVisible (true);
            EXPECT_TRUE (window->isShowing());
            EXPECT_EQ (window->getPeer()->getUniqueID(), peerId);
            window->setVisible (false);
            continue;
        }
        window->setSize (1, 1);
        window->setVisible (true);
        EXPECT_EQ (window->getWidth(), minimum.width);
        EXPECT_EQ (window->getHeight(), minimum.height);
        const auto again = runXTool ({ "xprop", "-id", juce::String ((juce::uint64) (juce::pointer_sized_uint) window->getWindowHandle()),
                                       "WM_NORMAL_HINTS" });
        EXPECT_TRUE (again.contains ("program specified minimum size: " + juce::String (minimum.width))) << again;
        window->setVisible (false);
    }
}

// Where a window opens on a screen too small for it: at most the usable area less its frame, never
// below its minimum, the frame inside the area where it fits, its top edge on it in any case.
TEST (EditorWindows, AWindowOpensInsideTheUsableArea)
{
    const juce::BorderSize<int> frame (20, 1, 5, 1);
    const juce::Rectangle<int> screen (0, 0, 1366, 768), panelled (0, 30, 1024, 570);
    struct Case
    {
        const char* name;
        juce::Rectangle<int> bounds, usable;
        MinimumSize minimum;
        bool fixed;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        { "fits: left alone", { 100, 50, 680, 640 }, screen, { 360, 300 }, false, { 100, 50, 680, 640 } },
        { "centred, taller than the screen", { 323, -26, 720, 820 }, screen, { 480, 360 }, false, { 323, 0, 720, 743 } },
        { "below a panel", { 192, -50, 640, 700 }, panelled, { 360, 300 }, false, { 192, 30, 640, 545 } },
        { "wider and taller", { -200, -100, 1600, 900 }, screen, { 360, 300 }, false, { 0, 0, 1364, 743 } },
        { "off the bottom right", { 1200, 700, 400, 300 }, screen, { 360, 300 }, false, { 964, 443, 400, 300 } },
        { "minimum above the area", { 0, -40, 720, 820 }, panelled, { 480, 600 }, false, { 0, 30, 720, 600 } },
        { "fixed, larger: moved only", { 10, -104, 362, 808 }, { 0, 0, 1024, 600 }, {}, true, { 10, 0, 362, 808 } },
        { "fixed, fits", { 500, 700, 320, 190 }, screen, {}, true, { 500, 553, 320, 190 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (placeOnScreen (c.bounds, frame, c.usable, c.minimum, c.fixed).toString(), c.expected.toString());
    }
}

// JUCE writes a window's size hints anew without any limit each time it sets the window's bounds itself,
// and at the first paint after it let the window's backing image go (3 s without a paint): each time,
// the limits come back.
TEST (EditorWindows, SizeLimitsComeBackWhenJuceRewritesTheHints)
{
    FramedWindows windows;
    for (const auto& c : windows.cases())
    {
        SCOPED_TRACE (c.name);
        auto* window = c.open();
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (hintsHoldLimits (*window)) << sizeHints (*window);
        // As JUCE's own placing of the window does it.
        window->getPeer()->setBounds (window->getBounds().translated (5, 5), false);
        EXPECT_TRUE (test::pumpUntil ([&] { return hintsHoldLimits (*window); }, 5000)) << sizeHints (*window);
        window->setVisible (false);
    }

    // The Mixer, quiet for longer than JUCE keeps its image, then painted again.
    struct PaintProbe : juce::Component
    {
        bool painted = false;
        void paint (juce::Graphics&) override { painted = true; }
    } probe;
    auto& editor = windows.editor;
    editor.openMixerWindow();
    auto* mixer = editor.getMixerWindow();
    probe.setBounds (300, 5, 10, 10);
    mixer->getContentComponent()->addAndMakeVisible (probe);
    ASSERT_TRUE (test::pumpUntil ([&] { return probe.painted && hintsHoldLimits (*mixer); }, 5000));
    const auto quietUntil = juce::Time::getMillisecondCounter() + 3500;
    test::pumpUntil ([&] { return juce::Time::getMillisecondCounter() > quietUntil; }, 5000);
    probe.painted = false;
    probe.repaint();
    ASSERT_TRUE (test::pumpUntil ([&] { return probe.painted; }, 5000)); // JUCE's rewrite came just before
    EXPECT_TRUE (test::pumpUntil ([&] { return hintsHoldLimits (*mixer); }, 5000)) << sizeHints (*mixer);
    mixer->getContentComponent()->removeChildComponent (&probe);
}

// A window of fixed size tells the window manager its size as both minimum and maximum; the hosted
// plug-in's window is resizable only around an editor that is.
TEST (EditorWindows, FixedSizeWindowsGiveTheirSizeAsBothLimits)
{
    OfflineEditor offline;
    auto& editor = offline.editor;
    editor.openSessionWindow();
    auto* session = editor.getSessionWindow();
    ASSERT_NE (session, nullptr);
    EXPECT_TRUE (hasFixedSize (*session));
    EXPECT_TRUE (test::pumpUntil ([&] { return hintsHoldLimits (*session); }, 5000)) << sizeHints (*session);
    session->setVisible (false);

    test::InProcessPlugin plugin { "Gain" };
    EditorColours colours;
    HostPluginWindow fixed ("Fixed", colours.background, new SizedPluginEditor (plugin));
    EXPECT_FALSE (fixed.isResizable());
    EXPECT_TRUE (sizeHints (fixed).contains (minimumHint (fixed.getWidth(), fixed.getHeight()))) << sizeHints (fixed);
    EXPECT_TRUE (sizeHints (fixed).contains (maximumHint (fixed.getWidth(), fixed.getHeight()))) << sizeHints (fixed);

    test::InProcessPlugin other { "Gain" };
    HostPluginWindow resizable ("Resizable", colours.background, new ResizablePluginEditor (other));
    EXPECT_TRUE (resizable.isResizable());
    EXPECT_TRUE (sizeHints (resizable).contains (minimumHint (160, 80))) << sizeHints (resizable);
    EXPECT_FALSE (sizeHints (resizable).contains ("program specified maximum size")) << sizeHints (resizable);
}

// The hosted plug-in's window keeps its native window while hidden, and a window manager drops a hidden
// window's state ("always on top" with it): shown again, the window asks for it before it is mapped.
TEST (EditorWindows, AHiddenPluginWindowComesBackOnTop)
{
    OfflineEditor offline; // as in the app, beside the editor and its processor
    test::InProcessPlugin plugin { "Gain" };
    EditorColours colours;
    HostPluginWindow window ("TestGain", colours.background, new SizedPluginEditor (plugin));
    ASSERT_TRUE (window.isShowing());
    window.setVisible (false);
    ASSERT_TRUE (window.isOnDesktop());
    runXTool ({ "xprop", "-id", windowId (window), "-remove", "_NET_WM_STATE" }); // as on withdrawal
    ASSERT_FALSE (windowState (window).contains ("_NET_WM_STATE_ABOVE")) << windowState (window);
    window.setVisible (true);
    EXPECT_TRUE (windowState (window).contains ("_NET_WM_STATE_ABOVE")) << windowState (window);
}

// A window hidden while the window manager had it maximised opens maximised again, at the size it had
// before, for the window manager to restore it to.
TEST (EditorWindows, AWindowHiddenMaximisedComesBackMaximised)
{
    OfflineEditor offline;
    auto& editor = offline.editor;
    editor.openMixerWindow();
    auto* mixer = editor.getMixerWindow();
    ASSERT_NE (mixer, nullptr);
    const auto before = mixer->getBounds();
    // As a window manager maximises it: the state first, then the size.
    setFrameStateBeforeMap (*mixer, true); // the same property, as the window manager writes it
    runXTool ({ "xdotool", "windowsize", windowId (*mixer), "1900", "1150" });
    ASSERT_TRUE (test::pumpUntil ([&] { return mixer->getWidth() == 1900; }, 5000));

    mixer->setVisible (false);
    editor.openMixerWindow();
    ASSERT_TRUE (mixer->isShowing());
    const auto state = windowState (*mixer);
    EXPECT_TRUE (state.contains ("_NET_WM_STATE_MAXIMIZED_VERT") && state.contains ("_NET_WM_STATE_MAXIMIZED_HORZ")) << state;
    EXPECT_EQ (mixer->getBounds().getWidth(), before.getWidth());
    EXPECT_EQ (mixer->getBounds().getHeight(), before.getHeight());
    mixer->setVisible (false);
}
