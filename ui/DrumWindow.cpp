/*
 * Puts the editor's drum controls into a floating "Drums" window. DrumContent borrows the controls
 * the editor owns: it adds them as children when built, places them top to bottom in resized(),
 * and detaches them when destroyed, so the window never deletes them. DrumWindow wraps the content
 * in a native-framed dialog and gives its minimum size to the window manager rather than to a
 * constrainer.
 */
#include "ui/DrumWindow.h"
#include "ui/RaduzOruvAdiduzEditor.h"

namespace
{
// Lists the fifteen drum controls in one place so the constructor adds exactly the set that
// resized() lays out.
template <typename Fn>
void forEachDrumControl (RaduzOruvAdiduzEditor::Controls& c, Fn&& fn)
{
    for (juce::Component* comp : std::initializer_list<juce::Component*> {
             &c.drumsHeading, &c.drumEnableToggle, &c.tapButton, &c.drumStyleLabel, &c.styleMinus, &c.drumStyleBox,
             &c.stylePlus, &c.drumGrooveLabel, &c.grooveMinus, &c.drumGrooveBox, &c.groovePlus, &c.drumPatternLabel,
             &c.patternMinus, &c.drumPatternBox, &c.patternPlus })
        fn (*comp);
}
} // namespace

DrumContent::DrumContent (RaduzOruvAdiduzEditor& e, juce::Colour bg, juce::Colour fg) : editor (&e), background (bg), text (fg)
{
    auto& c = editor->controls();
    forEachDrumControl (c, [this] (juce::Component& comp) { addAndMakeVisible (comp); });
    // Only the four labels take the text colour; the buttons and boxes keep the colours the editor
    // gave them.
    for (auto* label : { &c.drumsHeading, &c.drumStyleLabel, &c.drumGrooveLabel, &c.drumPatternLabel })
        label->setColour (juce::Label::textColourId, text);
}

DrumContent::~DrumContent()
{
    // The controls belong to the editor: they leave this window before either is destroyed.
    removeAllChildren();
}

void DrumContent::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void DrumContent::resized()
{
    auto& c = editor->controls();
    // The stack needs 24 + 6 + 24 + 4 + 24 + 10 = 92 px, then three 24 px rows with two 6 px gaps
    // (84 px), so 176 px plus the 12 px margins is 200, the window's minimum height.
    auto area = getLocalBounds().reduced (12);
    c.drumsHeading.setBounds (area.removeFromTop (24));
    area.removeFromTop (6);
    c.drumEnableToggle.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);
    c.tapButton.setBounds (area.removeFromTop (24));
    area.removeFromTop (10);

    struct Row { juce::Label& label; juce::Button& minus; juce::ComboBox& box; juce::Button& plus; };
    const Row rows[] = { { c.drumStyleLabel, c.styleMinus, c.drumStyleBox, c.stylePlus },
                         { c.drumGrooveLabel, c.grooveMinus, c.drumGrooveBox, c.groovePlus },
                         { c.drumPatternLabel, c.patternMinus, c.drumPatternBox, c.patternPlus } };
    for (size_t i = 0; i < 3; ++i)
    {
        if (i > 0)
            area.removeFromTop (6);
        auto row = area.removeFromTop (24);
        // Each row is a 70 px label, then a 24 px minus button and a 4 px gap, then from the right
        // a 24 px plus button and a 4 px gap. The box gets the rest: 320 - 24 - 126 = 170 px at
        // the default width, or 90 px at the 240 px minimum.
        rows[i].label.setBounds (row.removeFromLeft (70));
        rows[i].minus.setBounds (row.removeFromLeft (24));
        row.removeFromLeft (4);
        rows[i].plus.setBounds (row.removeFromRight (24));
        row.removeFromRight (4);
        rows[i].box.setBounds (row);
    }
}

DrumWindow::DrumWindow (RaduzOruvAdiduzEditor& editor, const EditorColours& colours)
    : juce::DialogWindow ("Drums", colours.background, true, false)
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    // With no constrainer left, this minimum only reaches the window manager through the size
    // hints given when the window is shown.
    korvalune::leaveResizingToFrame (*this, { 240, 200 }); // every row, the combo boxes narrowed
    auto content = std::make_unique<DrumContent> (editor, colours.background, colours.text);
    content->setSize (320, 280);
    // Passing true resizes the window to fit the 320 x 280 content, so the next line centres it at
    // that size.
    setContentOwned (content.release(), true);
    centreWithSize (getWidth(), getHeight());
}
