/*
 * Builds the processor's main editor window, ties each control to an engine object, and owns the
 * secondary windows it opens on demand (options, mixer, master, drums, cyclic, timing debug,
 * session, per-strip plug-in racks). Control callbacks push the player's changes into the engine,
 * and a 30 Hz timer reads the engine back into the controls, skipping any control the mouse is
 * holding, then repaints only the areas whose drawn values changed. A right press on a learnable
 * control opens a MIDI learn menu, and a per-control flag swallows the ordinary click that the
 * same press may also cause. The first timer tick connects to the chosen server, and each later
 * tick may move to a fallback server for the current run only. The destructor stops the timer
 * before any window, row or client is torn down.
 */
#include "ui/RaduzOruvAdiduzEditor.h"
#include "engine/EmbeddedResources.h"
#include "base/HostServices.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "ui/LedColorPicker.h"
#include "ui/DesktopWindowShowing.h"
#include "ui/DrumWindow.h"
#include "ui/MasterWindow.h"
#include "ui/CyclicWindow.h"
#include "ui/MixerWindow.h"
#include "ui/OptionsWindow.h"
#include "ui/PluginRackComponent.h"
#include "ui/SessionWindow.h"
#include "ui/SevenSegment.h"
#include "ui/TimingDebugWindow.h"

namespace
{
// Indices into suppressNextClick, one for each learnable control whose click action can be
// swallowed. Learnable sliders other than click volume use -1 in the learnables table and so have
// no flag.
enum SuppressIndex
{
    suppressPlay, suppressStop, suppressDemo, suppressClick, suppressClickVolume, suppressRemoteDuringRecord,
    suppressDrumEnable, suppressTap, suppressStyleMinus, suppressStylePlus, suppressGrooveMinus, suppressGroovePlus,
    suppressPatternMinus, suppressPatternPlus
};

// Gives back an invalid image when the resource is missing or has no bytes, so callers must check
// isValid before using the result.
juce::Image loadResourceImage (const char* name)
{
    int size = 0;
    const char* data = lookupEmbeddedResource (name, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

// Uses the default monospaced face, so status lines and the timing table keep their columns lined
// up.
juce::Font monospaced (float height)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}

// Tags network messages with a fixed prefix so they can be picked out of the shared log.
void logNet (const juce::String& text) { juce::Logger::writeToLog ("[Korvalune][Net] " + text); }

// Refreshes never write into a control the player is holding.
bool isHeld (const juce::Component& c) { return c.isMouseButtonDown (true); }
} // namespace

// The processor makes its editor; the definition lives with the editor, so that the processor's folder
// never includes the interface above it.
juce::AudioProcessorEditor* RaduzOruvAdiduzProcessor::createEditor()
{
    // The caller takes ownership of the returned editor; the engine is built from this processor.
    return new RaduzOruvAdiduzEditor (*this);
}

// Passes nullptr for the engine, so the delegated constructor makes the default engine from the
// processor.
RaduzOruvAdiduzEditor::RaduzOruvAdiduzEditor (RaduzOruvAdiduzProcessor& p)
    : RaduzOruvAdiduzEditor (p, nullptr)
{
}

// An engine handed in replaces the default one; the controls are made in the initialiser list, so
// configureControls below can already use ui.
RaduzOruvAdiduzEditor::RaduzOruvAdiduzEditor (RaduzOruvAdiduzProcessor& p, std::unique_ptr<korvalune::EditorEngine> e)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      engine (e != nullptr ? std::move (e) : std::make_unique<korvalune::EditorEngine> (p)),
      ui (std::make_unique<Controls>())
{
    // paint fills its whole area with the background colour, so nothing behind the editor has to
    // be drawn first.
    setOpaque (true);
    // The look-and-feel is a member, so the destructor detaches it with setLookAndFeel (nullptr)
    // before that member is destroyed.
    setLookAndFeel (&lookAndFeel);
    lookAndFeel.setColour (juce::Slider::trackColourId, colours.sliderTrack);
    lookAndFeel.setColour (juce::Slider::thumbColourId, colours.sliderThumb);
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, colours.boxBackground);
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, colours.boxText);
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, colours.boxOutline);
    lookAndFeel.setColour (juce::ToggleButton::tickColourId, colours.toggleTick);
    lookAndFeel.setColour (juce::ToggleButton::textColourId, colours.toggleText);
    lookAndFeel.setColour (juce::Label::textColourId, colours.text);
    lookAndFeel.setColour (juce::Label::textWhenEditingColourId, colours.text);
    lookAndFeel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::TextEditor::backgroundColourId, colours.boxBackground);
    lookAndFeel.setColour (juce::TextEditor::textColourId, colours.text);
    lookAndFeel.setColour (juce::TextEditor::outlineColourId, colours.boxOutline);
    // The size is fixed at 360 by 780 and resizing is off; parentHierarchyChanged relies on this
    // to pin the frame of the host window.
    setSize (360, 780);
    setWantsKeyboardFocus (true);
    setResizable (false, false);

    // All four transport images come from embedded resources; a missing one is invalid rather than
    // an error.
    playOnImage = loadResourceImage ("play_on_png");
    playOffImage = loadResourceImage ("play_off_png");
    stopOnImage = loadResourceImage ("stop_on_png");
    stopOffImage = loadResourceImage ("stop_off_png");
    // Images are set only when all four loaded, otherwise both buttons keep their plain look. The
    // "off" image serves the normal and hover states and the "on" image the down state, which an
    // image button also shows while its toggle state is on; the timer sets that state from the
    // running flag.
    if (playOnImage.isValid() && playOffImage.isValid() && stopOnImage.isValid() && stopOffImage.isValid())
    {
        ui->playButton.setImages (true, true, true, playOffImage, 1.0f, {}, playOffImage, 1.0f, {}, playOnImage, 1.0f, {});
        ui->stopButton.setImages (true, true, true, stopOffImage, 1.0f, {}, stopOffImage, 1.0f, {}, stopOnImage, 1.0f, {});
    }

    // Reads the engine for each control's first value, so the engine must exist before this call.
    configureControls();

    // Server and session.
    auto url = korvalune::ServerEndpoints::publicUrl();
    // A stored, trimmed server URL overrides the public default; whichever wins is normalised and
    // written back, so later starts read the same form.
    const auto preferred = engine->getPreferredServerUrl().trim();
    if (preferred.isNotEmpty())
        url = preferred;
    url = korvalune::ServerEndpoints::normalise (url);
    setServerUrl (url);
    engine->setPreferredServerUrl (serverUrl);
    // The stored session ID is reused; with none stored, a fixed default name is joined.
    sessionName = engine->getPreferredSessionId();
    if (sessionName.isEmpty())
        sessionName = "test-session-a";
    // The connection is made on the first timer tick rather than here, so construction never waits
    // on the network.
    connectOnFirstTick = true;

    // Seeded with the current applied-state count, so its tick reports only changes that happen
    // after this point.
    syncedNotice = std::make_unique<korvalune::SyncedSettingsNotice> (engine->getAppliedSessionStateCount());
    // Seeds the last painted values with what the counters hold now, so the first
    // repaintChangedValues compares against real text.
    painted.bar = ui->barCounter.getText();
    painted.beat = ui->beatCounter.getText();
    painted.beatsPerBar = engine->getBeatsPerBar();
    refreshDrumStyles();
    // Lays out again now that the transport images are known; the setSize call above ran while the
    // images were still empty, so their widths were zero.
    resized();
    // Every engine read-back, failover check and repaint decision runs from this 30 Hz tick.
    startTimerHz (30);
}

