// The X library's declarations (JUCE's own X layer included) are wanted here alone; this file is built
// without the shared precompiled header, which has them off.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ui/DesktopWindowShowing.h"
#include "base/ThreadContracts.h"

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <poll.h>
#include <vector>

namespace korvalune
{
bool hasFixedSize (const juce::Component& window)
{
    if ((bool) window.getProperties().getWithDefault (fixedSizeProperty(), false))
        return true;
    if (auto* resizable = dynamic_cast<const juce::ResizableWindow*> (&window))
        return ! resizable->isResizable();
    auto* peer = window.getPeer();
    return peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsResizable) == 0;
}

juce::Rectangle<int> placeOnScreen (juce::Rectangle<int> bounds, juce::BorderSize<int> frame,
                                    juce::Rectangle<int> usable, MinimumSize minimum, bool fixedSize)
{
    if (usable.isEmpty())
        return bounds;
    auto width = bounds.getWidth(), height = bounds.getHeight();
    if (fixedSize)
        minimum = { width, height };
    width = juce::jmax (minimum.width, juce::jmin (width, usable.getWidth() - frame.getLeftAndRight()));
    height = juce::jmax (minimum.height, juce::jmin (height, usable.getHeight() - frame.getTopAndBottom()));
    // The frame's right and bottom edges inside the area where they fit; its left and top edges there
    // in any case, so the title bar can always be reached.
    auto x = juce::jmin (bounds.getX(), usable.getRight() - (width + frame.getLeftAndRight()));
    auto y = juce::jmin (bounds.getY(), usable.getBottom() - (height + frame.getTopAndBottom()));
    x = juce::jmax (x, usable.getX());
    y = juce::jmax (y, usable.getY());
    return { x, y, width, height };
}

namespace
{
// Hears a window being shown before its native window is mapped (JUCE tells its listeners first).
struct OnScreenWhenShown : juce::ComponentListener
{
    void componentVisibilityChanged (juce::Component& window) override
    {
        if (! window.isVisible() || ! window.isOnDesktop())
            return;
        const auto usable = frameshowing::usableArea (window);
        if (usable.isEmpty())
            return;
        // Its frame, if the window manager frames it: it goes round the window once mapped.
        const auto frame = window.getPeer() != nullptr && (window.getPeer()->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar) != 0
                               ? expectedFrameSize()
                               : juce::BorderSize<int>();
        const auto placed = placeOnScreen (window.getBounds(), frame, usable, frameMinimumSize (window), hasFixedSize (window));
        if (placed != window.getBounds())
            window.setBounds (placed);
    }
};
} // namespace

