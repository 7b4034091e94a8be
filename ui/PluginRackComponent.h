#pragma once
#include "base/JuceIncludes.h"
#include "ui/DesktopWindowShowing.h"
#include "engine/PluginRacks.h"

#include <array>
#include <memory>

class RaduzOruvAdiduzProcessor;

// Shows a hosted plug-in's own editor; closing only hides it.
class HostPluginWindow : public juce::DocumentWindow
{
public:
    HostPluginWindow (const juce::String& title, juce::Colour background, juce::AudioProcessorEditor* editor);
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostPluginWindow)
};

// The scan window over the known plug-in list.
class PluginManagerWindow : public juce::DialogWindow
{
public:
    PluginManagerWindow (juce::Colour background, juce::Component* listComponent);
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override { korvalune::showDesktopWindow (*this, show); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginManagerWindow)
};

// One rack's view: the rack switch, "Manage Plugins", and per slot its name with "Load", "Clear",
// "Open" and "Bypass". All rack content lives in the processor; the view keeps the known plug-in
// list, the scanner's files and the windows it opened (each plug-in editor window, the manager).
class PluginRackComponent : public juce::Component,
                            public juce::ChangeListener,
                            private korvalune::PluginRacks::SlotListener
{
public:
    static constexpr int preferredHeight = 140;
    static constexpr int manageMenuId = 100000;

    // Strip index -1 shows the master rack.
    PluginRackComponent (RaduzOruvAdiduzProcessor& processor, int stripIndex, juce::Colour textColour,
                         juce::Colour backgroundColour);
    ~PluginRackComponent() override;

    // "Plugin Rack (pre-loop)", "Strip n Rack (pre-loop)", "Master Rack".
    static juce::String rackTitle (int stripIndex);
    // "Plugins", "Plugins - Strip n".
    static juce::String windowTitle (int stripIndex);

    void refresh();
    void refreshSlotLabels();
    void showLoadMenu (int slot);
    // The load menu's answer for a slot: the manager, a known plug-in, or nothing (dismissed).
    void loadPluginIntoSlot (int slot, int menuResult);
    void openPluginEditor (int slot);
    void openPluginManager();
    void handleSlotMidiMenu (int slot, int menuResult);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    struct SlotRow
    {
        juce::Label label;
        juce::TextButton load { "Load" }, clear { "Clear" }, open { "Open" };
        juce::ToggleButton bypass { "Bypass" };
        bool bypassRightPress = false;
    };
    SlotRow& getSlotRow (int slot) { return rows[(size_t) slot]; }
    juce::ToggleButton& getRackToggle() noexcept { return rackToggle; }
    juce::TextButton& getManageButton() noexcept { return manageButton; }
    juce::KnownPluginList& getKnownList() noexcept { return knownList; }
    juce::DocumentWindow* getEditorWindow (int slot) const { return editorWindows[(size_t) slot].get(); }
    juce::DialogWindow* getManagerWindow() const { return managerWindow.get(); }
    int getStripIndex() const noexcept { return strip; }

private:
    void rackSlotChanging (int stripIndex, int slot) override;
    void closeEditorWindow (int slot) { editorWindows[(size_t) slot].reset(); }
    int findBypassRow (const juce::Component* c) const;
    void save();

    RaduzOruvAdiduzProcessor& processor;
    korvalune::PluginRacks& racks;
    const int strip;
    const juce::Colour textColour, backgroundColour;

    juce::ToggleButton rackToggle;
    juce::TextButton manageButton { "Manage Plugins" };
    std::array<SlotRow, korvalune::PluginRack::numSlots> rows;

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownList;
    std::unique_ptr<juce::PropertiesFile> properties;
    juce::File knownListFile, deadMansPedalFile;

    std::unique_ptr<PluginManagerWindow> managerWindow;
    std::array<std::unique_ptr<HostPluginWindow>, korvalune::PluginRack::numSlots> editorWindows;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginRackComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginRackComponent)
};

// One strip's rack window; closing only hides it.
class PluginRackWindow : public juce::DialogWindow
{
public:
    PluginRackWindow (RaduzOruvAdiduzProcessor& processor, int stripIndex, juce::Colour textColour,
                      juce::Colour backgroundColour);
    PluginRackComponent& getRackComponent() noexcept { return *rack; }
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override { korvalune::showDesktopWindow (*this, show); }

private:
    PluginRackComponent* rack; // owned as the content component

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginRackWindow)
};
