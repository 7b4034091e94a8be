/*
 * Lets the user pick a LED colour value from 0 to 127 out of a grid of swatches in a call-out box,
 * and stores the pick in the processor's MIDI control bindings. paletteFor decides which values a
 * palette class offers and swatchColour how each one looks. PickerComponent lays them out in rows
 * of a set number of columns, keeps the selected index and calls onPick on every click or
 * arrow-key move. showWith sizes the picker to the anchor's window or to the primary display and
 * launches the box; show gives it a callback that writes a binding's on or off colour.
 */
#include "ui/LedColorPicker.h"
#include "app/RaduzOruvAdiduzProcessor.h"

#include <cmath>

namespace LedColorPicker
{
namespace
{
// What an RGB pad shows for each velocity.
constexpr uint32_t rgbPadColours[128] = {
    0x000000, 0x1E1E1E, 0x7F7F7F, 0xFFFFFF, 0xFF4C4C, 0xFF0000, 0x590000, 0x190000,
    0xFFBD6C, 0xFF5400, 0x591D00, 0x271B00, 0xFFFF4C, 0xFFFF00, 0x595900, 0x191900,
    0x88FF4C, 0x54FF00, 0x1D5900, 0x142B00, 0x4CFF4C, 0x00FF00, 0x005900, 0x001900,
    0x4CFF5E, 0x00FF19, 0x00590D, 0x001902, 0x4CFF88, 0x00FF55, 0x00591D, 0x001F12,
    0x4CFFB7, 0x00FF99, 0x005935, 0x001912, 0x4CC3FF, 0x00A9FF, 0x004152, 0x001019,
    0x4C88FF, 0x0055FF, 0x001D59, 0x000819, 0x4C4CFF, 0x0000FF, 0x000059, 0x000019,
    0x874CFF, 0x5400FF, 0x190064, 0x0F0030, 0xFF4CFF, 0xFF00FF, 0x590059, 0x190019,
    0xFF4C87, 0xFF0054, 0x59001D, 0x220013, 0xFF1500, 0x993500, 0x795100, 0x436400,
    0x033900, 0x005735, 0x00547F, 0x0000FF, 0x00454F, 0x2500CC, 0x7F7F7F, 0x202020,
    0xFF0000, 0xBDFF2D, 0xAFED06, 0x64FF09, 0x108B00, 0x00FF87, 0x00A9FF, 0x002AFF,
    0x3F00FF, 0x7A00FF, 0xB21A7D, 0x402100, 0xFF4A00, 0x88E106, 0x72FF15, 0x00FF00,
    0x3BFF26, 0x59FF71, 0x38FFCC, 0x5B8AFF, 0x3151C6, 0x877FE9, 0xD31DFF, 0xFF005D,
    0xFF7F00, 0xB9B000, 0x90FF00, 0x835D07, 0x392B00, 0x144C10, 0x0D5038, 0x15152A,
    0x16205A, 0x693C1C, 0xA8000A, 0xDE513D, 0xD86A1C, 0xFFE126, 0x9EE12F, 0x67B50F,
    0x1E1E30, 0xDCFF6B, 0x80FFBD, 0x9A99FF, 0x8E66FF, 0x404040, 0x757575, 0xE0FFFF,
    0xA00000, 0x350000, 0x1AD000, 0x074200, 0xB9B000, 0x3F3100, 0xB35F00, 0x4B1502,
};

// The room a call-out box keeps around its content on each side (JUCE's look).
constexpr int calloutBorder = 20;

// Spreads 0 to 127 round the hue circle at fixed saturation and brightness; for example, 64 gives
// a hue of about 0.504.
juce::Colour hueColour (int value) { return juce::Colour::fromHSV ((float) value / 127.0f, 0.9f, 1.0f, 1.0f); }
} // namespace

// Class 2 offers only these four values; every other class offers all 128, in order.
std::vector<int> paletteFor (int paletteClass)
{
    if (paletteClass == 2)
        return { 0, 1, 3, 5 };
    std::vector<int> all (128);
    for (int i = 0; i < 128; ++i)
        all[(size_t) i] = i;
    return all;
}

juce::Colour swatchColour (int paletteClass, int value)
{
    // Clamping keeps the table index in range, so 200 reads entry 127 and -5 reads entry 0.
    const int c = juce::jlimit (0, 127, value);
    if (paletteClass == 1)
    {
        // Class 1 reads the pad table, then raises saturation by 1.3 and takes the square root of
        // brightness, which lifts dim entries: a brightness of 0.25 becomes 0.5.
        const auto shown = juce::Colour (0xFF000000u | rgbPadColours[c]);
        return juce::Colour::fromHSV (shown.getHue(), juce::jlimit (0.0f, 1.0f, shown.getSaturation() * 1.3f),
                                      juce::jlimit (0.0f, 1.0f, std::sqrt (shown.getBrightness())), shown.getFloatAlpha());
    }
    // Only classes other than 1 reach this point, so for class 1 the value 0 takes its colour from
    // the table.
    if (c == 0)
        return juce::Colours::black;
    if (paletteClass == 2)
    {
        // Values of class 2 outside these three, and every value of other classes, fall through to
        // the hue colour.
        switch (c)
        {
            case 1: return juce::Colour (0, 255, 0);
            case 3: return juce::Colour (255, 32, 32);
            case 5: return juce::Colour (255, 176, 0);
            default: break;
        }
    }
    return hueColour (c);
}

// ---- the picker -----------------------------------------------------------------------------------------------

PickerComponent::PickerComponent (int cls, std::function<void (int)> pick, int currentValue, int availableWidth)
    : paletteClass (cls), palette (paletteFor (cls)), onPick (std::move (pick))
{
    columns = paletteClass == 2 ? 4 : 16;
    if (availableWidth > 0)
    {
        // d counts the whole cells that fit between the margins; if not even one fits, one column
        // is used, and the picker grows taller instead.
        const int d = (availableWidth - 2 * margin) / cell;
        columns = d > 0 ? std::min (columns, d) : 1;
    }
    // Rounds up: 128 values in 16 columns give 8 rows, and 4 values in 3 columns give 2 rows.
    rows = std::max (1, ((int) palette.size() + columns - 1) / columns);
    setSize (columns * cell + 2 * margin, rows * cell + 2 * margin);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    // A current value that is not in the palette selects the first swatch.
    const auto it = std::find (palette.begin(), palette.end(), currentValue);
    selected = it == palette.end() ? 0 : (int) (it - palette.begin());
}

PickerComponent::~PickerComponent() = default;

void PickerComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.9f));
    // Numbers are drawn only on the swatches of classes 1 and 2.
    const bool numbers = paletteClass == 1 || paletteClass == 2;
    g.setFont (juce::Font (14.0f));
    for (int index = 0; index < (int) palette.size(); ++index)
    {
        // Turns the palette index into a row i and a column j.
        const int i = index / columns, j = index % columns;
        const auto colour = swatchColour (paletteClass, palette[(size_t) index]);
        g.setColour (colour);
        g.fillRoundedRectangle ((float) (21 + cell * j), (float) (21 + cell * i), 25.0f, 25.0f, 3.0f);
        if (numbers)
        {
            // The luma weights choose black text on light swatches and white text on dark ones.
            const float luma = 0.299f * colour.getFloatRed() + 0.587f * colour.getFloatGreen() + 0.114f * colour.getFloatBlue();
            g.setColour (luma > 0.55f ? juce::Colours::black : juce::Colours::white);
            g.drawText (juce::String (palette[(size_t) index]), 22 + cell * j, 22 + cell * i, 23, 23,
                        juce::Justification::centred, false);
        }
    }
    // A dark outer ring and a white inner ring keep the selection visible on any swatch colour.
    if (selected >= 0 && selected < (int) palette.size())
    {
        const int i = selected / columns, j = selected % columns;
        g.setColour (juce::Colours::black.withAlpha (0.95f));
        g.drawRoundedRectangle ((float) (16 + cell * j) + 0.5f, (float) (16 + cell * i) + 0.5f, 34.0f, 34.0f, 4.0f, 3.0f);
        g.setColour (juce::Colours::white.withAlpha (0.98f));
        g.drawRoundedRectangle ((float) (18 + cell * j), (float) (18 + cell * i), 31.0f, 31.0f, 3.0f, 2.0f);
    }
}

