/*
 * Builds the per-device MIDI input settings: channel override, keyboard split (on/off, split
 * point, upper and lower output channels, piano and bass transposes) and the velocity curve. Each
 * control writes to the EditorEngine, keyed by the device id where the call takes one; the split
 * point and transposes are read and written without it. refresh reads everything back, writing a
 * control only when its value differs and never one the mouse holds, and never the curve while it
 * is being dragged. Every menu goes through showMenu, which drops results once the component is
 * gone and hands menus to onMenuForTesting when it is set. The window owns the component and shows
 * it either as a desktop window or through the normal dialog path.
 */
#include "ui/MidiInputSettingsWindow.h"
#include "midi/MidiBinding.h"
#include "ui/EditorEngine.h"
#include "ui/MidiWindowLayout.h"
#include "ui/MidiWindowTexts.h"

using namespace korvalune;

// ---- the split toggle -------------------------------------------------------------------------------------

MidiInputSettingsComponent::SplitLearnToggleButton::SplitLearnToggleButton (const juce::String& text)
    : juce::ToggleButton (text)
{
    // The button never flips itself. onLeftRelease flips it and writes the engine, so a click has
    // one path and refresh cannot race an automatic toggle.
    setClickingTogglesState (false);
}

void MidiInputSettingsComponent::SplitLearnToggleButton::mouseDown (const juce::MouseEvent& e)
{
    // A right press opens the learn menu instead of reaching the ToggleButton, so it neither
    // highlights nor clicks the button.
    if (e.mods.isRightButtonDown())
    {
        if (onRightPress)
            onRightPress (e);
        return;
    }
    juce::ToggleButton::mouseDown (e);
}

void MidiInputSettingsComponent::SplitLearnToggleButton::mouseUp (const juce::MouseEvent& e)
{
    // The right-button release is swallowed as well, to match mouseDown.
    if (e.mods.isRightButtonDown())
        return;
    juce::ToggleButton::mouseUp (e);
    // Also when the release is away from the button: the press already meant "switch".
    if (onLeftRelease)
        onLeftRelease();
}

// ---- the content ------------------------------------------------------------------------------------------

namespace
{
void setUpLabel (juce::Component& parent, juce::Label& label, juce::Colour colour)
{
    label.setColour (juce::Label::textColourId, colour);
    parent.addAndMakeVisible (label);
}

// Held by the mouse: a button pressed, a slider's thumb being dragged (also when the pointer has left it).
bool isHeld (const juce::Button& b) { return b.isDown() || b.isMouseButtonDown (true); }
// getThumbBeingDragged is -1 when no thumb is dragged. isMouseButtonDown (true) also counts a
// press inside the slider's text box.
bool isHeld (const juce::Slider& s) { return s.getThumbBeingDragged() >= 0 || s.isMouseButtonDown (true); }

void showText (juce::Button& b, const juce::String& text)
{
    // Text is set only on a change, so the 10 Hz refresh does not repaint unchanged buttons.
    if (b.getButtonText() != text)
        b.setButtonText (text);
}

void showToggle (juce::Button& b, bool on)
{
    // Held controls are skipped so a refresh cannot snap them back under the mouse.
    // dontSendNotification keeps the callbacks from writing the refreshed value back to the
    // engine.
    if (b.getToggleState() != on && ! isHeld (b))
        b.setToggleState (on, juce::dontSendNotification);
}

void showValue (juce::Slider& s, double value)
{
    if (s.getValue() != value && ! isHeld (s))
        s.setValue (value, juce::dontSendNotification);
}
} // namespace

