// A test-pattern window in a process of its own (the input helper protects the windows of the
// App's process): four solid quadrants, red top left, green top right, blue bottom left and
// white bottom right. Like a window under a click-to-focus desktop, a button press gives it
// the keyboard focus. It prints what reaches it (support/x11_window_events.h).
// Arguments: x y width height.
#include "support/x11_window_events.h"

#include <cstdlib>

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
    const int boxes[4][4] = {{0, 0, halfW, halfH},
                             {halfW, 0, width - halfW, halfH},
                             {0, halfH, halfW, height - halfH},
                             {halfW, halfH, width - halfW, height - halfH}};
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
    fvtest::reportReady(window);
    fvtest::reportEvents(display, [&](const XEvent& event) {
        if (event.type == Expose)
            paint(display, window, gc, colors, width, height);
        else if (event.type == ButtonPress)
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
    });
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}