// index must be a valid palette index, since the callers check it; onPick fires on every
// selection, not only when the box closes.
void PickerComponent::select (int index)
{
    selected = index;
    if (onPick)
        onPick (palette[(size_t) index]);
    repaint();
}

void PickerComponent::mouseUp (const juce::MouseEvent& e)
{
    // Clicks beyond the last column or row, or past the end of a partly filled last row, are
    // ignored.
    const int column = (e.x - margin) / cell, row = (e.y - margin) / cell;
    if (column < 0 || row < 0 || column >= columns || row >= rows)
        return;
    const int index = column + row * columns;
    if (index >= (int) palette.size())
        return;
    select (index);
    // Taking focus lets the arrow keys move the selection after a click.
    if (isShowing())
        grabKeyboardFocus();
}

bool PickerComponent::keyPressed (const juce::KeyPress& key)
{
    if (palette.empty())
        return false;
    // Left and right step one swatch, wrapping across rows; up and down step one row. Clamping
    // means down from 120 in 16 columns lands on 127.
    int index = selected;
    if (key.isKeyCode (juce::KeyPress::leftKey))
        index -= 1;
    else if (key.isKeyCode (juce::KeyPress::rightKey))
        index += 1;
    else if (key.isKeyCode (juce::KeyPress::upKey))
        index -= columns;
    else if (key.isKeyCode (juce::KeyPress::downKey))
        index += columns;
    else
        return false;
    index = juce::jlimit (0, (int) palette.size() - 1, index);
    // No callback and no repaint when the clamp leaves the selection where it was.
    if (index != selected)
        select (index);
    return true;
}

