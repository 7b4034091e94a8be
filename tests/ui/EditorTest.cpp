#include "engine/EmbeddedResources.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "ui/SessionWindow.h"
#include "ui/PluginRackComponent.h"
#include "ui/SevenSegment.h"
#include "tests/support/ComponentShots.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/InProcessPlugins.h"
#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>
#include <map>

using namespace korvalune;

namespace
{
// An engine that keeps its values, so the editor's reads and writes can be checked.
struct FakeEngine : EditorEngine
{
    using EditorEngine::EditorEngine;

    bool running = false;
    int bpb = 4, recordBars = 1, playLoops = 0, countIn = 0;
    double tempo = 120.0;
    bool snapped = false, remoteDuringRecord = false, click = false, live = false, drums = false;
    float clickVolume = 1.0f;
    int liveMs = 160;
    int taps = 0, starts = 0, stops = 0, demos = 0;
    juce::String preferredUrl, preferredSession, nickname = "Player-abcd";
    juce::StringArray nicknamesSet;
    std::vector<std::pair<juce::String, juce::String>> connects, reconnects;
    juce::StringArray preferredUrlsSet;
    bool connected = false, connecting = false, resuming = false;
    juce::String status = "Not connected";
    std::vector<PeerChunkRow> peers;
    std::map<uint32_t, float> gains;
    int appliedCount = 0;
    DisplayPosition position;
    std::vector<int> learnStarted, learnCleared;
    int saves = 0;
    juce::String stuck;

    void sendStart() override { ++starts; }
    void sendStop() override { ++stops; }
    bool isRunning() override { return running; }
    int getBeatsPerBar() override { return bpb; }
    void setBeatsPerBar (int v) override { bpb = v; }
    int getRecordBars() override { return recordBars; }
    void setRecordBars (int v) override { recordBars = v; }
    int getPlayLoops() override { return playLoops; }
    void setPlayLoops (int v) override { playLoops = v; }
    double getTempo() override { return tempo; }
    void setTempo (double v) override { tempo = v; }
    bool isTempoSnapped() override { return snapped; }
    int getCountInBeats() override { return countIn; }
    void setCountInBeats (int v) override { countIn = v; }
    bool isRemoteDuringRecord() override { return remoteDuringRecord; }
    void setRemoteDuringRecord (bool v) override { remoteDuringRecord = v; }
    int getAppliedSessionStateCount() override { return appliedCount; }
    bool isClickEnabled() override { return click; }
    void setClickEnabled (bool v) override { click = v; }
    float getClickVolume() override { return clickVolume; }
    void setClickVolume (float v) override { clickVolume = v; }
    void handleTapTempo() override { ++taps; }
    bool isLiveMonitorEnabled() override { return live; }
    void setLiveMonitorEnabled (bool v) override { live = v; }
    int getLiveMonitorChunkMs() override { return liveMs; }
    void setLiveMonitorChunkMs (int v) override { liveMs = v; }
    void startLedDemo() override { ++demos; }
    bool isDrumEnabled() override { return drums; }
    void setDrumEnabled (bool v) override { drums = v; }
    juce::String describeBindings (int target) override { return "target " + juce::String (target); }
    void startMidiLearn (int target) override { learnStarted.push_back (target); }
    void clearMidiBindings (int target) override { learnCleared.push_back (target); }
    juce::String getPreferredServerUrl() override { return preferredUrl; }
    void setPreferredServerUrl (const juce::String& u) override { preferredUrl = u; preferredUrlsSet.add (u); }
    juce::String getPreferredSessionId() override { return preferredSession; }
    void setPreferredSessionId (const juce::String& s) override { preferredSession = s; }
    void connectToSession (const juce::String& u, const juce::String& s) override { connects.push_back ({ u, s }); }
    void reconnectToSession (const juce::String& u, const juce::String& s) override { reconnects.push_back ({ u, s }); }
    bool isConnected() override { return connected; }
    bool isConnecting() override { return connecting; }
    bool isResuming() override { return resuming; }
    juce::String getConnectionStatusText() override { return status; }
    juce::String getNickname() override { return nickname; }
    void setNickname (const juce::String& n) override { nicknamesSet.add (n); }
    std::vector<PeerChunkRow> getPeerChunkStats() override { return peers; }
    float getPeerGain (uint32_t id) override { return gains.count (id) ? gains[id] : 1.0f; }
    void setPeerGain (uint32_t id, float g) override { gains[id] = g; }
    DisplayPosition getDisplayPosition() override { return position; }
    void saveIfDirty() override { ++saves; }
    juce::String getStuckNotesText() override { return stuck; }
    juce::AudioDeviceManager* getAudioDeviceManager() override { return nullptr; }
};

class EditorFixture : public ::testing::Test
{
protected:
    void makeEditor (std::function<void (FakeEngine&)> setUp = {})
    {
        auto e = std::make_unique<FakeEngine> (harness.processor());
        if (setUp)
            setUp (*e);
        engine = e.get();
        editor = std::make_unique<RaduzOruvAdiduzEditor> (harness.processor(), std::move (e));
        editor->stopTimer(); // ticks are driven by the test
        editor->setFailoverClockForTesting ([this] { return nowMs; });
        editor->onLearnMenuForTesting = [this] (int target, const juce::PopupMenu& menu) {
            menuTargets.push_back (target);
            lastMenuItems.clear();
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                lastMenuItems.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isEnabled, it.getItem().isSeparator });
        };
    }

    void TearDown() override { editor.reset(); }

    static juce::MouseEvent event (juce::Component& c, juce::ModifierKeys mods)
    {
        const auto pos = c.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                                 juce::MouseInputSource::defaultPressure, 0, 0, 0, 0, &c, &c, now, pos, now, 1, false);
    }

    // A right-button press and release as JUCE delivers them: the control first, then its listener.
    void rightClick (juce::Component& c, bool releaseOverControl = true)
    {
        const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
        auto e = event (c, right);
        c.mouseDown (e);
        editor->mouseDown (e);
        if (! releaseOverControl)
            c.mouseDrag (e); // the mouse is not over the control any more
        c.mouseUp (e);
        editor->mouseUp (e);
    }

    void leftClick (juce::Component& c)
    {
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        auto e = event (c, left);
        c.mouseDown (e);
        editor->mouseDown (e);
        c.mouseUp (e);
        editor->mouseUp (e);
    }

    struct Item { int id; juce::String text; bool enabled; bool separator; };

    test::ProcessorHarness harness;
    FakeEngine* engine = nullptr;
    std::unique_ptr<RaduzOruvAdiduzEditor> editor;
    uint32_t nowMs = 1000;
    std::vector<int> menuTargets;
    std::vector<Item> lastMenuItems;
};
} // namespace

