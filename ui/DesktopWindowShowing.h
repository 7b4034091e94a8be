#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// Shows or hides a window that lives on the desktop. A native window runs a repaint timer at the
// display's rate (100 Hz when the display tells none) for as long as it exists, shown or not: a hidden
// window gives its native window up and showing makes it again (size, place and always-on-top kept).
// A window manager puts the frame of a new native window where the window asks to be, so a hidden
// window is left where its frame was: shown again, its content comes back where the player left it
// rather than lower by the title bar each time.
inline void showDesktopWindow (juce::TopLevelWindow& window, bool show)
{
    if (show && ! window.isOnDesktop())
        window.addToDesktop();
    window.juce::Component::setVisible (show);
    if (! show && window.isOnDesktop())
    {
        const auto frame = window.getPeer() != nullptr ? window.getPeer()->getFrameSize() : juce::BorderSize<int>();
        window.removeFromDesktop();
        window.setTopLeftPosition (window.getPosition() - juce::Point<int> (frame.getLeft(), frame.getTop()));
    }
}
} // namespace korvalune