RaduzOruvAdiduzEditor::~RaduzOruvAdiduzEditor()
{
    // Stopping the timer first means no tick can run while the windows and rows below are being
    // destroyed.
    stopTimer();
    // Detached before the look-and-feel member is destroyed, since child components still refer to
    // it.
    setLookAndFeel (nullptr);

    // Clears the transport images so their data is released before the remaining members go.
    playOnImage = {};
    playOffImage = {};
    stopOnImage = {};
    stopOffImage = {};
    remoteRowIds.clear();
    // Each row's label and slider are removed as children before the rows that own them are freed.
    for (auto& row : remoteRows)
    {
        removeChildComponent (row->label.get());
        removeChildComponent (row->slider.get());
    }
    remoteRows.clear();
    overviewValues.clear();

    // Each secondary window is destroyed explicitly while the editor is still complete, in a fixed
    // order.
    cyclicWindow.reset();
    timingDebugWindow.reset();
    sessionWindow.reset();
    drumWindow.reset();
    masterWindow.reset();
    mixerWindow.reset();
    optionsWindow.reset();
    // Rack windows go from the highest strip down. Each rackComponents entry points into its
    // window's content, so it is nulled before the window is reset.
    for (int i = 7; i >= 0; --i)
    {
        rackComponents[(size_t) i] = nullptr;
        rackWindows[(size_t) i].reset();
    }

    // Ends the room-list poll; results still in flight are dropped.
    roomClient.reset();
}

//==============================================================================
void RaduzOruvAdiduzEditor::configureSlider (juce::Slider& slider, double min, double max, double step)
{
    // Horizontal slider with an editable 50 by 20 text box on the right (false means not
    // read-only).
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
    // The step set here is the grid for every integer-stepped session slider and the 0.01 remote
    // gain rows.
    slider.setRange (min, max, step);
}

