/*
 * Holds the mixer: one column of controls per strip, all built up front for maxMixerStrips strips,
 * with only the first count() shown. Each control's callback writes straight to the processor's
 * strip bank. refresh() and refreshRow read the bank back into the controls without notifications,
 * so reading never writes. Right-clicking the track volume or depth slider pins the slider to the
 * bank's value on press and opens a MIDI learn menu on release. Async menus hold a weak copy of
 * the alive flag, so a callback that arrives after destruction does nothing. MixerWindow hosts the
 * content as a member it does not own through the window.
 */
#include "ui/MixerWindow.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "ui/RefreshControls.h"
#include "midi/MidiBinding.h"

namespace
{
// These are the learn targets findLearnSlider reports, which showLearnMenu passes on to the MIDI
// control.
constexpr int learnTargetTrackVol = (int) korvalune::MidiBindingTarget::StripMonitorLevel; // 32
constexpr int learnTargetDepth = (int) korvalune::MidiBindingTarget::StripModDepth;        // 31

// Indexed by mode minus 1, with modes 1 to 3 as setStripMode and refreshRow number them.
const char* const modeNames[] = { "Live (low latency)", "Synced (loop)", "Off" };

using namespace korvalune::refresh;

// Sets the text only when it differs, so repeated refreshes leave unchanged buttons alone.
void setButtonText (juce::Button& b, const juce::String& text)
{
    if (b.getButtonText() != text)
        b.setButtonText (text);
}
} // namespace

// Bit c-1 stands for channel c, so mask 0x0005 reads "1,3"; the full and empty masks get words
// instead of lists.
juce::String channelMaskToText (juce::uint16 mask)
{
    if (mask == 0)
        return "None";
    if (mask == 0xFFFF)
        return "All";
    juce::StringArray channels;
    for (int c = 1; c <= 16; ++c)
        if ((mask & (1u << (c - 1))) != 0)
            channels.add (juce::String (c));
    return channels.joinIntoString (",");
}

// Ids 1 to 16 flip one channel's bit, so mask 0x0001 with id 3 becomes 0x0005. 1000 selects all
// channels, 1001 selects none, and any other id leaves the mask as it is.
juce::uint16 applyChannelMenuChoice (juce::uint16 mask, int menuId)
{
    if (menuId == 1000)
        return 0xFFFF;
    if (menuId == 1001)
        return 0;
    if (menuId >= 1 && menuId <= 16)
        return (juce::uint16) (mask ^ (1u << (menuId - 1)));
    return mask;
}

// Every possible row is built here, once; add and remove only change the bank's count, followed by
// refresh to show or hide columns and resized to re-split the width.
MixerContent::MixerContent (RaduzOruvAdiduzProcessor& p, const EditorColours& c) : processor (p), colours (c)
{
    setOpaque (true);
    addAndMakeVisible (addButton);
    addAndMakeVisible (removeButton);
    addButton.onClick = [this] {
        processor.addMixerStrip();
        refresh();
        resized();
    };
    removeButton.onClick = [this] {
        processor.removeMixerStrip();
        refresh();
        resized();
    };
    for (int s = 0; s < korvalune::maxMixerStrips; ++s)
        buildRow (s);
    setSize (680, 640);
    refresh();
}

// Clearing the flag makes pending menu callbacks return early even if they still hold a reference
// to it.
MixerContent::~MixerContent() { *alive = false; }

