/*
 * Builds the master window's content and the dialog that shows it. The content holds the
 * studio-bridge switch with its status text, the master plug-in rack, and the monitor room EQ
 * controls with four band rows and a plot. Each control's callback writes straight to the
 * processor's monitor EQ or studio bridge. refreshControls reads every value back through the
 * refresh helpers, so the controls mirror the processor instead of keeping their own copy. A 10 Hz
 * timer only repaints the plot, and windowShown starts and stops it along with the window.
 */
#include "ui/MasterWindow.h"
#include "app/RaduzOruvAdiduzProcessor.h"
#include "ui/RefreshControls.h"

using namespace korvalune::refresh;

MasterContent::MasterContent (RaduzOruvAdiduzProcessor& p, const EditorColours& c)
    : processor (p), colours (c), plot (p, c.text)
{
    // Taken once, so every lambda below captures a plain pointer to the processor's monitor EQ
    // instead of calling monitorEq() each time.
    auto* eq = &processor.monitorEq();
    for (auto* label : { &masterOutput, &eqTitle, &inputLabel, &rangeLabel, &limitLabel, &strengthLabel })
        addAndMakeVisible (label);
    masterOutput.setJustificationType (juce::Justification::centredLeft);

    addAndMakeVisible (bridgeToggle);
    // The toggle writes the bridge state and then reads the status text back at once, so the label
    // shows what the bridge reports, not what the toggle asked for.
    bridgeToggle.onClick = [this] {
        processor.studioBridge().setStudioBridgeEnabled (bridgeToggle.getToggleState());
        bridgeStatus.setText (processor.studioBridge().getBridgeStatusText(), juce::dontSendNotification);
    };
    bridgeStatus.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (bridgeStatus);

    // The master rack's view restores the rack when it is made and saves it when it goes.
    masterRack = std::make_unique<PluginRackComponent> (processor, -1, colours.text, colours.background);
    addAndMakeVisible (*masterRack);

    addAndMakeVisible (enableEq);
    enableEq.onClick = [this, eq] { eq->setMonitorEqEnabled (enableEq.getToggleState()); };

    // ComboBox item ids must be non-zero, so id 1 stands for channel 0 and id 2 for channel 1. The
    // callback subtracts 1 and refreshControls adds it back.
    inputBox.addItem ("Ch 0", 1);
    inputBox.addItem ("Ch 1", 2);
    addAndMakeVisible (inputBox);
    inputBox.onChange = [this, eq] {
        // getSelectedId is 0 when nothing is selected, as after clearing the box, and then no
        // channel is written.
        if (inputBox.getSelectedId() > 0)
            eq->setMonitorEqInputChannel (inputBox.getSelectedId() - 1);
    };

    // Frequencies run 10..20000 Hz and limits 0..24 dB in whole steps, so the callbacks' int casts
    // lose nothing. Strength alone is a float in 0.01 steps.
    setUpSlider (rangeLow, 10, 20000, 1);
    setUpSlider (rangeHigh, 10, 20000, 1);
    setUpSlider (boost, 0, 24, 1);
    setUpSlider (cut, 0, 24, 1);
    setUpSlider (strength, 0, 1, 0.01);
    rangeLow.onValueChange = [this, eq] { eq->setMonitorEqRangeLowHz ((int) rangeLow.getValue()); };
    rangeHigh.onValueChange = [this, eq] { eq->setMonitorEqRangeHighHz ((int) rangeHigh.getValue()); };
    boost.onValueChange = [this, eq] { eq->setMonitorEqMaxBoostDb ((int) boost.getValue()); };
    cut.onValueChange = [this, eq] { eq->setMonitorEqMaxCutDb ((int) cut.getValue()); };
    strength.onValueChange = [this, eq] { eq->setMonitorEqStrength ((float) strength.getValue()); };

    addAndMakeVisible (measure);
    addAndMakeVisible (apply);
    // Only requests a measurement. The plot repaints now and then keeps repainting at the timer's
    // 10 Hz, so later results appear without another click.
    measure.onClick = [this, eq] {
        eq->requestMonitorEqMeasurement();
        plot.repaint();
    };
    apply.onClick = [this, eq] {
        eq->applyMonitorEqFromMeasurement();
        refresh(); // the band rows show the placed bands; repaints the plot
    };
    addAndMakeVisible (plot);

    // Each row lives on the heap, and its callbacks capture the raw pointer r and the band index
    // b. Moving the unique_ptr into bands leaves the row where it is, so r stays valid.
    for (int b = 0; b < 4; ++b)
    {
        auto row = std::make_unique<BandRow>();
        row->name.setText ("Band " + juce::String (b + 1), juce::dontSendNotification);
        addAndMakeVisible (row->name);
        // The 40-pixel "On" toggles use the compact look. The destructor detaches it again,
        // because JUCE asserts when a LookAndFeel is destroyed while a component still uses it.
        row->on.setLookAndFeel (&compactToggleLook);
        addAndMakeVisible (row->on);
        setUpSlider (row->frequency, 20, 20000, 1);
        // A skew with 1000 Hz at the midpoint puts 1 kHz at the slider's centre, so 20..20000 Hz
        // spreads roughly logarithmically instead of crowding the low bands into the left edge.
        row->frequency.setSkewFactorFromMidPoint (1000.0);
        setUpSlider (row->gain, -24, 24, 0.1);
        setUpSlider (row->q, 0.2, 24, 0.1);
        auto* r = row.get();
        r->on.onClick = [r, b, eq] { eq->setMonitorEqBandEnabled (b, r->on.getToggleState()); };
        r->frequency.onValueChange = [r, b, eq] { eq->setMonitorEqBandFrequency (b, (float) r->frequency.getValue()); };
        r->gain.onValueChange = [r, b, eq] { eq->setMonitorEqBandGain (b, (float) r->gain.getValue()); };
        r->q.onValueChange = [r, b, eq] { eq->setMonitorEqBandQ (b, (float) r->q.getValue()); };
        bands[(size_t) b] = std::move (row);
    }

    // Colours first, then the size, which lays the children out, then refresh, so the controls
    // show the processor's values before the plot's timer starts.
    applyColours();
    setSize (720, 820);
    refresh();
    startTimerHz (10);
}

