#pragma once
#include "base/JuceIncludes.h"

namespace korvalune
{
// How a window framed by the window manager (native title bar) goes on the desktop, so that the window
// manager always sees where it goes and nothing read while it frames the window moves it:
// - it is built off the desktop, so its first showing makes its one native window, at its final size
//   and place (one made in the constructor is configured, remade and resized several times over);
// - it keeps no constrainer (leaveResizingToFrame), and its size limits go to the window manager
//   directly, again whenever JUCE has written the size hints without them (watchFrame);
// - it opens inside the screen's usable area, its frame's top on the screen (placeOnScreen);
// - it is painted once before it is mapped (mapPainted);
// - hidden while maximised, it comes back maximised, with the size it had before to restore to.

// The smallest size of a window's content that the frame lets the player make (0: none).
struct MinimumSize
{
    int width = 0, height = 0;
};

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

// Marks a window whose size is fixed although JUCE may see it as resizable (a window the app does not
// make itself).
inline const juce::Identifier& fixedSizeProperty()
{
    static const juce::Identifier id ("korvaluneFrameFixedSize");
    return id;
}

// A window the player cannot resize (marked so, a ResizableWindow made not resizable, or another
// component whose native window is not): the frame keeps it at its own size.
bool hasFixedSize (const juce::Component& window);

// Tells the window manager, through the size hints of a window that is on the desktop, the place and
// size it was asked to take and its size limits: the kept minimum, or for a window of fixed size its
// own size as both minimum and maximum. JUCE writes the hints anew without any limit each time it
// places or sizes the window itself (also at the first paint after a quiet spell, see watchFrame).
// Returns whether it was told (nothing off the desktop, without X or without limits).
bool giveFrameSizeHints (juce::Component& window);

// From now on, for as long as the window's native window lives: whenever the size hints lose the
// window's limits, they are given again at once. JUCE lets a window's backing image go after 3 s
// without a paint; the next paint makes a new one and sets the window's bounds again, which rewrites
// the hints without the limits; nothing in the window itself learns of it, so the hints are watched
// from the X server's side. The watch also notes, as the window manager changes them, whether the
// window is maximised and where it was before it was.
void watchFrame (juce::Component& window);

// What a window on the desktop is in the window manager's eyes: maximised or not, and the bounds of
// its content before it was maximised (its bounds when it is not).
struct FrameState
{
    bool maximised = false;
    juce::Rectangle<int> restoreBounds;
};
FrameState readFrameState (juce::Component& window);

// Before a native window is mapped: the window manager state it asks for. JUCE sets it when it makes the
// native window only, and a window manager drops it when the window is unmapped, so a native window
// that was hidden and is shown again would lose "always on top". Maximised when asked.
void setFrameStateBeforeMap (juce::Component& window, bool maximised);

// The frame the window manager puts round a framed window: of one already framed, else its answer to
// the request for an estimate (none without a window manager that gives one).
juce::BorderSize<int> expectedFrameSize();

// Where a window whose frame is `frame` and whose content is `bounds` (its top left the frame's, as for
// a native window still to be made) opens in the usable area `usable`: at most the area's size less the
// frame, never below its minimum (its own size when it is fixed), the frame inside the area where it
// fits and its top on the area whatever its size.
juce::Rectangle<int> placeOnScreen (juce::Rectangle<int> bounds, juce::BorderSize<int> frame,
                                    juce::Rectangle<int> usable, MinimumSize minimum, bool fixedSize);

// Each time a window on the desktop that someone else shows (the standalone wrapper's main window) is
// about to be shown, it is moved where its top edge is on the screen (JUCE centres a window taller than
// the screen above the screen's top).
void keepOnScreenWhenShown (juce::Component& window);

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
// comes first and goes where the window was asked to be. That paint may write the size hints anew, so
// the limits are told after it, before the map.
inline void mapPainted (juce::TopLevelWindow& window)
{
    if (auto* peer = window.getPeer(); peer != nullptr && ! window.isVisible())
    {
        peer->repaint (window.getLocalBounds());
        peer->performAnyPendingRepaintsNow();
        giveFrameSizeHints (window);
        watchFrame (window);
    }
    window.juce::Component::setVisible (true);
}

// A window on the desktop that someone else made (the standalone wrapper's main window) keeps the size
// it has: its frame gets it as minimum and maximum from now on.
inline void keepFixedFrameSize (juce::Component& window)
{
    window.getProperties().set (fixedSizeProperty(), true);
    giveFrameSizeHints (window);
    watchFrame (window);
    keepOnScreenWhenShown (window);
}

namespace frameshowing
{
inline const juce::Identifier& maximisedProperty()
{
    static const juce::Identifier id ("korvaluneFrameMaximised");
    return id;
}
inline const juce::Identifier& leftAtProperty()
{
    static const juce::Identifier id ("korvaluneFrameLeftAt");
    return id;
}

// The usable area of the display the window is on (or the main one).
inline juce::Rectangle<int> usableArea (const juce::Component& window)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (auto* display = displays.getDisplayForRect (window.getBounds()))
        return display->userArea;
    if (auto* display = displays.getPrimaryDisplay())
        return display->userArea;
    return {};
}
} // namespace frameshowing

