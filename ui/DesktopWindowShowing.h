#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// Shows or hides a window that lives on the desktop. A native window runs a repaint timer at the
// display's rate (100 Hz when the display tells none) for as long as it exists, shown or not: a hidden
// window gives its native window up and showing makes it again (size, place and always-on-top kept).
inline void showDesktopWindow (juce::TopLevelWindow& window, bool show)
{
    if (show && ! window.isOnDesktop())
        window.addToDesktop();
    window.juce::Component::setVisible (show);
    if (! show && window.isOnDesktop())
        window.removeFromDesktop();
}
} // namespace korvalune
