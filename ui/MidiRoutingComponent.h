#pragma once
#include "base/JuceIncludes.h"
#include "midi/MidiModifier.h"
#include "ui/MidiInputSettingsWindow.h"

#include <functional>
#include <memory>
#include <vector>

namespace korvalune { class EditorEngine; }

// The MIDI devices (enable an input, open its settings, pair it with an LED output; select LED
// outputs) or the MIDI modifiers (learn, retarget, remove), as rows that follow the engine's lists.
// Keeps no MIDI state: reads the engine on every rebuild and writes through its operations.
class MidiRoutingComponent : public juce::Component
{
public:
    struct InputRow
    {
        juce::String deviceId, deviceName;
        juce::ToggleButton enable;
        juce::Label name;
        juce::TextButton cfg { "Cfg" };
        juce::TextButton pairing;
    };
    struct OutputRow
    {
        juce::String deviceId;
        juce::ToggleButton select;
        juce::Label name;
    };
    struct ModifierRow
    {
        int index = 0;
        korvalune::MidiModifier modifier;
        juce::Label source;
        juce::TextButton target;
        juce::TextButton remove { "X" };
    };

    MidiRoutingComponent (korvalune::EditorEngine& engine, juce::Colour text, juce::Colour background,
                          bool showDevices, bool showModifiers);
    ~MidiRoutingComponent() override;

    // Rows built anew when the device or modifier list changed, otherwise updated in place.
    void rebuild();
    void resized() override;

    // The pairing button's text for an input.
    juce::String describeOutputPairing (const juce::String& inputName, const juce::String& inputId,
                                        const juce::Array<juce::MidiDeviceInfo>& outputs);
    static juce::String modifierSignature (const korvalune::MidiModifierList& modifiers);

    void showOutputMenu (const juce::String& inputId);
    void showModifierMenu (int index);
    // What a chosen menu item does (0 is a dismissed menu). Keyed by device id and modifier index, so a
    // result arriving after the rows were rebuilt finds the right one, or none.
    void handleOutputMenuResult (const juce::String& inputId, const juce::Array<juce::MidiDeviceInfo>& outputs, int result);
    // A modifier result applies only while the list still holds, at that index, the modifier the menu
    // was built from.
    void handleModifierMenuResult (int index, const korvalune::MidiModifier& shown, int result);
    // "Cfg": a new settings window for the input, replacing the previous one.
    void openSettingsWindow (const juce::String& inputId, const juce::String& inputName);

    // The height the rows need (the options tabs size the component from it).
    int getContentHeight() const;

    juce::Label inputsHeading { {}, "MIDI Inputs" }, outputsHeading { {}, "MIDI Outputs" }, modifiersHeading { {}, "MIDI Modifiers" };
    juce::TextButton learnButton { "Learn" };
    std::vector<std::unique_ptr<InputRow>> inputRows;
    std::vector<std::unique_ptr<OutputRow>> outputRows;
    std::vector<std::unique_ptr<ModifierRow>> modifierRows;

    MidiInputSettingsWindow* getSettingsWindow() noexcept { return settingsWindow.get(); }

    // For tests: menus are handed here instead of being shown (the name, "output" or "modifier", the
    // menu, and what the menu would call with its result); settings windows stay off the desktop.
    std::function<void (const juce::String&, const juce::PopupMenu&, std::function<void (int)>)> onMenuForTesting;
    bool settingsWindowsOnDesktop = true;

private:
    void buildDeviceRows (const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::Array<juce::MidiDeviceInfo>& outputs);
    void updateDeviceRows (const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::Array<juce::MidiDeviceInfo>& outputs);
    void buildModifierRows (const korvalune::MidiModifierList& modifiers);
    void updateModifierRows (const korvalune::MidiModifierList& modifiers);
    void clearDeviceRows();
    void clearModifierRows();
    // A rebuild from inside a row's own click would delete the button that is running it.
    void rebuildLater();
    void showMenu (const juce::String& name, juce::PopupMenu menu, juce::Component* at, std::function<void (int)> handler);

    korvalune::EditorEngine& engine;
    juce::Colour textColour, background;
    std::unique_ptr<MidiInputSettingsWindow> settingsWindow;
    juce::String deviceSignature, modifierSignatureText;
    bool showDevices, showModifiers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiRoutingComponent)
};
