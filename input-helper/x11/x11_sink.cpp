/*
 * Replays remote pointer, wheel and key events on the X server through XTEST and records what it
 * holds down so that it can let go again. connect() hands back a sink even on failure, then with a
 * reason and no connection. apply() picks the handler by event type, and the handlers send their
 * requests and confirm them through flushed(). A key press reads the live keymap and may bend
 * modifiers or bind a spare keycode, while a release uses the keycode recorded in m_keycodes.
 * releaseAll() gathers what is still held from every record and keeps failed releases for its next
 * call.
 */
#include "x11/x11_sink.h"

#include "helper/key_choice.h"
#include "x11/keysyms.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#define XK_MISCELLANY
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fv::input::x11 {

namespace {

constexpr const char* kLost = "simulating input failed: (the X11 display connection was lost)";
constexpr const char* kUnavailable = "Native input is unavailable";

// Casting a double outside the integer range is undefined, so the limits are tested before the
// cast. Halves round away from zero: 959.5 becomes 960. NaN becomes 0, and 3e9 becomes 2147483647.
std::int32_t saturate(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::round(v);
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// A Wayland session often sets DISPLAY as well, for Xwayland, so an X display that opens proves
// nothing. Either variable is enough, and an empty WAYLAND_DISPLAY counts as unset.
bool waylandSession()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

// The live keymap as far as a key press needs it: the keys of the group in effect, the
// modifier state, the keys that add Shift and the third level, and a keycode without
// symbols that a character on no key can be bound to.
struct LiveKeymap {
    std::vector<keys::KeymapKey> keys;
    keys::ModifierState state;
    // X keycodes start at 8, so 0 can stand for "no such key" here and in the two fields below.
    KeyCode shiftKey = 0;
    KeyCode level3Key = 0;
    KeyCode spare = 0;                       // 0 when there is none
    std::array<unsigned char, 256> modmap{}; // the modifiers each keycode sets
    std::array<bool, 256> down{};            // keycodes down now, whoever pressed them
};

// `ours`: the keycodes this program holds down; `bound`: spare keycodes bound for the moment.
std::optional<LiveKeymap> readKeymap(Display* display, const std::set<KeyCode>& ours, const std::set<KeyCode>& bound)
{
    XkbStateRec xkbState{};
    if (XkbGetState(display, XkbUseCoreKbd, &xkbState) != Success)
        return std::nullopt;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb)
        return std::nullopt;
    LiveKeymap live;
    char pressed[32] = {};
    XQueryKeymap(display, pressed);
    // The server packs 256 keys into 32 bytes, lowest bit first: keycode 50 is bit 2 of byte 6.
    for (int kc = 0; kc < 256; ++kc)
        live.down[kc] = (pressed[kc / 8] >> (kc % 8)) & 1;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        const KeyCode keycode = static_cast<KeyCode>(kc);
        live.modmap[kc] = xkb->map->modmap ? xkb->map->modmap[kc] : 0;
        const int groups = XkbKeyNumGroups(xkb, kc);
        if (groups == 0) {
            // A keycode already bound by this program, or one that is down, is passed over, since
            // binding it would change a key in use.
            if (!bound.count(keycode) && !live.down[kc])
                live.spare = keycode; // the highest, far from the keys keyboards send
            continue;
        }
        int group = xkbState.group;
        // Groups count from 0. If group 2 is in effect and the key has two groups, clamping gives
        // 1, wrapping gives 2 % 2 = 0, and redirecting gives the group the key names, or 0 if it
        // lacks that one too.
        if (group >= groups) {
            const unsigned char info = XkbKeyGroupInfo(xkb, kc);
            // A group the key does not have: as the server maps it.
            switch (XkbOutOfRangeGroupAction(info)) {
            case XkbRedirectIntoRange:
                group = XkbOutOfRangeGroupNumber(info) < groups ? XkbOutOfRangeGroupNumber(info) : 0;
                break;
            case XkbClampIntoRange:
                group = groups - 1;
                break;
            default:
                group %= groups;
                break;
            }
        }
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group);
        keys::KeymapKey key;
        key.keycode = keycode;
        // The mask names the modifiers this key's level depends on; each entry maps one
        // combination of them to a level.
        key.type.mask = type->mods.mask;
        // An inactive entry relies on a virtual modifier that no real one backs, so its mask must
        // not be matched.
        for (int i = 0; i < type->map_count; ++i)
            if (type->map[i].active)
                key.type.entries.push_back({type->map[i].mods.mask, type->map[i].level});
        const int width = XkbKeyGroupWidth(xkb, kc, group);
        for (int level = 0; level < width; ++level)
            key.symbols.push_back(static_cast<std::uint32_t>(XkbKeySymEntry(xkb, kc, level, group)));
        // The keys that take a modifier for one press: the first level of the first group.
        const KeySym first = XkbKeySymEntry(xkb, kc, 0, 0);
        // The symbol alone is not enough: the key must also set the Shift modifier. The left key
        // wins, replacing a right one found earlier.
        if ((first == XK_Shift_L || first == XK_Shift_R) && (live.modmap[kc] & ShiftMask)
            && (!live.shiftKey || first == XK_Shift_L))
            live.shiftKey = keycode;
        // Which modifier selects the third level depends on the keymap, so any bit but Shift is
        // accepted here and read back from modmap later.
        if (first == XK_ISO_Level3_Shift && live.modmap[kc] && !(live.modmap[kc] & ShiftMask) && !live.level3Key)
            live.level3Key = keycode;
        live.keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);

    live.state.effective = xkbState.mods;
    if (live.shiftKey)
        live.state.pressable |= ShiftMask;
    if (live.level3Key)
        live.state.pressable |= live.modmap[live.level3Key];
    // A modifier this program alone holds (no other key, no latch, no lock) can be let go of
    // for one press and taken again.
    for (unsigned bit = 1; bit < 0x100; bit <<= 1) {
        // base_mods holds the modifiers of keys that are physically or virtually down. A latched
        // or locked bit would stay in effect after the key is let go, so it cannot be released
        // this way.
        if (!(xkbState.base_mods & bit) || ((xkbState.latched_mods | xkbState.locked_mods) & bit))
            continue;
        bool onlyOurs = true;
        bool any = false;
        // With only this program's Shift down, the Shift bit is releasable. If someone also holds
        // the other Shift key, letting go of ours would not clear the bit, so it is not.
        for (int kc = 0; kc < 256; ++kc)
            if (live.down[kc] && (live.modmap[kc] & bit)) {
                any = true;
                onlyOurs = onlyOurs && ours.count(static_cast<KeyCode>(kc));
            }
        if (any && onlyOurs)
            live.state.releasable |= bit;
    }
    return live;
}

} // namespace

