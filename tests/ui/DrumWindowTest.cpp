// The drum window's content against a fake engine: the editor's drum controls laid out in it, their
// handlers, and the lists that follow the engine.
#include "ui/DrumWindow.h"
#include "ui/RaduzOruvAdiduzEditor.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/ComponentShots.h"

#include <gtest/gtest.h>

using namespace korvalune;

namespace
{
// Keeps every drum value in plain fields, so a test can set the engine's side directly and read
// back what the editor wrote. Its library has two styles, each style's grooves come from grooves,
// and each groove has two patterns.
struct DrumEngine : EditorEngine
{
    using EditorEngine::EditorEngine;
    bool loaded = true, enabled = false;
    int style = 0, groove = 0, pattern = 0, taps = 0;
    int listReads = 0; // name lists asked for: what refilling a chooser costs
    // Style 0 has two grooves and style 1 has three. One test empties an entry to make a style
    // without grooves.
    std::vector<juce::StringArray> grooves { { "Rock A", "Rock B" }, { "Jazz A", "Jazz B", "Jazz C" } };

    bool isDrumLibraryLoaded() override { return loaded; }
    bool isDrumEnabled() override { return enabled; }
    void setDrumEnabled (bool on) override { enabled = on; }
    void handleTapTempo() override { ++taps; }
    juce::StringArray getDrumStyleNames() override
    {
        ++listReads;
        return loaded ? juce::StringArray ("Rock", "Jazz") : juce::StringArray();
    }
    juce::StringArray getDrumGrooveNames (int s) override
    {
        ++listReads;
        // With no library, or with a style out of range, the list is empty. The bounds check also
        // keeps the index into grooves valid.
        return loaded && s >= 0 && s < 2 ? grooves[(size_t) s] : juce::StringArray();
    }
    juce::StringArray getDrumPatternNames (int s, int g) override
    {
        ++listReads;
        juce::StringArray names;
        // For style 1, groove 2 this gives "Jazz C 1" and "Jazz C 2". A groove index past the
        // style's list, as for an emptied style, gives no patterns.
        if (loaded && s >= 0 && s < 2 && g >= 0 && g < grooves[(size_t) s].size())
            for (const char* suffix : { " 1", " 2" })
                names.add (grooves[(size_t) s][g] + suffix);
        return names;
    }
    int getDrumStyleIndex() override { return style; }
    int getDrumGrooveIndex() override { return groove; }
    int getDrumPatternIndex() override { return pattern; }
    void setDrumStyleIndex (int i) override { style = i; }
    void setDrumGrooveIndex (int i) override { groove = i; }
    void setDrumPatternIndex (int i) override { pattern = i; }
    void stepDrumStyle (int d) override
    {
        // Wraps over the two styles, and the added 2 keeps the sum non-negative for a step of -1.
        // Style 0 stepped by -1 gives (0 - 1 + 2) % 2 = 1, and style 1 stepped by +1 gives 0. With
        // no library nothing changes.
        if (loaded)
            style = (style + d + 2) % 2;
    }
};

// Members are destroyed in reverse order, so the editor goes before the harness whose processor it
// was built with. engine points into the fake the editor owns and is valid only while editor
// lives.
struct Rig
{
    test::ProcessorHarness harness;
    DrumEngine* engine = nullptr;
    std::unique_ptr<RaduzOruvAdiduzEditor> editor;

    explicit Rig (bool loaded)
    {
        auto e = std::make_unique<DrumEngine> (harness.processor());
        e->loaded = loaded;
        // Taken before the move, since e is empty afterwards.
        engine = e.get();
        editor = std::make_unique<RaduzOruvAdiduzEditor> (harness.processor(), std::move (e));
        // With the timer stopped, ticks happen only where a test calls timerCallback.
        editor->stopTimer();
    }
    RaduzOruvAdiduzEditor::Controls& c() { return editor->controls(); }
};
} // namespace

TEST (DrumWindow, ContentLaysOutTheEditorsControlsAndGivesThemBack)
{
    Rig rig (true);
    auto& c = rig.c();
    {
        // The block ends the content's life before the checks below, which expect it to have
        // handed the controls back without a parent.
        DrumContent content (*rig.editor, juce::Colour (18, 18, 18), juce::Colours::white);
        content.setSize (320, 280);
        EXPECT_EQ (content.getNumChildComponents(), 15);
        EXPECT_EQ (c.drumsHeading.getBounds(), juce::Rectangle<int> (12, 12, 296, 24));
        EXPECT_EQ (c.drumEnableToggle.getBounds(), juce::Rectangle<int> (12, 42, 296, 24));
        EXPECT_EQ (c.tapButton.getBounds(), juce::Rectangle<int> (12, 70, 296, 24));
        EXPECT_EQ (c.drumStyleLabel.getBounds(), juce::Rectangle<int> (12, 104, 70, 24));
        EXPECT_EQ (c.styleMinus.getBounds(), juce::Rectangle<int> (82, 104, 24, 24));
        // Style row in a 320 wide content with 12 px margins: label 70 at 12, minus 24 at 82, box
        // 170 at 110 and plus 24 at 284, each 4 px apart, ending at 308 = 320 - 12.
        EXPECT_EQ (c.drumStyleBox.getBounds(), juce::Rectangle<int> (110, 104, 170, 24));
        EXPECT_EQ (c.stylePlus.getBounds(), juce::Rectangle<int> (284, 104, 24, 24));
        EXPECT_EQ (c.drumPatternBox.getBounds(), juce::Rectangle<int> (110, 164, 170, 24));
        EXPECT_EQ (c.drumStyleLabel.findColour (juce::Label::textColourId), juce::Colours::white);
        // The library is loaded, so both names from getDrumStyleNames are in the box.
        EXPECT_EQ (c.drumStyleBox.getNumItems(), 2);
        test::saveShot (content, "drums");
    }
    EXPECT_EQ (c.drumStyleBox.getParentComponent(), nullptr);
    EXPECT_EQ (c.tapButton.getParentComponent(), nullptr);
}