void PickerComponent::visibilityChanged()
{
    if (isShowing())
        grabKeyboardFocus();
}

// ---- showing it ------------------------------------------------------------------------------------------------

juce::Component* boxParentFor (juce::Component* anchor, int pickerHeight)
{
    // With no anchor there is no parent, and the box goes on the desktop.
    if (anchor == nullptr)
        return nullptr;
    auto* window = anchor->getTopLevelComponent();
    // A window lower than the box (a rack window is 152 high) would cut off most of the swatches.
    return pickerHeight + 2 * calloutBorder > window->getHeight() ? nullptr : window;
}

juce::CallOutBox& showWith (std::function<void (int)> onPick, juce::Component* anchor, int paletteClass, int currentValue)
{
    // Zero when there is neither an anchor nor a primary display, which leaves the column count
    // unlimited.
    int width = 0;
    if (anchor != nullptr)
        width = anchor->getTopLevelComponent()->getWidth() - 24;
    else if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        width = display->userArea.getWidth() - 24;
    auto picker = std::make_unique<PickerComponent> (paletteClass, std::move (onPick), currentValue, width);
    auto* parent = boxParentFor (anchor, picker->getHeight());
    // Used only when there is no anchor at all.
    juce::Rectangle<int> area { 100, 100, 10, 10 };
    // Inside a window the area is given in that window's coordinates; a desktop box takes screen
    // coordinates.
    if (parent != nullptr)
        area = parent->getLocalArea (anchor, anchor->getLocalBounds());
    else if (anchor != nullptr)
        area = anchor->getScreenBounds();
    // The box owns the picker from here on.
    return juce::CallOutBox::launchAsynchronously (std::move (picker), area, parent);
}

void show (RaduzOruvAdiduzProcessor& processor, juce::Component* anchor, int target, bool off, int paletteClass,
           int currentValue, int strip, int slot)
{
    // processor is captured by reference and must outlive the box, because the callback runs on
    // each later pick.
    auto store = [&processor, target, off, strip, slot] (int value) {
        if (off)
            processor.midiControl().setBindingLedColorOff (target, strip, slot, value);
        else
            processor.midiControl().setBindingLedColor (target, strip, slot, value);
    };
    showWith (std::move (store), anchor, paletteClass, currentValue);
}
} // namespace LedColorPicker