// Maps 0 to the first pixel and 1 to the last, hence the minus one: on a monitor at 1920 that is
// 1280 wide, 0 gives 1920 and 1 gives 3199, not the neighbour's 3200.
std::pair<std::int32_t, std::int32_t> mapPoint(const Monitor& monitor, double x, double y)
{
    return {saturate(monitor.x + (monitor.width - 1) * x), saturate(monitor.y + (monitor.height - 1) * y)};
}

// The connection is handed to the sink only after every check has passed, so other methods can
// take a null m_connection to mean that input is unavailable.
std::unique_ptr<X11Sink> X11Sink::connect()
{
    std::unique_ptr<X11Sink> sink(new X11Sink());
    if (waylandSession()) {
        sink->m_reason =
            "Native input is unavailable: this is a Wayland session, and remote input needs an X11 session";
        return sink;
    }
    auto connection = std::make_shared<Connection>();
    if (auto failure = Connection::open(*connection)) {
        sink->m_reason = std::string("Native input is unavailable: ") + *failure;
        return sink;
    }
    int event, error, major, minor;
    if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) {
        sink->m_reason = "Native input is unavailable: the X server does not offer the XTEST extension";
        return sink;
    }
    const auto monitor = connection->primaryMonitor();
    if (!monitor || monitor->width < 1 || monitor->height < 1) {
        sink->m_reason = "The interactive display could not be identified";
        return sink;
    }
    sink->m_width = monitor->width;
    sink->m_height = monitor->height;
    sink->m_connection = std::move(connection);
    return sink;
}