TEST_F (EditorFixture, ConstructionLaysOutAt360By780)
{
    makeEditor();
    auto& c = editor->controls();
    EXPECT_EQ (editor->getWidth(), 360);
    EXPECT_EQ (editor->getHeight(), 780);
    EXPECT_EQ (c.barCounter.getBounds(), juce::Rectangle<int> (90, 60, 74, 88));
    // The buttons take the width of the built-in images at 64 px height, centred with a 12 px gap.
    int size = 0;
    const char* data = lookupEmbeddedResource ("stop_on_png", size);
    const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    ASSERT_TRUE (image.isValid());
    const int w = transportButtonWidth (image.getWidth(), image.getHeight());
    const int left = 20 + (320 - 2 * w - 12) / 2;
    EXPECT_EQ (c.stopButton.getBounds(), juce::Rectangle<int> (left, 182, w, 64));
    EXPECT_EQ (c.playButton.getBounds(), juce::Rectangle<int> (left + w + 12, 182, w, 64));
    EXPECT_EQ (c.nicknameEditor.getBounds(), juce::Rectangle<int> (120, 586, 220, 24));
    EXPECT_EQ (c.loopLabel.getBounds(), juce::Rectangle<int> (20, 758, 320, 2));
    EXPECT_TRUE (c.backButton.getBounds().isEmpty());
    EXPECT_TRUE (c.latencyStepButton.getBounds().isEmpty());
    EXPECT_FALSE (c.barCounter.isVisible());
    EXPECT_EQ (c.drumEnableToggle.getParentComponent(), nullptr); // the drum window shows them
    EXPECT_EQ (c.statusLabel.getText(), "Not connected");
    EXPECT_EQ (c.nicknameEditor.getText(), "Player-abcd");
    EXPECT_EQ (c.latencyStepButton.getButtonText(), "160 ms");
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (editor->closeTopWindow());
}

TEST_F (EditorFixture, ServerAndSessionAtConstruction)
{
    makeEditor();
    EXPECT_EQ (editor->getServerUrl(), ServerEndpoints::publicUrl());
    EXPECT_EQ (engine->preferredUrl, ServerEndpoints::publicUrl());
    EXPECT_EQ (editor->getSessionName(), "test-session-a");

    editor.reset();
    makeEditor ([] (FakeEngine& e) {
        e.preferredUrl = "  http://localhost:3000/  ";
        e.preferredSession = "jam";
        e.liveMs = 61;
    });
    EXPECT_EQ (editor->getServerUrl(), "ws://localhost:3000");
    EXPECT_EQ (engine->preferredUrl, "ws://localhost:3000");
    EXPECT_EQ (editor->getSessionName(), "jam");
    EXPECT_EQ (engine->liveMs, 80); // a stored value off the list is replaced by the nearest
    EXPECT_EQ (editor->getHttpBaseUrl(), "http://localhost:3000");
}

TEST_F (EditorFixture, FirstTickConnectsAndFailoverAlternates)
{
    makeEditor ([] (FakeEngine& e) { e.preferredUrl = "ws://localhost:3000"; });
    editor->timerCallback();
    ASSERT_EQ (engine->connects.size(), 1u);
    EXPECT_EQ (engine->connects[0].first, "ws://localhost:3000");
    EXPECT_EQ (engine->connects[0].second, "test-session-a");
    EXPECT_EQ (engine->saves, 1);
    EXPECT_EQ (editor->controls().statusLabel.getText(), "Not connected to test-session-a [home]");

    nowMs += 4999;
    editor->timerCallback();
    EXPECT_TRUE (engine->reconnects.empty());
    nowMs += 1;
    editor->timerCallback();
    ASSERT_EQ (engine->reconnects.size(), 1u);
    EXPECT_EQ (engine->reconnects[0].first, ServerEndpoints::publicUrl());
    EXPECT_EQ (editor->getServerUrl(), ServerEndpoints::publicUrl());
    EXPECT_TRUE (editor->controls().statusLabel.getText().startsWith ("Not connected to test-session-a [remote] for 5 s, switched at "))
        << editor->controls().statusLabel.getText();

    // Connected: no more switching.
    engine->connected = true;
    nowMs += 20000;
    editor->timerCallback();
    EXPECT_EQ (engine->reconnects.size(), 1u);
    EXPECT_EQ (engine->connects.size(), 1u); // the first-tick connect runs once
}

