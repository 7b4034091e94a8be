#pragma once
#include "base/JuceIncludes.h"
#include "ui/DesktopWindowShowing.h"
#include "engine/MixerStrips.h"
#include "ui/EditorColours.h"
#include "ui/MidiLearnSlider.h"

#include <array>
#include <functional>
#include <memory>

class RaduzOruvAdiduzProcessor;

// "None", "All", or the channels of the mask (bit c-1 = channel c) joined with ",".
juce::String channelMaskToText (juce::uint16 mask);
// The mask a choice of the channel menu gives: 1000 all, 1001 none, 1..16 toggles that channel;
// anything else (the menu dismissed) keeps the mask.
juce::uint16 applyChannelMenuChoice (juce::uint16 mask, int menuId);

// One column per mixer strip with every strip setting. Keeps no state of its own: every control writes
// through the processor and is reloaded from it.
class MixerContent : public juce::Component
{
public:
    MixerContent (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    ~MixerContent() override;

    // Called by a strip's "Plugins" button with the strip index.
    std::function<void (int)> onOpenPluginRack;

    // Message thread: every control from the processor, never one the mouse holds.
    void refresh();
    // 1 live (low latency), 2 synced (loop), 3 off.
    void setStripMode (int strip, int mode);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    struct StripRow
    {
        juce::Label name;
        juce::TextButton plugins { "Plugins" };
        juce::Label inputLabel { {}, "Input" };
        juce::ComboBox input;
        juce::ToggleButton monitor { "Monitor" }, mono { "Mono" }, liveOnStop { "Live on Stop" };
        juce::Label loopModeLabel { {}, "Loop Mode" };
        juce::ComboBox loopMode;
        juce::TextButton modeButton;
        juce::Label midiChannelLabel { {}, "MIDI Ch" };
        juce::TextButton midiChannel;
        juce::Label trackVolLabel { {}, "Track Vol" };
        MidiLearnSlider trackVol;
        juce::ToggleButton ducker { "Ducker" };
        juce::Label depthLabel { {}, "Depth" };
        MidiLearnSlider depth;
        juce::Label releaseLabel { {}, "Release" };
        juce::Slider release;
        juce::Label smoothLabel { {}, "Smooth Hz" };
        juce::Slider smooth;
        juce::Label phaseLabel { {}, "Phase ms" };
        juce::Slider phase;
        // Every control and label that shows while the strip is in use (the mode button never does).
        std::array<juce::Component*, 22> shownParts()
        {
            return { &name, &plugins, &inputLabel, &input, &monitor, &mono, &liveOnStop, &loopModeLabel, &loopMode,
                     &midiChannelLabel, &midiChannel, &trackVolLabel, &trackVol, &ducker, &depthLabel, &depth,
                     &releaseLabel, &release, &smoothLabel, &smooth, &phaseLabel, &phase };
        }
        // Set by a right press on the slider: its value changes are undone until the release.
        bool trackVolRightPress = false, depthRightPress = false;
    };

    juce::TextButton& getAddButton() noexcept { return addButton; }
    juce::TextButton& getRemoveButton() noexcept { return removeButton; }
    StripRow& getRow (int strip) noexcept { return *rows[(size_t) strip]; }
    // Tests: the channel menu's choice as if made in the menu.
    void chooseChannel (int strip, int menuId);

private:
    void buildRow (int strip);
    void refreshRow (int strip);
    void showChannelMenu (int strip);
    void applyChannelChoice (int strip, juce::uint16 maskAtOpen, int menuId);
    void showLearnMenu (int strip, int target);
    // The row and learn target of a learnable slider, or -1.
    int findLearnSlider (const juce::Component* c, int& target) const;

    RaduzOruvAdiduzProcessor& processor;
    EditorColours colours;
    juce::TextButton addButton { "Add Track" }, removeButton { "Remove Track" };
    std::array<std::unique_ptr<StripRow>, korvalune::maxMixerStrips> rows;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true); // for menus answered after destruction

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerContent)
};

class MixerWindow : public juce::DialogWindow
{
public:
    MixerWindow (RaduzOruvAdiduzProcessor& processor, const EditorColours& colours);
    ~MixerWindow() override;

    MixerContent& getContent() noexcept { return content; }
    void closeButtonPressed() override { setVisible (false); }
    void setVisible (bool show) override { korvalune::showDesktopWindow (*this, show); }

private:
    MixerContent content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerWindow)
};