void keepOnScreenWhenShown (juce::Component& window)
{
    static OnScreenWhenShown listener;
    window.removeComponentListener (&listener);
    window.addComponentListener (&listener);
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
::Display* juceDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

::Window nativeWindow (const juce::Component& window)
{
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    return peer != nullptr ? (::Window) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

// The size limits a window wants in its hints, in the display's pixels.
struct Limits
{
    bool any = false, fixed = false;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

Limits wantedLimits (const juce::Component& window)
{
    Limits limits;
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return limits;
    if (hasFixedSize (window))
    {
        const auto physical = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());
        limits.any = limits.fixed = true;
        limits.minWidth = limits.maxWidth = juce::jmax (1, physical.getWidth());
        limits.minHeight = limits.maxHeight = juce::jmax (1, physical.getHeight());
        return limits;
    }
    const auto minimum = frameMinimumSize (window);
    if (minimum.width <= 0 || minimum.height <= 0)
        return limits;
    const double scale = peer->getPlatformScaleFactor();
    limits.any = true;
    limits.minWidth = juce::jmax (1, (int) std::ceil (minimum.width * scale));
    limits.minHeight = juce::jmax (1, (int) std::ceil (minimum.height * scale));
    return limits;
}

// The values of a format-32 property as the X library hands them over (one long each).
std::vector<unsigned long> longs (const juce::XWindowSystemUtilities::GetXProperty& prop)
{
    std::vector<unsigned long> values (prop.success && prop.actualFormat == 32 ? prop.numItems : 0);
    if (! values.empty())
        std::memcpy (values.data(), prop.data, values.size() * sizeof (unsigned long));
    return values;
}

// Whether the size hints now on the window hold the limits (read through `display`).
bool hintsHold (::Display* display, ::Window handle, Atom hintsAtom, const Limits& limits)
{
    const juce::XWindowSystemUtilities::GetXProperty prop (display, handle, hintsAtom, 0, 18, false, AnyPropertyType);
    const auto values = longs (prop); // flags, x, y, width, height, minimum and maximum width and height, ...
    if (values.size() < 9)
        return false;
    const auto flags = (long) values[0];
    if ((flags & PMinSize) == 0 || (int) values[5] != limits.minWidth || (int) values[6] != limits.minHeight)
        return false;
    if (! limits.fixed)
        return true;
    return (flags & PMaxSize) != 0 && (int) values[7] == limits.maxWidth && (int) values[8] == limits.maxHeight;
}

// The atom of a name, made when missing (no window manager may have made it yet), so callers need not
// tell a missing atom apart.
Atom atomOf (::Display* display, const char* name)
{
    return juce::XWindowSystemUtilities::Atoms::getCreating (display, name);
}

// Whether the window manager has the window maximised (both ways), read through `display`.
bool isMaximised (::Display* display, ::Window handle)
{
    const auto state = atomOf (display, "_NET_WM_STATE");
    const auto vertical = atomOf (display, "_NET_WM_STATE_MAXIMIZED_VERT");
    const auto horizontal = atomOf (display, "_NET_WM_STATE_MAXIMIZED_HORZ");
    const juce::XWindowSystemUtilities::GetXProperty prop (display, handle, state, 0, 64, false, XA_ATOM);
    const auto atoms = longs (prop);
    const auto has = [&] (Atom atom) { return std::find (atoms.begin(), atoms.end(), atom) != atoms.end(); };
    return has (vertical) && has (horizontal);
}

std::optional<juce::BorderSize<int>> readFrameExtents (::Display* display, ::Window handle)
{
    const juce::XWindowSystemUtilities::GetXProperty prop (display, handle, atomOf (display, "_NET_FRAME_EXTENTS"), 0, 4, false, XA_CARDINAL);
    const auto sizes = longs (prop); // left, right, top, bottom
    if (sizes.size() < 4)
        return {};
    return juce::BorderSize<int> ((int) sizes[2], (int) sizes[0], (int) sizes[3], (int) sizes[1]);
}

// The window manager's side of the app's framed windows, seen through an X connection of its own: the
// events of JUCE's connection are JUCE's to read, and none of them tells of its own rewrite of the size
// hints. Message thread only.
class FrameWatch : public juce::DeletedAtShutdown
{
public:
    FrameWatch()
    {
        auto* x = juce::X11Symbols::getInstance();
        auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        if (name.isEmpty())
            name = ":0.0"; // as JUCE's own connection
        display = x->xOpenDisplay (name.toRawUTF8());
        if (display == nullptr)
            return;
        hintsAtom = atomOf (display, "WM_NORMAL_HINTS");
        stateAtom = atomOf (display, "_NET_WM_STATE");
        extentsAtom = atomOf (display, "_NET_FRAME_EXTENTS");
        fd = x->xConnectionNumber (display);
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { readEvents(); });
    }

    ~FrameWatch() override
    {
        if (instance == this)
            instance = nullptr;
        if (display == nullptr)
            return;
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        juce::X11Symbols::getInstance()->xCloseDisplay (display);
    }

    static FrameWatch* get()
    {
        if (instance == nullptr)
            instance = new FrameWatch();
        return instance->display != nullptr ? instance : nullptr;
    }
    static FrameWatch* getIfRunning() { return instance != nullptr && instance->display != nullptr ? instance : nullptr; }

    void watch (juce::Component& window, ::Window handle)
    {
        if (handle == 0)
            return;
        auto& entry = watched[handle];
        const bool isNew = entry.window == nullptr;
        entry.window = &window;
        if (! isNew)
            return;
        auto* x = juce::X11Symbols::getInstance();
        x->xSelectInput (display, handle, PropertyChangeMask | StructureNotifyMask);
        x->xFlush (display);
        entry.maximised = isMaximised (display, handle);
        // Not framed yet, its bounds are the frame's top left: its content goes in by the frame.
        const auto frame = window.getPeer() != nullptr ? window.getPeer()->getFrameSizeIfPresent()
                                                       : juce::ComponentPeer::OptionalBorderSize();
        const auto offset = frame ? juce::BorderSize<int>() : expectedFrame();
        entry.normalBounds = window.getBounds().translated (offset.getLeft(), offset.getTop());
    }

    std::optional<juce::Rectangle<int>> normalBounds (::Window handle)
    {
        readEvents(); // what the window manager did up to now
        const auto it = watched.find (handle);
        if (it == watched.end())
            return {};
        return it->second.normalBounds;
    }

    // The frames already seen round the windows (each side at its widest: a window with a resize handle
    // has a deeper bottom edge), else the window manager's estimate for a new one.
    juce::BorderSize<int> expectedFrame()
    {
        if (! knownFrame)
            for (auto& entry : watched)
                if (auto* peer = entry.second.window != nullptr ? entry.second.window->getPeer() : nullptr)
                    if (const auto frame = peer->getFrameSizeIfPresent())
                        noteFrame (*frame);
        if (! knownFrame && ! estimateAsked)
            if (auto estimate = requestEstimate())
                noteFrame (*estimate);
        return knownFrame ? *knownFrame : juce::BorderSize<int>();
    }

private:
    struct Entry
    {
        juce::Component::SafePointer<juce::Component> window;
        bool maximised = false;
        juce::Rectangle<int> normalBounds;
    };

    void noteFrame (juce::BorderSize<int> frame)
    {
        if (frame.getTop() <= 0)
            return; // not framed (yet)
        if (knownFrame)
            frame = { juce::jmax (frame.getTop(), knownFrame->getTop()), juce::jmax (frame.getLeft(), knownFrame->getLeft()),
                      juce::jmax (frame.getBottom(), knownFrame->getBottom()), juce::jmax (frame.getRight(), knownFrame->getRight()) };
        knownFrame = frame;
    }

    void readEvents()
    {
        auto* x = juce::X11Symbols::getInstance();
        while (x->xPending (display) > 0)
        {
            XEvent event;
            x->xNextEvent (display, &event);
            handle (event);
        }
    }

    void handle (const XEvent& event)
    {
        const auto it = watched.find (event.xany.window);
        if (it == watched.end())
            return;
        auto& entry = it->second;
        // Gone, or remade (the new native window is watched once it is shown).
        if (event.type == DestroyNotify || entry.window == nullptr || nativeWindow (*entry.window) != event.xany.window)
        {
            watched.erase (it);
            return;
        }
        auto& window = *entry.window;
        if (event.type == PropertyNotify && event.xproperty.atom == hintsAtom)
        {
            // JUCE wrote them anew: the limits go back beside its place and size.
            const auto limits = wantedLimits (window);
            if (limits.any && ! hintsHold (display, event.xany.window, hintsAtom, limits))
                giveFrameSizeHints (window);
        }
        else if (event.type == PropertyNotify && event.xproperty.atom == stateAtom)
        {
            // The window manager marks a window maximised before it resizes it, so the bounds noted
            // last are those it had before.
            entry.maximised = isMaximised (display, event.xany.window);
        }
        else if (event.type == PropertyNotify && event.xproperty.atom == extentsAtom)
        {
            if (const auto frame = readFrameExtents (display, event.xany.window))
                noteFrame (*frame);
        }
        else if (event.type == ConfigureNotify && ! entry.maximised)
        {
            auto* x = juce::X11Symbols::getInstance();
            int rootX = 0, rootY = 0;
            ::Window child = 0;
            const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
            if (x->xTranslateCoordinates (display, event.xany.window, root, 0, 0, &rootX, &rootY, &child))
                entry.normalBounds = juce::Desktop::getInstance().getDisplays().physicalToLogical (
                    juce::Rectangle<int> (rootX, rootY, event.xconfigure.width, event.xconfigure.height));
        }
    }

    // Asks the window manager how it would frame a new resizable window with a title bar, as the app's
    // windows are, and waits a moment for its answer. Without a window manager that offers it: none.
    std::optional<juce::BorderSize<int>> requestEstimate()
    {
        auto* x = juce::X11Symbols::getInstance();
        const auto request = atomOf (display, "_NET_REQUEST_FRAME_EXTENTS");
        const auto supported = atomOf (display, "_NET_SUPPORTED");
        const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
        {
            const juce::XWindowSystemUtilities::GetXProperty prop (display, root, supported, 0, 1024, false, XA_ATOM);
            const auto offered = longs (prop);
            if (std::find (offered.begin(), offered.end(), request) == offered.end())
                return {};
        }
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        const auto probe = x->xCreateWindow (display, root, 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                             nullptr, CWEventMask, &attributes);
        if (probe == 0)
            return {};
        // A title, a border and a resize handle, as JUCE asks for a resizable window with a title bar.
        const auto motif = atomOf (display, "_MOTIF_WM_HINTS");
        long hints[5] = { 1 | 2, 4 | 2 | 32, 2 | 8 | 16 | 4, 0, 0 };
        x->xChangeProperty (display, probe, motif, motif, 32, PropModeReplace, (const unsigned char*) hints, 5);
        // Asked once: a window manager that offers an answer and gives none would hold up every opening.
        estimateAsked = true;
        XEvent message {};
        message.xclient.type = ClientMessage;
        message.xclient.window = probe;
        message.xclient.message_type = request;
        message.xclient.format = 32;
        x->xSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
        x->xFlush (display);

        std::optional<juce::BorderSize<int>> answer;
        const auto deadline = juce::Time::getMillisecondCounter() + 500;
        while (! answer && juce::Time::getMillisecondCounter() < deadline)
        {
            XEvent event;
            if (x->xCheckTypedWindowEvent (display, probe, PropertyNotify, &event))
            {
                if (event.xproperty.atom == extentsAtom)
                    answer = readFrameExtents (display, probe);
                continue;
            }
            pollfd wait { fd, POLLIN, 0 };
            ::poll (&wait, 1, 20);
        }
        x->xDestroyWindow (display, probe);
        x->xFlush (display);
        return answer;
    }

    static inline FrameWatch* instance = nullptr;
    ::Display* display = nullptr;
    int fd = -1;
    Atom hintsAtom = None, stateAtom = None, extentsAtom = None;
    std::map<::Window, Entry> watched;
    std::optional<juce::BorderSize<int>> knownFrame;
    bool estimateAsked = false;

    JUCE_DECLARE_NON_COPYABLE (FrameWatch)
};
} // namespace

