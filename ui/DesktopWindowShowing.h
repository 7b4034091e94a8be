#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// How a window framed by the window manager (native title bar) goes on the desktop, so that the window
// manager always sees where it goes and nothing read while it frames the window moves it:
// - it is built off the desktop, so its first showing makes its one native window, at its final size
//   and place (one made in the constructor is configured, remade and resized several times over);
// - it keeps no constrainer (leaveResizingToFrame), and its minimum size goes to the window manager
//   directly;
// - it is painted once before it is mapped (mapPainted).

// The smallest size of a window's content that the frame lets the player make (0: none).
struct MinimumSize
{
    int width = 0, height = 0;
};

// Tells the window manager the smallest size of a window that is on the desktop, beside the place and
// size it was asked to take (an X11 size hint; JUCE has no call for it without a constrainer). Returns
// whether it was told (nothing off the desktop, without X or without a minimum).
bool giveFrameMinimumSize (juce::Component& window, int minimumWidth, int minimumHeight);

inline const juce::Identifier& minimumWidthProperty()
{
    static const juce::Identifier id ("korvaluneFrameMinimumWidth");
    return id;
}
inline const juce::Identifier& minimumHeightProperty()
{
    static const juce::Identifier id ("korvaluneFrameMinimumHeight");
    return id;
}
inline MinimumSize frameMinimumSize (const juce::Component& window)
{
    const auto& properties = window.getProperties();
    return { (int) properties.getWithDefault (minimumWidthProperty(), 0),
             (int) properties.getWithDefault (minimumHeightProperty(), 0) };
}
// Tells the window manager the minimum kept with the window (after JUCE has written the size hints
// anew, as it does each time it places or sizes the window itself).
inline bool keepFrameMinimumSize (juce::Component& window)
{
    const auto minimum = frameMinimumSize (window);
    return giveFrameMinimumSize (window, minimum.width, minimum.height);
}

// The frame does the resizing, so the window keeps no constrainer: with one (every DocumentWindow gets
// a default one), JUCE rewrites the window's size hints with the minimum and maximum size alone on every
// configure, reparent or gravity event, and a window manager that reads them after that (a busy one,
// still to handle the map) no longer sees where the window asked to be and places it itself. The
// minimum is kept with the window and given to the window manager with the place whenever the window
// goes on the desktop, so the player can never shrink it to a sliver without its title buttons.
inline void leaveResizingToFrame (juce::ResizableWindow& window, MinimumSize minimum = {})
{
    window.setConstrainer (nullptr);
    window.getProperties().set (minimumWidthProperty(), minimum.width);
    window.getProperties().set (minimumHeightProperty(), minimum.height);
}

// Shows a window that is on the desktop but not shown. JUCE's first paint of a native window moves the
// window to the component's bounds; done later, those bounds may have been read while the window
// manager was still framing the window (at the screen's corner). Painted before the map, that move
// comes first and goes where the window was asked to be. That first paint writes the size hints anew,
// so a new native window's minimum size (`newWindow`) is told after it, before the map.
inline void mapPainted (juce::TopLevelWindow& window, bool newWindow = false)
{
    if (auto* peer = window.getPeer(); peer != nullptr && ! window.isVisible())
    {
        peer->repaint (window.getLocalBounds());
        peer->performAnyPendingRepaintsNow();
        if (newWindow)
            keepFrameMinimumSize (window);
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
        const bool newWindow = ! window.isOnDesktop();
        if (newWindow)
        {
            // Left smaller than its minimum (by a window manager that did not keep to it): it opens
            // at the minimum.
            const auto minimum = frameMinimumSize (window);
            if (window.getWidth() < minimum.width || window.getHeight() < minimum.height)
                window.setSize (juce::jmax (window.getWidth(), minimum.width), juce::jmax (window.getHeight(), minimum.height));
            window.addToDesktop();
        }
        mapPainted (window, newWindow);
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
