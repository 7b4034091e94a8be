#include "ui/PlayerOrderWindow.h"
#include "ui/CyclicRules.h"

#include <algorithm>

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
    // The cyclic window's refresh may have reordered the rows since the last tick (another player moved
    // someone): the highlight follows the chosen player, never the row, so the buttons never act on
    // whoever now stands there.
    showChosenPlayer();
    list.repaint();
}

void OrderPopupContent::selectedRowsChanged (int)
{
    if (refreshing)
        return;
    const int row = list.getSelectedRow();
    chosen = row >= 0 && (size_t) row < shared.order->size() ? std::optional ((*shared.order)[(size_t) row])
                                                              : std::nullopt;
}

void OrderPopupContent::showChosenPlayer()
{
    const juce::ScopedValueSetter<bool> quiet (refreshing, true);
    list.updateContent();
    const auto& order = *shared.order;
    const auto it = chosen ? std::find (order.begin(), order.end(), *chosen) : order.end();
    if (it == order.end())
    {
        chosen.reset(); // left the room: nothing stays selected
        list.deselectAllRows();
        return;
    }
    list.selectRow ((int) (it - order.begin()), false, true);
}

void OrderPopupContent::windowShown (bool shown)
{
    if (! shown)
        return stopTimer();
    timerCallback();
    startTimerHz (4);
}

void OrderPopupContent::takeRoom (std::vector<uint32_t> order, std::vector<int32_t> offsets, uint32_t player)
{
    *shared.order = std::move (order);
    *shared.offsets = std::move (offsets);
    // A player who joined since the last refresh is named, not shown by id.
    *shared.participants = engine.getCyclicParticipants();
    chosen = player;
    showChosenPlayer();
    list.repaint();
    if (onChange)
        onChange();
}

void OrderPopupContent::move (int delta)
{
    const auto player = chosen;
    if (! player)
        return;
    // The selected player moves within the room's order as it is now, not the shown copy: a join, a
    // leave or another player's move since the last refresh would be undone for the whole room.
    auto order = engine.getCyclicOrder();
    if (cyclicui::moveOrderEntry (order, *player, delta) < 0)
        return;
    engine.setCyclicOrder (order);
    takeRoom (order, engine.getCyclicOffsets(), *player); // the rows' bars follow the order just set
}

void OrderPopupContent::stepOffset (bool later)
{
    const auto player = chosen;
    if (! player)
        return;
    // The offset of the selected player's position in the room's order as it is now, from the room's
    // offsets as they are now: the shown copies may be a tick old (a join, a leave, another player's
    // move or step), and the step is sent to the whole room.
    auto order = engine.getCyclicOrder();
    auto offsets = engine.getCyclicOffsets();
    const auto it = std::find (order.begin(), order.end(), *player);
    const auto position = (size_t) (it - order.begin());
    if (it == order.end() || position >= offsets.size())
        return;
    const int cycle = engine.getCyclicCycleBars();
    const int32_t value = later ? cyclicui::offsetPlusBar (offsets[position], cycle)
                                : cyclicui::offsetMinusBar (offsets[position], cycle);
    offsets[position] = value;
    engine.setCyclicOffset ((int) position, value);
    takeRoom (std::move (order), std::move (offsets), *player);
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
    leaveResizingToFrame (*this, { 320, 200 }); // the button row and a few rows
    setContentOwned (c.release(), true);
}

void OrderFloatingWindow::setVisible (bool show)
{
    if (show == isVisible())
        return;
    content->windowShown (show);
    showDesktopWindow (*this, show);
}
