#pragma once
// A test on the X display of the tests: skipped where there is none, with a connection of its
// own to check what reached the display. Include it last: Xlib's macros clash with names in
// Qt's headers.
#include <QtGlobal>
#include <cmath>
#include <gtest/gtest.h>
#include <utility>
#include <X11/Xlib.h>

namespace fvtest {

class X11DisplayTest : public ::testing::Test {
protected:
    // A fixture that extends this returns at once when IsSkipped() or HasFatalFailure().
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
    }
    ~X11DisplayTest() override
    {
        if (display)
            XCloseDisplay(display);
    }

    // The pointer in root coordinates.
    std::pair<int, int> pointer() const
    {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    // The pixel at a fraction of the screen, as the input helper places the pointer.
    std::pair<int, int> at(double x, double y) const
    {
        return {int(std::lround((width - 1) * x)), int(std::lround((height - 1) * y))};
    }
    // A window of this process in the top left corner, above the others.
    Window mapOwnWindow(unsigned windowWidth, unsigned windowHeight) const
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, windowWidth, windowHeight, 0,
                                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                            &attributes);
        XMapRaised(display, window);
        XSync(display, False);
        return window;
    }

    Display* display = nullptr;
    int width = 0;
    int height = 0;
};

} // namespace fvtest
