#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// How a window framed by the window manager (native title bar) goes on the desktop, so that the window
// manager always sees where it goes and nothing read while it frames the window moves it:
// - it is built off the desktop, so its first showing makes its one native window, at its final size
//   and place (one made in the constructor is configured, remade and resized several times over);
// - it keeps no constrainer (leaveResizingToFrame);
// - it is painted once before it is mapped (mapPainted).

// The frame does the resizing, so the window keeps no constrainer: with one (every DocumentWindow gets
// a default one), JUCE rewrites the window's size hints with the minimum and maximum size alone on every
// configure, reparent or gravity event, and a window manager that reads them after that (a busy one,
// still to handle the map) no longer sees where the window asked to be and places it itself.
inline void leaveResizingToFrame (juce::ResizableWindow& window) { window.setConstrainer (nullptr); }

// Shows a window that is on the desktop but not shown. JUCE's first paint of a native window moves the
// window to the component's bounds; done later, those bounds may have been read while the window
// manager was still framing the window (at the screen's corner). Painted before the map, that move
// comes first and goes where the window was asked to be.
inline void mapPainted (juce::TopLevelWindow& window)
{
    if (auto* peer = window.getPeer(); peer != nullptr && ! window.isVisible())
    {
        peer->repaint (window.getLocalBounds());
        peer->performAnyPendingRepaintsNow();
    }
    window.juce::Component::setVisible (true);
}

// Shows or hides a window that lives on the desktop. A native window runs a repaint timer at the
// display's rate (100 Hz when the display tells none) for as long as it exists, shown or not: a hidden
// window gives its native window up and showing makes it again (size, place and always-on-top kept).
// A window manager puts the frame of a new native window where the window asks to be, so a hidden
// window is left where its frame was: shown again, its content comes back where the player left it
// rather than lower by the title bar each time.
inline void showDesktopWindow (juce::TopLevelWindow& window, bool show)
{
    if (show)
    {
        if (! window.isOnDesktop())
            window.addToDesktop();
        mapPainted (window);
        return;
    }
    window.juce::Component::setVisible (false);
    if (window.isOnDesktop())
    {
        // No frame known (a window manager that publishes none): the window is left where its content was.
        const auto frame = window.getPeer() != nullptr ? window.getPeer()->getFrameSizeIfPresent()
                                                       : juce::ComponentPeer::OptionalBorderSize();
        const auto border = frame ? *frame : juce::BorderSize<int>();
        window.removeFromDesktop();
        window.setTopLeftPosition (window.getPosition() - juce::Point<int> (border.getLeft(), border.getTop()));
    }
}
} // namespace korvalune
