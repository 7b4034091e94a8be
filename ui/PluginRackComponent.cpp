/*
 * Hosts plug-ins in the rack of one strip, or in the master rack when the strip index is negative.
 * Each slot row can load a plug-in picked from the known plug-in list, clear the slot, open the
 * plug-in's editor or bypass it, and a right click on a bypass button offers MIDI learn, clearing
 * and an LED colour for that slot. All slot state is read and changed through the processor's
 * racks object; the component listens to it for slots about to change and saves the rack state
 * after each change of its own. The known list is rebuilt from an XML file at start and written
 * back whenever it broadcasts a change; scans go through an out-of-process scanner in the manager
 * window, and editor windows are kept per slot.
 */
#include "ui/PluginRackComponent.h"
#include "engine/PluginScanner.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "base/ThreadContracts.h"
#include "ui/LedColorPicker.h"

namespace
{
// The one binding target used for every slot's bypass learn, mapping clear, mapping text and LED
// colour.
constexpr int bypassLearnTarget = (int) korvalune::MidiBindingTarget::HostedSlotBypass; // 33
} // namespace

//==============================================================================
HostPluginWindow::HostPluginWindow (const juce::String& title, juce::Colour background, juce::AudioProcessorEditor* editor)
    : juce::DocumentWindow (title, background, juce::DocumentWindow::closeButton, false)
{
    // Built off the desktop, so its first showing makes its only native window: a title bar style or
    // an always-on-top changed on the desktop makes a new one each (and one made after the plug-in's
    // view is embedded takes that view down with it).
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);
    // The frame resizes it only when the plug-in's editor can take another size; a fixed editor keeps
    // its window at its own size. A resizable one may still not take the window below a size whose
    // title buttons the player can reach.
    setResizable (editor->isResizable(), false);
    // The smallest size is the editor's own, clamped to between 1 and 160 wide and between 1 and
    // 80 high; an editor of 600 by 50 gives a minimum of 160 by 50.
    korvalune::leaveResizingToFrame (*this, { juce::jmin (160, juce::jmax (1, editor->getWidth())),
                                              juce::jmin (80, juce::jmax (1, editor->getHeight())) });
    // The window owns the editor from here and takes its size, so centring with the current width
    // and height centres it at the editor's size.
    setContentOwned (editor, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void HostPluginWindow::setVisible (bool show)
{
    // Hidden, it keeps its native window: the plug-in's view lives embedded in it, and giving the
    // native window up would take that view down with it.
    korvalune::showDesktopWindow (*this, show, true);
}

PluginManagerWindow::PluginManagerWindow (juce::Colour background, juce::Component* listComponent)
    : juce::DialogWindow ("Plugin Manager", background, true, false)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    korvalune::leaveResizingToFrame (*this, { 400, 240 });
    // Owned by the window but not sized to it: the centring below gives the first size of 600 by
    // 400.
    setContentOwned (listComponent, false);
    centreWithSize (600, 400);
    setAlwaysOnTop (true); // before the native window is made: on Linux a change of it makes a new one
    setVisible (true);
}

//==============================================================================
juce::String PluginRackComponent::rackTitle (int stripIndex)
{
    // Negative indices are the master rack, strip 0 gets the plain title, and other strips are
    // shown one-based, so index 2 reads "Strip 3 Rack (pre-loop)".
    if (stripIndex < 0)
        return "Master Rack";
    if (stripIndex == 0)
        return "Plugin Rack (pre-loop)";
    return "Strip " + juce::String (stripIndex + 1) + " Rack (pre-loop)";
}

juce::String PluginRackComponent::windowTitle (int stripIndex)
{
    // Strip index 1 gives "Plugins - Strip 2".
    return stripIndex == 0 ? juce::String ("Plugins") : "Plugins - Strip " + juce::String (stripIndex + 1);
}

