// A click that a round trip to the X server read into the X library's queue is delivered at once, not
// when the next event happens to come.
// GoogleTest before the X declarations, which are macros for some of its names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ui/X11EventWake.h"

#include "tests/support/MessagePump.h"

#include <dlfcn.h>

namespace
{
struct PressTarget : juce::Component
{
    int presses = 0;
    void mouseDown (const juce::MouseEvent&) override { ++presses; }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::grey); }
};

// Has the server send the app a press and release of the left button at (x, y) in window, as a pointer
// would make them. They are sent on the app's own connection: they come back to it like any other event.
void sendClick (::Window window, int x, int y)
{
    auto* xs = juce::X11Symbols::getInstance();
    auto* from = juce::XWindowSystem::getInstance()->getDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    for (const int type : { ButtonPress, ButtonRelease })
    {
        XEvent e {};
        e.xbutton.type = type;
        e.xbutton.display = from;
        e.xbutton.window = window;
        e.xbutton.root = xs->xRootWindow (from, xs->xDefaultScreen (from));
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        xs->xSendEvent (from, window, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    xs->xFlush (from);
}

// A round trip on the app's own connection, as JUCE makes many: it reads what has arrived by then (the
// click among it) into the library's queue. Returns how many events wait there.
int roundTripOnTheAppsConnection()
{
    auto* xs = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    xs->xSync (display, False);
    return xs->xEventsQueued (display, QueuedAlready);
}
} // namespace

TEST (X11EventWake, AClickThatARoundTripQueuedIsDeliveredAndAnIdleQueueSendsNothing)
{
    // JUCE unloads the X library at its shutdown, and what the library still held then reads as leaked.
    // Loaded once more here, it stays to the end of the run.
    static void* const keepXLibraryLoaded = dlopen ("libX11.so.6", RTLD_LAZY);
    ASSERT_NE (keepXLibraryLoaded, nullptr);

    PressTarget target;
    target.setSize (200, 100);
    target.addToDesktop (0);
    target.setVisible (true);
    korvalune::test::pumpMessages (500); // mapped and painted, nothing left to arrive

    korvalune::X11EventWake wake;
    korvalune::test::pumpMessages (50);
    EXPECT_FALSE (wake.wakeIfEventsWait()) << "nothing waits: no message goes";
    const int sentWhileIdle = wake.getWakesSent();
    korvalune::test::pumpMessages (200);
    EXPECT_EQ (wake.getWakesSent(), sentWhileIdle) << "an idle app sends nothing";

    for (int round = 1; round <= 3; ++round)
    {
        sendClick ((::Window) target.getPeer()->getNativeHandle(), 50, 50);
        ASSERT_GE (roundTripOnTheAppsConnection(), 2) << "round " << round << ": the click is in the library's queue";
        EXPECT_TRUE (korvalune::test::pumpUntil ([&] { return target.presses == round; }, 1000))
            << "round " << round << ": the queued click reached the component (presses " << target.presses << ")";
    }
    EXPECT_GE (wake.getWakesSent(), 3);
    target.removeFromDesktop();
}