MasterContent::~MasterContent()
{
    // The timer is stopped before anything else, so no plot repaint fires while members are being
    // torn down.
    stopTimer();
    for (auto& row : bands)
        row->on.setLookAndFeel (nullptr);
}

void MasterContent::windowShown (bool shown)
{
    // Hiding stops the plot's timer, so a closed window costs no repaints. Showing restarts it at
    // 10 Hz.
    if (! shown)
        return stopTimer();
    startTimerHz (10);
}

// Draws a 14-pixel tick box at x 1, centred vertically, then the text from 18 pixels in (tick plus
// 4). For a 24-pixel-high toggle the box sits at y 5, and the font is min(14, 0.75 × 24 = 18) =
// 14.
void MasterContent::CompactToggleLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& b, bool highlighted, bool down)
{
    const float tick = 14.0f;
    const auto h = (float) b.getHeight();
    drawTickBox (g, b, 1.0f, (h - tick) * 0.5f, tick, tick, b.getToggleState(), b.isEnabled(), highlighted, down);
    g.setColour (b.findColour (juce::ToggleButton::textColourId));
    g.setFont (juce::jmin (14.0f, h * 0.75f));
    g.drawFittedText (b.getButtonText(), b.getLocalBounds().withTrimmedLeft ((int) tick + 4), juce::Justification::centredLeft, 1);
}

// Every slider gets a horizontal style, an editable 60×20 text box on the right (false means not
// read-only) and the given range and step, and is added as a child.
void MasterContent::setUpSlider (juce::Slider& s, double min, double max, double step)
{
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 20);
    s.setRange (min, max, step);
    addAndMakeVisible (s);
}

// Everything is coloured from the two EditorColours values, with outlines 40% darker than the
// text. The toggles and sliders, including the four band rows', are gathered into lists so one
// loop styles each kind.
void MasterContent::applyColours()
{
    const auto outline = colours.text.darker (0.4f);
    for (auto* label : { &masterOutput, &bridgeStatus, &eqTitle, &inputLabel, &rangeLabel, &limitLabel, &strengthLabel })
        label->setColour (juce::Label::textColourId, colours.text);
    std::vector<juce::ToggleButton*> toggles { &enableEq, &bridgeToggle };
    std::vector<juce::Slider*> sliders { &rangeLow, &rangeHigh, &boost, &cut, &strength };
    for (auto& row : bands)
    {
        row->name.setColour (juce::Label::textColourId, colours.text);
        toggles.push_back (&row->on);
        for (auto* s : { &row->frequency, &row->gain, &row->q })
            sliders.push_back (s);
    }
    for (auto* t : toggles)
        t->setColour (juce::ToggleButton::textColourId, colours.text);
    inputBox.setColour (juce::ComboBox::backgroundColourId, colours.background);
    inputBox.setColour (juce::ComboBox::textColourId, colours.text);
    inputBox.setColour (juce::ComboBox::outlineColourId, outline);
    for (auto* s : sliders)
    {
        s->setColour (juce::Slider::textBoxBackgroundColourId, colours.background);
        s->setColour (juce::Slider::textBoxTextColourId, colours.text);
        s->setColour (juce::Slider::textBoxOutlineColourId, outline);
    }
    for (auto* b : { &measure, &apply })
    {
        b->setColour (juce::TextButton::buttonColourId, colours.background.brighter (0.1f));
        b->setColour (juce::TextButton::textColourOffId, colours.text);
        b->setColour (juce::TextButton::textColourOnId, colours.text);
    }
}