// Each row lives behind a unique_ptr and is built only here, so the row references captured by the
// callbacks below stay valid for the content's lifetime.
void MixerContent::buildRow (int s)
{
    rows[(size_t) s] = std::make_unique<StripRow>();
    auto& r = *rows[(size_t) s];
    const auto strip = (unsigned) s;

    r.name.setJustificationType (juce::Justification::centred);
    for (auto* label : { &r.name, &r.inputLabel, &r.loopModeLabel, &r.midiChannelLabel, &r.trackVolLabel, &r.depthLabel,
                         &r.releaseLabel, &r.smoothLabel, &r.phaseLabel })
        label->setColour (juce::Label::textColourId, colours.text);
    for (auto* toggle : { &r.monitor, &r.mono, &r.liveOnStop, &r.ducker })
        toggle->setColour (juce::ToggleButton::textColourId, colours.text);

    r.plugins.onClick = [this, s] {
        if (onOpenPluginRack)
            onOpenPluginRack (s);
    };

    r.input.addItem ("Ch 0", 1);
    r.input.addItem ("Ch 1", 2);
    r.input.addItem ("Ch 0+1", 3);
    r.input.addItem ("None", 4);
    // Combo ids 1 to 4 are stored as 0 to 3; refreshRow adds the 1 back.
    r.input.onChange = [this, strip, &r] { processor.mixerStripBank().setStripInputSelect (strip, r.input.getSelectedId() - 1); };

    r.monitor.onClick = [this, strip, &r] { processor.mixerStripBank().setStripInputEnabled (strip, r.monitor.getToggleState()); };
    r.mono.onClick = [this, strip, &r] { processor.mixerStripBank().setStripInputMono (strip, r.mono.getToggleState()); };
    r.liveOnStop.onClick = [this, strip, &r] { processor.mixerStripBank().setStripSendLive (strip, r.liveOnStop.getToggleState()); };
    r.ducker.onClick = [this, strip, &r] { processor.mixerStripBank().setStripModEnabled (strip, r.ducker.getToggleState()); };

    for (int m = 0; m < 3; ++m)
        r.loopMode.addItem (modeNames[m], m + 1);
    // An id below 1 means no selection, which changes nothing.
    r.loopMode.onChange = [this, s, &r] {
        const int mode = r.loopMode.getSelectedId();
        if (mode < 1)
            return;
        setStripMode (s, mode);
        r.modeButton.setButtonText (modeNames[mode - 1]);
        refresh();
    };
    // Cycles Live to Synced to Off and back to Live; an unselected combo also goes to Live.
    r.modeButton.onClick = [this, s, &r] {
        const int current = r.loopMode.getSelectedId();
        setStripMode (s, current >= 1 && current < 3 ? current + 1 : 1);
        refresh();
    };

    r.midiChannel.onClick = [this, s] { showChannelMenu (s); };

    const auto slider = [this] (juce::Slider& sl, double lo, double hi, double step) {
        sl.setSliderStyle (juce::Slider::LinearHorizontal);
        sl.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
        sl.setRange (lo, hi, step);
        sl.setColour (juce::Slider::textBoxTextColourId, colours.text);
    };
    slider (r.trackVol, 0.0, 2.0, 0.01);
    slider (r.depth, 0.0, 1.0, 0.01);
    slider (r.release, 50.0, 2000.0, 1.0);
    slider (r.smooth, 1.0, 100.0, 1.0);
    slider (r.phase, -250.0, 250.0, 1.0);

    // While a right press is pending, any value change is undone from the bank and the flag
    // cleared, so a right click never moves the level. Clearing the flag here also means mouseUp
    // then shows no learn menu.
    r.trackVol.onValueChange = [this, strip, &r] {
        if (r.trackVolRightPress)
        {
            r.trackVolRightPress = false;
            r.trackVol.setValue (processor.mixerStripBank().getStripMonitorLevel (strip), juce::dontSendNotification);
            return;
        }
        processor.mixerStripBank().setStripMonitorLevel (strip, (float) r.trackVol.getValue());
    };
    r.depth.onValueChange = [this, strip, &r] {
        if (r.depthRightPress)
        {
            r.depthRightPress = false;
            r.depth.setValue (processor.mixerStripBank().getStripModDepth (strip), juce::dontSendNotification);
            return;
        }
        processor.mixerStripBank().setStripModDepth (strip, (float) r.depth.getValue());
    };
    r.release.onValueChange = [this, strip, &r] { processor.mixerStripBank().setStripModReleaseMs (strip, (int) r.release.getValue()); };
    r.smooth.onValueChange = [this, strip, &r] { processor.mixerStripBank().setStripModFilterHz (strip, (int) r.smooth.getValue()); };
    r.phase.onValueChange = [this, strip, &r] { processor.mixerStripBank().setStripModPhaseMs (strip, (int) r.phase.getValue()); };
    r.trackVol.addMouseListener (this, false);
    r.depth.addMouseListener (this, false);

    // Added hidden; refresh decides which rows are visible.
    for (auto* comp : r.shownParts())
        addChildComponent (comp);
    addChildComponent (r.modeButton);
}

// In each case the flag being turned off is cleared before the other is set, so the two flags are
// never both on between the calls. Any other mode does nothing.
void MixerContent::setStripMode (int strip, int mode)
{
    const auto s = (unsigned) strip;
    switch (mode)
    {
        case 1:
            processor.mixerStripBank().setStripSendLoop (s, false);
            processor.mixerStripBank().setStripLiveWhilePlaying (s, true);
            break;
        case 2:
            processor.mixerStripBank().setStripLiveWhilePlaying (s, false);
            processor.mixerStripBank().setStripSendLoop (s, true);
            break;
        case 3:
            processor.mixerStripBank().setStripLiveWhilePlaying (s, false);
            processor.mixerStripBank().setStripSendLoop (s, false);
            break;
        default:
            break;
    }
}

