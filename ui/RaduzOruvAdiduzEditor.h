#pragma once
#include "base/JuceIncludes.h"
#include "ui/EditorColours.h"
#include "ui/EditorEngine.h"
#include "ui/EditorLayout.h"
#include "ui/EditorRepaint.h"
#include "ui/EditorTexts.h"
#include "ui/MidiLearnSlider.h"
#include "ui/RoomService.h"
#include "ui/ServerEndpoints.h"
#include "ui/X11EventWake.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class RaduzOruvAdiduzProcessor;
class MasterWindow;
class CyclicWindow;
class MixerWindow;
class PluginRackComponent;
class SessionWindow;
class StandaloneOptionsWindow;
class TimingDebugWindow;

// The main window's content: transport, counters and beat lights, session settings, click and live
// monitor, nickname, status lines and remote volumes; owns the secondary windows.
class RaduzOruvAdiduzEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit RaduzOruvAdiduzEditor (RaduzOruvAdiduzProcessor& processor);
    // Tests pass their own engine; null means the processor-backed one.
    RaduzOruvAdiduzEditor (RaduzOruvAdiduzProcessor& processor, std::unique_ptr<korvalune::EditorEngine> engine);
    ~RaduzOruvAdiduzEditor() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void timerCallback() override;

    void refreshDrumStyles();
    void refreshDrumGrooves();
    void refreshDrumPatterns();
    bool closeTopWindow();

    void openOptionsWindow();
    void openMixerWindow();
    void openMasterWindow();
    void openDrumWindow();
    void openSessionWindow();
    void openTimingDebugWindow();
    void openCyclicWindow();
    void openPluginRackWindow (int stripIndex);

    // Server connection.
    void connectToServer (bool armFailover);
    void checkServerFailover();
    juce::String getHttpBaseUrl() const;
    void requestSessionList();
    void showSessionList (const korvalune::RoomFetch& fetched);
    void joinSession (const juce::String& room);

    const juce::String& getServerUrl() const noexcept { return serverUrl; }
    const juce::String& getSessionName() const noexcept { return sessionName; }

    // What tests look at and drive.
    struct Controls;
    Controls& controls() noexcept { return *ui; }
    const korvalune::EditorLayout& getLayout() const noexcept { return layout; }
    korvalune::EditorEngine& getEngine() noexcept { return *engine; }
    SessionWindow* getSessionWindow() noexcept { return sessionWindow.get(); }
    StandaloneOptionsWindow* getOptionsWindow() noexcept { return optionsWindow.get(); }
    MixerWindow* getMixerWindow() noexcept { return mixerWindow.get(); }
    MasterWindow* getMasterWindow() noexcept { return masterWindow.get(); }
    TimingDebugWindow* getTimingDebugWindow() noexcept { return timingDebugWindow.get(); }
    juce::DocumentWindow* getDrumWindow() noexcept { return drumWindow.get(); }
    CyclicWindow* getCyclicWindow() noexcept { return cyclicWindow.get(); }
    int getLitBeatIndex() const noexcept { return litBeat; }
    bool isPositionValid() const noexcept { return positionValid; }
    int getRemoteRowCount() const noexcept { return (int) remoteRows.size(); }
    juce::Slider* getRemoteRowSlider (int index);
    juce::Label* getRemoteRowLabel (int index);
    // Replaces the failover clock (milliseconds, wrapping like the multimedia timer).
    void setFailoverClockForTesting (korvalune::ServerFailover::Clock clock);
    // The room service's limits, for the client made when the session window first opens.
    void setRoomServiceOptionsForTesting (korvalune::RoomServiceClient::Options options) { roomServiceOptions = options; }
    // When set, the MIDI-learn menu is handed here instead of being shown.
    std::function<void (int target, const juce::PopupMenu& menu)> onLearnMenuForTesting;
    void handleLearnMenuResult (int target, int result);
    // Whether the suppress-next-click flag of a learnable control is set.
    bool isClickSuppressed (const juce::Component& control) const;

    // Binding targets of the learnable controls.
    enum LearnTarget
    {
        learnStart = 1, learnStop = 2, learnClickVolume = 3, learnClickToggle = 4, learnRemoteDuringRecord = 5,
        learnDemo = 6, learnTapTempo = 7, learnDrumEnable = 8, learnDrumStylePrev = 9, learnDrumStyleNext = 10,
        learnDrumGroovePrev = 11, learnDrumGrooveNext = 12, learnDrumPatternPrev = 13, learnDrumPatternNext = 14,
        learnBeatsPerBar = 17, learnRecordBars = 18, learnPlayLoops = 19, learnBpm = 20, learnCountInBeats = 21
    };

