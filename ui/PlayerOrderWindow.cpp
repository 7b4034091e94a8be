#include "ui/PlayerOrderWindow.h"
#include "ui/CyclicRules.h"

using namespace korvalune;

OrderPopupContent::OrderPopupContent (EditorEngine& e, const EditorColours& c, Shared s, std::function<void()> changed)
    : engine (e), colours (c), shared (s), onChange (std::move (changed))
{
    setOpaque (true);
    title.setColour (juce::Label::textColourId, colours.text);
    addAndMakeVisible (title);
    for (auto* b : { &upButton, &downButton, &minusBarButton, &plusBarButton })
        addAndMakeVisible (*b);
    upButton.onClick = [this] { move (-1); };
    downButton.onClick = [this] { move (1); };
    minusBarButton.onClick = [this] { stepOffset (false); };
    plusBarButton.onClick = [this] { stepOffset (true); };
    list.setRowHeight (24);
    list.setModel (this);
    list.setColour (juce::ListBox::backgroundColourId, colours.background);
    addAndMakeVisible (list);
    startTimerHz (4);
}

OrderPopupContent::~OrderPopupContent()
{
    list.setModel (nullptr);
}

int OrderPopupContent::getNumRows()
{
    return (int) shared.order->size();
}

void OrderPopupContent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    g.fillAll (selected ? colours.background.brighter (0.08f) : colours.background);
    const auto& order = *shared.order;
    if (row < 0 || (size_t) row >= order.size())
        return;
    const uint32_t sender = order[(size_t) row];
    const auto text = rowText (row);
    const auto map = engine.getCyclicSlotSnapshot();
    const auto it = map.find (sender);
    const uint32_t colour = it != map.end() && it->second != 0 ? it->second : paletteColour (row);
    g.setColour (juce::Colour (colour));
    g.fillEllipse (6.0f, (float) height * 0.5f - 5.0f, 10.0f, 10.0f);
    g.setColour (colours.text);
    g.drawText (text, 22, 0, width - 24, height, juce::Justification::centredLeft, true);
}

juce::String OrderPopupContent::rowText (int row)
{
    const auto& order = *shared.order;
    if (row < 0 || (size_t) row >= order.size())
        return {};
    const int64_t offset = (size_t) row < shared.offsets->size() ? (*shared.offsets)[(size_t) row] : 0;
    return cyclicui::orderRowText (*shared.participants, order[(size_t) row], offset, *shared.playPositionBars,
                                   engine.getCyclicCycleBars());
}

void OrderPopupContent::timerCallback()
{
    const int selected = list.getSelectedRow();
    list.updateContent();
    if (selected >= 0 && (size_t) selected < shared.order->size())
        list.selectRow (selected, false, false);
    list.repaint();
}

void OrderPopupContent::windowShown (bool shown)
{
    if (! shown)
        return stopTimer();
    timerCallback();
    startTimerHz (4);
}

void OrderPopupContent::move (int delta)
{
    const int selected = list.getSelectedRow();
    if (selected < 0 || (size_t) selected >= shared.order->size())
        return;
    // The selected player moves within the room's order as it is now, not the shown copy: a join, a
    // leave or another player's move since the last refresh would be undone for the whole room.
    auto order = engine.getCyclicOrder();
    const int row = cyclicui::moveOrderEntry (order, (*shared.order)[(size_t) selected], delta);
    if (row < 0)
        return;
    engine.setCyclicOrder (order);
    *shared.order = std::move (order);
    *shared.offsets = engine.getCyclicOffsets(); // the rows' bars follow the order just set
    list.updateContent();
    list.selectRow (row);
    if (onChange)
        onChange();
}

void OrderPopupContent::stepOffset (bool later)
{
    const int row = list.getSelectedRow();
    // From the room's offsets as they are now, not the shown copy: another player may have moved one
    // since the last refresh, and the step is sent to the whole room.
    auto offsets = engine.getCyclicOffsets();
    if (row < 0 || (size_t) row >= offsets.size())
        return;
    const int cycle = engine.getCyclicCycleBars();
    const int32_t value = later ? cyclicui::offsetPlusBar (offsets[(size_t) row], cycle)
                                : cyclicui::offsetMinusBar (offsets[(size_t) row], cycle);
    offsets[(size_t) row] = value;
    *shared.offsets = std::move (offsets);
    engine.setCyclicOffset (row, value);
    list.repaint();
    if (onChange)
        onChange();
}

void OrderPopupContent::paint (juce::Graphics& g)
{
    g.fillAll (colours.background);
}

void OrderPopupContent::resized()
{
    auto area = getLocalBounds().reduced (10);
    title.setBounds (area.removeFromTop (22));
    area.removeFromTop (6);
    auto row = area.removeFromTop (24);
    upButton.setBounds (row.removeFromLeft (60));
    row.removeFromLeft (6);
    downButton.setBounds (row.removeFromLeft (60));
    row.removeFromLeft (10);
    minusBarButton.setBounds (row.removeFromLeft (70));
    row.removeFromLeft (6);
    plusBarButton.setBounds (row.removeFromLeft (70));
    area.removeFromTop (8);
    list.setBounds (area);
}

OrderFloatingWindow::OrderFloatingWindow (const EditorColours& colours, std::unique_ptr<OrderPopupContent> c)
    : juce::DialogWindow ("Player Order", colours.background, true, false), content (c.get())
{
    setUsingNativeTitleBar (true);
    setResizable (true, true);
    leaveResizingToFrame (*this);
    setContentOwned (c.release(), true);
}

void OrderFloatingWindow::setVisible (bool show)
{
    if (show == isVisible())
        return;
    content->windowShown (show);
    showDesktopWindow (*this, show);
}