// The add button is enabled only below the maximum and remove only above one strip, so the count
// stays between 1 and maxMixerStrips from here. Hidden rows are not read from the bank.
void MixerContent::refresh()
{
    const int n = processor.mixerStripBank().count();
    addButton.setEnabled (n < korvalune::maxMixerStrips);
    removeButton.setEnabled (n > 1);
    for (int s = 0; s < korvalune::maxMixerStrips; ++s)
    {
        auto& r = *rows[(size_t) s];
        const bool visible = s < n;
        for (auto* comp : r.shownParts())
            comp->setVisible (visible);
        r.modeButton.setVisible (false);
        if (visible)
            refreshRow (s);
    }
}

void MixerContent::refreshRow (int s)
{
    auto& r = *rows[(size_t) s];
    const auto strip = (unsigned) s;
    r.name.setText (processor.mixerStripBank().name (s), juce::dontSendNotification);
    setToggle (r.monitor, processor.mixerStripBank().isStripInputEnabled (strip));
    setToggle (r.mono, processor.mixerStripBank().isStripInputMono (strip));
    setCombo (r.input, processor.mixerStripBank().getStripInputSelect (strip) + 1);
    setToggle (r.liveOnStop, processor.mixerStripBank().isStripSendLive (strip));
    // Live-while-playing wins over send-loop, matching the order setStripMode sets them in.
    const int mode = processor.mixerStripBank().isStripLiveWhilePlaying (strip) ? 1 : processor.mixerStripBank().isStripSendLoop (strip) ? 2 : 3;
    setCombo (r.loopMode, mode);
    setButtonText (r.modeButton, modeNames[mode - 1]);
    setButtonText (r.midiChannel, channelMaskToText (processor.mixerStripBank().getStripMidiChannelMask (strip)));
    // Skipped during a right press so the pinned value is not overwritten.
    if (! r.trackVolRightPress)
        setSliderValue (r.trackVol, processor.mixerStripBank().getStripMonitorLevel (strip));
    setToggle (r.ducker, processor.mixerStripBank().isStripModEnabled (strip));
    if (! r.depthRightPress)
        setSliderValue (r.depth, processor.mixerStripBank().getStripModDepth (strip));
    setSliderValue (r.release, processor.mixerStripBank().getStripModReleaseMs (strip));
    setSliderValue (r.smooth, processor.mixerStripBank().getStripModFilterHz (strip));
    setSliderValue (r.phase, processor.mixerStripBank().getStripModPhaseMs (strip));
}

void MixerContent::chooseChannel (int strip, int menuId)
{
    applyChannelChoice (strip, processor.mixerStripBank().getStripMidiChannelMask ((unsigned) strip), menuId);
}

// Id 0 is a dismissed menu and stores nothing.
void MixerContent::applyChannelChoice (int strip, juce::uint16 maskAtOpen, int menuId)
{
    if (menuId == 0)
        return; // dismissed
    const auto mask = applyChannelMenuChoice (maskAtOpen, menuId);
    processor.mixerStripBank().setStripMidiChannelMask ((unsigned) strip, mask);
    rows[(size_t) strip]->midiChannel.setButtonText (channelMaskToText (mask));
}

void MixerContent::showChannelMenu (int strip)
{
    const auto mask = processor.mixerStripBank().getStripMidiChannelMask ((unsigned) strip);
    juce::PopupMenu menu;
    menu.addItem (1000, "All", true, mask == 0xFFFF);
    menu.addItem (1001, "None", true, mask == 0);
    menu.addSeparator();
    for (int c = 1; c <= 16; ++c)
        menu.addItem (c, "Ch " + juce::String (c), true, (mask & (1u << (c - 1))) != 0);
    // Because the mask is captured at open, a mask change made elsewhere while the menu is open is
    // replaced by the choice.
    std::weak_ptr<bool> weak = alive;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&rows[(size_t) strip]->midiChannel),
                        [this, weak, strip, mask] (int id) {
                            // The choice applies to the mask as it was when the menu opened.
                            if (auto token = weak.lock(); token != nullptr && *token)
                                applyChannelChoice (strip, mask, id);
                        });
}

void MixerContent::showLearnMenu (int strip, int target)
{
    auto& midi = processor.midiControl();
    juce::PopupMenu menu;
    menu.addItem (1, "MIDI Learn");
    menu.addItem (2, "Clear MIDI Mapping");
    menu.addSeparator();
    // Disabled, so this item only shows the current mapping.
    menu.addItem (3, "Mapped: " + midi.describeStripBindings (target, strip), false);
    std::weak_ptr<bool> weak = alive;
    menu.showMenuAsync (juce::PopupMenu::Options(), [this, weak, strip, target] (int id) {
        auto token = weak.lock();
        if (token == nullptr || ! *token)
            return;
        if (id == 1)
            processor.midiControl().startStripMidiLearn (target, strip);
        else if (id == 2)
            processor.midiControl().clearStripMidiBindings (target, strip);
    });
}