private:
    struct RemoteVolumeRow
    {
        uint32_t senderId = 0;
        std::unique_ptr<juce::Label> label;
        std::unique_ptr<MidiLearnSlider> slider;
    };

    struct LearnableControl
    {
        juce::Component* component = nullptr;
        int target = 0;
        int suppressIndex = -1; // -1: no click action to suppress
    };

    void configureControls();
    void configureSlider (juce::Slider& slider, double min, double max, double step);
    void setServerUrl (const juce::String& url);
    void hideWrapperOptionsButton();
    void restoreLearnableStates();
    const LearnableControl* findLearnable (const juce::Component* c) const;
    // Tests and clears the control's suppress flag; true when its click must be ignored.
    bool consumeSuppressed (int suppressIndex);
    void rebuildRemoteRows (const std::vector<korvalune::PeerChunkRow>& stats);
    void refreshRemoteRows (const std::vector<korvalune::PeerChunkRow>& stats);
    void refreshControls();
    void refreshPosition();
    void repaintChangedValues();

    // 1. The processor (non-owning), the engine adapter, look and feel, colours.
    RaduzOruvAdiduzProcessor& processorRef;
    std::unique_ptr<korvalune::EditorEngine> engine;
    juce::LookAndFeel_V4 lookAndFeel;
    const EditorColours colours;

    // 2. The controls.
    std::unique_ptr<Controls> ui;

    // 3. Connection.
    juce::String serverUrl;
    std::optional<juce::Time> switchedAt; // when the failover last moved the player (this run only)
    juce::String sessionName;
    bool connectOnFirstTick = false;
    korvalune::ServerFailover failover;

    // 4. Refresh state. Clicks and keys that an X round trip left in the X library's queue reach the
    // windows at once, not at the next mouse move.
    std::unique_ptr<korvalune::SyncedSettingsNotice> syncedNotice;
    korvalune::X11EventWake x11EventWake;

    // 5. Windows (mixer, master, drums, debug, cyclic and racks come with their own work).
    std::array<std::unique_ptr<juce::DocumentWindow>, 8> rackWindows;
    std::array<PluginRackComponent*, 8> rackComponents {}; // owned by rackWindows
    std::unique_ptr<StandaloneOptionsWindow> optionsWindow;
    bool wrapperOptionsHidden = false;
    std::unique_ptr<MixerWindow> mixerWindow;
    std::unique_ptr<MasterWindow> masterWindow;
    std::unique_ptr<juce::DocumentWindow> drumWindow;
    std::unique_ptr<SessionWindow> sessionWindow;
    std::unique_ptr<TimingDebugWindow> timingDebugWindow;
    std::unique_ptr<CyclicWindow> cyclicWindow;
    // The room service link behind the session window; its threads never see the editor.
    std::unique_ptr<korvalune::RoomServiceClient> roomClient;
    korvalune::RoomServiceClient::Options roomServiceOptions;

    // 6. Remote loop overview, remote volume rows, images.
    juce::Rectangle<int> overviewArea;
    std::vector<float> overviewValues;
    std::vector<std::unique_ptr<RemoteVolumeRow>> remoteRows;
    std::vector<uint32_t> remoteRowIds;
    juce::Image playOnImage, playOffImage, stopOnImage, stopOffImage;

    // 7. Suppress-next-click flags and learnable controls.
    std::array<bool, 14> suppressNextClick {};
    std::vector<LearnableControl> learnables;

    // 8. Position display.
    int litBeat = -1;
    bool positionValid = false;
    // Whether the drum lists were last filled from a loaded library.
    bool drumListsLoaded = false;

    // 9. The values the window shows as last painted; a tick repaints only where they changed.
    korvalune::EditorPaintedValues painted;

    korvalune::EditorLayout layout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaduzOruvAdiduzEditor)
};

// The editor's controls, each by value.
struct RaduzOruvAdiduzEditor::Controls
{
    juce::ImageButton playButton { "play" }, stopButton { "stop" };
    juce::ToggleButton clickToggle { "Click" };
    juce::TextButton optionsButton { "Options" }, mixerButton { "Mixer" }, masterButton { "Master" }, demoButton { "Demo" },
        drumsButton { "Drums" }, sessionButton { "Session" }, debugButton { "Debug" }, cyclicButton { "Cyclic" },
        backButton { "Back" };
    juce::Label clickVolumeLabel { {}, "Click Vol" };
    MidiLearnSlider clickVolumeSlider;
    juce::ToggleButton remoteDuringRecordToggle { "Remote During Record" };

    // Drum controls: the drum window shows them.
    juce::Label drumsHeading { {}, "Drums" }, drumStyleLabel { {}, "Style" }, drumGrooveLabel { {}, "Groove" }, drumPatternLabel { {}, "Pattern" };
    juce::ToggleButton drumEnableToggle { "Enable Drums" };
    juce::TextButton tapButton { "Tap" };
    juce::ComboBox drumStyleBox, drumGrooveBox, drumPatternBox;
    juce::TextButton styleMinus { "-" }, stylePlus { "+" }, grooveMinus { "-" }, groovePlus { "+" }, patternMinus { "-" }, patternPlus { "+" };

    juce::ToggleButton liveToggle { "Enable Live" };
    juce::Label latencyLabel { {}, "Latency" };
    juce::ComboBox latencyBox;
    juce::TextButton latencyStepButton { "160 ms" };

    juce::Label beatsPerBarLabel { {}, "Beats/Bar" }, recordBarsLabel { {}, "Record Bars" }, playLoopsLabel { {}, "Play Loops" },
        bpmLabel { {}, "BPM" }, countInLabel { {}, "Count-in Beats" };
    MidiLearnSlider beatsPerBarSlider, recordBarsSlider, playLoopsSlider, bpmSlider, countInSlider;

    juce::Label syncedLabel;
    juce::Label barCounter { {}, "-" }, dotCounter { {}, "." }, beatCounter { {}, "-" }, spareCounter;

    juce::Label nicknameLabel { {}, "Nickname" };
    juce::TextEditor nicknameEditor;

    juce::Label statusLabel { {}, "Not connected" };
    juce::Label buildLabel;
    juce::Label audioLabel { {}, "Audio: no restart" };
    juce::Label stuckNotesLabel { {}, "Stuck notes: none" };
    juce::Label modeLabel { {}, "Mode: Idle" };
    juce::Label loopLabel { {}, "Loop 0 | Play -" };
    juce::Label timingTable;
    juce::Label remoteVolumesLabel { {}, "Remote Volumes" };
};