MidiInputSettingsComponent::MidiInputSettingsComponent (EditorEngine& e, const juce::String& id, const juce::String& name,
                                                        juce::Colour bg, juce::Colour text)
    : engine (e), deviceId (id), deviceName (name), background (bg), textColour (text)
{
    setOpaque (true);
    deviceLabel.setText ("Device: " + deviceName, juce::dontSendNotification);
    for (auto* label : { &deviceLabel, &channelLabel, &splitLabel, &upperLabel, &lowerLabel, &pianoLabel, &bassLabel, &curveLabel })
        setUpLabel (*this, *label, textColour);

    addAndMakeVisible (channelButton);
    channelButton.onClick = [this] { showChannelMenu(); };

    addAndMakeVisible (splitToggle);
    splitToggle.onLeftRelease = [this] {
        // The new state is derived from the current one because the button does not toggle itself
        // on click.
        const bool on = ! splitToggle.getToggleState();
        splitToggle.setToggleState (on, juce::dontSendNotification);
        engine.setSplitEnabledForDevice (deviceId, on);
    };
    splitToggle.onRightPress = [this] (const juce::MouseEvent&) { showSplitLearnMenu(); };

    splitSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    splitSlider.setRange (0.0, 127.0, 1.0);
    // The text box is read-only (true), so the split point changes only through the thumb, shown
    // through splitPointToText.
    splitSlider.textFromValueFunction = [] (double v) { return splitPointToText (v); };
    splitSlider.setTextBoxStyle (juce::Slider::TextBoxRight, true, 80, 20);
    splitSlider.onValueChange = [this] { engine.setSplitPoint ((int) splitSlider.getValue()); };
    addAndMakeVisible (splitSlider);

    addAndMakeVisible (learnButton);
    learnButton.onClick = [this] { engine.startMidiLearn (MidiBindingTarget::SplitPoint); };

    addAndMakeVisible (upperButton);
    upperButton.onClick = [this] { showSplitChannelMenu (true); };
    addAndMakeVisible (lowerButton);
    lowerButton.onClick = [this] { showSplitChannelMenu (false); };

    // The piano and bass sliders share one setup: -24..24 in whole steps with an editable 50×20
    // text box.
    for (auto* slider : { &pianoSlider, &bassSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setRange (-24.0, 24.0, 1.0);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
        addAndMakeVisible (*slider);
    }
    pianoSlider.onValueChange = [this] { engine.setSplitPianoTranspose ((int) pianoSlider.getValue()); };
    bassSlider.onValueChange = [this] { engine.setSplitBassTranspose ((int) bassSlider.getValue()); };

    addAndMakeVisible (useCurveToggle);
    useCurveToggle.onClick = [this] { engine.setVelocityCurveEnabled (deviceId, useCurveToggle.getToggleState()); };

    // The curve editor is given the window's background and text colours, plus a 35% alpha text
    // colour.
    curveEditor.setColours (background, textColour, textColour, textColour.withAlpha (0.35f));
    curveEditor.onCurveChanged = [this] (const MidiVelocityCurveComponent::Points& x, const MidiVelocityCurveComponent::Points& y) {
        engine.setVelocityCurve (deviceId, x, y);
    };
    addAndMakeVisible (curveEditor);

    refresh();
    startTimerHz (10);
}

MidiInputSettingsComponent::~MidiInputSettingsComponent() { stopTimer(); }

void MidiInputSettingsComponent::paint (juce::Graphics& g) { g.fillAll (background); }

void MidiInputSettingsComponent::resized()
{
    const auto l = layoutMidiInputSettings (getLocalBounds());
    deviceLabel.setBounds (l.deviceLabel);
    channelLabel.setBounds (l.channelLabel);
    channelButton.setBounds (l.channelButton);
    splitToggle.setBounds (l.splitToggle);
    splitLabel.setBounds (l.splitLabel);
    splitSlider.setBounds (l.splitSlider);
    learnButton.setBounds (l.learnButton);
    upperLabel.setBounds (l.upperLabel);
    upperButton.setBounds (l.upperButton);
    lowerLabel.setBounds (l.lowerLabel);
    lowerButton.setBounds (l.lowerButton);
    pianoLabel.setBounds (l.pianoLabel);
    pianoSlider.setBounds (l.pianoSlider);
    bassLabel.setBounds (l.bassLabel);
    bassSlider.setBounds (l.bassSlider);
    useCurveToggle.setBounds (l.useCurveToggle);
    curveLabel.setBounds (l.curveLabel);
    curveEditor.setBounds (l.curve);
}

void MidiInputSettingsComponent::refresh()
{
    showText (channelButton, channelOverrideText (engine.getMidiInputChannelOverride (deviceId)));
    showToggle (splitToggle, engine.isSplitEnabledForDevice (deviceId));
    showToggle (useCurveToggle, engine.isVelocityCurveEnabled (deviceId));
    showValue (splitSlider, engine.getSplitPoint());
    const auto [upper, lower] = engine.getSplitOutputChannels (deviceId);
    showText (upperButton, "Ch " + juce::String (upper));
    showText (lowerButton, "Ch " + juce::String (lower));
    showValue (pianoSlider, engine.getSplitPianoTranspose());
    showValue (bassSlider, engine.getSplitBassTranspose());
    // While a curve point is being dragged, the engine's copy is not reloaded, so it cannot
    // overwrite the points under the mouse.
    if (! curveEditor.isDragging())
    {
        const auto curve = engine.getVelocityCurve (deviceId);
        curveEditor.setPoints (curve.x, curve.y);
    }
}

void MidiInputSettingsComponent::showMenu (const juce::String& name, juce::PopupMenu menu, juce::Component& at,
                                           std::function<void (int)> handler)
{
    // The component may be gone (its window replaced) before the menu returns.
    juce::Component::SafePointer<MidiInputSettingsComponent> safe (this);
    // The handler runs only while the component exists, wrapped in the same callback whether the
    // menu is real or handed to a test.
    auto deliver = [safe, handler] (int result) {
        if (safe != nullptr)
            handler (result);
    };
    if (onMenuForTesting)
        return onMenuForTesting (name, menu, deliver);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&at), deliver);
}

