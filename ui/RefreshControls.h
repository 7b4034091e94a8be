#pragma once
#include "base/JuceIncludes.h"

// A window's refresh writes the engine's values into its controls without notifications, and leaves
// alone what the player is holding (a slider being dragged, a button pressed, an open combo box).
namespace korvalune::refresh
{
inline bool held (const juce::Component& c) { return c.isMouseButtonDown (true); }

inline void setSliderValue (juce::Slider& s, double value)
{
    if (! held (s) && s.getValue() != value)
        s.setValue (value, juce::dontSendNotification);
}

inline void setToggle (juce::Button& b, bool on)
{
    if (! held (b) && b.getToggleState() != on)
        b.setToggleState (on, juce::dontSendNotification);
}

inline void setCombo (juce::ComboBox& box, int id)
{
    if (! held (box) && ! box.isPopupActive() && box.getSelectedId() != id)
        box.setSelectedId (id, juce::dontSendNotification);
}
} // namespace korvalune::refresh
