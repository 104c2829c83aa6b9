// The X11 sink and window guard against a real X server (Xvfb, 1920x1080),
// watched by a small recording client of the test's own.
#include <stdexcept>
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "child_process.h"
#include "support/us_keyboard.h"
#include "support/x11_keyboard_layout.h"
#include "helper/input_service.h"
#include "helper/native_desktop.h"
#include "x11/window_queries.h"
#include "x11/x11_sink.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <unistd.h>

using namespace fv::input;
using namespace fvtest;

namespace {

const std::string kWindowProgram = FV_X11_WINDOW_PATH;

struct Recorded {
    std::vector<KeySym> keys; // keysyms of key presses, as the server maps them at the time
    std::vector<unsigned> buttons;
    std::string text; // what the key presses typed, as an Xlib client reads it
    bool shiftSeenOnA = false;
};

// A full-screen window of this process that takes the focus and records
// what reaches it.
class Recorder {
public:
    Recorder()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            throw std::runtime_error("cannot open the X display");
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1920, 1080, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
        XMapRaised(display, window);
        XSync(display, False);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    ~Recorder()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    Recorded take()
    {
        XSync(display, False);
        Recorded r;
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == MappingNotify)
                XRefreshKeyboardMapping(&e.xmapping);
            if (e.type == KeyPress) {
                char chars[16] = {};
                const int length = XLookupString(&e.xkey, chars, sizeof chars - 1, nullptr, nullptr);
                r.text.append(chars, static_cast<std::size_t>(std::max(length, 0)));
                int perCode = 0;
                KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(e.xkey.keycode), 1, &perCode);
                KeySym sym = NoSymbol;
                if (syms) {
                    sym = (e.xkey.state & ShiftMask) && perCode > 1 && syms[1] != NoSymbol ? syms[1] : syms[0];
                    XFree(syms);
                }
                if (!IsModifierKey(sym))
                    r.keys.push_back(sym);
            } else if (e.type == ButtonPress) {
                r.buttons.push_back(e.xbutton.button);
            }
        }
        return r;
    }

    std::pair<int, int> pointer()
    {
        Window root, child;
        int x, y, wx, wy;
        unsigned mask;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }

    // No key is down and no modifier is in effect.
    bool keyboardIdle()
    {
        char keys[32];
        XQueryKeymap(display, keys);
        for (char k : keys)
            if (k)
                return false;
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        return state.mods == 0;
    }

    Display* display;
    Window window;
};

// A window of another process; its pid may be protected.
class OtherWindow {
public:
    OtherWindow(std::vector<std::string> arguments) : process(kWindowProgram, arguments)
    {
        const std::string line = process.readLine();
        EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
        id = std::stoul(line.substr(6));
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(process.pid()); }
    ChildProcess process;
    unsigned long id = 0;
};

class X11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
    }

    // A service over the real desktop sink and guard, protecting the given pids; `grantTail`
    // adds members to the grant.
    void startService(std::vector<std::int64_t> protectedPids, const std::string& grantTail = "")
    {
        auto sink = native::desktop(std::make_shared<std::atomic<bool>>(false));
        ASSERT_TRUE(sink->available()) << sink->reason().value_or("");
        this->sink = dynamic_cast<x11::X11Sink*>(sink.get());
        auto guard = native::desktopGuard(*sink);
        ASSERT_TRUE(guard);
        service = std::make_unique<InputService>(std::move(sink), std::move(guard), protectedPids,
                                                 [this](std::string_view line) { diagnostics.emplace_back(line); });
        ASSERT_EQ(call(R"({"requestId":"g","type":"grant","sessionId":"s","permissionEpoch":1,"allowControl":true)"
                       + grantTail + "}"),
                  R"({"ok":true,"requestId":"g","result":{"allowControl":true,"permissionEpoch":1}})");
    }

    std::string call(const std::string& request)
    {
        const std::string reply = encodeReply(service->handle(Json::parse(request), ++now));
        XSync(sink->connection()->display(), False); // the server has handled every injected event
        return reply;
    }

    // The result object of one input request.
    std::string input(const std::string& event)
    {
        const std::string reply = call(R"({"requestId":"i","type":"input","sessionId":"s","permissionEpoch":1,"seq":)"
                                       + std::to_string(++seq) + R"(,"event":)" + event + "}");
        const Json parsed = Json::parse(reply);
        return parsed.contains("result") ? encodeReply(parsed["result"]) : reply;
    }

    std::unique_ptr<InputService> service;
    x11::X11Sink* sink = nullptr;
    std::vector<std::string> diagnostics;
    std::uint64_t now = 0;
    std::uint64_t seq = 0;
};

