#pragma once
#include "base/JuceIncludes.h"
#include "ui/DesktopWindowShowing.h"
#include "ui/MidiVelocityCurveComponent.h"

#include <functional>

namespace korvalune { class EditorEngine; }

// One MIDI input's settings: channel override, keyboard split switch (learnable) and output channels,
// velocity curve; and the split's global point and transposes. Every change goes straight to the
// engine; the controls follow the engine ten times a second (MIDI learn and bindings change it too).
class MidiInputSettingsComponent : public juce::Component, private juce::Timer
{
public:
    // A toggle whose click does not toggle it: a right press asks for the learn menu, a left release
    // (over the button or not) switches it.
    class SplitLearnToggleButton : public juce::ToggleButton
    {
    public:
        explicit SplitLearnToggleButton (const juce::String& text);
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

        std::function<void (const juce::MouseEvent&)> onRightPress;
        std::function<void()> onLeftRelease;
    };

    MidiInputSettingsComponent (korvalune::EditorEngine& engine, const juce::String& deviceId, const juce::String& deviceName,
                                juce::Colour background, juce::Colour text);
    ~MidiInputSettingsComponent() override;

    // Brings every control up to the engine's values, never into a control the mouse holds.
    void refresh();
    // The window shown (refreshed, then ticking) or hidden (the timer stopped).
    void windowShown (bool shown)
    {
        if (! shown)
            return stopTimer();
        refresh();
        startTimerHz (10);
    }
    void paint (juce::Graphics& g) override;
    void resized() override;

    void showChannelMenu();
    void showSplitChannelMenu (bool upper);
    void showSplitLearnMenu();
    // What a chosen menu item does (0 is a dismissed menu).
    void handleChannelMenuResult (int result);
    void handleSplitChannelMenuResult (bool upper, int result);
    void handleSplitLearnMenuResult (int result);

    const juce::String& getDeviceId() const noexcept { return deviceId; }

    // When set, menus are handed here instead of being shown: the name ("channel", "upper", "lower",
    // "split"), the menu, and what the menu would call with its result.
    std::function<void (const juce::String&, const juce::PopupMenu&, std::function<void (int)>)> onMenuForTesting;

    juce::Label deviceLabel, channelLabel { {}, "Channel" };
    juce::TextButton channelButton;
    SplitLearnToggleButton splitToggle { "Split Enabled" };
    juce::Label splitLabel { {}, "Split" };
    juce::Slider splitSlider;
    juce::TextButton learnButton { "Learn" };
    juce::Label upperLabel { {}, "Upper Ch" };
    juce::TextButton upperButton;
    juce::Label lowerLabel { {}, "Lower Ch" };
    juce::TextButton lowerButton;
    juce::Label pianoLabel { {}, "Piano Oct" };
    juce::Slider pianoSlider;
    juce::Label bassLabel { {}, "Bass Oct" };
    juce::Slider bassSlider;
    juce::ToggleButton useCurveToggle { "Use Vel Curve" };
    juce::Label curveLabel { {}, "Vel Curve" };
    MidiVelocityCurveComponent curveEditor;

private:
    // Follows changes made elsewhere (bindings, learn) while it is on screen; a hidden dialog waits.
    void timerCallback() override
    {
        if (isShowing())
            refresh();
    }
    void showMenu (const juce::String& name, juce::PopupMenu menu, juce::Component& at, std::function<void (int)> handler);

    korvalune::EditorEngine& engine;
    juce::String deviceId, deviceName;
    juce::Colour background, textColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiInputSettingsComponent)
};

// "MIDI Input Settings": a dialog holding one input's settings. Closing only hides it; its owner
// replaces it when another input's settings are asked for.
class MidiInputSettingsWindow : public juce::DialogWindow
{
public:
    MidiInputSettingsWindow (korvalune::EditorEngine& engine, const juce::String& deviceId, const juce::String& deviceName,
                             juce::Colour background, juce::Colour text, bool onDesktop = true);
    ~MidiInputSettingsWindow() override;

    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override;
    MidiInputSettingsComponent& getSettings() noexcept { return *settings; }

private:
    MidiInputSettingsComponent* settings; // owned as the content
    bool desktopWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiInputSettingsWindow)
};
