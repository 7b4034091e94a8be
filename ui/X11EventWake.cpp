// The X library's declarations (JUCE's own X layer included) are wanted here alone; this file is built
// without the shared precompiled header, which has them off.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ui/X11EventWake.h"
#include "base/ThreadContracts.h"

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// The window JUCE makes for messages to itself: never mapped, and what arrives for it is read and left.
extern ::Window juce_messageWindowHandle;
} // namespace juce
#endif

namespace korvalune
{
X11EventWake::X11EventWake()
{
    KORVALUNE_ASSERT_MESSAGE_THREAD();
    startTimer (intervalMs);
}

X11EventWake::~X11EventWake() { stopTimer(); }

bool X11EventWake::wakeIfEventsWait()
{
#if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr || juce::juce_messageWindowHandle == 0)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x->xEventsQueued (display, QueuedAlready) <= 0)
        return false;
    if (wakeAtom == 0)
        wakeAtom = x->xInternAtom (display, "KORVALUNE_WAKE", False);

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = display;
    wake.xclient.window = juce::juce_messageWindowHandle;
    wake.xclient.message_type = (Atom) wakeAtom;
    wake.xclient.format = 32;
    // With no event mask the server gives it to the window's maker: this app.
    x->xSendEvent (display, juce::juce_messageWindowHandle, False, NoEventMask, &wake);
    x->xFlush (display);
    ++wakesSent;
    return true;
#else
    return false;
#endif
}
} // namespace korvalune