X11Sink::~X11Sink()
{
    // Comes before the look at m_lingering, because releasing a spare keycode adds it to that
    // list.
    releaseAll();
    if (!m_connection || m_connection->lost() || m_lingering.empty())
        return;
    Display* display = m_connection->display();
    // Replacing both symbols with NoSymbol makes the keycode free again for other programs; the
    // mapping belongs to the server and would outlive this connection.
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (KeyCode keycode : m_lingering)
        XChangeKeyboardMapping(display, keycode, 2, none, 1);
    XSync(display, False);
}

std::optional<std::string> X11Sink::reason() const
{
    // A loss after connect() outranks m_reason, which tells only why connecting failed.
    if (m_connection && m_connection->lost())
        return std::string(kUnavailable) + ": the X11 display connection was lost";
    return m_reason;
}

std::optional<Monitor> X11Sink::target() const
{
    if (!m_connection)
        return std::nullopt;
    // A chosen display that is gone yields nothing instead of the primary monitor, so move()
    // reports it and the pointer does not land on another screen.
    if (m_display)
        return m_connection->monitorNamed(*m_display);
    return m_connection->primaryMonitor();
}

std::optional<std::string> X11Sink::flushed()
{
    if (m_connection->lost())
        return std::string(kLost);
    // A round trip, not only a flush: once the answer says "applied", the server has handled
    // the event, and whatever asks the server next sees it.
    XSync(m_connection->display(), False);
    // The sync may have read events along with its reply. They are taken off the queue here, or it
    // would grow with each input.
    m_connection->dropEvents();
    if (m_connection->lost())
        return std::string(kLost);
    return std::nullopt;
}

std::optional<std::string> X11Sink::move(double x, double y)
{
    const auto monitor = target(); // kept: no round trip (see Connection)
    if (m_display && !monitor)
        return std::string("The shared display is no longer connected");
    if (m_connection->lost() || !monitor)
        return std::string(kLost);
    if (!m_display) {
        m_width = monitor->width;
        m_height = monitor->height;
    }
    const auto [px, py] = mapPoint(*monitor, x, y);
    // Screen -1 means the screen the pointer is on; the coordinates are absolute within its root
    // window.
    XTestFakeMotionEvent(m_connection->display(), -1, px, py, CurrentTime);
    return flushed();
}

std::optional<std::string> X11Sink::button(std::uint8_t b, bool press)
{
    if (m_connection->lost())
        return std::string(kLost);
    // Remote buttons 0, 1 and 2 are X buttons 1, 2 and 3.
    XTestFakeButtonEvent(m_connection->display(), b + 1u, press ? True : False, CurrentTime);
    return flushed();
}

std::optional<std::string> X11Sink::scroll(int steps, bool horizontal)
{
    if (m_connection->lost())
        return std::string(kLost);
    // Wheel steps are clicks: 4 up, 5 down, 6 left, 7 right.
    const unsigned b = horizontal ? (steps > 0 ? 7 : 6) : (steps > 0 ? 5 : 4);
    // Core X buttons carry no amount, so each step is a full click: -3 vertical steps are three
    // clicks of button 4.
    for (int i = 0; i < std::abs(steps); ++i) {
        XTestFakeButtonEvent(m_connection->display(), b, True, CurrentTime);
        XTestFakeButtonEvent(m_connection->display(), b, False, CurrentTime);
    }
    return flushed();
}

