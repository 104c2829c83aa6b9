#pragma once
// The lines a test window program prints, one line each, for X11TestWindow to read:
//   ready <window id>
//   motion <x> <y>        (root coordinates)
//   press <button> / release <button>
//   key <text>            (the text the key press produces, "" for none)
//   focus in / focus out  (for a window that selects FocusChangeMask)
// It runs until its standard input ends.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace fvtest {

inline void reportReady(Window window)
{
    std::printf("ready %lu\n", window);
    std::fflush(stdout);
}

// Prints the events that reach the windows of `display` until standard input ends; `handle`
// sees each event before it is printed.
template <typename Handle> void reportEvents(Display* display, Handle handle)
{
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
            if (event.type == MappingNotify) // the keymap changed: read the text of keys anew
                XRefreshKeyboardMapping(&event.xmapping);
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
            } else if (event.type == FocusIn) {
                std::printf("focus in\n");
            } else if (event.type == FocusOut) {
                std::printf("focus out\n");
            }
            std::fflush(stdout);
        }
        if (poll(fds, 2, -1) < 0)
            return;
        if (fds[0].revents) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                return;
        }
    }
}

} // namespace fvtest