// Laid out as the look and feel draws a label: true when no part of the text is cut for an ellipsis.
static bool labelShowsItsWholeText (juce::Label& label)
{
    auto& lf = label.getLookAndFeel();
    const auto font = lf.getLabelFont (label);
    const auto area = lf.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, label.getText(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                          (float) area.getHeight(), label.getJustificationType(),
                          juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
    juce::String shown;
    for (const auto& glyph : glyphs)
        shown << juce::String::charToString (glyph.getCharacter());
    return shown.removeCharacters (" ") == label.getText().removeCharacters (" ");
}

TEST_F (EditorFixture, TheStatusLineShowsHowLongItTriedAndWhenAndWhereItSwitchedInFull)
{
    makeEditor ([] (FakeEngine& e) { e.preferredUrl = "wss://jam.example.org:8443"; });
    editor->timerCallback();
    engine->status = "Reconnecting in 10.0s (try 123)";
    auto& label = editor->controls().statusLabel;
    // Round the own server and both built-in ones, past a minute.
    for (int i = 0; i < 20; ++i)
    {
        nowMs += 3500;
        editor->timerCallback();
        if (i == 0)
            continue;
        const auto text = label.getText();
        ASSERT_TRUE (text.contains (" for ") && text.contains (", switched at ")
                     && text.endsWith (" to " + ServerEndpoints::displayName (editor->getServerUrl()))) << text;
        EXPECT_TRUE (labelShowsItsWholeText (label)) << text;
    }
    EXPECT_GE (engine->reconnects.size(), 9u); // three times round
}

TEST_F (EditorFixture, FailoverNeverReplacesThePlayersStoredServer)
{
    const juce::String own = "wss://jam.example.org:8443";
    makeEditor ([&] (FakeEngine& e) { e.preferredUrl = own; });
    editor->timerCallback();
    ASSERT_EQ (engine->connects.size(), 1u);
    EXPECT_EQ (engine->connects[0].first, own);

    // The player's server is not up yet: the failover tries the built-in ones in turn.
    for (int i = 0; i < 2; ++i)
    {
        nowMs += 5000;
        editor->timerCallback();
    }
    ASSERT_EQ (engine->reconnects.size(), 2u);
    EXPECT_NE (editor->getServerUrl(), own);
    EXPECT_EQ (engine->preferredUrl, own);

    // Joining a room on the fallback stores the room, not the fallback.
    editor->joinSession ("band");
    EXPECT_EQ (engine->preferredSession, "band");
    EXPECT_EQ (engine->preferredUrl, own);
    EXPECT_FALSE (engine->preferredUrlsSet.contains (editor->getServerUrl()));

    // Then the turn comes back to the player's server, in the room joined.
    nowMs += 5000;
    editor->timerCallback();
    ASSERT_EQ (engine->reconnects.size(), 4u); // the join's and the switch's
    EXPECT_EQ (engine->reconnects.back(), std::make_pair (own, juce::String ("band")));

    // The next start connects to the player's server first.
    const auto stored = engine->preferredUrl;
    editor.reset();
    makeEditor ([&] (FakeEngine& e) { e.preferredUrl = stored; e.preferredSession = "band"; });
    editor->timerCallback();
    ASSERT_EQ (engine->connects.size(), 1u);
    EXPECT_EQ (engine->connects[0], std::make_pair (own, juce::String ("band")));
}

// The player's server dies: the client retries it by itself, the line counts the time, and when the
// hold is over the player moves on, in the same room, and the line says when and where to. The player's
// server comes round again in the turn: back after 90 s, the player is on it again within a turn.
TEST_F (EditorFixture, AServerThatStaysAwayIsLeftWhenTheHoldEndsAndJoinedAgainWhenItIsBack)
{
    const juce::String own = "wss://jam.example.org:8443";
    makeEditor ([&] (FakeEngine& e) { e.preferredUrl = own; e.preferredSession = "band"; });
    const auto line = [&] { return editor->controls().statusLabel.getText(); };
    const auto tick = [&] (uint32_t ms) {
        nowMs += ms;
        editor->timerCallback();
    };
    editor->timerCallback();
    engine->connected = true;
    engine->status = "Connected";
    tick (33);
    tick (ServerFailover::stoodMs);
    EXPECT_EQ (line(), "Connected to band [home]");

    engine->connected = false;
    engine->connecting = engine->resuming = true;
    engine->status = "Connecting...";
    const uint32_t dropAt = nowMs;
    editor->timerCallback();
    while (nowMs - dropAt < ServerFailover::resumeHoldMs - 1000)
    {
        tick (1000);
        ASSERT_TRUE (engine->reconnects.empty()) << "after " << (nowMs - dropAt) << " ms";
    }
    EXPECT_EQ (line(), "Connecting... to band [home] for " + juce::String ((ServerFailover::resumeHoldMs - 1000) / 1000) + " s");

    const auto before = juce::Time::getCurrentTime();
    tick (1000);
    ASSERT_EQ (engine->reconnects.size(), 1u);
    EXPECT_EQ (engine->reconnects[0], std::make_pair (ServerEndpoints::publicUrl(), juce::String ("band")));
    EXPECT_EQ (engine->preferredUrl, own);
    const auto switchedLine = "Connecting... to band [remote] for " + juce::String (ServerFailover::resumeHoldMs / 1000) + " s, switched at ";
    EXPECT_TRUE (line().startsWith (switchedLine) && line().endsWith (" to " + ServerEndpoints::publicHost())) << line();
    const auto at = line().fromFirstOccurrenceOf (switchedLine, false, false).substring (0, 8);
    EXPECT_TRUE (at == before.formatted ("%H:%M:%S") || at == juce::Time::getCurrentTime().formatted ("%H:%M:%S")) << at;

    // Nothing answers; the turn goes on to the local server and back to the player's, which is back
    // 90 s after the drop.
    engine->resuming = false;
    engine->status = "Reconnecting in 1.0s (try 1)";
    while (nowMs - dropAt < 90000 || editor->getServerUrl() != own)
    {
        tick (1000);
        ASSERT_LT (nowMs - dropAt, 90000u + 3 * ServerFailover::switchAfterMs) << line();
        if (editor->getServerUrl() == ServerEndpoints::localWsUrl())
            EXPECT_TRUE (line().contains (" [home] for ") && line().endsWith (" to localhost:3000")) << line();
    }
    engine->connected = true;
    engine->connecting = false;
    engine->status = "Connected";
    tick (33);
    const auto back = line();
    EXPECT_TRUE (back.startsWith ("Connected to band [home], switched at ") && back.endsWith (" to jam.example.org:8443")) << back;
    EXPECT_EQ (engine->reconnects.back(), std::make_pair (own, juce::String ("band")));
    EXPECT_EQ (engine->preferredUrl, own);
    tick (ServerFailover::stoodMs);
    EXPECT_EQ (line(), back);
}

TEST_F (EditorFixture, JoinReconnectsAndStoresTheRoom)
{
    makeEditor ([] (FakeEngine& e) { e.preferredUrl = "ws://localhost:3000"; });
    editor->timerCallback();
    editor->joinSession ("band");
    ASSERT_EQ (engine->reconnects.size(), 1u);
    EXPECT_EQ (engine->reconnects[0], std::make_pair (juce::String ("ws://localhost:3000"), juce::String ("band")));
    EXPECT_EQ (engine->preferredSession, "band");
    EXPECT_EQ (editor->getSessionName(), "band");
    editor->joinSession ({});
    EXPECT_EQ (engine->reconnects.size(), 1u);
}

TEST_F (EditorFixture, RightClickOpensTheMenuWithoutActing)
{
    makeEditor ([] (FakeEngine& e) { e.click = true; });
    auto& c = editor->controls();
    c.tapButton.setVisible (true); // as the drum window shows it

    rightClick (c.tapButton);
    EXPECT_EQ (engine->taps, 0);
    ASSERT_EQ (menuTargets.size(), 1u);
    EXPECT_EQ (menuTargets[0], RaduzOruvAdiduzEditor::learnTapTempo);
    ASSERT_EQ (lastMenuItems.size(), 5u);
    EXPECT_EQ (lastMenuItems[0].id, 1);
    EXPECT_EQ (lastMenuItems[0].text, "MIDI Learn");
    EXPECT_EQ (lastMenuItems[1].text, "Clear MIDI Mapping");
    EXPECT_EQ (lastMenuItems[2].text, "Set LED Color...");
    EXPECT_TRUE (lastMenuItems[3].separator);
    EXPECT_EQ (lastMenuItems[4].text, "Mapped: target 7");
    EXPECT_FALSE (lastMenuItems[4].enabled);
    EXPECT_FALSE (editor->isClickSuppressed (c.tapButton));

    // "Click" stays as the engine has it, and so does its toggle.
    rightClick (c.clickToggle);
    EXPECT_TRUE (engine->click);
    EXPECT_TRUE (c.clickToggle.getToggleState());

    rightClick (c.playButton);
    rightClick (c.demoButton);
    EXPECT_EQ (engine->starts, 0);
    EXPECT_EQ (engine->demos, 0);

    // The menu's answers.
    editor->handleLearnMenuResult (RaduzOruvAdiduzEditor::learnTapTempo, 1);
    editor->handleLearnMenuResult (RaduzOruvAdiduzEditor::learnBpm, 2);
    editor->handleLearnMenuResult (RaduzOruvAdiduzEditor::learnBpm, 0);
    EXPECT_EQ (engine->learnStarted, std::vector<int> { 7 });
    EXPECT_EQ (engine->learnCleared, std::vector<int> { 20 });

    // A left click still works afterwards.
    leftClick (c.tapButton);
    EXPECT_EQ (engine->taps, 1);
}

TEST_F (EditorFixture, RightReleaseOffTheControlDoesNotSwallowTheNextClick)
{
    makeEditor();
    auto& c = editor->controls();
    c.tapButton.setVisible (true); // as the drum window shows it
    rightClick (c.tapButton, false);
    EXPECT_EQ (engine->taps, 0);
    EXPECT_FALSE (editor->isClickSuppressed (c.tapButton));
    leftClick (c.tapButton);
    EXPECT_EQ (engine->taps, 1);

    rightClick (c.clickToggle, false);
    EXPECT_FALSE (engine->click);
    leftClick (c.clickToggle);
    EXPECT_TRUE (engine->click);
    EXPECT_TRUE (c.clickToggle.getToggleState());

    rightClick (c.clickVolumeSlider, false);
    EXPECT_FALSE (editor->isClickSuppressed (c.clickVolumeSlider));
}

TEST_F (EditorFixture, RightClickNeverMovesASlider)
{
    makeEditor ([] (FakeEngine& e) { e.clickVolume = 0.5f; });
    auto& c = editor->controls();
    const double bpm = c.bpmSlider.getValue();
    rightClick (c.bpmSlider);
    EXPECT_EQ (c.bpmSlider.getValue(), bpm);
    EXPECT_EQ (engine->tempo, 120.0);
    EXPECT_EQ (menuTargets.back(), RaduzOruvAdiduzEditor::learnBpm);

    rightClick (c.clickVolumeSlider);
    EXPECT_EQ (engine->clickVolume, 0.5f);
    EXPECT_EQ (menuTargets.back(), RaduzOruvAdiduzEditor::learnClickVolume);
}

TEST_F (EditorFixture, ClickVolumeSliderEnds)
{
    makeEditor();
    auto& s = editor->controls().clickVolumeSlider;
    EXPECT_EQ (s.getTextFromValue (-60.0), "-inf dB");
    EXPECT_EQ (s.getTextFromValue (-59.9), "-59.9 dB");
    s.setValue (s.getMinimum(), juce::sendNotificationSync);
    EXPECT_EQ (engine->clickVolume, 0.0f);
    s.setValue (s.getMaximum(), juce::sendNotificationSync);
    EXPECT_NEAR (engine->clickVolume, 2.0f, 1.0e-5f);
    s.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NEAR (engine->clickVolume, 0.501f, 0.001f);
    s.setValue (-59.9, juce::sendNotificationSync);
    EXPECT_GT (engine->clickVolume, 0.0f);
}

TEST_F (EditorFixture, LatencyStepAndNickname)
{
    makeEditor ([] (FakeEngine& e) { e.liveMs = 320; });
    auto& c = editor->controls();
    c.latencyStepButton.onClick();
    EXPECT_EQ (engine->liveMs, 40);
    EXPECT_EQ (c.latencyBox.getSelectedId(), 40);
    EXPECT_EQ (c.latencyStepButton.getButtonText(), "40 ms");

    c.nicknameEditor.setText ("Bo", true);
    test::pumpMessages (20);
    c.nicknameEditor.setText ("", true);
    test::pumpMessages (20);
    EXPECT_EQ (engine->nicknamesSet, juce::StringArray ({ "Bo", "" }));
    EXPECT_EQ (c.nicknameEditor.getText(), "");
}

TEST_F (EditorFixture, RefreshBringsControlsInLine)
{
    makeEditor();
    auto& c = editor->controls();
    engine->bpb = 7;
    engine->tempo = 95.0;
    engine->snapped = true;
    engine->click = true;
    engine->live = true;
    engine->liveMs = 200;
    engine->clickVolume = 0.0f;
    engine->stuck = "Stuck notes: 60";
    engine->running = true;
    editor->timerCallback();
    EXPECT_EQ ((int) c.beatsPerBarSlider.getValue(), 7);
    EXPECT_EQ (c.bpmSlider.getValue(), 95.0);
    EXPECT_EQ (c.bpmLabel.getText(), "BPM*");
    EXPECT_TRUE (c.clickToggle.getToggleState());
    EXPECT_TRUE (c.liveToggle.getToggleState());
    EXPECT_EQ (c.latencyBox.getSelectedId(), 200);
    EXPECT_EQ (c.clickVolumeSlider.getValue(), -60.0);
    EXPECT_TRUE (c.stuckNotesLabel.isVisible());
    EXPECT_TRUE (c.playButton.getToggleState());
    EXPECT_FALSE (c.stopButton.getToggleState());
    EXPECT_EQ (c.modeLabel.getText(), "Mode: Idle");
    // The refresh writes without notification: nothing went back to the engine.
    EXPECT_EQ (engine->tempo, 95.0);

    engine->stuck = {};
    editor->timerCallback();
    EXPECT_FALSE (c.stuckNotesLabel.isVisible());
}

TEST_F (EditorFixture, RemoteRowsFollowThePeers)
{
    makeEditor();
    auto& c = editor->controls();
    engine->peers = { { 11, "", 1, 2, 3, 4 } };
    engine->gains[11] = 0.25f;
    editor->timerCallback();
    ASSERT_EQ (editor->getRemoteRowCount(), 1);
    EXPECT_EQ (editor->getRemoteRowLabel (0)->getText(), "Unknown");
    EXPECT_FLOAT_EQ ((float) editor->getRemoteRowSlider (0)->getValue(), 0.25f);
    EXPECT_EQ (c.syncedLabel.getY(), 668);
    EXPECT_TRUE (c.timingTable.getText().contains ("Unknown"));

    // Moving the row's slider sets the peer's gain.
    editor->getRemoteRowSlider (0)->setValue (1.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine->gains[11], 1.5f);

    // A name arriving relabels without a rebuild; another peer rebuilds.
    auto* before = editor->getRemoteRowSlider (0);
    engine->peers[0].nickname = "Ana";
    editor->timerCallback();
    EXPECT_EQ (editor->getRemoteRowSlider (0), before);
    EXPECT_EQ (editor->getRemoteRowLabel (0)->getText(), "Ana");
    engine->peers.push_back ({ 12, "Bo", 0, 0, 0, 0 });
    editor->timerCallback();
    ASSERT_EQ (editor->getRemoteRowCount(), 2);
    EXPECT_EQ (c.syncedLabel.getY(), 694);

    engine->peers.clear();
    editor->timerCallback();
    EXPECT_EQ (editor->getRemoteRowCount(), 0);
    EXPECT_EQ (c.syncedLabel.getY(), 642);
}

TEST_F (EditorFixture, SyncedSettingsNotice)
{
    makeEditor ([] (FakeEngine& e) { e.appliedCount = 3; });
    auto& label = editor->controls().syncedLabel;
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "");
    engine->appliedCount = 4;
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "Synced settings");
    for (int i = 0; i < 88; ++i)
        editor->timerCallback();
    EXPECT_EQ (label.getText(), "Synced settings");
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "");
}

