#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fv::input::keys {

// Keys pressed by name rather than by the character they produce. Left and
// right modifiers are not told apart.
enum class NamedKey {
    Alt,
    Backspace,
    CapsLock,
    Control,
    ForwardDelete,
    DownArrow,
    End,
    Escape,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
    Home,
    LeftArrow,
    Meta,
    PageDown,
    PageUp,
    Return,
    RightArrow,
    Shift,
    Space,
    Tab,
    UpArrow,
};

// A named key, or a character (one Unicode scalar value) typed on the live layout.
using NativeKey = std::variant<NamedKey, char32_t>;

struct Action {
    bool press = true;
    NativeKey key;
    bool operator==(const Action&) const = default;
};

struct Held {
    std::string identity;
    std::string code;
    std::optional<NativeKey> native; // none for AltGraph, or a Control that AltGraph cancelled
};

// The W3C code table: 46 codes with a named key.
std::optional<NamedKey> namedKeyForCode(std::string_view code);

// Which native key a remote (code, key) pair presses.
std::optional<NativeKey> nativeKey(std::string_view code, std::string_view key, bool modifierHeld);

// The remote keys held down, so that every press gets exactly one release.
class Keyboard {
public:
    static constexpr std::size_t kMaxHeld = 32;

    // None: the key cannot be typed, or 32 keys are already held.
    std::optional<std::vector<Action>> down(std::string_view code, std::string_view key);
    std::vector<Action> up(std::string_view code, std::string_view key);
    std::vector<Action> releaseAll();
    bool holds(const NativeKey& key) const;

    const std::vector<Held>& held() const { return m_held; }
    const std::optional<std::string>& lastCode() const { return m_lastCode; }

private:
    std::vector<Held> m_held;
    std::optional<std::string> m_lastCode;
};

} // namespace fv::input::keys
