// A test window in a process of its own (the input helper protects the windows of the App's
// process): it covers the given area, takes the keyboard focus and prints what reaches it,
// one line each, until its standard input ends. Arguments: x y width height.
//   ready <window id>
//   motion <x> <y>        (root coordinates)
//   press <button> / release <button>
//   key <text>            (the text the key press produces, "" for none)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 3;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), std::atoi(argv[1]), std::atoi(argv[2]),
                                        unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])), 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("ready %lu\n", window);
    std::fflush(stdout);

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MotionNotify) {
                std::printf("motion %d %d\n", event.xmotion.x_root, event.xmotion.y_root);
            } else if (event.type == ButtonPress) {
                std::printf("press %u\n", event.xbutton.button);
            } else if (event.type == ButtonRelease) {
                std::printf("release %u\n", event.xbutton.button);
            } else if (event.type == KeyPress) {
                char text[16] = {};
                KeySym keysym = 0;
                const int length = XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr);
                text[length > 0 ? length : 0] = '\0';
                std::printf("key %s\n", text);
            }
            std::fflush(stdout);
        }
        if (poll(fds, 2, -1) < 0)
            break;
        if (fds[0].revents) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