PluginRackComponent::PluginRackComponent (RaduzOruvAdiduzProcessor& p, int stripIndex, juce::Colour text,
                                          juce::Colour background)
    : processor (p), racks (p.racks()), strip (stripIndex), textColour (text), backgroundColour (background)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    rackToggle.setButtonText (rackTitle (strip));
    rackToggle.onClick = [this] {
        racks.setRackEnabled (strip, rackToggle.getToggleState());
        save();
    };
    manageButton.onClick = [this] { openPluginManager(); };
    addAndMakeVisible (rackToggle);
    addAndMakeVisible (manageButton);

    // Each row's handlers capture the slot by value, so a button always acts on the slot of its
    // own row.
    for (int slot = 0; slot < (int) rows.size(); ++slot)
    {
        auto& r = rows[(size_t) slot];
        r.label.setColour (juce::Label::textColourId, textColour);
        r.load.onClick = [this, slot] { showLoadMenu (slot); };
        r.clear.onClick = [this, slot] {
            closeEditorWindow (slot);
            racks.clearRackSlot (strip, slot);
            refreshSlotLabels();
            save();
        };
        r.open.onClick = [this, slot] { openPluginEditor (slot); };
        // A right press sets bypassRightPress in mouseDown; if the button then clicks, the shown
        // state is put back from the rack instead of being written to it.
        r.bypass.onClick = [this, slot] {
            auto& row = rows[(size_t) slot];
            if (row.bypassRightPress)
            {
                // A right click is for the learn menu: it never changes the bypass.
                row.bypassRightPress = false;
                row.bypass.setToggleState (racks.isRackSlotBypassed (strip, slot), juce::dontSendNotification);
                return;
            }
            racks.setRackSlotBypassed (strip, slot, row.bypass.getToggleState());
            save();
        };
        // Lets this component's mouseDown and mouseUp see presses on the bypass button;
        // findBypassRow turns the event's component back into a slot.
        r.bypass.addMouseListener (this, false);
        for (auto* c : std::initializer_list<juce::Component*> { &r.label, &r.load, &r.clear, &r.open, &r.bypass })
            addAndMakeVisible (c);
    }

    // The scan settings, the known list and the scanner's crash guard live beside the rack files.
    const auto folder = korvalune::rackstate::folder();
    // The folder must exist before the known list or the settings file can be written into it.
    folder.createDirectory();
    knownListFile = folder.getChildFile ("known_plugins.xml");
    deadMansPedalFile = folder.getChildFile ("dead_mans_pedal.txt");
    juce::PropertiesFile::Options options;
    options.applicationName = "Korvalune Studio";
    options.filenameSuffix = "settings";
    options.folderName = "Korvalune Studio";
    options.osxLibrarySubFolder = "Application Support";
    properties = std::make_unique<juce::PropertiesFile> (folder.getChildFile ("Korvalune Studio.settings"), options);

    formatManager.addDefaultFormats();
    // The list is restored only when the file exists and parses; otherwise it starts empty, and
    // the load button then opens the manager instead of a menu.
    if (knownListFile.existsAsFile())
        if (auto xml = juce::XmlDocument::parse (knownListFile))
            knownList.recreateFromXml (*xml);
    knownList.setCustomScanner (std::make_unique<korvalune::OutOfProcessScanner>());
    // Both listeners are removed again at the start of the destructor.
    knownList.addChangeListener (this);
    racks.addSlotListener (this);

    // The strip's rack state is loaded before the toggle and the slot labels read from it.
    racks.ensureRackStateLoaded (strip);
    rackToggle.setToggleState (racks.isRackEnabled (strip), juce::dontSendNotification);
    refreshSlotLabels();
    setSize (360, preferredHeight);
}

// Listeners go first so no callback reaches a component being torn down; the rack is saved, then
// each editor window is closed before the manager window.
PluginRackComponent::~PluginRackComponent()
{
    knownList.removeChangeListener (this);
    racks.removeSlotListener (this);
    save();
    for (auto& w : editorWindows)
        w.reset();
    managerWindow.reset();
}

void PluginRackComponent::save()
{
    racks.saveRackState (strip);
}

// Strips are matched through their rack slot index, not by comparing the indices themselves.
void PluginRackComponent::rackSlotChanging (int stripIndex, int slot)
{
    // The plug-in is about to go: its editor goes first.
    if (korvalune::rackstate::rackSlotIndex (stripIndex) == korvalune::rackstate::rackSlotIndex (strip)
        && slot >= 0 && slot < (int) editorWindows.size())
        closeEditorWindow (slot);
}

// Sets the toggle without notification, so following the rack never runs its click handler and
// writes the same value back.
void PluginRackComponent::refresh()
{
    const bool enabled = racks.isRackEnabled (strip);
    if (rackToggle.getToggleState() != enabled)
        rackToggle.setToggleState (enabled, juce::dontSendNotification);
    refreshSlotLabels();
}