// Each control takes its first value from the engine without notification, so no callback fires
// during setup. Callbacks of learnable controls first call consumeSuppressed, so the click that
// follows a right press is dropped instead of acted on.
void RaduzOruvAdiduzEditor::configureControls()
{
    auto& c = *ui;

    // Clicks do not flip the transport buttons; the timer sets their toggle state from whether the
    // engine is running.
    c.playButton.setClickingTogglesState (false);
    c.stopButton.setClickingTogglesState (false);
    // Play and stop only send start and stop; the lit state follows from the engine's running flag
    // on a later tick.
    c.playButton.onClick = [this] { if (! consumeSuppressed (suppressPlay)) engine->sendStart(); };
    c.stopButton.onClick = [this] { if (! consumeSuppressed (suppressStop)) engine->sendStop(); };
    addAndMakeVisible (c.playButton);
    addAndMakeVisible (c.stopButton);

    // Click on or off is read from the engine first, and a click writes the toggle's new state
    // back to it.
    c.clickToggle.setToggleState (engine->isClickEnabled(), juce::dontSendNotification);
    c.clickToggle.onClick = [this] {
        if (! consumeSuppressed (suppressClick))
            engine->setClickEnabled (ui->clickToggle.getToggleState());
    };
    addAndMakeVisible (c.clickToggle);

    // These buttons only open or close windows, so a right press on them needs no suppression.
    c.optionsButton.onClick = [this] { openOptionsWindow(); };
    c.mixerButton.onClick = [this] { openMixerWindow(); };
    c.masterButton.onClick = [this] { openMasterWindow(); };
    c.demoButton.onClick = [this] { if (! consumeSuppressed (suppressDemo)) engine->startLedDemo(); };
    c.drumsButton.onClick = [this] { openDrumWindow(); };
    c.sessionButton.onClick = [this] { openSessionWindow(); };
    c.debugButton.onClick = [this] { openTimingDebugWindow(); };
    c.cyclicButton.onClick = [this] { openCyclicWindow(); };
    c.backButton.onClick = [this] { closeTopWindow(); };
    for (auto* b : { &c.optionsButton, &c.mixerButton, &c.masterButton, &c.demoButton, &c.drumsButton,
                     &c.sessionButton, &c.debugButton, &c.cyclicButton, &c.backButton })
        addAndMakeVisible (*b);

    // Click volume in dB; the top of the range is gain 2 exactly, off the 0.1 grid.
    addAndMakeVisible (c.clickVolumeLabel);
    // The plain range set here is replaced just below by a range with a custom snap to allow the
    // exact top value.
    configureSlider (c.clickVolumeSlider, korvalune::clickVolumeMinDb, korvalune::clickVolumeMaxDb, 0.1);
    {
        const double lo = korvalune::clickVolumeMinDb, hi = korvalune::clickVolumeMaxDb;
        // Linear both ways; the snap rounds to the 0.1 grid counted from the bottom, but any value
        // within 0.05 of the top becomes the top itself. For an illustrative range of 0 to 6.02, v
        // = 5.98 returns 6.02, while v = 3.04 gives 0 + 0.1 * floor (30.4 + 0.5) = 3.0.
        juce::NormalisableRange<double> range (
            lo, hi,
            [] (double start, double end, double proportion) { return start + (end - start) * proportion; },
            [] (double start, double end, double value) { return (value - start) / (end - start); },
            [] (double start, double end, double v) {
                // Without this step the grid rounding could never land on a top that lies off the
                // 0.1 grid.
                if (v >= end - 0.05)
                    return end;
                return juce::jlimit (start, end, start + 0.1 * std::floor ((v - start) / 0.1 + 0.5));
            });
        range.interval = 0.1;
        c.clickVolumeSlider.setNormalisableRange (range);
    }
    // One decimal place matches the 0.1 grid of the snap above.
    c.clickVolumeSlider.setNumDecimalPlacesToDisplay (1);
    c.clickVolumeSlider.textFromValueFunction = [] (double v) { return korvalune::clickVolumeText (v); };
    // Text beginning with "-inf" maps to the bottom of the range. Otherwise the number before "
    // dB" is read, and text without " dB" is parsed whole, so "-3.5 dB" and "-3.5" both give -3.5.
    c.clickVolumeSlider.valueFromTextFunction = [] (const juce::String& text) {
        const auto t = text.trim();
        if (t.startsWithIgnoreCase ("-inf"))
            return korvalune::clickVolumeMinDb;
        return t.upToFirstOccurrenceOf (" dB", false, true).getDoubleValue();
    };
    // The slider holds decibels while the engine holds a gain, so every crossing between the two
    // converts.
    c.clickVolumeSlider.setValue (korvalune::gainToDecibels (engine->getClickVolume()), juce::dontSendNotification);
    c.clickVolumeSlider.updateText();
    // When the change came from a right press, the engine's value is put back without notification
    // and nothing is sent.
    c.clickVolumeSlider.onValueChange = [this] {
        if (consumeSuppressed (suppressClickVolume))
        {
            ui->clickVolumeSlider.setValue (korvalune::gainToDecibels (engine->getClickVolume()), juce::dontSendNotification);
            return;
        }
        // Converts back to a gain, so the engine only ever stores gains.
        engine->setClickVolume (korvalune::clickDecibelsToGain (ui->clickVolumeSlider.getValue()));
    };
    addAndMakeVisible (c.clickVolumeSlider);

    // Read from the engine first, then each click sends the toggle's new state.
    c.remoteDuringRecordToggle.setToggleState (engine->isRemoteDuringRecord(), juce::dontSendNotification);
    c.remoteDuringRecordToggle.onClick = [this] {
        if (! consumeSuppressed (suppressRemoteDuringRecord))
            engine->setRemoteDuringRecord (ui->remoteDuringRecordToggle.getToggleState());
    };
    addAndMakeVisible (c.remoteDuringRecordToggle);

    // Drum controls: configured here, shown by the drum window.
    c.drumEnableToggle.setToggleState (engine->isDrumEnabled(), juce::dontSendNotification);
    // The drum controls live in this editor's control set but are placed and shown by the drum
    // window.
    c.drumEnableToggle.onClick = [this] {
        if (! consumeSuppressed (suppressDrumEnable))
            engine->setDrumEnabled (ui->drumEnableToggle.getToggleState());
    };
    c.tapButton.onClick = [this] { if (! consumeSuppressed (suppressTap)) engine->handleTapTempo(); };
    // Groove names depend on the chosen style, so a new style refills the groove list, which
    // refills the pattern list in turn.
    c.drumStyleBox.onChange = [this] {
        engine->setDrumStyleIndex (ui->drumStyleBox.getSelectedItemIndex());
        refreshDrumGrooves();
    };
    // Pattern names depend on style and groove, so a new groove refills only the pattern list.
    c.drumGrooveBox.onChange = [this] {
        engine->setDrumGrooveIndex (ui->drumGrooveBox.getSelectedItemIndex());
        refreshDrumPatterns();
    };
    // Selecting a pattern refills nothing, since no list below the pattern depends on it.
    c.drumPatternBox.onChange = [this] { engine->setDrumPatternIndex (ui->drumPatternBox.getSelectedItemIndex()); };
    // A style step refills from the style list down, so the lists show the new style at once.
    c.styleMinus.onClick = [this] { if (! consumeSuppressed (suppressStyleMinus)) { engine->stepDrumStyle (-1); refreshDrumStyles(); } };
    c.stylePlus.onClick = [this] { if (! consumeSuppressed (suppressStylePlus)) { engine->stepDrumStyle (1); refreshDrumStyles(); } };
    c.grooveMinus.onClick = [this] { if (! consumeSuppressed (suppressGrooveMinus)) { engine->stepDrumGroove (-1); refreshDrumGrooves(); } };
    c.groovePlus.onClick = [this] { if (! consumeSuppressed (suppressGroovePlus)) { engine->stepDrumGroove (1); refreshDrumGrooves(); } };
    c.patternMinus.onClick = [this] { if (! consumeSuppressed (suppressPatternMinus)) engine->stepDrumPattern (-1); };
    c.patternPlus.onClick = [this] { if (! consumeSuppressed (suppressPatternPlus)) engine->stepDrumPattern (1); };

    // Live monitor.
    c.liveToggle.setToggleState (engine->isLiveMonitorEnabled(), juce::dontSendNotification);
    // Live monitor has no suppress flag, since it is not one of the learnable controls.
    c.liveToggle.onClick = [this] { engine->setLiveMonitorEnabled (ui->liveToggle.getToggleState()); };
    addAndMakeVisible (c.liveToggle);
    addAndMakeVisible (c.latencyLabel);
    // Adds eight items, 40 to 320 ms in steps of 40, each with an ID equal to its length, so the
    // selected ID is the chunk length itself.
    for (int ms = 40; ms <= 320; ms += 40)
        c.latencyBox.addItem (juce::String (ms) + " ms", ms);
    // An ID of 0 means nothing is selected and is ignored.
    c.latencyBox.onChange = [this] {
        const int id = ui->latencyBox.getSelectedId();
        if (id > 0)
            engine->setLiveMonitorChunkMs (id);
    };
    addAndMakeVisible (c.latencyBox);
    // Steps the engine to nextLiveChunkMs and mirrors the new length in both the box and the
    // button's own text.
    c.latencyStepButton.onClick = [this] {
        const int next = korvalune::nextLiveChunkMs (engine->getLiveMonitorChunkMs());
        engine->setLiveMonitorChunkMs (next);
        ui->latencyBox.setSelectedId (next, juce::dontSendNotification);
        ui->latencyStepButton.setButtonText (juce::String (next) + " ms");
    };
    addAndMakeVisible (c.latencyStepButton);
    {
        // The stored length is snapped to one of the listed lengths; when snapping changed it, the
        // snapped value is written back so engine and box agree.
        const int stored = engine->getLiveMonitorChunkMs();
        const int ms = korvalune::snapLiveMonitorChunkMs (stored);
        c.latencyBox.setSelectedId (ms, juce::dontSendNotification);
        c.latencyStepButton.setButtonText (juce::String (ms) + " ms");
        if (stored != ms)
            engine->setLiveMonitorChunkMs (ms);
    }

    // Session settings.
    struct SessionSlider { juce::Label& label; MidiLearnSlider& slider; double min, max; };
    // The five session settings share one setup: whole-number steps over the ranges given here.
    const SessionSlider sessionSliders[] = {
        { c.beatsPerBarLabel, c.beatsPerBarSlider, 1, 16 },
        { c.recordBarsLabel, c.recordBarsSlider, 1, 512 },
        { c.playLoopsLabel, c.playLoopsSlider, 0, 8 },
        { c.bpmLabel, c.bpmSlider, 30, 300 },
        { c.countInLabel, c.countInSlider, 0, 32 },
    };
    // Each slider gets its range and is added together with its label.
    for (const auto& s : sessionSliders)
    {
        configureSlider (s.slider, s.min, s.max, 1.0);
        addAndMakeVisible (s.label);
        addAndMakeVisible (s.slider);
    }
    // A "*" on the label marks a tempo the engine reports as snapped; refreshControls keeps it
    // current.
    c.bpmLabel.setText (engine->isTempoSnapped() ? "BPM*" : "BPM", juce::dontSendNotification);
    c.beatsPerBarSlider.setValue (engine->getBeatsPerBar(), juce::dontSendNotification);
    c.recordBarsSlider.setValue (engine->getRecordBars(), juce::dontSendNotification);
    c.playLoopsSlider.setValue (engine->getPlayLoops(), juce::dontSendNotification);
    c.bpmSlider.setValue (engine->getTempo(), juce::dontSendNotification);
    c.countInSlider.setValue (engine->getCountInBeats(), juce::dontSendNotification);
    // Whole-number steps keep the slider values whole, so the int casts lose nothing.
    c.beatsPerBarSlider.onValueChange = [this] { engine->setBeatsPerBar ((int) ui->beatsPerBarSlider.getValue()); };
    c.recordBarsSlider.onValueChange = [this] { engine->setRecordBars ((int) ui->recordBarsSlider.getValue()); };
    c.playLoopsSlider.onValueChange = [this] { engine->setPlayLoops ((int) ui->playLoopsSlider.getValue()); };
    c.bpmSlider.onValueChange = [this] { engine->setTempo (ui->bpmSlider.getValue()); };
    c.countInSlider.onValueChange = [this] { engine->setCountInBeats ((int) ui->countInSlider.getValue()); };

    // The synced label is coloured here; its text comes from the notice on timer ticks.
    c.syncedLabel.setColour (juce::Label::textColourId, colours.synced);
    addAndMakeVisible (c.syncedLabel);

    // Counter labels only carry text and bounds for painting.
    for (auto* l : { &c.barCounter, &c.dotCounter, &c.beatCounter, &c.spareCounter })
        addChildComponent (*l);

    // The nickname label and editor sit in the main window.
    addAndMakeVisible (c.nicknameLabel);
    // The nickname is limited to 24 characters, and every edit is sent to the engine at once.
    c.nicknameEditor.setInputRestrictions (24);
    c.nicknameEditor.setText (engine->getNickname(), juce::dontSendNotification);
    c.nicknameEditor.onTextChange = [this] { engine->setNickname (ui->nicknameEditor.getText()); };
    addAndMakeVisible (c.nicknameEditor);

    // Status lines.
    c.buildLabel.setText ("Build 2026-02-17 03:45:58 149504", juce::dontSendNotification);
    // The build label keeps its own 70% white and is left out of the colour loop below.
    c.buildLabel.setFont (monospaced (10.0f));
    c.buildLabel.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha (0.7f));
    c.loopLabel.setFont (monospaced (11.0f));
    c.timingTable.setFont (monospaced (12.0f));
    c.statusLabel.setFont (juce::Font (13.0f));
    c.statusLabel.setJustificationType (juce::Justification::centred);
    c.buildLabel.setJustificationType (juce::Justification::centred);
    c.audioLabel.setJustificationType (juce::Justification::centred);
    c.stuckNotesLabel.setJustificationType (juce::Justification::centredLeft);
    c.modeLabel.setJustificationType (juce::Justification::centred);
    c.loopLabel.setJustificationType (juce::Justification::centred);
    c.timingTable.setJustificationType (juce::Justification::topLeft);
    // Status labels take the theme's text colour; the build label is missing from this list on
    // purpose, as it keeps the fainter colour set above.
    for (auto* l : { &c.statusLabel, &c.audioLabel, &c.stuckNotesLabel, &c.modeLabel, &c.loopLabel, &c.timingTable, &c.remoteVolumesLabel })
        l->setColour (juce::Label::textColourId, colours.text);
    // Every status label gets a transparent background so the painted background shows through.
    for (auto* l : { &c.statusLabel, &c.buildLabel, &c.audioLabel, &c.stuckNotesLabel, &c.modeLabel, &c.loopLabel, &c.timingTable, &c.remoteVolumesLabel })
    {
        l->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (*l);
    }

    // Right-click MIDI learn on the learnable controls.
    learnables = {
        { &c.playButton, learnStart, suppressPlay },
        { &c.stopButton, learnStop, suppressStop },
        { &c.clickVolumeSlider, learnClickVolume, suppressClickVolume },
        { &c.clickToggle, learnClickToggle, suppressClick },
        { &c.remoteDuringRecordToggle, learnRemoteDuringRecord, suppressRemoteDuringRecord },
        { &c.demoButton, learnDemo, suppressDemo },
        { &c.tapButton, learnTapTempo, suppressTap },
        { &c.drumEnableToggle, learnDrumEnable, suppressDrumEnable },
        { &c.styleMinus, learnDrumStylePrev, suppressStyleMinus },
        { &c.stylePlus, learnDrumStyleNext, suppressStylePlus },
        { &c.grooveMinus, learnDrumGroovePrev, suppressGrooveMinus },
        { &c.groovePlus, learnDrumGrooveNext, suppressGroovePlus },
        { &c.patternMinus, learnDrumPatternPrev, suppressPatternMinus },
        { &c.patternPlus, learnDrumPatternNext, suppressPatternPlus },
        { &c.beatsPerBarSlider, learnBeatsPerBar, -1 },
        { &c.recordBarsSlider, learnRecordBars, -1 },
        { &c.playLoopsSlider, learnPlayLoops, -1 },
        { &c.bpmSlider, learnBpm, -1 },
        { &c.countInSlider, learnCountInBeats, -1 },
    };
    // This editor listens to the mouse on each learnable control, so right presses on them reach
    // mouseDown and mouseUp with eventComponent set to that control.
    for (auto& l : learnables)
        l.component->addMouseListener (this, false);
}