// Shows or hides a window that lives on the desktop. A native window runs a repaint timer at the
// display's rate (100 Hz when the display tells none) for as long as it exists, shown or not: a hidden
// window gives its native window up and showing makes it again (size, place and always-on-top kept).
// A window manager puts the frame of a new native window where the window asks to be, so a hidden
// window is left where its frame was: shown again, its content comes back where the player left it
// rather than lower by the title bar each time. A window whose native window must live on while it is
// hidden (`keepNativeWindow`: a hosted plug-in's view is embedded in it) is put back where its content
// was before it is shown again: while it was hidden the window manager let its native window go at its
// frame's place, and a paint that sets its bounds again would otherwise move it by the frame's height.
inline void showDesktopWindow (juce::TopLevelWindow& window, bool show, bool keepNativeWindow = false)
{
    using namespace frameshowing;
    auto& properties = window.getProperties();
    if (show)
    {
        if (window.isVisible())
            return;
        const bool maximised = properties.getWithDefault (maximisedProperty(), false);
        if (! window.isOnDesktop())
        {
            // Left smaller than its minimum (by a window manager that did not keep to it) or larger than
            // the screen: it opens at a size that fits, its frame's top on the screen.
            window.setBounds (placeOnScreen (window.getBounds(), expectedFrameSize(), usableArea (window),
                                             frameMinimumSize (window), hasFixedSize (window)));
            window.addToDesktop();
            if (maximised)
                setFrameStateBeforeMap (window, true);
        }
        else if (properties.contains (leftAtProperty()))
        {
            window.setBounds (juce::Rectangle<int>::fromString (properties[leftAtProperty()].toString()));
            setFrameStateBeforeMap (window, maximised);
        }
        properties.remove (leftAtProperty());
        properties.remove (maximisedProperty());
        mapPainted (window);
        return;
    }
    if (! window.isVisible())
        return;
    const auto state = window.isOnDesktop() ? readFrameState (window) : FrameState();
    if (state.maximised)
        properties.set (maximisedProperty(), true);
    window.juce::Component::setVisible (false);
    if (! window.isOnDesktop())
        return;
    const auto leftAt = state.maximised && ! state.restoreBounds.isEmpty() ? state.restoreBounds : window.getBounds();
    if (keepNativeWindow)
    {
        properties.set (leftAtProperty(), leftAt.toString());
        return;
    }
    // No frame known (a window manager that publishes none): the window is left where its content was.
    const auto frame = window.getPeer() != nullptr ? window.getPeer()->getFrameSizeIfPresent()
                                                   : juce::ComponentPeer::OptionalBorderSize();
    const auto border = frame ? *frame : juce::BorderSize<int>();
    window.removeFromDesktop();
    window.setBounds (leftAt - juce::Point<int> (border.getLeft(), border.getTop()));
}
} // namespace korvalune