// Reports the row and, through target, which slider was hit; any other component gives -1 and
// leaves target untouched.
int MixerContent::findLearnSlider (const juce::Component* c, int& target) const
{
    for (int s = 0; s < korvalune::maxMixerStrips; ++s)
    {
        if (c == &rows[(size_t) s]->trackVol)
        {
            target = learnTargetTrackVol;
            return s;
        }
        if (c == &rows[(size_t) s]->depth)
        {
            target = learnTargetDepth;
            return s;
        }
    }
    return -1;
}

// Only a right press on a learn slider counts; it sets the row's flag and resets the slider to the
// bank's value.
void MixerContent::mouseDown (const juce::MouseEvent& e)
{
    int target = 0;
    const int s = findLearnSlider (e.eventComponent, target);
    if (s < 0 || ! e.mods.isRightButtonDown())
        return;
    auto& r = *rows[(size_t) s];
    const auto strip = (unsigned) s;
    if (target == learnTargetTrackVol)
    {
        r.trackVolRightPress = true;
        r.trackVol.setValue (processor.mixerStripBank().getStripMonitorLevel (strip), juce::dontSendNotification);
    }
    else
    {
        r.depthRightPress = true;
        r.depth.setValue (processor.mixerStripBank().getStripModDepth (strip), juce::dontSendNotification);
    }
}

// Shows the learn menu only if the flag set on press is still set, then clears it.
void MixerContent::mouseUp (const juce::MouseEvent& e)
{
    int target = 0;
    const int s = findLearnSlider (e.eventComponent, target);
    if (s < 0)
        return;
    auto& r = *rows[(size_t) s];
    bool& flag = target == learnTargetTrackVol ? r.trackVolRightPress : r.depthRightPress;
    if (! flag)
        return;
    flag = false;
    showLearnMenu (s, target);
}

void MixerContent::paint (juce::Graphics& g) { g.fillAll (colours.background); }

void MixerContent::resized()
{
    auto area = getLocalBounds().reduced (12);
    auto top = area.removeFromTop (28);
    addButton.setBounds (top.removeFromLeft (120));
    top.removeFromLeft (6);
    removeButton.setBounds (top.removeFromLeft (120));
    area.removeFromTop (8);

    // The count is clamped to 1..maxMixerStrips so the width division below never divides by zero.
    const int n = juce::jlimit (1, korvalune::maxMixerStrips, processor.mixerStripBank().count());
    // Columns share the width with 10 between them: 656 wide with 3 strips gives (656 - 20) / 3 =
    // 212, at offsets 0, 222 and 444.
    const int columnWidth = (area.getWidth() - 10 * (n - 1)) / n;
    for (int s = 0; s < n; ++s)
    {
        auto& r = *rows[(size_t) s];
        auto col = juce::Rectangle<int> (area.getX() + s * (columnWidth + 10), area.getY(), columnWidth, area.getHeight());
        const auto place = [&col] (juce::Component& c, int h) { c.setBounds (col.removeFromTop (h)); };
        const auto gap = [&col] (int h) { col.removeFromTop (h); };
        place (r.name, 20);
        gap (6);
        place (r.plugins, 24);
        gap (6);
        place (r.inputLabel, 20);
        place (r.input, 24);
        place (r.monitor, 24);
        place (r.mono, 24);
        place (r.liveOnStop, 24);
        place (r.loopModeLabel, 20);
        // The mode button overlays the loop mode combo's slot without taking height from the
        // column.
        r.modeButton.setBounds (col.withHeight (juce::jmin (24, col.getHeight())));
        place (r.loopMode, 24);
        gap (6);
        place (r.midiChannelLabel, 20);
        place (r.midiChannel, 24);
        gap (6);
        place (r.trackVolLabel, 20);
        place (r.trackVol, 24);
        gap (6);
        place (r.ducker, 24);
        place (r.depthLabel, 20);
        place (r.depth, 24);
        place (r.releaseLabel, 20);
        place (r.release, 24);
        place (r.smoothLabel, 20);
        place (r.smooth, 24);
        place (r.phaseLabel, 20);
        place (r.phase, 24);
    }
}

// setContentNonOwned with resizing sizes the window to the content's 680 by 640 before it is
// centred.
MixerWindow::MixerWindow (RaduzOruvAdiduzProcessor& p, const EditorColours& colours)
    : juce::DialogWindow ("Mixer", colours.background, true, false), content (p, colours)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    korvalune::leaveResizingToFrame (*this, { 360, 300 });
    setContentNonOwned (&content, true);
    centreWithSize (getWidth(), getHeight());
}

// Detaches the member content before it is destroyed with the window's members.
MixerWindow::~MixerWindow() { clearContentComponent(); }