// A restart of the audio device at another rate stops a running take: the audio line says so (beside
// the watchdog's restarts, when there were any) until the player starts again.
TEST_F (EditorFixture, TheAudioLineSaysWhyADeviceRestartStoppedTheTake)
{
    makeEditor();
    auto& label = editor->controls().audioLabel;
    auto& p = harness.processor();
    harness.prepare (48000.0, 512);
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "Audio: no restart");

    p.takeCycle().requestStart();
    harness.runSilence (4096, 512);
    ASSERT_TRUE (p.isRunning());
    p.releaseResources();
    harness.prepare (44100.0, 512);
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "Audio: take stopped: device now 44100 Hz / 512");
    test::saveShot (*editor, "editor_take_stopped_by_device");

    p.audioWatchdog().restartAudioDevice(); // no device here: only counted
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "Audio: restarted 1, take stopped: device now 44100 Hz / 512");
    test::saveShot (*editor, "editor_take_stopped_after_restarts");

    p.takeCycle().requestStart();
    harness.runSilence (512, 512);
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "Audio: restarted 1");
}

TEST_F (EditorFixture, CountersAndBeatLightsArePainted)
{
    makeEditor();
    engine->bpb = 4;
    engine->position = { 3, 2, true };
    editor->timerCallback();
    EXPECT_EQ (editor->getLitBeatIndex(), 2);
    EXPECT_TRUE (editor->isPositionValid());

    juce::Image image (juce::Image::RGB, 360, 780, true);
    {
        juce::Graphics g (image);
        editor->paint (g);
    }
    auto& c = editor->controls();
    // Bar "2": segment a lit in the bar colour; beat "3": segment f (upper left) dark.
    const auto barA = sevenSegmentRect (0, c.barCounter.getBounds().toFloat()).getCentre().roundToInt();
    const auto barPixel = image.getPixelAt (barA.x, barA.y);
    EXPECT_GT (barPixel.getRed(), 200);
    EXPECT_LT (barPixel.getGreen(), 80);
    const auto beatF = sevenSegmentRect (5, c.beatCounter.getBounds().toFloat()).getCentre().roundToInt();
    EXPECT_LT (image.getPixelAt (beatF.x, beatF.y).getBrightness(), 0.3f);
    const auto beatA = sevenSegmentRect (0, c.beatCounter.getBounds().toFloat()).getCentre().roundToInt();
    EXPECT_GT (image.getPixelAt (beatA.x, beatA.y).getBrightness(), 0.8f);

    const auto lights = computeBeatLights (360, 4, c.beatCounter.getBottom());
    const auto lit = lights.light (2).getCentre().roundToInt();
    const auto unlit = lights.light (0).getCentre().roundToInt();
    EXPECT_GT (image.getPixelAt (lit.x, lit.y).getGreen(), 200);
    EXPECT_LT (image.getPixelAt (lit.x, lit.y).getBlue(), 120);
    EXPECT_GT (image.getPixelAt (unlit.x, unlit.y).getBlue(), 80);

    // Not active: no digits and no light.
    engine->position = {};
    editor->timerCallback();
    EXPECT_EQ (editor->getLitBeatIndex(), -1);
    EXPECT_EQ (c.barCounter.getText(), "-");
    juce::Image idle (juce::Image::RGB, 360, 780, true);
    {
        juce::Graphics g (idle);
        editor->paint (g);
    }
    EXPECT_EQ (idle.getPixelAt (barA.x, barA.y), juce::Colour (18, 18, 18));
    EXPECT_LT (idle.getPixelAt (lit.x, lit.y).getGreen(), 200);
}