void MasterContent::refresh()
{
    refreshControls();
    plot.repaint();
}

void MasterContent::refreshControls()
{
    // The master rack is refreshed along with the EQ controls, so a single call brings the whole
    // window back in line with the processor.
    masterRack->refresh();
    const auto& eq = processor.monitorEq();
    setToggle (enableEq, eq.isMonitorEqEnabled());
    // This is the reverse of the box's id mapping: channel 0 selects id 1.
    setCombo (inputBox, eq.getMonitorEqInputChannel() + 1);
    setSliderValue (rangeLow, eq.getMonitorEqRangeLowHz());
    setSliderValue (rangeHigh, eq.getMonitorEqRangeHighHz());
    setSliderValue (boost, eq.getMonitorEqMaxBoostDb());
    setSliderValue (cut, eq.getMonitorEqMaxCutDb());
    setSliderValue (strength, eq.getMonitorEqStrength());
    setToggle (bridgeToggle, processor.studioBridge().isStudioBridgeEnabled());
    bridgeStatus.setText (processor.studioBridge().getBridgeStatusText(), juce::dontSendNotification);
    for (int b = 0; b < 4; ++b)
    {
        auto& row = *bands[(size_t) b];
        setToggle (row.on, eq.isMonitorEqBandEnabled (b));
        setSliderValue (row.frequency, eq.getMonitorEqBandFrequency (b));
        setSliderValue (row.gain, eq.getMonitorEqBandGain (b));
        setSliderValue (row.q, eq.getMonitorEqBandQ (b));
    }
}

void MasterContent::paint (juce::Graphics& g) { g.fillAll (colours.background); }

void MasterContent::resized()
{
    auto area = getLocalBounds().reduced (8);
    // take cuts at most what is left from the top. If the window is shorter than the content,
    // later controls get zero-height bounds instead of negative ones. With 30 pixels left, take
    // (220) returns 30 and every later take returns 0.
    auto take = [&area] (int height) { return area.removeFromTop (juce::jmin (height, area.getHeight())); };
    auto gap = [&take] (int height) { take (height); };

    masterOutput.setBounds (take (22));
    bridgeToggle.setBounds (take (24));
    bridgeStatus.setBounds (take (20));
    gap (6);
    masterRack->setBounds (take (PluginRackComponent::preferredHeight));
    gap (8);

    eqTitle.setBounds (take (20));
    gap (4);
    enableEq.setBounds (take (20));

    // Every parameter row is a 6-pixel gap followed by 24 pixels, and each starts with the same
    // 90-pixel label column so the controls line up.
    auto row = [&] {
        gap (6);
        return take (24);
    };
    auto r = row();
    inputLabel.setBounds (r.removeFromLeft (90));
    inputBox.setBounds (r.removeFromLeft (120));
    r = row();
    rangeLabel.setBounds (r.removeFromLeft (90));
    rangeLow.setBounds (r.removeFromLeft (160));
    r.removeFromLeft (6);
    rangeHigh.setBounds (r);
    r = row();
    limitLabel.setBounds (r.removeFromLeft (90));
    boost.setBounds (r.removeFromLeft (160));
    r.removeFromLeft (6);
    cut.setBounds (r);
    r = row();
    strengthLabel.setBounds (r.removeFromLeft (90));
    strength.setBounds (r);
    r = row();
    measure.setBounds (r.removeFromLeft (90));
    r.removeFromLeft (6);
    apply.setBounds (r.removeFromLeft (90));

    gap (8);
    plot.setBounds (take (220));
    gap (8);

    // Each band row is split into the name (70), the compact toggle (40), frequency (150), gain
    // (140) with 6-pixel gaps, and Q taking the rest.
    for (int b = 0; b < 4; ++b)
    {
        if (b > 0)
            gap (4);
        auto band = take (24);
        auto& rowParts = *bands[(size_t) b];
        rowParts.name.setBounds (band.removeFromLeft (70));
        rowParts.on.setBounds (band.removeFromLeft (40));
        rowParts.frequency.setBounds (band.removeFromLeft (150));
        band.removeFromLeft (6);
        rowParts.gain.setBounds (band.removeFromLeft (140));
        band.removeFromLeft (6);
        rowParts.q.setBounds (band);
    }
}

// The content is a member, so the window shows it without owning it. The destructor detaches it
// before the member is destroyed and before the base class's destructor would touch it.
MasterWindow::MasterWindow (RaduzOruvAdiduzProcessor& p, const EditorColours& colours)
    : juce::DialogWindow ("Master", colours.background, true, false), content (p, colours)
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    korvalune::leaveResizingToFrame (*this, { 480, 360 });
    setContentNonOwned (&content, true);
    // setContentNonOwned with resizing on has already sized the window to the content's 720×820,
    // so this only centres it.
    centreWithSize (getWidth(), getHeight());
}

MasterWindow::~MasterWindow() { clearContentComponent(); }