void MidiInputSettingsComponent::showChannelMenu()
{
    // Each menu is given a name so tests can tell apart the channel, upper, lower and split menus
    // they receive.
    showMenu ("channel", makeChannelMenu(), channelButton, [this] (int r) { handleChannelMenuResult (r); });
}

void MidiInputSettingsComponent::showSplitChannelMenu (bool upper)
{
    showMenu (upper ? "upper" : "lower", makeSplitChannelMenu(), upper ? upperButton : lowerButton,
              [this, upper] (int r) { handleSplitChannelMenuResult (upper, r); });
}

void MidiInputSettingsComponent::showSplitLearnMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "MIDI Learn");
    menu.addItem (2, "Clear MIDI Mapping");
    menu.addItem (3, "Set LED Color...");
    menu.addSeparator();
    // A disabled item (false) that only shows the device's current split-toggle mappings.
    menu.addItem (4, "Mapped: " + engine.describeSplitToggleBindings (deviceId), false);
    showMenu ("split", menu, splitToggle, [this] (int r) { handleSplitLearnMenuResult (r); });
}

void MidiInputSettingsComponent::handleChannelMenuResult (int result)
{
    // Ids 1..17 map to override values 0..16, with channelOverrideText labelling each. For
    // example, id 1 stores 0.
    if (result < 1 || result > 17)
        return;
    engine.setMidiInputChannelOverride (deviceId, result - 1);
    channelButton.setButtonText (channelOverrideText (result - 1));
}

void MidiInputSettingsComponent::handleSplitChannelMenuResult (bool upper, int result)
{
    // Ids 1..16 are stored unchanged as the channel. Only the side being edited is replaced; the
    // other keeps the engine's current value.
    if (result < 1 || result > 16)
        return;
    auto [upperChannel, lowerChannel] = engine.getSplitOutputChannels (deviceId);
    (upper ? upperChannel : lowerChannel) = result;
    engine.setSplitOutputChannels (deviceId, upperChannel, lowerChannel);
    (upper ? upperButton : lowerButton).setButtonText ("Ch " + juce::String (result));
}

void MidiInputSettingsComponent::handleSplitLearnMenuResult (int result)
{
    switch (result)
    {
        case 1:
            // The device is set as the learn target first, so the learned control binds the split
            // toggle for this device.
            engine.setLearnTargetDeviceId (deviceId);
            engine.startMidiLearn (MidiBindingTarget::SplitToggle);
            break;
        case 2:
            // The split-toggle list is one list: this clears the bindings of every device.
            engine.clearMidiBindings (MidiBindingTarget::SplitToggle);
            break;
        case 3:
            // The picker is anchored to the split toggle and edits the on colour (false) with
            // palette class 0. A negative strip and slot address the target as a whole.
            engine.showLedColorPicker (&splitToggle, MidiBindingTarget::SplitToggle, false, 0, -1, -1, -1);
            break;
        default:
            break;
    }
}

// ---- the window -------------------------------------------------------------------------------------------

MidiInputSettingsWindow::MidiInputSettingsWindow (EditorEngine& engine, const juce::String& deviceId, const juce::String& deviceName,
                                                  juce::Colour background, juce::Colour text, bool onDesktop)
    : juce::DialogWindow ("MIDI Input Settings", background, true, false), desktopWindow (onDesktop)
{
    setUsingNativeTitleBar (true);
    // setContentOwned takes the raw pointer and deletes the component with the window. settings
    // stays as a non-owning pointer for windowShown.
    settings = new MidiInputSettingsComponent (engine, deviceId, deviceName, background, text);
    settings->setSize (420, 360);
    setContentOwned (settings, true);
    setResizable (true, true);
    leaveResizingToFrame (*this, { 320, 240 });
    // Only desktop windows are centred here.
    if (desktopWindow)
        centreWithSize (getWidth(), getHeight());
}

MidiInputSettingsWindow::~MidiInputSettingsWindow() = default;

void MidiInputSettingsWindow::setVisible (bool show)
{
    // Repeated calls with the same state return early, so windowShown runs once per change.
    if (show == isVisible())
        return;
    settings->windowShown (show);
    // Desktop windows are shown through showDesktopWindow; others use DialogWindow's own
    // setVisible.
    if (desktopWindow)
        showDesktopWindow (*this, show);
    else
        juce::DialogWindow::setVisible (show);
}