std::optional<std::string> X11Sink::key(const keys::NativeKey& nativeKey, bool press)
{
    if (m_connection->lost())
        return std::string(kLost);
    Display* display = m_connection->display();
    if (!press) {
        const auto it = m_keycodes.find(nativeKey);
        if (it == m_keycodes.end())
            return std::nullopt; // never reached the server
        // The recorded keycode is released, not one looked up now, since the keymap or group may
        // have changed since the press. It is copied because erase() ends the life of the entry.
        const PressedKey pressed = it->second;
        m_keycodes.erase(it);
        XTestFakeKeyEvent(display, pressed.keycode, False, CurrentTime);
        // A spare keycode keeps its character for now (see `m_lingering`).
        if (pressed.spare && std::find(m_lingering.begin(), m_lingering.end(), pressed.keycode) == m_lingering.end())
            m_lingering.push_back(pressed.keycode);
        return flushed();
    }

    // Only ordinary keycodes may count as modifiers to let go of; spare ones are passed apart so
    // that readKeymap() does not offer them as free.
    std::set<KeyCode> ours;
    std::set<KeyCode> bound;
    for (const auto& [k, p] : m_keycodes)
        (p.spare ? bound : ours).insert(p.keycode);
    const auto live = readKeymap(display, ours, bound);
    if (!live)
        return m_connection->lost() ? std::string(kLost)
                                    : std::string("simulating input failed: (the keyboard map could not be read)");
    // A character must arrive as itself under the modifiers held now, Shift included. A named
    // key is pressed as it stands: the remote's held modifiers belong to it (Shift+Tab).
    const bool character = std::holds_alternative<char32_t>(nativeKey);
    // The choice for a named key is made as if no modifier were in effect and none could be let
    // go, so what the remote holds stays down.
    keys::ModifierState state = live->state;
    if (!character)
        state = {0, live->state.pressable, 0};

    const auto held = m_keycodes.find(nativeKey);
    const KeySym sym = keysymFor(nativeKey);
    std::optional<keys::KeyChoice> choice;
    // Staying on the recorded keycode keeps one release enough for all the repeats.
    if (held != m_keycodes.end()) {
        // A repeated press: the same key, with the modifiers its level needs now.
        std::vector<keys::KeymapKey> same;
        for (const keys::KeymapKey& k : live->keys)
            if (k.keycode == held->second.keycode)
                same.push_back(k);
        choice = keys::chooseKey(same, static_cast<std::uint32_t>(sym), state);
        // The key no longer gives the symbol under these modifiers. It is repeated as it is,
        // without touching any modifier.
        if (!choice)
            choice = keys::KeyChoice{held->second.keycode, 0, 0};
    } else {
        choice = keys::chooseKey(live->keys, static_cast<std::uint32_t>(sym), state);
    }
    // The choice above ignored what is held and may ask for a Shift that is already down. Tapping
    // that same keycode would release the held Shift, so such bits are removed: press 0x01 with
    // effective 0x01 leaves 0.
    if (!character && choice)
        choice->press &= ~live->state.effective;

    PressedKey pressed;
    if (choice) {
        pressed.keycode = static_cast<KeyCode>(choice->keycode);
        // Keeps the mark across repeats, so that the final release still puts the keycode into
        // m_lingering.
        pressed.spare = held != m_keycodes.end() && held->second.spare;
    } else {
        // No key gives it under the modifiers held: bind it to a spare keycode, on both
        // levels so that a held Shift keeps it.
        constexpr std::size_t kMostLingering = 8;
        // Below eight lingering keycodes a fresh one is taken; from then on they are reused, so
        // that typing many different characters does not use up the free ones. A lingering keycode
        // still has its symbol and is listed in live->keys, where a repeat of the same character
        // can find it.
        KeyCode spare = m_lingering.size() < kMostLingering ? live->spare : 0;
        if (!spare) {
            // Bind again the one that has lingered longest, unless it is down now.
            const auto oldest = std::find_if(m_lingering.begin(), m_lingering.end(),
                                             [&](KeyCode kc) { return !live->down[kc] && !bound.count(kc); });
            if (oldest != m_lingering.end()) {
                spare = *oldest;
                m_lingering.erase(oldest);
            } else {
                // Nothing can be reused, so a free keycode is taken even beyond the limit, if
                // there is one.
                spare = live->spare;
            }
        }
        if (!spare)
            return std::string("simulating input failed: (no free key code to type the character)");
        KeySym syms[2] = {sym, sym};
        // The new mapping has to reach the server before the press, or the press would arrive with
        // the old meaning of the keycode.
        XChangeKeyboardMapping(display, spare, 2, syms, 1);
        XSync(display, False);
        pressed = {spare, true};
        choice = keys::KeyChoice{spare, 0, 0};
    }

    // Bend the modifiers for this press alone: let go of the ones it must not see, take the
    // ones its level needs, and put everything back once the key is down.
    std::vector<KeyCode> letGo;
    // The key being pressed is left out: taking it again afterwards would add a second press of
    // it.
    for (KeyCode kc : ours)
        if (live->down[kc] && (live->modmap[kc] & choice->release) && kc != pressed.keycode)
            letGo.push_back(kc);
    std::vector<KeyCode> taken;
    if (choice->press & ShiftMask)
        taken.push_back(live->shiftKey);
    // The test for 0 matters: without a third level key, modmap[0] would be read as if it belonged
    // to one.
    if (live->level3Key && (choice->press & live->modmap[live->level3Key]))
        taken.push_back(live->level3Key);
    // For a character that must not see a Shift held on keycode 50, the order is 50 up, character
    // down, 50 down. If it needs the third level, that key goes down just before the character and
    // up right after. The server fixes the symbol's modifiers when the key goes down, so they can
    // be restored while it stays pressed.
    for (KeyCode kc : letGo)
        XTestFakeKeyEvent(display, kc, False, CurrentTime);
    for (KeyCode kc : taken)
        XTestFakeKeyEvent(display, kc, True, CurrentTime);
    XTestFakeKeyEvent(display, pressed.keycode, True, CurrentTime);
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    for (KeyCode kc : letGo)
        XTestFakeKeyEvent(display, kc, True, CurrentTime);
    // Recorded before the outcome is known: if flushed() fails, releaseAll() still finds the key.
    m_keycodes[nativeKey] = pressed;
    return flushed();
}

