// The contents of the session and options windows, without putting windows on a screen. With
// KORVALUNE_UI_SHOTS set to a folder, snapshots of the editor and the window contents are written there.
#include "ui/CyclicWindow.h"
#include "ui/MasterWindow.h"
#include "ui/MixerWindow.h"
#include "ui/OptionsWindow.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "ui/SessionWindow.h"
#include "ui/TimingDebugWindow.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ComponentShots.h"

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