//==============================================================================
void RaduzOruvAdiduzEditor::setServerUrl (const juce::String& url)
{
    // The URL is kept here and handed to the room client when one exists; a client made later
    // receives it when it is created.
    serverUrl = url;
    if (roomClient != nullptr)
        roomClient->setServerUrl (serverUrl);
}

// Replaces the failover tracker with one driven by the given clock; the old tracker's state is
// dropped.
void RaduzOruvAdiduzEditor::setFailoverClockForTesting (korvalune::ServerFailover::Clock clock)
{
    failover = korvalune::ServerFailover (std::move (clock));
}

// Linear search over the learnables table; returns null for any component not listed.
const RaduzOruvAdiduzEditor::LearnableControl* RaduzOruvAdiduzEditor::findLearnable (const juce::Component* c) const
{
    for (const auto& l : learnables)
        if (l.component == c)
            return &l;
    return nullptr;
}

// Returns true once per raised flag and clears it, so only one click is swallowed. An index of -1
// or a clear flag returns false and the action runs.
bool RaduzOruvAdiduzEditor::consumeSuppressed (int index)
{
    if (index < 0 || ! suppressNextClick[(size_t) index])
        return false;
    suppressNextClick[(size_t) index] = false;
    return true;
}

// Same test as consumeSuppressed but leaves the flag as it is.
bool RaduzOruvAdiduzEditor::isClickSuppressed (const juce::Component& control) const
{
    const auto* l = findLearnable (&control);
    return l != nullptr && l->suppressIndex >= 0 && suppressNextClick[(size_t) l->suppressIndex];
}

// A right press may have flipped a toggle's look; its state is put back from the engine without
// notification.
void RaduzOruvAdiduzEditor::restoreLearnableStates()
{
    ui->clickToggle.setToggleState (engine->isClickEnabled(), juce::dontSendNotification);
    ui->remoteDuringRecordToggle.setToggleState (engine->isRemoteDuringRecord(), juce::dontSendNotification);
    ui->drumEnableToggle.setToggleState (engine->isDrumEnabled(), juce::dontSendNotification);
}

// Only right presses matter here. The flag is raised on press, so a click produced by the same
// press hits consumeSuppressed and is dropped.
void RaduzOruvAdiduzEditor::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        return;
    const auto* l = findLearnable (e.eventComponent);
    if (l == nullptr)
        return;
    if (l->suppressIndex >= 0)
        suppressNextClick[(size_t) l->suppressIndex] = true;
    restoreLearnableStates();
    // A right drag could have moved the click volume slider, so its value is put back from the
    // engine.
    ui->clickVolumeSlider.setValue (korvalune::gainToDecibels (engine->getClickVolume()), juce::dontSendNotification);
}

void RaduzOruvAdiduzEditor::mouseUp (const juce::MouseEvent& e)
{
    // Only the release of a right press opens the learn menu.
    if (! e.mods.isRightButtonDown())
        return;
    const auto* l = findLearnable (e.eventComponent);
    if (l == nullptr)
        return;
    // The control's own click (if any) has run by now. A release away from the control fires no click,
    // so the flag is cleared here; otherwise it would swallow the player's next left click.
    if (l->suppressIndex >= 0)
        suppressNextClick[(size_t) l->suppressIndex] = false;
    restoreLearnableStates();

    // Menu items 1 to 3 act; item 4 is disabled and only shows the target's current bindings.
    const int target = l->target;
    juce::PopupMenu menu;
    menu.addItem (1, "MIDI Learn");
    menu.addItem (2, "Clear MIDI Mapping");
    menu.addItem (3, "Set LED Color...");
    menu.addSeparator();
    menu.addItem (4, "Mapped: " + engine->describeBindings (target), false);

    // A test hook, when set, receives the built menu instead of having it shown.
    if (onLearnMenuForTesting)
    {
        onLearnMenuForTesting (target, menu);
        return;
    }
    // The menu is asynchronous; the safe pointer turns a result that arrives after the editor is
    // gone into nothing.
    juce::Component::SafePointer<RaduzOruvAdiduzEditor> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options(), [safe, target] (int result) {
        if (safe != nullptr)
            safe->handleLearnMenuResult (target, result);
    });
}

// 0 (menu dismissed) and 4 (the disabled info line) fall to default and do nothing.
void RaduzOruvAdiduzEditor::handleLearnMenuResult (int target, int result)
{
    switch (result)
    {
        // Hands the target to the engine, which waits for the next incoming MIDI message to bind
        // it.
        case 1: engine->startMidiLearn (target); break;
        case 2: engine->clearMidiBindings (target); break;
        // Opens the colour picker for the first learnable with this target; that entry's control
        // is handed to the picker.
        case 3:
            for (const auto& l : learnables)
                if (l.target == target)
                {
                    // The pad's "on" colour; the picker offers every value (no controller class known here).
                    juce::Component::SafePointer<RaduzOruvAdiduzEditor> safe (this);
                    // The chosen value is sent as the target's LED colour with -1, -1 for the
                    // other two arguments; the safe pointer drops it if the editor has gone.
                    LedColorPicker::showWith ([safe, target] (int value) {
                        if (safe != nullptr)
                            safe->engine->setBindingLedColor (target, -1, -1, value);
                    }, l.component, 0, -1);
                    break;
                }
            break;
        default: break;
    }
}

// Always returns false, so every key passes on to other handlers.
bool RaduzOruvAdiduzEditor::keyPressed (const juce::KeyPress&) { return false; }