namespace
{
// JUCE hands every repaint of a component, and of its children, to the component's cached image
// first: this one records the areas instead of drawing.
struct RepaintRecorder final : juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        ++requests;
        areas.add (area);
        return false;
    }
    void releaseResources() override {}
    void reset() { requests = 0; areas.clear(); }

    juce::Component& owner;
    int requests = 0;
    juce::RectangleList<int> areas;
};
} // namespace

TEST_F (EditorFixture, RepaintsOnlyWhatChanged)
{
    makeEditor();
    editor->setVisible (true);
    auto& c = editor->controls();
    engine->position = { 1, 1, true };
    editor->timerCallback(); // the first tick connects and brings everything in line
    auto recorder = std::make_unique<RepaintRecorder> (*editor);
    auto& rec = *recorder;
    editor->setCachedComponentImage (recorder.release());
    rec.reset(); // installing it repaints once

    for (int i = 0; i < 30; ++i)
        editor->timerCallback();
    EXPECT_EQ (rec.requests, 0) << "a second of ticks with nothing changed repaints nothing";

    const auto lights = computeBeatLights (360, 4, c.beatCounter.getBottom());
    const auto centre = [] (juce::Rectangle<float> r) { return r.getCentre().roundToInt(); };
    const auto title = juce::Point<int> (180, 15);

    // The next beat: the beat counter and the two lights that changed, nothing else.
    engine->position = { 2, 1, true };
    editor->timerCallback();
    EXPECT_TRUE (rec.areas.containsRectangle (c.beatCounter.getBounds()));
    EXPECT_TRUE (rec.areas.containsPoint (centre (lights.light (0))));
    EXPECT_TRUE (rec.areas.containsPoint (centre (lights.light (1))));
    EXPECT_FALSE (rec.areas.containsPoint (centre (lights.light (2))));
    EXPECT_FALSE (rec.areas.containsPoint (c.barCounter.getBounds().getCentre()));
    EXPECT_FALSE (rec.areas.containsPoint (title));

    // The next bar: the bar counter too.
    rec.reset();
    engine->position = { 1, 2, true };
    editor->timerCallback();
    EXPECT_TRUE (rec.areas.containsRectangle (c.barCounter.getBounds()));
    EXPECT_TRUE (rec.areas.containsRectangle (c.beatCounter.getBounds()));
    EXPECT_FALSE (rec.areas.containsPoint (c.playButton.getBounds().getCentre()));

    // A changed text repaints its own line only.
    rec.reset();
    engine->status = "Connected";
    editor->timerCallback();
    EXPECT_EQ (rec.areas.getBounds(), c.statusLabel.getBounds());

    // Stopping clears counters and lights.
    rec.reset();
    engine->position = {};
    editor->timerCallback();
    EXPECT_TRUE (rec.areas.containsRectangle (c.dotCounter.getBounds()));
    EXPECT_TRUE (rec.areas.containsPoint (centre (lights.light (0))));
    EXPECT_FALSE (rec.areas.containsPoint (title));

    rec.reset();
    for (int i = 0; i < 30; ++i)
        editor->timerCallback();
    EXPECT_EQ (rec.requests, 0);
}

