// A small X client of the tests: maps one window and keeps it until its
// standard input ends. Arguments: x y width height [override] [focus]
// [client-of <frame window id>]. Prints "ready <window id>" once mapped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 3;
    XSetWindowAttributes attributes{};
    unsigned long mask = CWBackPixel;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    Window parent = DefaultRootWindow(display);
    bool focus = false;
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "override") == 0) {
            attributes.override_redirect = True;
            mask |= CWOverrideRedirect;
        } else if (std::strcmp(argv[i], "focus") == 0) {
            focus = true;
        } else if (std::strcmp(argv[i], "client-of") == 0 && i + 1 < argc) {
            parent = static_cast<Window>(std::strtoul(argv[++i], nullptr, 0));
        }
    }
    const Window window = XCreateWindow(
        display, parent, std::atoi(argv[1]), std::atoi(argv[2]), static_cast<unsigned>(std::atoi(argv[3])),
        static_cast<unsigned>(std::atoi(argv[4])), 0, CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
    if (parent != DefaultRootWindow(display)) {
        // Managed by the test's stand-in window manager: mark it as a client.
        const Atom wmState = XInternAtom(display, "WM_STATE", False);
        long state[2] = {1, 0};
        XChangeProperty(display, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state),
                        2);
    }
    XMapRaised(display, window);
    XSync(display, False);
    if (focus) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    std::printf("ready %lu\n", window);
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
    XCloseDisplay(display);
    return 0;
}