//==============================================================================
void RaduzOruvAdiduzEditor::hideWrapperOptionsButton()
{
    // Once the button has been hidden, later calls return at once.
    if (wrapperOptionsHidden)
        return;
    // The standalone wrapper's window is the first document window above the editor; its own
    // "Options" button is replaced by ours.
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
    {
        // Only the nearest DocumentWindow ancestor is searched; the return after it means outer
        // windows are never looked at. When no button was found, the flag stays clear and the
        // search runs again on a later call.
        if (dynamic_cast<juce::DocumentWindow*> (p) == nullptr)
            continue;
        for (auto* child : p->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child))
                if (b->getButtonText() == "Options")
                {
                    // Hidden and disabled, so the button neither shows nor reacts.
                    b->setVisible (false);
                    b->setEnabled (false);
                    wrapperOptionsHidden = true;
                }
        return;
    }
}

// Runs when the editor is placed into or moved between parents, which is when the wrapper's window
// first appears above it.
void RaduzOruvAdiduzEditor::parentHierarchyChanged()
{
    // The wrapper puts the editor into its window after construction, without resizing it.
    hideWrapperOptionsButton();
    // The editor's size is fixed, so is its window's: the window manager gets it as both limits (the
    // wrapper's window does not tell it, and Alt+drag would shrink it to a pixel).
    if (auto* window = dynamic_cast<juce::DocumentWindow*> (getTopLevelComponent());
        window != nullptr && window->isOnDesktop() && ! isResizable())
        korvalune::keepFixedFrameSize (*window);
}

// Places every control from a single computed layout, using the transport image widths and the
// current number of remote rows.
void RaduzOruvAdiduzEditor::resized()
{
    // resized may run before the editor has a parent, so the wrapper button is looked for here as
    // well.
    hideWrapperOptionsButton();

    auto& c = *ui;
    // Widths come from the "on" images; an invalid image has zero size.
    const auto stopWidth = korvalune::transportButtonWidth (stopOnImage.getWidth(), stopOnImage.getHeight());
    const auto playWidth = korvalune::transportButtonWidth (playOnImage.getWidth(), playOnImage.getHeight());

    // A new layout may move what paint draws: the whole window is drawn again (the window's size is
    // fixed, so this happens only when the remote rows change).
    const auto before = layout;
    // The old layout is kept so the areas paint draws (counters and overview) can be compared and
    // the whole window repainted only when one moved.
    layout = korvalune::computeEditorLayout (getLocalBounds(), stopWidth, playWidth, (int) remoteRows.size());
    if (! (layout.barCounter == before.barCounter && layout.dotCounter == before.dotCounter
           && layout.beatCounter == before.beatCounter && layout.overview == before.overview))
        repaint();

    c.barCounter.setBounds (layout.barCounter);
    c.dotCounter.setBounds (layout.dotCounter);
    c.beatCounter.setBounds (layout.beatCounter);
    c.spareCounter.setBounds (layout.spareCounter);
    c.stopButton.setBounds (layout.stopButton);
    c.playButton.setBounds (layout.playButton);
    c.modeLabel.setBounds (layout.modeLabel);
    c.optionsButton.setBounds (layout.optionsButton);
    c.mixerButton.setBounds (layout.mixerButton);
    c.masterButton.setBounds (layout.masterButton);
    c.demoButton.setBounds (layout.demoButton);
    c.sessionButton.setBounds (layout.sessionButton);
    c.debugButton.setBounds (layout.debugButton);
    c.cyclicButton.setBounds (layout.cyclicButton);
    c.drumsButton.setBounds (layout.drumsButton);
    c.clickToggle.setBounds (layout.clickToggle);
    c.clickVolumeLabel.setBounds (layout.clickVolumeLabel);
    c.clickVolumeSlider.setBounds (layout.clickVolumeSlider);
    c.remoteDuringRecordToggle.setBounds (layout.remoteDuringRecord);
    c.liveToggle.setBounds (layout.liveToggle);
    c.latencyLabel.setBounds (layout.latencyLabel);
    c.latencyBox.setBounds (layout.latencyCombo);
    juce::Label* labels[] = { &c.beatsPerBarLabel, &c.recordBarsLabel, &c.playLoopsLabel, &c.bpmLabel, &c.countInLabel };
    juce::Slider* sliders[] = { &c.beatsPerBarSlider, &c.recordBarsSlider, &c.playLoopsSlider, &c.bpmSlider, &c.countInSlider };
    // The five session labels and sliders match the layout's arrays by index.
    for (int i = 0; i < 5; ++i)
    {
        labels[i]->setBounds (layout.sessionLabels[i]);
        sliders[i]->setBounds (layout.sessionSliders[i]);
    }
    c.nicknameLabel.setBounds (layout.nicknameLabel);
    c.nicknameEditor.setBounds (layout.nicknameEditor);
    c.remoteVolumesLabel.setBounds (layout.remoteVolumesLabel);
    // Bounded by both sizes, so a layout with fewer row slots than rows leaves the extra rows
    // where they were.
    for (size_t i = 0; i < remoteRows.size() && i < layout.remoteRows.size(); ++i)
    {
        remoteRows[i]->label->setBounds (layout.remoteRows[i].label);
        remoteRows[i]->slider->setBounds (layout.remoteRows[i].slider);
    }
    c.syncedLabel.setBounds (layout.syncedLabel);
    c.statusLabel.setBounds (layout.statusLabel);
    c.buildLabel.setBounds (layout.buildLabel);
    c.audioLabel.setBounds (layout.audioLabel);
    c.stuckNotesLabel.setBounds (layout.stuckNotesLabel);
    c.loopLabel.setBounds (layout.loopLabel);
    c.timingTable.setBounds (layout.timingTable);
    // Stored for paint and repaintChangedValues, which both draw the overview there.
    overviewArea = layout.overview;
    // The back and step buttons get empty bounds, so they take no space in this window.
    c.backButton.setBounds ({});
    c.latencyStepButton.setBounds ({});
}

//==============================================================================
namespace
{
// The item a chooser of `itemCount` items shows for the engine's index: none for an index outside its
// list (an empty list, without a library, shows none for index 0).
int shownDrumItem (int engineIndex, int itemCount) { return engineIndex >= 0 && engineIndex < itemCount ? engineIndex : -1; }

// The items differ unless their count matches and each item i has ID i + 1 and the name at i, the
// layout fillDrumChooser builds.
bool drumItemsDiffer (const juce::ComboBox& box, const juce::StringArray& names)
{
    if (box.getNumItems() != names.size())
        return true;
    for (int i = 0; i < names.size(); ++i)
        if (box.getItemId (i) != i + 1 || box.getItemText (i) != names[i])
            return true;
    return false;
}

// Fills one of the drum choosers with its names and selection, changing only what differs; it and its
// step buttons are usable only while a drum library is loaded.
void fillDrumChooser (juce::ComboBox& box, const juce::StringArray& names, int selectedIndex, bool loaded,
                      juce::Component& minus, juce::Component& plus)
{
    // The list is rebuilt only when it differs, so an unchanged list is not cleared and refilled
    // on every tick.
    if (drumItemsDiffer (box, names))
    {
        box.clear (juce::dontSendNotification);
        for (int i = 0; i < names.size(); ++i)
            box.addItem (names[i], i + 1);
    }
    // The selection is set only when the box shows something other than the engine's index.
    // Example: engine index 5 on a 3-item list expects -1, so a box showing nothing is left alone.
    if (box.getSelectedItemIndex() != shownDrumItem (selectedIndex, box.getNumItems()))
        box.setSelectedItemIndex (selectedIndex, juce::dontSendNotification);
    // The chooser and both step buttons are enabled only while a library is loaded.
    for (auto* comp : std::initializer_list<juce::Component*> { &box, &minus, &plus })
        comp->setEnabled (loaded);
}

// Whether a chooser shows something other than the engine's index.
bool drumChoiceDiffers (int engineIndex, const juce::ComboBox& box)
{
    // Example: engine index 2 on a 4-item box showing item 1 differs; index 7 on that box expects
    // -1 and differs unless nothing is shown.
    return shownDrumItem (engineIndex, box.getNumItems()) != box.getSelectedItemIndex();
}
} // namespace