const std::string kApplied = "{}";
const std::string kHostWindow = R"({"applied":false,"blocked":"host_app_window"})";

} // namespace

TEST_F(X11Test, PointerLandsOnThePixelsOfThePrimaryMonitor)
{
    Recorder recorder;
    startService({});
    const struct {
        const char* x;
        const char* y;
        std::pair<int, int> pixel;
    } cases[] = {{"0", "0", {0, 0}}, {"1", "1", {1919, 1079}}, {"0.5", "0.5", {960, 540}}};
    for (const auto& c : cases) {
        EXPECT_EQ(input(std::string(R"({"kind":"pointer_move","x":)") + c.x + R"(,"y":)" + c.y + "}"), kApplied);
        EXPECT_EQ(recorder.pointer(), c.pixel) << c.x << "," << c.y;
    }
}

// Sets a RandR monitor of this client's own (the server refuses to replace one: a monitor
// set before is deleted first).
void setMonitor(Display* display, const char* name, int x, int y, int width, int height, bool replace)
{
    if (replace)
        XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, name, False));
    XRRMonitorInfo* m = XRRAllocateMonitor(display, 0);
    m->name = XInternAtom(display, name, False);
    m->x = x, m->y = y, m->width = width, m->height = height;
    m->mwidth = width / 4, m->mheight = height / 4;
    XRRSetMonitor(display, DefaultRootWindow(display), m);
    XRRFreeMonitors(m);
    XSync(display, False);
}

// The helper keeps the monitor layout between moves; RandR tells nobody when a client sets
// a monitor, so a layout that changed reaches the moves once the kept one is old.
TEST_F(X11Test, PointerFollowsAMonitorThatMoved)
{
    Recorder recorder;
    setMonitor(recorder.display, "FV-SIDE", 1000, 100, 400, 300, false);
    startService({}, R"(,"displayId":"FV-SIDE")");
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    sink->connection()->setClock([clock] { return *clock; });
    const struct {
        int x, y;
        std::chrono::milliseconds later; // from the layout change to the move
        std::pair<int, int> pixel;
    } cases[] = {
        {1000, 100, std::chrono::milliseconds(0), {1000, 100}},
        {200, 500, x11::Connection::kStateMaxAge, {200, 500}},
        {20, 30, x11::Connection::kStateMaxAge * 3, {20, 30}},
    };
    for (const auto& c : cases) {
        setMonitor(recorder.display, "FV-SIDE", c.x, c.y, 400, 300, true);
        *clock += c.later;
        EXPECT_EQ(input(R"({"kind":"pointer_move","x":0,"y":0})"), kApplied);
        EXPECT_EQ(recorder.pointer(), c.pixel) << c.x << "," << c.y;
    }
    XRRDeleteMonitor(recorder.display, DefaultRootWindow(recorder.display),
                     XInternAtom(recorder.display, "FV-SIDE", False));
    XSync(recorder.display, False);
}

