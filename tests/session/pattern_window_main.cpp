// A test-pattern window in a process of its own (the input helper protects the windows of the
// App's process): four solid quadrants, red top left, green top right, blue bottom left and
// white bottom right. Like a window under a click-to-focus desktop, a button press gives it
// the keyboard focus. It prints what reaches it, one line each, until its standard input ends.
// Arguments: x y width height.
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

namespace {

unsigned long pixel(Display* display, unsigned short r, unsigned short g, unsigned short b)
{
    XColor color{};
    color.red = static_cast<unsigned short>(r * 257);
    color.green = static_cast<unsigned short>(g * 257);
    color.blue = static_cast<unsigned short>(b * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &color);
    return color.pixel;
}

void paint(Display* display, Window window, GC gc, const unsigned long colors[4], int width, int height)
{
    const int halfW = width / 2;
    const int halfH = height / 2;
    const int boxes[4][4] = {{0, 0, halfW, halfH}, {halfW, 0, width - halfW, halfH},
                             {0, halfH, halfW, height - halfH}, {halfW, halfH, width - halfW, height - halfH}};
    for (int i = 0; i < 4; ++i) {
        XSetForeground(display, gc, colors[i]);
        XFillRectangle(display, window, gc, boxes[i][0], boxes[i][1], unsigned(boxes[i][2]), unsigned(boxes[i][3]));
    }
    XFlush(display);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 3;
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const unsigned long colors[4] = {pixel(display, 255, 0, 0), pixel(display, 0, 255, 0), pixel(display, 0, 0, 255),
                                     pixel(display, 255, 255, 255)};
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colors[3];
    attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), std::atoi(argv[1]), std::atoi(argv[2]),
                                        unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XMapRaised(display, window);
    XSync(display, False);
    paint(display, window, gc, colors, width, height);
    XSync(display, False);
    std::printf("ready %lu\n", window);
    std::fflush(stdout);

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose) {
                paint(display, window, gc, colors, width, height);
            } else if (event.type == MotionNotify) {
                std::printf("motion %d %d\n", event.xmotion.x_root, event.xmotion.y_root);
            } else if (event.type == ButtonPress) {
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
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
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}