void PluginRackComponent::refreshSlotLabels()
{
    for (int slot = 0; slot < (int) rows.size(); ++slot)
    {
        auto& r = rows[(size_t) slot];
        const bool loaded = racks.isRackSlotLoaded (strip, slot);
        // An empty first slot reads "Slot 1: (empty)"; labels are set only when their text
        // changed.
        const auto text = "Slot " + juce::String (slot + 1) + ": " + (loaded ? racks.getRackSlotName (strip, slot) : juce::String ("(empty)"));
        if (r.label.getText() != text)
            r.label.setText (text, juce::dontSendNotification);
        r.clear.setEnabled (loaded);
        r.open.setEnabled (loaded);
        r.bypass.setEnabled (loaded);
        const bool bypassed = racks.isRackSlotBypassed (strip, slot);
        // While a right press is pending the toggle is left alone; mouseUp restores it from the
        // rack.
        if (! r.bypassRightPress && r.bypass.getToggleState() != bypassed)
            r.bypass.setToggleState (bypassed, juce::dontSendNotification);

        // An editor whose slot emptied, or whose plug-in is no longer the slot's, goes.
        if (auto& w = editorWindows[(size_t) slot])
        {
            // The editor belongs to the slot only while it edits the very processor object the
            // slot now holds.
            auto* shown = dynamic_cast<juce::AudioProcessorEditor*> (w->getContentComponent());
            if (! loaded || shown == nullptr || shown->getAudioProcessor() != racks.getRackSlotPlugin (strip, slot))
                closeEditorWindow (slot);
        }
    }
}

void PluginRackComponent::showLoadMenu (int slot)
{
    const auto types = knownList.getTypes();
    // With nothing scanned there is no menu to show, so the manager opens for a scan.
    if (types.isEmpty())
    {
        openPluginManager();
        return;
    }
    juce::PopupMenu menu;
    juce::KnownPluginList::addToMenu (menu, types, juce::KnownPluginList::sortByManufacturer);
    menu.addSeparator();
    menu.addItem (manageMenuId, "Manage plugins...");
    // The menu answers later; the weak reference drops the result if this component was deleted
    // meanwhile.
    juce::WeakReference<PluginRackComponent> weak (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&rows[(size_t) slot].load),
                        [weak, slot] (int result) {
                            if (auto* self = weak.get())
                                self->loadPluginIntoSlot (slot, result);
                        });
}

void PluginRackComponent::loadPluginIntoSlot (int slot, int menuResult)
{
    if (menuResult == manageMenuId)
    {
        openPluginManager();
        return;
    }
    const auto types = knownList.getTypes();
    // A dismissed menu returns 0, which matches no type and gives a negative index.
    const int index = juce::KnownPluginList::getIndexChosenByMenu (types, menuResult);
    if (index < 0 || slot < 0 || slot >= (int) rows.size())
        return;

    // Before the processor is prepared its rate and block size are not positive, so the plug-in is
    // made at 44100 Hz with 512-sample blocks.
    const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 44100.0;
    const int block = processor.getBlockSize() > 0 ? processor.getBlockSize() : 512;
    juce::String error;
    auto instance = formatManager.createPluginInstance (types.getReference (index), rate, block, error);
    if (instance == nullptr)
    {
        // A failed load leaves the slot and any open editor as they were.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Plugin Load Failed",
                                                error.isNotEmpty() ? error : juce::String ("Unknown error."));
        return;
    }
    // The editor of the slot's current plug-in is closed before that plug-in is replaced.
    closeEditorWindow (slot);
    racks.loadPluginIntoRackSlot (strip, slot, std::move (instance));
    refreshSlotLabels();
    save();
}

void PluginRackComponent::openPluginEditor (int slot)
{
    if (slot < 0 || slot >= (int) editorWindows.size())
        return;
    // A slot has at most one editor window; asking again brings the existing one forward.
    if (auto& w = editorWindows[(size_t) slot])
    {
        w->setVisible (true);
        w->toFront (true);
        return;
    }
    auto* plugin = racks.getRackSlotPlugin (strip, slot);
    if (plugin == nullptr)
        return;
    // A plug-in without an editor opens nothing.
    auto* editor = plugin->createEditorIfNeeded();
    if (editor == nullptr)
        return;
    editorWindows[(size_t) slot] = std::make_unique<HostPluginWindow> (plugin->getName(), backgroundColour, editor);
}

void PluginRackComponent::openPluginManager()
{
    if (managerWindow != nullptr)
    {
        managerWindow->setVisible (true);
        managerWindow->toFront (true);
        return;
    }
    auto list = std::make_unique<juce::PluginListComponent> (formatManager, knownList, deadMansPedalFile, properties.get(), false);
    list->setScanDialogText ("Plugin Scan", "Scanning for plugins...");
    // Scans run on a thread of their own; each file is opened by the scanner program, never in here.
    list->setNumberOfThreadsForScanning (1);
    // The window takes ownership of the list component.
    managerWindow = std::make_unique<PluginManagerWindow> (backgroundColour, list.release());
}

void PluginRackComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The whole list is rewritten on every change, so the file always holds the latest known
    // types.
    if (auto xml = knownList.createXml())
        xml->writeTo (knownListFile);
}