TEST_F(X11Test, ButtonsAndWheelSteps)
{
    Recorder recorder;
    startService({});
    input(R"({"kind":"pointer_move","x":0.5,"y":0.5})");
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(input(R"({"kind":"pointer_down","button":)" + std::to_string(b) + "}"), kApplied);
        EXPECT_EQ(input(R"({"kind":"pointer_up","button":)" + std::to_string(b) + "}"), kApplied);
    }
    EXPECT_EQ(recorder.take().buttons, (std::vector<unsigned>{1, 2, 3}));

    const struct {
        const char* deltas;
        std::vector<unsigned> clicks;
    } wheel[] = {
        {R"("deltaX":0,"deltaY":40)", {}},
        {R"("deltaX":0,"deltaY":40)", {}},
        {R"("deltaX":0,"deltaY":40)", {5}},  // 1.2 steps: one click, 0.2 kept
        {R"("deltaX":0,"deltaY":-30)", {}},  // the opposite sign drops the rest
        {R"("deltaX":0,"deltaY":-80)", {4}}, // -0.3 - 0.8
        {R"("deltaX":250,"deltaY":0)", {7, 7}},
        {R"("deltaX":-100,"deltaY":0)", {6}},
        {R"("deltaX":0,"deltaY":2550)", std::vector<unsigned>(10, 5)},
    };
    for (const auto& w : wheel) {
        EXPECT_EQ(input(std::string(R"({"kind":"wheel",)") + w.deltas + "}"), kApplied);
        EXPECT_EQ(recorder.take().buttons, w.clicks) << w.deltas;
    }
}

TEST_F(X11Test, CharactersArriveAsTheirKeysyms)
{
    Recorder recorder;
    startService({});
    const struct {
        const char* code;
        const char* key;
        KeySym keysym;
    } cases[] = {
        {"KeyA", "a", 0x61},
        {"KeyA", "A", 0x41},
        {"Digit2", "\xc3\xa9", 0xe9},        // é: Latin-1, on no key of the US layout
        {"KeyE", "\xe2\x82\xac", 0x10020ac}, // €
        {"KeyQ", "\xe2\x9c\x93", 0x1002713}, // ✓, on no key at all
        {"Backspace", "Backspace", 0xff08},
    };
    for (const auto& c : cases) {
        const std::string keys = std::string(R"("code":")") + c.code + R"(","key":")" + c.key + "\"";
        EXPECT_EQ(input(R"({"kind":"key_down",)" + keys + "}"), kApplied);
        const Recorded r = recorder.take();
        ASSERT_EQ(r.keys.size(), 1u) << c.key;
        EXPECT_EQ(r.keys[0], c.keysym) << c.key;
        EXPECT_EQ(input(R"({"kind":"key_up",)" + keys + "}"), kApplied);
        EXPECT_TRUE(recorder.keyboardIdle()) << c.key;
    }
    // A spare keycode keeps its character after the release, so a window that reads its key
    // events late still finds it there; the keycodes are given back when the helper stops.
    const auto bound = [&] {
        int perCode = 0, min = 0, max = 0;
        XDisplayKeycodes(recorder.display, &min, &max);
        KeySym* map = XGetKeyboardMapping(recorder.display, static_cast<KeyCode>(min), max - min + 1, &perCode);
        const bool found = std::count(map, map + (max - min + 1) * perCode, KeySym(0x1002713)) > 0;
        XFree(map);
        return found;
    };
    EXPECT_TRUE(bound());
    sink = nullptr;
    service.reset();
    EXPECT_FALSE(bound());
}

TEST_F(X11Test, PrintableAsciiTypedOnUsKeysArrivesAsItselfOnTheHostsLayout)
{
    Recorder recorder;
    startService({});
    const auto key = [this](const char* kind, const std::string& code, const std::string& value) {
        return input(Json{{"kind", kind}, {"code", code}, {"key", value}}.dump());
    };
    // The host's layout differs from the controller's: Shift, held for "<" on a US keyboard,
    // must not turn the host's "<" into ">", nor a "|" found under AltGr into "¦".
    for (const char* layout : {"us", "de"}) {
        fvtest::X11KeyboardLayout hostLayout(layout);
        ASSERT_TRUE(hostLayout.ok()) << layout;
        recorder.take();
        // Read after each press, as a window that keeps up does.
        std::string typed;
        for (char c : fvtest::printableAscii()) {
            const fvtest::UsKey us = *fvtest::usKeyFor(c);
            if (us.shift) {
                EXPECT_EQ(key("key_down", "ShiftLeft", "Shift"), kApplied);
            }
            EXPECT_EQ(key("key_down", us.code, std::string(1, c)), kApplied) << c;
            typed += recorder.take().text;
            EXPECT_EQ(key("key_up", us.code, std::string(1, c)), kApplied) << c;
            if (us.shift) {
                EXPECT_EQ(key("key_up", "ShiftLeft", "Shift"), kApplied);
            }
        }
        EXPECT_EQ(typed, fvtest::printableAscii()) << layout;
        EXPECT_TRUE(recorder.keyboardIdle()) << layout;
    }
}

