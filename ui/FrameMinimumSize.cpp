// The X library's declarations (JUCE's own X layer included) are wanted here alone; this file is built
// without the shared precompiled header, which has them off.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ui/DesktopWindowShowing.h"
#include "base/ThreadContracts.h"

#include <cmath>

namespace korvalune
{
bool giveFrameMinimumSize (juce::Component& window, int minimumWidth, int minimumHeight)
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr || minimumWidth <= 0 || minimumHeight <= 0)
        return false;
    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    if (handle == 0)
        return false;
    // What JUCE itself writes when it places the window (its place and size, in the display's pixels),
    // so the window manager still sees where the window asked to be, and the minimum beside them.
    const auto physical = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());
    const double scale = peer->getPlatformScaleFactor();
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* hints = x->xAllocSizeHints();
    if (hints == nullptr)
        return false;
    hints->flags = USSize | USPosition | PMinSize;
    hints->x = physical.getX();
    hints->y = physical.getY();
    hints->width = physical.getWidth();
    hints->height = physical.getHeight();
    hints->min_width = juce::jmax (1, (int) std::ceil (minimumWidth * scale));
    hints->min_height = juce::jmax (1, (int) std::ceil (minimumHeight * scale));
    x->xSetWMNormalHints (display, handle, hints);
    x->xFree (hints);
    x->xFlush (display);
    return true;
#else
    juce::ignoreUnused (window, minimumWidth, minimumHeight);
    return false;
#endif
}
} // namespace korvalune
