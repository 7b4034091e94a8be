#pragma once
#include "base/JuceIncludes.h"

#include <functional>
#include <vector>

class RaduzOruvAdiduzProcessor;

// The colour picker of "Set LED Color...": a grid of the LED values a pad controller offers, shown in
// a call-out box beside the control whose menu opened it. Every pick is stored at once.
namespace LedColorPicker
{
// Class 2 (an "apc" grid) offers 0, 1, 3, 5; every other class 0..127.
std::vector<int> paletteFor (int paletteClass);
// How a value looks on the controller (clamped to 0..127).
juce::Colour swatchColour (int paletteClass, int value);

class PickerComponent : public juce::Component
{
public:
    static constexpr int cell = 36, margin = 16;

    // availableWidth 0: as many columns as the class wants.
    PickerComponent (int paletteClass, std::function<void (int)> onPick, int currentValue, int availableWidth);
    ~PickerComponent() override;

    void mouseUp (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;

    const std::vector<int>& getPalette() const noexcept { return palette; }
    int getColumns() const noexcept { return columns; }
    int getRows() const noexcept { return rows; }
    int getSelectedIndex() const noexcept { return selected; }

private:
    void select (int index);

    int paletteClass;
    std::vector<int> palette;
    std::function<void (int)> onPick;
    int columns = 16, rows = 1, selected = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PickerComponent)
};

// The component a picker's call-out box goes into: the anchor's top-level window when the box fits
// its height, else none (the desktop, beside the anchor).
juce::Component* boxParentFor (juce::Component* anchor, int pickerHeight);
// Shows a picker in a call-out box: inside the anchor's top-level window, pointing at the anchor (on
// the desktop beside the anchor when that window is too low for it), or without an anchor at
// (100, 100, 10, 10) of the desktop. The box owns the picker. Each pick calls
// `onPick` with the value.
juce::CallOutBox& showWith (std::function<void (int)> onPick, juce::Component* anchor, int paletteClass, int currentValue);
// The same, storing each pick as the target's "on" or "off" LED colour through the processor.
void show (RaduzOruvAdiduzProcessor& processor, juce::Component* anchor, int target, bool off, int paletteClass,
           int currentValue, int strip, int slot);
} // namespace LedColorPicker