TEST (SessionContent, JoinTakesTheSelectedRoomOrTheTypedName)
{
    EditorColours colours;
    SessionContent content (colours);
    juce::StringArray joined;
    content.onJoin = [&] (const juce::String& r) { joined.add (r); };

    content.joinSession(); // nothing selected, empty text
    EXPECT_TRUE (joined.isEmpty());

    content.showSessionList (testRooms(), {});
    EXPECT_EQ (content.getRoomBox().getSelectedId(), 1);
    content.joinSession();
    content.getRoomBox().setSelectedId (2, juce::dontSendNotification);
    content.joinSession();
    content.getRoomBox().setText ("  typed room ", juce::dontSendNotification);
    content.joinSession();
    EXPECT_EQ (joined, juce::StringArray ({ "test-session-a", "test-session-b", "typed room" }));

    // With a session name the box shows it instead of selecting an item.
    content.showSessionList (testRooms(), "band");
    EXPECT_EQ (content.getRoomBox().getText(), "band");
    EXPECT_EQ (content.getRoomBox().getNumItems(), 2);

    juce::StringArray created;
    content.onCreate = [&] (const juce::String& r) { created.add (r); };
    content.getRoomNameEditor().setText ("   ");
    content.onCreateClicked();
    content.getRoomNameEditor().setText (" new \"room\" ");
    content.onCreateClicked();
    EXPECT_EQ (created, juce::StringArray ({ "new \"room\"" }));
    EXPECT_EQ (content.getRoomNameEditor().getText(), " new \"room\" ");

    content.setSize (320, 190);
    EXPECT_EQ (content.getRoomBox().getBounds(), juce::Rectangle<int> (12, 44, 296, 28));
    EXPECT_EQ (content.getJoinButton().getBounds(), juce::Rectangle<int> (12, 78, 296, 28));
    EXPECT_EQ (content.getRoomNameEditor().getBounds(), juce::Rectangle<int> (72, 118, 140, 24));
    EXPECT_EQ (content.getCreateButton().getBounds(), juce::Rectangle<int> (218, 118, 90, 24));
}