std::optional<std::string> X11Sink::keyActions(const std::vector<keys::Action>& actions)
{
    // Nothing to send counts as success, even without a connection, as when a key goes up that was
    // not held.
    if (actions.empty())
        return std::nullopt;
    if (!m_connection)
        return std::string(kUnavailable);
    // Stops at the first failure; the actions after it are not sent.
    for (const keys::Action& action : actions)
        if (auto error = key(action.key, action.press))
            return error;
    return std::nullopt;
}

SinkOutcome X11Sink::apply(const InputEvent& event)
{
    const auto outcome = [](std::optional<std::string> error) {
        return error ? SinkOutcome::failed(std::move(*error)) : SinkOutcome::applied();
    };
    if (const auto* m = std::get_if<PointerMove>(&event)) {
        if (!m_connection)
            return SinkOutcome::failed(m_display ? "The shared display is no longer connected" : kUnavailable);
        return outcome(move(m->x, m->y));
    }
    if (const auto* down = std::get_if<PointerDown>(&event)) {
        if (!m_connection)
            return SinkOutcome::failed(kUnavailable);
        if (down->button > 2)
            return SinkOutcome::ignored("unsupported_button");
        // Noted before sending, so that releaseAll() also lets go of a button whose press failed
        // halfway.
        m_pressed.insert(down->button);
        return outcome(button(down->button, true));
    }
    if (const auto* up = std::get_if<PointerUp>(&event)) {
        if (!m_connection)
            return SinkOutcome::failed(kUnavailable);
        if (up->button > 2)
            return SinkOutcome::ignored("unsupported_button");
        // A release without a recorded press is not sent, since it could let go of a button
        // someone else holds.
        if (!m_pressed.count(up->button))
            return SinkOutcome::applied();
        if (auto error = button(up->button, false))
            return SinkOutcome::failed(std::move(*error));
        // Reached only on success; after a failure the button stays recorded for releaseAll().
        m_pressed.erase(up->button);
        return SinkOutcome::applied();
    }
    if (const auto* wheel = std::get_if<Wheel>(&event)) {
        if (!m_connection)
            return SinkOutcome::failed(kUnavailable);
        // A hundred units make one step and the fraction is carried over: 250 gives 2 steps and
        // leaves 0.5, then 60 gives 1.1, so 1 step and about 0.1 left.
        const auto axis = [this](double delta, double& rest, bool horizontal) -> std::optional<std::string> {
            if (delta == 0)
                return std::nullopt;
            // A change of direction drops the remainder, so the first movement back is not eaten
            // up by it: 0.5 left and then -60 gives -0.6, not -0.1.
            if (rest != 0 && std::signbit(rest) != std::signbit(delta))
                rest = 0;
            const double v = delta / 100.0 + rest;
            const double steps = std::trunc(v);
            rest = v - steps;
            // At most ten clicks per event and axis. The surplus is dropped, not carried: 1500
            // sends 10 steps and leaves a remainder of 0.
            const int clamped = static_cast<int>(std::clamp(steps, -10.0, 10.0));
            return clamped != 0 ? scroll(clamped, horizontal) : std::nullopt;
        };
        if (auto error = axis(wheel->deltaX, m_wheelRestX, true))
            return SinkOutcome::failed(std::move(*error));
        return outcome(axis(wheel->deltaY, m_wheelRestY, false));
    }
    if (const auto* down = std::get_if<KeyDown>(&event)) {
        const auto actions = m_keyboard.down(down->code, down->key);
        if (!actions)
            return SinkOutcome::ignored("unsupported_key");
        return outcome(keyActions(*actions));
    }
    if (const auto* up = std::get_if<KeyUp>(&event))
        return outcome(keyActions(m_keyboard.up(up->code, up->key)));
    // Whatever event type is left asks for everything to be let go.
    releaseAll();
    return SinkOutcome::applied();
}