void PluginRackComponent::handleSlotMidiMenu (int slot, int menuResult)
{
    auto& midi = processor.midiControl();
    // Item numbers match those built in mouseUp; item 4 is disabled and a dismissed menu gives 0,
    // so both fall through and do nothing.
    if (menuResult == 1)
        midi.startSlotMidiLearn (bypassLearnTarget, strip, slot);
    else if (menuResult == 2)
        midi.clearSlotMidiBindings (bypassLearnTarget, strip, slot);
    else if (menuResult == 3 && slot >= 0 && slot < (int) rows.size())
        // The bypass pad's "on" colour, beside the slot's "Bypass" button.
        LedColorPicker::show (processor, &rows[(size_t) slot].bypass, bypassLearnTarget, false, 0,
                              midi.getBindingLedColors (bypassLearnTarget, strip, slot).first, strip, slot);
}

int PluginRackComponent::findBypassRow (const juce::Component* c) const
{
    for (int slot = 0; slot < (int) rows.size(); ++slot)
        if (c == &rows[(size_t) slot].bypass)
            return slot;
    return -1;
}

void PluginRackComponent::mouseDown (const juce::MouseEvent& e)
{
    const int slot = findBypassRow (e.eventComponent);
    // A press only marks the row; the menu waits for the release.
    if (slot >= 0 && e.mods.isRightButtonDown())
        rows[(size_t) slot].bypassRightPress = true;
}

void PluginRackComponent::mouseUp (const juce::MouseEvent& e)
{
    const int slot = findBypassRow (e.eventComponent);
    if (slot < 0 || ! e.mods.isRightButtonDown())
        return;
    // Cleared on every right release, also one outside the button that clicked nothing.
    auto& r = rows[(size_t) slot];
    r.bypassRightPress = false;
    // Restores the shown bypass state, in case the right press toggled the button.
    r.bypass.setToggleState (racks.isRackSlotBypassed (strip, slot), juce::dontSendNotification);
    if (strip < 0)
        return; // the master rack's slots are not learnable

    juce::PopupMenu menu;
    menu.addItem (1, "MIDI Learn");
    menu.addItem (2, "Clear MIDI Mapping");
    menu.addItem (3, "Set LED Color...");
    menu.addSeparator();
    // A disabled item that only shows the slot's current bypass mappings.
    menu.addItem (4, "Mapped: " + processor.midiControl().describeSlotBindings (bypassLearnTarget, strip, slot), false);
    juce::WeakReference<PluginRackComponent> weak (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&r.bypass), [weak, slot] (int result) {
        if (auto* self = weak.get())
            self->handleSlotMidiMenu (slot, result);
    });
}

void PluginRackComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

// A 24-pixel top bar, then one 24-pixel row per slot with a 2-pixel gap; the label and the three
// small buttons take 278 pixels plus their gaps, so at a width of 360 the bypass button gets the
// remaining 82.
void PluginRackComponent::resized()
{
    auto area = getLocalBounds();
    auto top = area.removeFromTop (24);
    rackToggle.setBounds (top.removeFromLeft (190));
    manageButton.setBounds (top);
    area.removeFromTop (6);
    for (auto& r : rows)
    {
        auto row = area.removeFromTop (24);
        area.removeFromTop (2);
        r.label.setBounds (row.removeFromLeft (130));
        row.removeFromLeft (4);
        r.load.setBounds (row.removeFromLeft (44));
        row.removeFromLeft (4);
        r.clear.setBounds (row.removeFromLeft (44));
        row.removeFromLeft (4);
        r.open.setBounds (row.removeFromLeft (44));
        row.removeFromLeft (4);
        r.bypass.setBounds (row);
    }
}

//==============================================================================
PluginRackWindow::PluginRackWindow (RaduzOruvAdiduzProcessor& processor, int stripIndex, juce::Colour textColour,
                                    juce::Colour backgroundColour)
    : juce::DialogWindow (PluginRackComponent::windowTitle (stripIndex), backgroundColour, true, false),
      rack (new PluginRackComponent (processor, stripIndex, textColour, backgroundColour))
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    // Every slot row's buttons, the rows' full height.
    korvalune::leaveResizingToFrame (*this, { 340, PluginRackComponent::preferredHeight + 12 });
    // The window owns the rack component; its first size comes from the centring below, not from
    // the component.
    setContentOwned (rack, false);
    centreWithSize (360, PluginRackComponent::preferredHeight + 12);
    setAlwaysOnTop (true); // before the native window is made: on Linux a change of it makes a new one
    setVisible (true);
}
