// The contents of the session and options windows, without putting windows on a screen. With
// KORVALUNE_UI_SHOTS set to a folder, snapshots of the editor and the window contents are written there.
#include "ui/OptionsWindow.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "ui/SessionWindow.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ComponentShots.h"

#include <gtest/gtest.h>
#include <cstdlib>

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
}