// Keeps the loaded flag so refreshControls can tell when the library appears or goes, then refills
// the groove and pattern lists below.
void RaduzOruvAdiduzEditor::refreshDrumStyles()
{
    auto& c = *ui;
    drumListsLoaded = engine->isDrumLibraryLoaded();
    fillDrumChooser (c.drumStyleBox, engine->getDrumStyleNames(), engine->getDrumStyleIndex(), drumListsLoaded,
                     c.styleMinus, c.stylePlus);
    refreshDrumGrooves();
}

void RaduzOruvAdiduzEditor::refreshDrumGrooves()
{
    auto& c = *ui;
    // Groove names are looked up for the style box's current item, so the style box must be filled
    // before this runs.
    fillDrumChooser (c.drumGrooveBox, engine->getDrumGrooveNames (c.drumStyleBox.getSelectedItemIndex()),
                     engine->getDrumGrooveIndex(), engine->isDrumLibraryLoaded(), c.grooveMinus, c.groovePlus);
    refreshDrumPatterns();
}

void RaduzOruvAdiduzEditor::refreshDrumPatterns()
{
    auto& c = *ui;
    // Pattern names are looked up for the style and groove boxes' current items, so both must be
    // filled first.
    fillDrumChooser (c.drumPatternBox,
                     engine->getDrumPatternNames (c.drumStyleBox.getSelectedItemIndex(), c.drumGrooveBox.getSelectedItemIndex()),
                     engine->getDrumPatternIndex(), engine->isDrumLibraryLoaded(), c.patternMinus, c.patternPlus);
}

//==============================================================================
bool RaduzOruvAdiduzEditor::closeTopWindow()
{
    // Hides one window per call: the first visible one in this fixed order, then rack windows from
    // the highest strip down. Returns false when none is visible.
    juce::Component* order[] = { cyclicWindow.get(), timingDebugWindow.get(), sessionWindow.get(), drumWindow.get(),
                                 masterWindow.get(), mixerWindow.get(), optionsWindow.get() };
    for (auto* w : order)
        if (w != nullptr && w->isVisible())
        {
            w->setVisible (false);
            return true;
        }
    for (int i = 7; i >= 0; --i)
        if (auto* w = rackWindows[(size_t) i].get(); w != nullptr && w->isVisible())
        {
            w->setVisible (false);
            return true;
        }
    return false;
}

namespace
{
// Makes a window on first use, brings it up to date and shows it in front.
template <typename Window, typename Make, typename Refresh>
void showWindow (std::unique_ptr<Window>& window, Make&& make, Refresh&& refresh)
{
    // A window is made on first use and kept afterwards, since closing only hides it; each showing
    // refreshes it first, so it opens with current values.
    if (window == nullptr)
        window = make();
    refresh();
    window->setVisible (true);
    window->toFront (true);
}
} // namespace

void RaduzOruvAdiduzEditor::openOptionsWindow()
{
    // The options window reads and writes through the engine.
    showWindow (optionsWindow, [this] { return std::make_unique<StandaloneOptionsWindow> (*engine, colours); },
                [this] { optionsWindow->getContent().refresh(); });
}

void RaduzOruvAdiduzEditor::openMixerWindow()
{
    showWindow (
        mixerWindow,
        [this] {
            auto window = std::make_unique<MixerWindow> (processorRef, colours);
            // The mixer's rack request is routed to openPluginRackWindow, which checks the strip
            // index.
            window->getContent().onOpenPluginRack = [this] (int strip) { openPluginRackWindow (strip); };
            return window;
        },
        [this] { mixerWindow->getContent().refresh(); });
}

void RaduzOruvAdiduzEditor::openTimingDebugWindow()
{
    showWindow (timingDebugWindow, [this] { return std::make_unique<TimingDebugWindow> (processorRef, colours); },
                [this] { timingDebugWindow->getPanel().refresh(); });
}

void RaduzOruvAdiduzEditor::openDrumWindow()
{
    // The drum window gets the whole editor, since the drum controls live in it; showing it
    // reloads the drum lists.
    showWindow (drumWindow, [this] { return std::make_unique<DrumWindow> (*this, colours); },
                [this] { refreshDrumStyles(); });
}

void RaduzOruvAdiduzEditor::openMasterWindow()
{
    showWindow (masterWindow, [this] { return std::make_unique<MasterWindow> (processorRef, colours); },
                [this] { masterWindow->getContent().refresh(); });
}

void RaduzOruvAdiduzEditor::openCyclicWindow()
{
    showWindow (cyclicWindow, [this] { return std::make_unique<CyclicWindow> (*engine, colours); },
                [this] { cyclicWindow->getContent().refresh(); });
}

void RaduzOruvAdiduzEditor::openPluginRackWindow (int stripIndex)
{
    // Strip indices outside the mixer's strip bank are ignored.
    if (stripIndex < 0 || stripIndex >= processorRef.mixerStripBank().count())
        return;
    auto& window = rackWindows[(size_t) stripIndex];
    if (window == nullptr)
    {
        // The rack component is owned by the window as its content; the raw pointer kept here
        // stays valid only while the window lives, which is why the destructor nulls it first.
        auto rackWindow = std::make_unique<PluginRackWindow> (processorRef, stripIndex, colours.text, colours.background);
        rackComponents[(size_t) stripIndex] = &rackWindow->getRackComponent();
        window = std::move (rackWindow);
        return;
    }
    // On later calls the rack is refreshed from the processor and its window brought to the front.
    rackComponents[(size_t) stripIndex]->refresh();
    window->setVisible (true);
    window->toFront (true);
}

//==============================================================================
void RaduzOruvAdiduzEditor::connectToServer (bool armFailover)
{
    // The URL is normalised again, stored as the preferred server and connected to under the
    // current session name.
    setServerUrl (korvalune::ServerEndpoints::normalise (serverUrl));
    logNet ("connect endpoint=" + serverUrl + " session=" + sessionName);
    engine->setPreferredServerUrl (serverUrl);
    engine->connectToSession (serverUrl, sessionName);
    // Clears the fallback mark, since this connect is to the server chosen here and not a
    // fallback.
    switchedAt.reset();
    // The failover tracker learns of the connect; armFailover decides whether it may later switch
    // servers.
    failover.noteConnect (armFailover, serverUrl);
}

void RaduzOruvAdiduzEditor::checkServerFailover()
{
    // Both states are read before failover.check, and connecting is logged alongside any switch.
    const bool connected = engine->isConnected();
    const bool connecting = engine->isConnecting();
    // A dropped connection that the transport's client makes again by itself usually comes back to
    // this server (a restart): it is held for a while before it counts as lost.
    if (auto change = failover.check (serverUrl, connected, engine->isResuming()))
    {
        // The tracker has picked another server: it becomes current and the session is reconnected
        // there.
        setServerUrl (change->url);
        // Seconds come from integer division, so 12500 ms without a connection logs as 12 s.
        logNet ("auto-failover (connected=0, connecting=" + juce::String (connecting ? 1 : 0) + ") -> " + serverUrl
                + " session=" + sessionName + " after " + juce::String (change->withoutConnectionMs / 1000) + " s without a connection");
        // A fallback is for this run only: the player's own server stays stored, comes round again in
        // the failover's turn and is tried first at the next start.
        switchedAt = juce::Time::getCurrentTime();
        engine->reconnectToSession (serverUrl, sessionName);
    }
}

// Derived from the current server URL on every call, so it follows any failover switch.
juce::String RaduzOruvAdiduzEditor::getHttpBaseUrl() const { return korvalune::ServerEndpoints::httpBaseUrl (serverUrl); }