void X11Sink::releaseAll()
{
    // The keys are gathered in a list of their own because key() erases from m_keycodes as it
    // releases. The exchange empties the stuck list, so failures below start a new one.
    std::vector<keys::NativeKey> keyList = std::exchange(m_stuckKeys, {});
    for (const keys::Action& a : m_keyboard.releaseAll())
        if (std::find(keyList.begin(), keyList.end(), a.key) == keyList.end())
            keyList.push_back(a.key);
    // Keys that reached the server but that the keyboard no longer tracks.
    for (const auto& [k, p] : m_keycodes)
        if (std::find(keyList.begin(), keyList.end(), k) == keyList.end())
            keyList.push_back(k);
    std::vector<std::uint8_t> buttonList = std::exchange(m_stuckButtons, {});
    for (std::uint8_t b : m_pressed)
        if (std::find(buttonList.begin(), buttonList.end(), b) == buttonList.end())
            buttonList.push_back(b);
    // The records are cleared before the connection check, so the state is reset even when nothing
    // can be sent.
    m_pressed.clear();
    m_wheelRestX = m_wheelRestY = 0;
    if (!m_connection)
        return;
    // A returned error means the release failed, and the key is kept for the next call, up to 64
    // of them.
    for (const keys::NativeKey& k : keyList)
        if (key(k, false) && m_stuckKeys.size() < 64)
            m_stuckKeys.push_back(k);
    for (std::uint8_t b : buttonList)
        if (b < 3 && button(b, false))
            m_stuckButtons.push_back(b);
}

std::vector<DisplayInfo> X11Sink::displays()
{
    std::vector<DisplayInfo> result;
    if (!m_connection)
        return result;
    m_connection->forgetMonitors(); // a list someone reads: as it stands now
    // The monitor's name serves as both id and label, and selectDisplay() expects it back as the
    // id.
    for (const Monitor& m : m_connection->monitors())
        result.push_back({m.name, m.name, m.x, m.y, m.width, m.height, m.primary});
    return result;
}

std::optional<std::string> X11Sink::selectDisplay(const std::optional<std::string>& displayId)
{
    if (!displayId) {
        m_display.reset();
        return std::nullopt;
    }
    if (m_connection)
        m_connection->forgetMonitors();
    // Tested before m_display changes, so a refused choice leaves the earlier one in force.
    if (!m_connection || !m_connection->monitorNamed(*displayId))
        return std::string("The selected display cannot be controlled");
    m_display = displayId;
    return std::nullopt;
}

std::variant<std::string, CommandError> X11Sink::consent(const std::optional<std::string>&, std::chrono::milliseconds)
{
    return CommandError{"UNSUPPORTED", "This desktop needs no separate consent for remote input"};
}

std::optional<std::string> X11Sink::takeFailure()
{
    // The loss is handed out once; later calls return nothing, while reason() goes on reporting
    // it.
    if (m_connection && m_connection->lost() && !m_lossReported) {
        m_lossReported = true;
        return std::string("the X11 display connection was lost");
    }
    return std::nullopt;
}

} // namespace fv::input::x11
