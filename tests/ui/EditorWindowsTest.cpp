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
        const auto id = juce::String ((juce::uint64) (juce::pointer_sized_uint) window->getWindowHandle());
        const auto hints = runXTool ({ "xprop", "-id", id, "WM_NORMAL_HINTS" });
        EXPECT_TRUE (hints.contains ("program specified minimum size: " + juce::String (minimum.width) + " by "
                                     + juce::String (minimum.height)))
            << hints;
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
