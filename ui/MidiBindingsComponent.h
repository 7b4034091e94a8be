#pragma once
#include "base/JuceIncludes.h"

#include <functional>
#include <memory>
#include <vector>

namespace korvalune { class EditorEngine; }

// Every binding target in five groups, each with the text of its current mappings and a "Cfg" menu to
// learn it, choose its LED colours or clear it. The rows are built once (strips added later get rows
// when the options window is made again); the mapping texts follow the engine on every refresh.
class MidiBindingsComponent : public juce::Component
{
public:
    struct BindingRow
    {
        bool heading = false;
        int target = 0;
        int strip = -1;
        int slot = -1;
        juce::Label name, mapping;
        juce::TextButton cfg { "Cfg" };
    };

    MidiBindingsComponent (korvalune::EditorEngine& engine, juce::Colour text, juce::Colour background);
    ~MidiBindingsComponent() override;

    void rebuild();
    void refreshMappingLabels();
    void showBindingMenu (int row);
    // What a chosen menu item does for the row (0 is a dismissed menu).
    void handleBindingMenuResult (int row, int result);

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getNumRows() const noexcept { return (int) rows.size(); }
    BindingRow& getRow (int index) { return *rows[(size_t) index]; }

    // For tests: menus are handed here instead of being shown (the row, the menu, and what the menu
    // would call with its result).
    std::function<void (int, const juce::PopupMenu&, std::function<void (int)>)> onMenuForTesting;

private:
    korvalune::EditorEngine& engine;
    juce::Colour textColour, background;
    std::vector<std::unique_ptr<BindingRow>> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiBindingsComponent)
};
