// A test window in a process of its own (the input helper protects the windows of the App's
// process): it covers the given area, takes the keyboard focus and prints what reaches it and
// each change of its focus (support/x11_window_events.h). Arguments: x y width height.
#include "support/x11_window_events.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 3;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | FocusChangeMask;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), std::atoi(argv[1]), std::atoi(argv[2]),
                                        unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])), 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    fvtest::reportReady(window);
    fvtest::reportEvents(display, [](const XEvent&) {});
    XCloseDisplay(display);
    return 0;
}