// A room service that cannot be used leaves the test rooms in the session window, and the window says
// why; the next list from the service takes that back.
TEST_F (EditorFixture, TheSessionWindowSaysWhyItShowsTheTestRooms)
{
    test::FakeHttpServer failing (test::FakeHttpServer::answer (R"({"rooms": ["jam"]})", "500 Internal Server Error"));
    ASSERT_TRUE (failing.isListening());
    makeEditor ([&] (FakeEngine& e) { e.preferredUrl = failing.baseUrl(); });
    editor->openSessionWindow();
    auto& content = editor->getSessionWindow()->getContent();
    const auto& status = content.getStatusLabel();
    ASSERT_TRUE (test::pumpUntil ([&] { return status.getText().isNotEmpty(); }, 10000));
    EXPECT_EQ (status.getText(), "Room service unavailable: HTTP status 500 (showing test rooms)");
    EXPECT_EQ (content.getRooms(), testRooms());
    EXPECT_TRUE (status.isShowing());
    EXPECT_EQ (status.getBounds(), juce::Rectangle<int> (12, 146, 296, 32)); // below the controls

    editor->showSessionList ({ { { "jam", "jam" } }, {} });
    EXPECT_EQ (status.getText(), "");
    EXPECT_EQ (content.getRooms(), (RoomList { { "jam", "jam" } }));
}

// A request that never ends is cut at its bound, and a list without rooms is no list to show: both say so
// on the window's line, as a failure does.
TEST_F (EditorFixture, TheSessionWindowSaysWhenTheRoomServiceGaveNoRooms)
{
    // A redirect whose body comes at 240 bytes a second: fast enough for the slow-transfer limit, and
    // read whole before the redirect is followed.
    const std::string trickle = "HTTP/1.1 302 Found\r\nLocation: /sessions\r\nContent-Length: 100000\r\n\r\n" + std::string (100000, '.');
    struct Case
    {
        const char* what;
        std::string answer;
        int pieceBytes;
        const char* line;
    };
    const Case cases[] = {
        { "a redirect that trickles", trickle, 24, "Room service unavailable: no whole answer within 2 s (showing test rooms)" },
        { "an empty list", test::FakeHttpServer::answer (R"({"rooms": []})"), 0, "The room service lists no rooms (showing test rooms)" },
        { "no entry to show", test::FakeHttpServer::answer (R"({"rooms": [{"settings": {}}]})"), 0,
          "The room service lists no rooms (showing test rooms)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::FakeHttpServer service (c.answer, c.pieceBytes, std::chrono::milliseconds (100));
        ASSERT_TRUE (service.isListening());
        editor.reset();
        makeEditor ([&] (FakeEngine& e) { e.preferredUrl = service.baseUrl(); });
        RoomServiceClient::Options options;
        options.requestLimitMs = 2000;
        options.pollIntervalMs = 600000; // one request
        editor->setRoomServiceOptionsForTesting (options);
        editor->openSessionWindow();
        auto& content = editor->getSessionWindow()->getContent();
        const auto start = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (test::pumpUntil ([&] { return content.getStatusLabel().getText().isNotEmpty(); }, 10000));
        EXPECT_EQ (content.getStatusLabel().getText(), c.line);
        EXPECT_EQ (content.getRooms(), testRooms());
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u);
    }
}

// A room that could not be created says so on the window's line, before the list's own reason, until the
// next "Create" or until the window closes.
TEST_F (EditorFixture, TheSessionWindowSaysWhenARoomWasNotCreated)
{
    test::FakeHttpServer service (test::FakeHttpServer::answer (R"({"rooms": ["jam"]})", "500 Internal Server Error"));
    ASSERT_TRUE (service.isListening());
    makeEditor ([&] (FakeEngine& e) { e.preferredUrl = service.baseUrl(); });
    editor->openSessionWindow();
    auto& content = editor->getSessionWindow()->getContent();
    const auto& status = content.getStatusLabel();
    const juce::String listLine = "Room service unavailable: HTTP status 500 (showing test rooms)";
    const juce::String createLine = "Room \"band\" not created: HTTP status 500";
    ASSERT_TRUE (test::pumpUntil ([&] { return status.getText() == listLine; }, 10000));

    content.getRoomNameEditor().setText ("band");
    content.onCreateClicked();
    ASSERT_TRUE (test::pumpUntil ([&] { return status.getText() == createLine + ". " + listLine; }, 10000)) << status.getText();
    test::saveShot (content, "session_create_failed_live");

    // A new attempt takes the line back at once; this one succeeds, and the list comes.
    service.setResponse (test::FakeHttpServer::answer (R"({"rooms": ["band"]})"));
    content.onCreateClicked();
    EXPECT_EQ (status.getText(), listLine);
    ASSERT_TRUE (test::pumpUntil ([&] { return status.getText().isEmpty(); }, 10000)) << status.getText();
    EXPECT_EQ (content.getRooms(), (RoomList { { "band", "band" } }));

    // Closing the window takes it back too.
    service.setResponse (test::FakeHttpServer::answer ("", "500 Internal Server Error"));
    content.onCreateClicked();
    ASSERT_TRUE (test::pumpUntil ([&] { return status.getText().startsWith (createLine); }, 10000)) << status.getText();
    editor->getSessionWindow()->closeButtonPressed();
    EXPECT_FALSE (status.getText().contains (createLine));
}