TEST_F(X11Test, EventsTheServerSendsTheHelperDoNotPileUp)
{
    Recorder recorder;
    startService({});
    // A character on no key changes the keymap at its press and at its release, and the
    // server tells every client each time. Events read from the socket wait in the
    // connection's queue until someone takes them.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(input(R"({"kind":"key_down","code":"KeyQ","key":"\u2713"})"), kApplied);
        ASSERT_EQ(input(R"({"kind":"key_up","code":"KeyQ","key":"\u2713"})"), kApplied);
    }
    Display* display = sink->connection()->display();
    int waiting = XQLength(display);
    xcb_connection_t* connection = XGetXCBConnection(display);
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection)) {
        ++waiting;
        std::free(event);
    }
    EXPECT_EQ(waiting, 0);
}

TEST_F(X11Test, PressOnAProtectedWindowIsBlockedWithItsRelease)
{
    Recorder recorder;
    OtherWindow protectedWindow({"100", "100", "400", "300"});
    startService({protectedWindow.pid()});
    EXPECT_EQ(input(R"({"kind":"pointer_down","button":0,"x":0.1,"y":0.1})"), kHostWindow);
    EXPECT_EQ(input(R"({"kind":"pointer_up","button":0,"x":0.9,"y":0.9})"), kHostWindow);
    EXPECT_EQ(input(R"({"kind":"wheel","deltaX":0,"deltaY":100})"), kApplied); // over the recorder now
    EXPECT_EQ(recorder.take().buttons, std::vector<unsigned>{5});

    // An override-redirect popup of another process over it is looked through.
    OtherWindow popup({"150", "150", "50", "50", "override"});
    EXPECT_EQ(input(R"({"kind":"pointer_down","button":2,"x":0.09,"y":0.15})"), kHostWindow);
    EXPECT_EQ(input(R"({"kind":"pointer_up","button":2})"), kHostWindow);
    EXPECT_TRUE(recorder.take().buttons.empty());
}

TEST_F(X11Test, FocusOnAProtectedWindowBlocksKeys)
{
    Recorder recorder;
    OtherWindow protectedWindow({"0", "0", "200", "200", "focus"});
    startService({protectedWindow.pid()});
    EXPECT_EQ(input(R"({"kind":"key_down","code":"KeyA","key":"a"})"), kHostWindow);
    EXPECT_EQ(input(R"({"kind":"key_up","code":"KeyA","key":"a"})"), kHostWindow);
    XSetInputFocus(recorder.display, recorder.window, RevertToParent, CurrentTime);
    XSync(recorder.display, False);
    EXPECT_EQ(input(R"({"kind":"key_down","code":"KeyB","key":"b"})"), kApplied);
    EXPECT_EQ(input(R"({"kind":"key_up","code":"KeyB","key":"b"})"), kApplied);
}