bool giveFrameSizeHints (juce::Component& window)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    auto* display = juceDisplay();
    const auto handle = nativeWindow (window);
    if (display == nullptr || handle == 0)
        return false;
    const auto limits = wantedLimits (window);
    if (! limits.any)
        return false;
    // What JUCE itself writes when it places the window (its place and size, in the display's pixels),
    // so the window manager still sees where the window asked to be, and the limits beside them.
    const auto physical = juce::Desktop::getInstance().getDisplays().logicalToPhysical (window.getPeer()->getBounds());
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* hints = x->xAllocSizeHints();
    if (hints == nullptr)
        return false;
    hints->flags = USSize | USPosition | PMinSize | (limits.fixed ? PMaxSize : 0);
    hints->x = physical.getX();
    hints->y = physical.getY();
    hints->width = physical.getWidth();
    hints->height = physical.getHeight();
    hints->min_width = limits.minWidth;
    hints->min_height = limits.minHeight;
    hints->max_width = limits.maxWidth;
    hints->max_height = limits.maxHeight;
    x->xSetWMNormalHints (display, handle, hints);
    x->xFree (hints);
    x->xFlush (display);
    return true;
}

void watchFrame (juce::Component& window)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (juceDisplay() == nullptr)
        return;
    if (auto* watch = FrameWatch::get())
        watch->watch (window, nativeWindow (window));
}