TEST (DrumWindow, WithoutALibraryChoosersAreDisabledAndEmptyButSwitchAndTapWork)
{
    Rig rig (false);
    auto& c = rig.c();
    // Filling with no library leaves every chooser empty and, as checked below, disabled.
    rig.editor->refreshDrumStyles();
    for (juce::Component* comp : std::initializer_list<juce::Component*> { &c.drumStyleBox, &c.drumGrooveBox, &c.drumPatternBox,
                                                                          &c.styleMinus, &c.stylePlus, &c.grooveMinus,
                                                                          &c.groovePlus, &c.patternMinus, &c.patternPlus })
        EXPECT_FALSE (comp->isEnabled());
    EXPECT_EQ (c.drumStyleBox.getNumItems() + c.drumGrooveBox.getNumItems() + c.drumPatternBox.getNumItems(), 0);

    EXPECT_TRUE (c.drumEnableToggle.isEnabled() && c.tapButton.isEnabled());
    // The state is set without notification and onClick is called by hand, as a click would run
    // the handler. The engine must then hold true.
    c.drumEnableToggle.setToggleState (true, juce::dontSendNotification);
    c.drumEnableToggle.onClick();
    EXPECT_TRUE (rig.engine->enabled);
    c.tapButton.onClick();
    EXPECT_EQ (rig.engine->taps, 1);
}

TEST (DrumWindow, PlusOnTheLastStyleWrapsAndRefillsTheLists)
{
    Rig rig (true);
    auto& c = rig.c();
    // Style 1 selects the Jazz grooves, three of them.
    rig.engine->style = 1;
    rig.editor->refreshDrumStyles();
    EXPECT_EQ (c.drumGrooveBox.getNumItems(), 3);
    EXPECT_EQ (c.drumGrooveBox.getItemText (0), "Jazz A");
    // From the last style, plus wraps to style 0. The groove and pattern lists are filled again
    // for Rock, and groove 0 gives the pattern "Rock A 1".
    c.stylePlus.onClick();
    EXPECT_EQ (rig.engine->style, 0);
    EXPECT_EQ (c.drumStyleBox.getSelectedItemIndex(), 0);
    EXPECT_EQ (c.drumGrooveBox.getNumItems(), 2);
    EXPECT_EQ (c.drumGrooveBox.getItemText (0), "Rock A");
    EXPECT_EQ (c.drumPatternBox.getItemText (0), "Rock A 1");
    EXPECT_TRUE (c.drumStyleBox.isEnabled() && c.stylePlus.isEnabled());

    // The editor's tick follows a change made elsewhere (a MIDI binding).
    rig.engine->style = 1;
    // A tick alone brings the choosers back in line with style 1.
    rig.editor->timerCallback();
    EXPECT_EQ (c.drumStyleBox.getSelectedItemIndex(), 1);
    EXPECT_EQ (c.drumGrooveBox.getItemText (2), "Jazz C");
}

TEST (DrumWindow, TicksLeaveChoosersThatShowTheEnginesChoiceAlone)
{
    struct Case { const char* what; bool loaded; int style; bool grooveless; int styles, grooves, patterns; };
    const Case cases[] = {
        { "no library", false, 0, false, 0, 0, 0 },
        { "a style without grooves", true, 1, true, 2, 0, 0 },
        { "every list filled", true, 1, false, 2, 3, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig (c.loaded);
        rig.engine->style = c.style;
        if (c.grooveless)
            rig.engine->grooves[(size_t) c.style].clear();
        rig.editor->refreshDrumStyles();
        auto& ui = rig.c();
        ASSERT_EQ (ui.drumStyleBox.getNumItems(), c.styles);
        ASSERT_EQ (ui.drumGrooveBox.getNumItems(), c.grooves);
        ASSERT_EQ (ui.drumPatternBox.getNumItems(), c.patterns);
        // Counted after the fill, so any list read during the ticks shows up as a difference.
        const int reads = rig.engine->listReads;
        for (int tick = 0; tick < 30; ++tick)
            rig.editor->timerCallback();
        EXPECT_EQ (rig.engine->listReads, reads) << "a second of ticks emptied and refilled the choosers";
        EXPECT_EQ (ui.drumStyleBox.getNumItems(), c.styles);
        EXPECT_EQ (ui.drumStyleBox.isEnabled(), c.loaded);
    }
}

TEST (DrumWindow, TicksStillFollowALibraryThatArrivesAndAChoiceMadeElsewhere)
{
    Rig rig (false);
    auto& c = rig.c();
    rig.editor->timerCallback();
    EXPECT_EQ (c.drumStyleBox.getNumItems(), 0);

    rig.engine->loaded = true;
    // The next tick sees the library, then fills and enables the choosers.
    rig.editor->timerCallback();
    EXPECT_EQ (c.drumStyleBox.getNumItems(), 2);
    EXPECT_TRUE (c.drumStyleBox.isEnabled() && c.patternPlus.isEnabled());
    // With groove 0 the pattern list is Rock A's, and its second item is "Rock A 2".
    EXPECT_EQ (c.drumPatternBox.getItemText (1), "Rock A 2");

    // Only the pattern changed: the pattern chooser follows, the style list is not read again.
    const int reads = rig.engine->listReads;
    rig.engine->pattern = 1;
    rig.editor->timerCallback();
    EXPECT_EQ (c.drumPatternBox.getSelectedItemIndex(), 1);
    // One read more means only the pattern list was asked for.
    EXPECT_EQ (rig.engine->listReads, reads + 1);
}