// Without a window manager the focus may rest on PointerRoot, None or the root window; the
// server then sends keys to the window under the pointer (None drops them).
TEST_F(X11Test, KeysUnderThePointerFollowWhereTheServerSendsThem)
{
    Recorder recorder;
    OtherWindow protectedWindow({"100", "100", "400", "300"});
    startService({protectedWindow.pid()});
    const struct {
        const char* name;
        Window focus;
        bool delivered; // whether the server hands keys to the window under the pointer
    } cases[] = {
        {"PointerRoot", PointerRoot, true},
        {"root", DefaultRootWindow(recorder.display), true},
        {"None", None, false},
    };
    for (const auto& c : cases) {
        XSetInputFocus(recorder.display, c.focus, RevertToPointerRoot, CurrentTime);
        XSync(recorder.display, False);
        EXPECT_EQ(input(R"({"kind":"pointer_move","x":0.2,"y":0.2})"), kApplied); // over the protected window
        EXPECT_EQ(input(R"({"kind":"key_down","code":"KeyA","key":"a"})"), kHostWindow) << c.name;
        EXPECT_EQ(input(R"({"kind":"key_up","code":"KeyA","key":"a"})"), kHostWindow) << c.name;
        EXPECT_EQ(input(R"({"kind":"pointer_move","x":0.8,"y":0.8})"), kApplied); // over the recorder
        EXPECT_EQ(input(R"({"kind":"key_down","code":"KeyB","key":"b"})"), kApplied) << c.name;
        EXPECT_EQ(input(R"({"kind":"key_up","code":"KeyB","key":"b"})"), kApplied) << c.name;
        EXPECT_EQ(recorder.take().keys, c.delivered ? std::vector<KeySym>{0x62} : std::vector<KeySym>{}) << c.name;
    }
}

TEST_F(X11Test, ScreenSaverAndKeyboardGrabs)
{
    Recorder recorder;
    startService({});
    XForceScreenSaver(recorder.display, ScreenSaverActive);
    XSync(recorder.display, False);
    EXPECT_EQ(input(R"({"kind":"key_down","code":"KeyA","key":"a"})"),
              R"({"applied":false,"blocked":"secure_desktop"})");
    EXPECT_EQ(input(R"({"kind":"pointer_move","x":0.5,"y":0.5})"), R"({"applied":false,"ignored":"secure_desktop"})");
    XForceScreenSaver(recorder.display, ScreenSaverReset);
    XSync(recorder.display, False);
    // Unlocking released everything and forgot the verdicts.
    EXPECT_EQ(input(R"({"kind":"key_up","code":"KeyA","key":"a"})"), kApplied);

    ASSERT_EQ(XGrabKeyboard(recorder.display, recorder.window, False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(recorder.display, False);
    EXPECT_EQ(input(R"({"kind":"key_down","code":"KeyC","key":"c"})"), R"({"applied":false,"blocked":"secure_input"})");
    EXPECT_EQ(input(R"({"kind":"pointer_down","button":0})"), kApplied); // only keys are held back
    EXPECT_EQ(input(R"({"kind":"pointer_up","button":0})"), kApplied);
    XUngrabKeyboard(recorder.display, CurrentTime);
    XSync(recorder.display, False);
    EXPECT_EQ(input(R"({"kind":"key_down","code":"KeyC","key":"c"})"), kApplied);
    EXPECT_EQ(input(R"({"kind":"release_all"})"), kApplied);
    EXPECT_TRUE(recorder.keyboardIdle());
}

TEST_F(X11Test, FramedClientWindowsReportTheClientsProcess)
{
    // This process plays a reparenting window manager: it owns the frame.
    Display* display = XOpenDisplay(nullptr);
    const Window frame = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 300, 200, 200, 0, 0, 0);
    XMapRaised(display, frame);
    XSync(display, False);
    OtherWindow client({"0", "20", "200", "180", "client-of", std::to_string(frame)});

    auto connection = std::make_shared<x11::Connection>();
    ASSERT_FALSE(x11::Connection::open(*connection));
    x11::WindowQueries queries(connection);
    const auto windows = std::get<std::vector<x11::ScreenWindow>>(queries.windows());
    EXPECT_EQ(x11::ownersAt(windows, 350, 350), std::vector<std::uint32_t>{client.pid()});
    EXPECT_EQ(queries.ownerOf(frame), client.pid());
    XDestroyWindow(display, frame);
    XCloseDisplay(display);
}