FrameState readFrameState (juce::Component& window)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    FrameState state;
    state.restoreBounds = window.getBounds();
    auto* display = juceDisplay();
    const auto handle = nativeWindow (window);
    if (display == nullptr || handle == 0)
        return state;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        state.maximised = isMaximised (display, handle);
    }
    if (state.maximised)
        if (auto* watch = FrameWatch::getIfRunning())
            if (const auto bounds = watch->normalBounds (handle))
                state.restoreBounds = *bounds;
    return state;
}

void setFrameStateBeforeMap (juce::Component& window, bool maximised)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    auto* display = juceDisplay();
    const auto handle = nativeWindow (window);
    if (display == nullptr || handle == 0)
        return;
    using juce::XWindowSystemUtilities::Atoms;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto stateAtom = Atoms::getCreating (display, "_NET_WM_STATE");
    std::vector<unsigned long> atoms;
    const auto add = [&] (bool wanted, const char* name) {
        if (wanted)
            atoms.push_back (Atoms::getCreating (display, name));
    };
    // What JUCE writes when it makes the native window, and the maximised state.
    add ((window.getPeer()->getStyleFlags() & juce::ComponentPeer::windowAppearsOnTaskbar) == 0, "_NET_WM_STATE_SKIP_TASKBAR");
    add (window.isAlwaysOnTop(), "_NET_WM_STATE_ABOVE");
    add (maximised, "_NET_WM_STATE_MAXIMIZED_VERT");
    add (maximised, "_NET_WM_STATE_MAXIMIZED_HORZ");
    auto* x = juce::X11Symbols::getInstance();
    if (atoms.empty())
        x->xDeleteProperty (display, handle, stateAtom);
    else
        x->xChangeProperty (display, handle, stateAtom, XA_ATOM, 32, PropModeReplace,
                            (const unsigned char*) atoms.data(), (int) atoms.size());
    x->xFlush (display);
}

juce::BorderSize<int> expectedFrameSize()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    if (juceDisplay() == nullptr)
        return {};
    if (auto* watch = FrameWatch::get())
        return watch->expectedFrame();
    return {};
}
#else
bool giveFrameSizeHints (juce::Component&) { return false; }
void watchFrame (juce::Component&) {}
FrameState readFrameState (juce::Component& window) { return { false, window.getBounds() }; }
void setFrameStateBeforeMap (juce::Component&, bool) {}
juce::BorderSize<int> expectedFrameSize() { return {}; }
#endif
} // namespace korvalune