// The room list comes again every few seconds; a room the player picked or typed stays in the box until
// they join it or close the window, also while they are editing its text, so "Join" goes where they
// chose.
TEST_F (EditorFixture, TheRoomListsPollKeepsThePlayersChoice)
{
    test::FakeHttpServer service (test::FakeHttpServer::answer (R"({"rooms": ["jam", "band"]})"));
    ASSERT_TRUE (service.isListening());
    makeEditor ([&] (FakeEngine& e) { e.preferredUrl = service.baseUrl(); });
    editor->openSessionWindow();
    auto& content = editor->getSessionWindow()->getContent();
    auto& box = content.getRoomBox();
    juce::Label* boxText = nullptr;
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            boxText = label;
    ASSERT_NE (boxText, nullptr);

    // Each new list differs from the one before, so its arrival shows.
    int lists = 0;
    auto nextList = [&]
    {
        ++lists;
        const juce::String extra = "room-" + juce::String (lists);
        service.setResponse (test::FakeHttpServer::answer (
            (R"({"rooms": ["jam", {"room": "band", "settings": {"bpm": )" + juce::String (90 + lists) + R"(}}, ")" + extra + R"("]})")
                .toStdString()));
        editor->requestSessionList();
        ASSERT_TRUE (test::pumpUntil ([&] { return content.getRooms().size() == 3 && content.getRooms()[2].name == extra; }, 10000));
    };
    ASSERT_TRUE (test::pumpUntil ([&] { return content.getRooms().size() == 2; }, 10000));
    EXPECT_EQ (box.getText(), "test-session-a"); // the session the player is in

    auto join = [&]
    {
        content.joinSession();
        return engine->reconnects.empty() ? juce::String() : engine->reconnects.back().second;
    };

    // A room picked from the list: the same room in the next list, whose text has changed.
    box.setSelectedId (2, juce::sendNotificationSync);
    nextList();
    EXPECT_EQ (box.getText(), "band (BPM 91.0, 0/4, Rec 0, Loops 0)");
    nextList();
    EXPECT_EQ (join(), "band");

    // Once joined, the box shows the session again.
    nextList();
    EXPECT_EQ (box.getText(), "band");

    // A name typed and entered.
    boxText->showEditor();
    ASSERT_NE (boxText->getCurrentTextEditor(), nullptr);
    boxText->getCurrentTextEditor()->setText ("typed-room");
    boxText->hideEditor (false);
    nextList();
    EXPECT_EQ (box.getText(), "typed-room");
    EXPECT_EQ (join(), "typed-room");

    // A list that comes while the player has the box's text open for editing (its delivery on the
    // message thread, as the poll's) leaves the items as they are.
    auto listWhileEditing = [&]
    {
        auto changed = content.getRooms();
        changed[1].itemText = "band (BPM 140.0, 4/4, Rec 4, Loops 2)";
        const auto before = content.getRooms();
        editor->showSessionList ({ changed, {} });
        EXPECT_EQ (content.getRooms(), before);
    };

    // A room picked, then its text opened and committed unchanged around a list in which that room's
    // line changed: "Join" goes to the room, not to its old line, at once or after the next list.
    for (const bool listAfterwards : { true, false })
    {
        SCOPED_TRACE (listAfterwards ? "a list after the commit" : "joined at once");
        box.setSelectedId (2, juce::sendNotificationSync);
        boxText->showEditor();
        ASSERT_NE (boxText->getCurrentTextEditor(), nullptr);
        listWhileEditing();
        boxText->hideEditor (false);
        if (listAfterwards)
        {
            nextList();
            EXPECT_EQ (box.getText(), content.getRooms()[1].itemText);
        }
        EXPECT_EQ (join(), "band");
    }

    // A name still being typed when the list comes, over a room picked before.
    box.setSelectedId (1, juce::sendNotificationSync);
    boxText->showEditor();
    boxText->getCurrentTextEditor()->setText ("half-typed");
    listWhileEditing();
    ASSERT_NE (boxText->getCurrentTextEditor(), nullptr);
    EXPECT_EQ (boxText->getCurrentTextEditor()->getText(), "half-typed");
    boxText->hideEditor (false); // the click on "Join" takes the focus
    nextList();
    EXPECT_EQ (join(), "half-typed");

    // While the player has the list open, the items under the mouse stay as they are.
    const auto before = content.getRooms();
    box.showPopup();
    ASSERT_TRUE (box.isPopupActive());
    editor->showSessionList ({ { { "other", "other" } }, {} });
    EXPECT_EQ (content.getRooms(), before);
    box.hidePopup();
    editor->showSessionList ({ { { "other", "other" } }, {} });
    EXPECT_EQ (content.getRooms(), (RoomList { { "other", "other" } }));

    // A pick the player walked away from by closing the window is not kept.
    box.setSelectedId (1, juce::sendNotificationSync);
    editor->getSessionWindow()->closeButtonPressed();
    nextList();
    editor->openSessionWindow();
    EXPECT_EQ (box.getText(), "half-typed");
}

// The tick refreshes only the rack windows on screen; a hidden one is brought up to date when it is
// shown again.
TEST_F (EditorFixture, TheTickRefreshesOnlyVisibleRackWindows)
{
    makeEditor();
    editor->openPluginRackWindow (0);
    PluginRackWindow* window = nullptr;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<PluginRackWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            window = w;
    ASSERT_NE (window, nullptr);
    auto& label = window->getRackComponent().getSlotRow (0).label;
    auto& racks = harness.processor().racks();

    window->closeButtonPressed();
    ASSERT_TRUE (racks.loadPluginIntoRackSlot (0, 0, test::makeInProcess ("Gain")));
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "Slot 1: (empty)") << "a hidden rack window is not refreshed";

    editor->openPluginRackWindow (0);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (label.getText(), "Slot 1: TestGain") << "shown again, it is up to date";

    racks.clearRackSlot (0, 0);
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "Slot 1: (empty)") << "a visible one follows each tick";
}
