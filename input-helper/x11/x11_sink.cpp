#include "x11/x11_sink.h"

#include "x11/keysyms.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#define XK_MISCELLANY
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fv::input::x11 {

namespace {

constexpr const char *kLost = "simulating input failed: (the X11 display connection was lost)";
constexpr const char *kUnavailable = "Native input is unavailable";

std::int32_t saturate(double v) {
    if (std::isnan(v))
        return 0;
    v = std::round(v);
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

bool waylandSession() {
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

// Where a keysym sits on the live keymap: its keycode and the modifiers that
// select its level in the current group.
struct KeyPlace {
    KeyCode keycode = 0;
    unsigned mods = 0;
};

struct Keymap {
    std::optional<KeyPlace> place;
    KeyCode spare = 0; // a keycode without symbols, 0 when there is none
};

Keymap lookUp(Display *display, KeySym sym, const std::set<KeyCode> &inUse) {
    Keymap result;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return result;
    const unsigned pressable = ShiftMask | XkbKeysymToModifiers(display, XK_ISO_Level3_Shift);
    for (int kc = xkb->max_key_code; kc >= xkb->min_key_code; --kc) {
        const int groups = XkbKeyNumGroups(xkb, kc);
        if (groups == 0) {
            if (!result.spare && !inUse.count(static_cast<KeyCode>(kc)))
                result.spare = static_cast<KeyCode>(kc);
            continue;
        }
        const int group = state.group < groups ? state.group : 0;
        const int width = XkbKeyGroupWidth(xkb, kc, group);
        for (int level = 0; level < width; ++level) {
            if (XkbKeySymEntry(xkb, kc, level, group) != sym)
                continue;
            unsigned mods = 0;
            if (level > 0) {
                const XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group);
                bool found = false;
                for (int i = 0; i < type->map_count && !found; ++i)
                    if (type->map[i].active && type->map[i].level == level) {
                        mods = type->map[i].mods.mask;
                        found = true;
                    }
                if (!found || (mods & ~pressable))
                    continue;
            }
            const bool better = !result.place || __builtin_popcount(mods) < __builtin_popcount(result.place->mods) ||
                                (mods == result.place->mods && kc < result.place->keycode);
            if (better)
                result.place = KeyPlace{static_cast<KeyCode>(kc), mods};
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return result;
}

} // namespace

std::pair<std::int32_t, std::int32_t> mapPoint(const Monitor &monitor, double x, double y) {
    return {saturate(monitor.x + (monitor.width - 1) * x), saturate(monitor.y + (monitor.height - 1) * y)};
}

std::unique_ptr<X11Sink> X11Sink::connect() {
    std::unique_ptr<X11Sink> sink(new X11Sink());
    if (waylandSession()) {
        sink->_reason = "Native input is unavailable: this is a Wayland session, and remote input needs an X11 session";
        return sink;
    }
    auto connection = std::make_shared<Connection>();
    if (auto failure = Connection::open(*connection)) {
        sink->_reason = std::string("Native input is unavailable: ") + *failure;
        return sink;
    }
    int event, error, major, minor;
    if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) {
        sink->_reason = "Native input is unavailable: the X server does not offer the XTEST extension";
        return sink;
    }
    const auto monitor = connection->primaryMonitor();
    if (!monitor || monitor->width < 1 || monitor->height < 1) {
        sink->_reason = "The interactive display could not be identified";
        return sink;
    }
    sink->_width = monitor->width;
    sink->_height = monitor->height;
    sink->_connection = std::move(connection);
    return sink;
}

X11Sink::~X11Sink() { releaseAll(); }

std::optional<Monitor> X11Sink::target() const {
    if (!_connection)
        return std::nullopt;
    if (_display)
        return _connection->monitorNamed(*_display);
    return _connection->primaryMonitor();
}

std::optional<std::string> X11Sink::flushed() {
    if (_connection->lost())
        return std::string(kLost);
    // A round trip, not only a flush: once the answer says "applied", the server has handled
    // the event, and whatever asks the server next sees it.
    XSync(_connection->display(), False);
    if (_connection->lost())
        return std::string(kLost);
    return std::nullopt;
}

std::optional<std::string> X11Sink::move(double x, double y) {
    if (_connection->lost())
        return std::string(kLost);
    const auto monitor = target();
    if (!monitor)
        return std::string(_display ? "The shared display is no longer connected" : kLost);
    if (!_display) {
        _width = monitor->width;
        _height = monitor->height;
    }
    const auto [px, py] = mapPoint(*monitor, x, y);
    XTestFakeMotionEvent(_connection->display(), -1, px, py, CurrentTime);
    return flushed();
}

std::optional<std::string> X11Sink::button(std::uint8_t b, bool press) {
    if (_connection->lost())
        return std::string(kLost);
    XTestFakeButtonEvent(_connection->display(), b + 1u, press ? True : False, CurrentTime);
    return flushed();
}

std::optional<std::string> X11Sink::scroll(int steps, bool horizontal) {
    if (_connection->lost())
        return std::string(kLost);
    // Wheel steps are clicks: 4 up, 5 down, 6 left, 7 right.
    const unsigned b = horizontal ? (steps > 0 ? 7 : 6) : (steps > 0 ? 5 : 4);
    for (int i = 0; i < std::abs(steps); ++i) {
        XTestFakeButtonEvent(_connection->display(), b, True, CurrentTime);
        XTestFakeButtonEvent(_connection->display(), b, False, CurrentTime);
    }
    return flushed();
}

std::optional<std::string> X11Sink::key(const keys::NativeKey &nativeKey, bool press) {
    if (_connection->lost())
        return std::string(kLost);
    Display *display = _connection->display();
    if (!press) {
        const auto it = _keycodes.find(nativeKey);
        if (it == _keycodes.end())
            return std::nullopt; // never reached the server
        const PressedKey pressed = it->second;
        _keycodes.erase(it);
        XTestFakeKeyEvent(display, pressed.keycode, False, CurrentTime);
        if (pressed.spare) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display, pressed.keycode, 1, &none, 1);
            XSync(display, False);
        }
        return flushed();
    }

    if (const auto it = _keycodes.find(nativeKey); it != _keycodes.end()) {
        XTestFakeKeyEvent(display, it->second.keycode, True, CurrentTime); // a repeated press
        return flushed();
    }
    const KeySym sym = keysymFor(nativeKey);
    std::set<KeyCode> inUse;
    for (const auto &[k, p] : _keycodes)
        if (p.spare)
            inUse.insert(p.keycode);
    const Keymap keymap = lookUp(display, sym, inUse);
    PressedKey pressed;
    unsigned mods = 0;
    if (keymap.place) {
        pressed.keycode = keymap.place->keycode;
        mods = keymap.place->mods;
    } else {
        // No key produces it: bind it to a spare keycode until its release.
        if (!keymap.spare)
            return std::string("simulating input failed: (no free key code to type the character)");
        KeySym bound = sym;
        XChangeKeyboardMapping(display, keymap.spare, 1, &bound, 1);
        XSync(display, False);
        pressed = {keymap.spare, true};
    }

    // Press the modifiers its level needs that are not already in effect, and
    // let go of them right after the key went down.
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    std::vector<KeyCode> modifierKeys;
    const unsigned level3 = XkbKeysymToModifiers(display, XK_ISO_Level3_Shift);
    if ((mods & ShiftMask) && !(state.mods & ShiftMask))
        modifierKeys.push_back(XKeysymToKeycode(display, XK_Shift_L));
    if (level3 && (mods & level3) && !(state.mods & level3))
        modifierKeys.push_back(XKeysymToKeycode(display, XK_ISO_Level3_Shift));
    for (KeyCode m : modifierKeys)
        if (m)
            XTestFakeKeyEvent(display, m, True, CurrentTime);
    XTestFakeKeyEvent(display, pressed.keycode, True, CurrentTime);
    for (auto it = modifierKeys.rbegin(); it != modifierKeys.rend(); ++it)
        if (*it)
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
    _keycodes[nativeKey] = pressed;
    return flushed();
}

std::optional<std::string> X11Sink::keyActions(const std::vector<keys::Action> &actions) {
    if (actions.empty())
        return std::nullopt;
    if (!_connection)
        return std::string(kUnavailable);
    for (const keys::Action &action : actions)
        if (auto error = key(action.key, action.press))
            return error;
    return std::nullopt;
}

SinkOutcome X11Sink::apply(const InputEvent &event) {
    const auto outcome = [](std::optional<std::string> error) {
        return error ? SinkOutcome::failed(std::move(*error)) : SinkOutcome::applied();
    };
    if (const auto *m = std::get_if<PointerMove>(&event)) {
        if (_display && !target())
            return SinkOutcome::failed("The shared display is no longer connected");
        if (!_connection)
            return SinkOutcome::failed(kUnavailable);
        return outcome(move(m->x, m->y));
    }
    if (const auto *down = std::get_if<PointerDown>(&event)) {
        if (!_connection)
            return SinkOutcome::failed(kUnavailable);
        if (down->button > 2)
            return SinkOutcome::ignored("unsupported_button");
        _pressed.insert(down->button);
        return outcome(button(down->button, true));
    }
    if (const auto *up = std::get_if<PointerUp>(&event)) {
        if (!_connection)
            return SinkOutcome::failed(kUnavailable);
        if (up->button > 2)
            return SinkOutcome::ignored("unsupported_button");
        if (!_pressed.count(up->button))
            return SinkOutcome::applied();
        if (auto error = button(up->button, false))
            return SinkOutcome::failed(std::move(*error));
        _pressed.erase(up->button);
        return SinkOutcome::applied();
    }
    if (const auto *wheel = std::get_if<Wheel>(&event)) {
        if (!_connection)
            return SinkOutcome::failed(kUnavailable);
        const auto axis = [this](double delta, double &rest, bool horizontal) -> std::optional<std::string> {
            if (delta == 0)
                return std::nullopt;
            if (rest != 0 && std::signbit(rest) != std::signbit(delta))
                rest = 0;
            const double v = delta / 100.0 + rest;
            const double steps = std::trunc(v);
            rest = v - steps;
            const int clamped = static_cast<int>(std::clamp(steps, -10.0, 10.0));
            return clamped != 0 ? scroll(clamped, horizontal) : std::nullopt;
        };
        if (auto error = axis(wheel->deltaX, _wheelRestX, true))
            return SinkOutcome::failed(std::move(*error));
        return outcome(axis(wheel->deltaY, _wheelRestY, false));
    }
    if (const auto *down = std::get_if<KeyDown>(&event)) {
        const auto actions = _keyboard.down(down->code, down->key);
        if (!actions)
            return SinkOutcome::ignored("unsupported_key");
        return outcome(keyActions(*actions));
    }
    if (const auto *up = std::get_if<KeyUp>(&event))
        return outcome(keyActions(_keyboard.up(up->code, up->key)));
    releaseAll();
    return SinkOutcome::applied();
}

void X11Sink::releaseAll() {
    std::vector<keys::NativeKey> keyList = std::exchange(_stuckKeys, {});
    for (const keys::Action &a : _keyboard.releaseAll())
        if (std::find(keyList.begin(), keyList.end(), a.key) == keyList.end())
            keyList.push_back(a.key);
    // Keys that reached the server but that the keyboard no longer tracks.
    for (const auto &[k, p] : _keycodes)
        if (std::find(keyList.begin(), keyList.end(), k) == keyList.end())
            keyList.push_back(k);
    std::vector<std::uint8_t> buttonList = std::exchange(_stuckButtons, {});
    for (std::uint8_t b : _pressed)
        if (std::find(buttonList.begin(), buttonList.end(), b) == buttonList.end())
            buttonList.push_back(b);
    _pressed.clear();
    _wheelRestX = _wheelRestY = 0;
    if (!_connection)
        return;
    for (const keys::NativeKey &k : keyList)
        if (key(k, false) && _stuckKeys.size() < 64)
            _stuckKeys.push_back(k);
    for (std::uint8_t b : buttonList)
        if (b < 3 && button(b, false))
            _stuckButtons.push_back(b);
}

std::vector<DisplayInfo> X11Sink::displays() {
    std::vector<DisplayInfo> result;
    if (!_connection)
        return result;
    for (const Monitor &m : _connection->monitors())
        result.push_back({m.name, m.name, m.x, m.y, m.width, m.height, m.primary});
    return result;
}

std::optional<std::string> X11Sink::selectDisplay(const std::optional<std::string> &displayId) {
    if (!displayId) {
        _display.reset();
        return std::nullopt;
    }
    if (!_connection || !_connection->monitorNamed(*displayId))
        return std::string("The selected display cannot be controlled");
    _display = displayId;
    return std::nullopt;
}

std::variant<std::string, CommandError> X11Sink::consent(const std::optional<std::string> &, std::chrono::milliseconds) {
    return CommandError{"UNSUPPORTED", "This desktop needs no separate consent for remote input"};
}

std::optional<std::string> X11Sink::takeFailure() {
    if (_connection && _connection->lost() && !_lossReported) {
        _lossReported = true;
        return std::string("the X11 display connection was lost");
    }
    return std::nullopt;
}

} // namespace fv::input::x11