void RaduzOruvAdiduzEditor::openSessionWindow()
{
    // The session window is made once, and its join and create actions are wired to this editor.
    if (sessionWindow == nullptr)
    {
        sessionWindow = std::make_unique<SessionWindow> (colours);
        auto& content = sessionWindow->getContent();
        content.onJoin = [this] (const juce::String& room) { joinSession (room); };
        content.onCreate = [this] (const juce::String& room) {
            if (roomClient != nullptr)
                roomClient->createSession (room);
        };
    }
    // The room client is made lazily; its list and create-failure callbacks hold safe pointers, so
    // results arriving after the editor is gone are dropped.
    if (roomClient == nullptr)
    {
        juce::Component::SafePointer<RaduzOruvAdiduzEditor> safe (this);
        roomClient = std::make_unique<korvalune::RoomServiceClient> (
            [safe] (const korvalune::RoomFetch& fetched) {
                if (safe != nullptr)
                    safe->showSessionList (fetched);
            },
            roomServiceOptions);
        // A create failure is shown only while the session window exists.
        roomClient->setCreateFailureCallback ([safe] (const juce::String& room, const juce::String& problem) {
            if (safe != nullptr && safe->sessionWindow != nullptr)
                safe->sessionWindow->getContent().showCreateFailure (korvalune::roomCreateFailureText (room, problem));
        });
        roomClient->setServerUrl (serverUrl);
    }
    // Each opening shows the current session name, asks for the room list at once and starts
    // polling.
    sessionWindow->getContent().showSessionName (sessionName);
    requestSessionList();
    roomClient->startPolling();
    sessionWindow->setVisible (true);
    sessionWindow->toFront (true);
}

void RaduzOruvAdiduzEditor::requestSessionList()
{
    // Does nothing until the session window has made the room client.
    if (roomClient != nullptr)
        roomClient->requestSessionList();
}

void RaduzOruvAdiduzEditor::showSessionList (const korvalune::RoomFetch& fetched)
{
    // Room lists that arrive while no session window exists are dropped.
    if (sessionWindow == nullptr)
        return;
    auto& content = sessionWindow->getContent();
    // The list is shown together with the current session name; the status line is built from the
    // same fetch result.
    content.showSessionList (fetched.rooms, sessionName);
    content.showStatus (korvalune::roomServiceStatusText (fetched));
}

void RaduzOruvAdiduzEditor::joinSession (const juce::String& room)
{
    // An empty room name is ignored and the current session kept.
    if (room.isEmpty())
        return;
    sessionName = room;
    // Reconnects to the same server under the new session name.
    engine->reconnectToSession (serverUrl, sessionName);
    // The failover tracker learns whether the engine reports a connection right after the rejoin.
    failover.noteJoin (engine->isConnected());
    // The session is always stored, but the server only when no fallback is in use, so a fallback
    // is never written as the preferred server.
    engine->setPreferredSessionId (sessionName);
    if (! switchedAt.has_value())
        engine->setPreferredServerUrl (serverUrl);
}

//==============================================================================
juce::Slider* RaduzOruvAdiduzEditor::getRemoteRowSlider (int index)
{
    // Gives null for any index outside 0 to size - 1.
    return juce::isPositiveAndBelow (index, (int) remoteRows.size()) ? remoteRows[(size_t) index]->slider.get() : nullptr;
}

juce::Label* RaduzOruvAdiduzEditor::getRemoteRowLabel (int index)
{
    return juce::isPositiveAndBelow (index, (int) remoteRows.size()) ? remoteRows[(size_t) index]->label.get() : nullptr;
}

// Drops every row and builds one per stats entry in the same order; remoteRowIds mirrors that
// order so refreshRemoteRows can compare cheaply.
void RaduzOruvAdiduzEditor::rebuildRemoteRows (const std::vector<korvalune::PeerChunkRow>& stats)
{
    for (auto& row : remoteRows)
    {
        removeChildComponent (row->label.get());
        removeChildComponent (row->slider.get());
    }
    remoteRows.clear();
    remoteRowIds.clear();
    for (const auto& s : stats)
    {
        remoteRowIds.push_back (s.senderId);
        auto row = std::make_unique<RemoteVolumeRow>();
        row->senderId = s.senderId;
        row->label = std::make_unique<juce::Label>();
        row->label->setColour (juce::Label::textColourId, colours.text);
        row->slider = std::make_unique<MidiLearnSlider>();
        // Each peer's gain runs from 0 to 2 in steps of 0.01, starting from the engine's stored
        // gain.
        configureSlider (*row->slider, 0.0, 2.0, 0.01);
        row->slider->setValue (engine->getPeerGain (s.senderId), juce::dontSendNotification);
        const uint32_t id = s.senderId;
        auto* slider = row->slider.get();
        // The captured raw slider pointer is owned by the row, which outlives every call of this
        // callback.
        row->slider->onValueChange = [this, id, slider] { engine->setPeerGain (id, (float) slider->getValue()); };
        addAndMakeVisible (*row->label);
        addAndMakeVisible (*row->slider);
        remoteRows.push_back (std::move (row));
    }
    // Lays out again, since the row count changes the computed layout.
    resized();
}

void RaduzOruvAdiduzEditor::refreshRemoteRows (const std::vector<korvalune::PeerChunkRow>& stats)
{
    // Rows are rebuilt only when the sender IDs or their order differ; IDs [3, 7] against stats
    // [7, 3] rebuild.
    bool same = stats.size() == remoteRowIds.size();
    for (size_t i = 0; same && i < stats.size(); ++i)
        same = stats[i].senderId == remoteRowIds[i];
    if (! same)
        rebuildRemoteRows (stats);

    // Each row's name and gain are then updated in place, only when changed, and a held slider is
    // left alone.
    for (const auto& s : stats)
        for (auto& row : remoteRows)
            if (row->senderId == s.senderId)
            {
                const auto name = korvalune::peerDisplayName (s.nickname);
                if (row->label->getText() != name)
                    row->label->setText (name, juce::dontSendNotification);
                const float gain = engine->getPeerGain (s.senderId);
                if (! isHeld (*row->slider) && (float) row->slider->getValue() != gain)
                    row->slider->setValue (gain, juce::dontSendNotification);
            }
}

// Each control is written only when it differs from the engine and is not held, and without
// notification, so no callback sends the value straight back.
void RaduzOruvAdiduzEditor::refreshControls()
{
    auto& c = *ui;
    // Compares as int, so the sliders' whole-number values match the engine's ints.
    const auto setSliderInt = [] (juce::Slider& s, int value) {
        if (! isHeld (s) && (int) s.getValue() != value)
            s.setValue (value, juce::dontSendNotification);
    };
    setSliderInt (c.beatsPerBarSlider, engine->getBeatsPerBar());
    setSliderInt (c.recordBarsSlider, engine->getRecordBars());
    setSliderInt (c.playLoopsSlider, engine->getPlayLoops());
    setSliderInt (c.countInSlider, engine->getCountInBeats());
    const double tempo = engine->getTempo();
    if (! isHeld (c.bpmSlider) && c.bpmSlider.getValue() != tempo)
        c.bpmSlider.setValue (tempo, juce::dontSendNotification);
    const juce::String bpmText = engine->isTempoSnapped() ? "BPM*" : "BPM";
    if (c.bpmLabel.getText() != bpmText)
        c.bpmLabel.setText (bpmText, juce::dontSendNotification);

    // Compared as float decibels, the same conversion the slider's own callback uses.
    const float clickDb = korvalune::gainToDecibels (engine->getClickVolume());
    if (! isHeld (c.clickVolumeSlider) && (float) c.clickVolumeSlider.getValue() != clickDb)
        c.clickVolumeSlider.setValue (clickDb, juce::dontSendNotification);

    const auto setToggle = [] (juce::Button& b, bool state) {
        if (! isHeld (b) && b.getToggleState() != state)
            b.setToggleState (state, juce::dontSendNotification);
    };
    setToggle (c.clickToggle, engine->isClickEnabled());
    setToggle (c.remoteDuringRecordToggle, engine->isRemoteDuringRecord());
    setToggle (c.liveToggle, engine->isLiveMonitorEnabled());

    // The box shows the snapped length, and the step button's text is kept in step with it.
    const int ms = korvalune::snapLiveMonitorChunkMs (engine->getLiveMonitorChunkMs());
    if (! isHeld (c.latencyBox) && c.latencyBox.getSelectedId() != ms)
        c.latencyBox.setSelectedId (ms, juce::dontSendNotification);
    const auto msText = juce::String (ms) + " ms";
    if (c.latencyStepButton.getButtonText() != msText)
        c.latencyStepButton.setButtonText (msText);

    // The drum enable toggle follows the engine like the others.
    setToggle (c.drumEnableToggle, engine->isDrumEnabled());
    // The lists are read again only when a chooser shows another choice than the engine's, or the
    // library came or went.
    if (drumChoiceDiffers (engine->getDrumStyleIndex(), c.drumStyleBox) || engine->isDrumLibraryLoaded() != drumListsLoaded)
        refreshDrumStyles();
    else if (drumChoiceDiffers (engine->getDrumGrooveIndex(), c.drumGrooveBox))
        refreshDrumGrooves();
    else if (drumChoiceDiffers (engine->getDrumPatternIndex(), c.drumPatternBox))
        refreshDrumPatterns();
}

// Sets the counter texts that paint draws; an inactive position shows "-", which paint skips, and
// lights no beat.
void RaduzOruvAdiduzEditor::refreshPosition()
{
    auto& c = *ui;
    const auto p = engine->getDisplayPosition();
    if (p.active)
    {
        c.barCounter.setText (juce::String (p.bar), juce::dontSendNotification);
        c.beatCounter.setText (juce::String (p.beat), juce::dontSendNotification);
        c.dotCounter.setText (".", juce::dontSendNotification);
        c.spareCounter.setText ({}, juce::dontSendNotification);
        // The lit beat is worked out from the beat and the bar length together.
        litBeat = korvalune::litBeatIndex (p.beat, engine->getBeatsPerBar());
        positionValid = true;
    }
    else
    {
        c.barCounter.setText ("-", juce::dontSendNotification);
        c.beatCounter.setText ("-", juce::dontSendNotification);
        c.dotCounter.setText (".", juce::dontSendNotification);
        c.spareCounter.setText ({}, juce::dontSendNotification);
        litBeat = -1;
        positionValid = false;
    }
}

// One tick: connect once, check failover, save, update the status lines and transport, refresh
// visible windows, read peer stats once for the table and the rows, then controls, racks,
// position, and finally repaint what changed.
void RaduzOruvAdiduzEditor::timerCallback()
{
    auto& c = *ui;
    if (connectOnFirstTick)
    {
        connectOnFirstTick = false;
        connectToServer (true);
    }
    checkServerFailover();
    // Saves only when the engine reports unsaved changes, so most ticks write nothing.
    engine->saveIfDirty();

    korvalune::ConnectionNote note;
    note.tryingMs = failover.getTryingMs();
    note.switchedAt = switchedAt;
    c.statusLabel.setText (korvalune::buildStatusLine (engine->getConnectionStatusText(), sessionName, serverUrl, note), juce::dontSendNotification);
    c.audioLabel.setText (engine->getAudioRestartText(), juce::dontSendNotification);
    const auto stuck = engine->getStuckNotesText();
    c.stuckNotesLabel.setText (stuck, juce::dontSendNotification);
    // The stuck-notes line is shown only while it has text.
    c.stuckNotesLabel.setVisible (stuck.isNotEmpty());
    c.modeLabel.setText ("Mode: " + engine->getModeName(), juce::dontSendNotification);

    const bool running = engine->isRunning();
    // Play lights while running and stop while not, which selects their down images.
    c.playButton.setToggleState (running, juce::dontSendNotification);
    c.stopButton.setToggleState (! running, juce::dontSendNotification);

    c.loopLabel.setText (korvalune::buildLoopLine (engine->getLoopNumber(), engine->getRemotePlaybackInfo()), juce::dontSendNotification);

    if (mixerWindow != nullptr && mixerWindow->isVisible())
        mixerWindow->getContent().refresh();
    if (masterWindow != nullptr && masterWindow->isVisible())
        masterWindow->getContent().refreshControls();
    if (timingDebugWindow != nullptr && timingDebugWindow->isVisible())
        timingDebugWindow->getPanel().refresh();
    if (cyclicWindow != nullptr && cyclicWindow->isVisible())
        cyclicWindow->getContent().refresh();
    else if (cyclicWindow != nullptr)
        cyclicWindow->getContent().refreshWhileHidden();

    // Stats are read once and used for both the timing table and the remote rows.
    const auto stats = engine->getPeerChunkStats();
    c.timingTable.setText (korvalune::buildTimingTable (stats), juce::dontSendNotification);
    overviewValues = engine->getRemoteLoopOverview();

    refreshControls();
    // A hidden rack window is brought up to date when it is shown again.
    for (size_t i = 0; i < rackWindows.size(); ++i)
        if (rackComponents[i] != nullptr && rackWindows[i] != nullptr && rackWindows[i]->isVisible())
            rackComponents[i]->refresh();

    // The synced label changes only when the notice's tick gives text; otherwise it keeps its last
    // text.
    if (auto text = syncedNotice->tick (engine->getAppliedSessionStateCount()))
        c.syncedLabel.setText (*text, juce::dontSendNotification);

    // Runs after the timing table, on the same stats snapshot.
    refreshRemoteRows (stats);
    // Must come before repaintChangedValues, which compares the counter text set here.
    refreshPosition();
    repaintChangedValues();
}

// Compares the values paint draws with those last painted; when equal, nothing is repainted.
// Otherwise only the areas editorRepaintAreas gives are redrawn, and the new values become the
// painted ones.
void RaduzOruvAdiduzEditor::repaintChangedValues()
{
    auto& c = *ui;
    korvalune::EditorPaintedValues now;
    now.bar = c.barCounter.getText().trim();
    now.beat = c.beatCounter.getText().trim();
    now.beatsPerBar = engine->getBeatsPerBar();
    // A lit beat counts only while the position is valid, matching what paint draws.
    now.litBeat = positionValid ? litBeat : -1;
    now.overview = overviewValues;
    if (now == painted)
        return;
    const korvalune::EditorPaintPlaces places { c.barCounter.getBounds(), c.dotCounter.getBounds(), c.beatCounter.getBounds(),
                                                overviewArea, getWidth() };
    for (const auto& area : korvalune::editorRepaintAreas (painted, now, places))
        repaint (area);
    painted = std::move (now);
}

//==============================================================================
void RaduzOruvAdiduzEditor::paint (juce::Graphics& g)
{
    // Title across the top 30 px (less on a shorter window), then the counters as seven-segment
    // digits, the beat lights below the beat counter and the loop overview.
    auto& c = *ui;
    g.fillAll (colours.background);
    g.setColour (colours.text);
    g.setFont (18.0f);
    g.drawFittedText ("Korvalune Studio", getLocalBounds().removeFromTop (std::min (30, getHeight())), juce::Justification::centred, 1);

    const auto bar = c.barCounter.getText().trim();
    const auto beat = c.beatCounter.getText().trim();
    // Empty or "-" text is not drawn, so an inactive position leaves the counter areas blank.
    const bool drawBar = bar.isNotEmpty() && bar != "-";
    const bool drawBeat = beat.isNotEmpty() && beat != "-";
    if (drawBar)
        korvalune::drawSevenSegmentText (g, bar, c.barCounter.getBounds().toFloat(), korvalune::SevenSegmentColours::bar);
    if (drawBeat)
        korvalune::drawSevenSegmentText (g, beat, c.beatCounter.getBounds().toFloat(), korvalune::SevenSegmentColours::beat);
    // The dot between bar and beat is drawn only when both numbers are drawn.
    if (drawBar && drawBeat)
        korvalune::drawSevenSegmentText (g, ".", c.dotCounter.getBounds().toFloat(), korvalune::SevenSegmentColours::beat);

    const auto lights = korvalune::computeBeatLights (getWidth(), engine->getBeatsPerBar(), c.beatCounter.getBottom());
    // Same rule as repaintChangedValues: no lit beat unless the position is valid.
    korvalune::drawBeatLights (g, lights, positionValid ? litBeat : -1);

    korvalune::drawLoopOverview (g, overviewArea, overviewValues, colours.text);
}
