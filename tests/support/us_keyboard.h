/*
 * Turns a character into the key press that produces it, by a linear search of a constant table
 * with one row per key and one column per Shift state. A companion function builds the whole
 * character set, so a caller can walk it and look each one up. The 48 rows cover that set exactly:
 * 47 keys with two characters each, plus space, make 95.
 */
#pragma once
// The physical keys that type each printable ASCII character on a US keyboard: the W3C code,
// the X keycode (the evdev code plus 8) and whether Shift is held for it.
#include <optional>
#include <string>
#include <string_view>

namespace fvtest {

struct UsKey {
    // Points to a string literal, so it stays valid after the lookup returns and must not be
    // freed.
    const char* code;
    unsigned keycode;
    bool shift;
};

inline std::optional<UsKey> usKeyFor(char c)
{
    struct Row {
        const char* code;
        unsigned keycode;
        char plain;
        char shifted;
    };
    static constexpr Row rows[] = {
        {"Digit1", 10, '1', '!'},     {"Digit2", 11, '2', '@'},      {"Digit3", 12, '3', '#'},
        {"Digit4", 13, '4', '$'},     {"Digit5", 14, '5', '%'},      {"Digit6", 15, '6', '^'},
        {"Digit7", 16, '7', '&'},     {"Digit8", 17, '8', '*'},      {"Digit9", 18, '9', '('},
        {"Digit0", 19, '0', ')'},     {"Minus", 20, '-', '_'},       {"Equal", 21, '=', '+'},
        {"KeyQ", 24, 'q', 'Q'},       {"KeyW", 25, 'w', 'W'},        {"KeyE", 26, 'e', 'E'},
        {"KeyR", 27, 'r', 'R'},       {"KeyT", 28, 't', 'T'},        {"KeyY", 29, 'y', 'Y'},
        {"KeyU", 30, 'u', 'U'},       {"KeyI", 31, 'i', 'I'},        {"KeyO", 32, 'o', 'O'},
        {"KeyP", 33, 'p', 'P'},       {"BracketLeft", 34, '[', '{'}, {"BracketRight", 35, ']', '}'},
        {"KeyA", 38, 'a', 'A'},       {"KeyS", 39, 's', 'S'},        {"KeyD", 40, 'd', 'D'},
        {"KeyF", 41, 'f', 'F'},       {"KeyG", 42, 'g', 'G'},        {"KeyH", 43, 'h', 'H'},
        {"KeyJ", 44, 'j', 'J'},       {"KeyK", 45, 'k', 'K'},        {"KeyL", 46, 'l', 'L'},
        {"Semicolon", 47, ';', ':'},  {"Quote", 48, '\'', '"'},      {"Backquote", 49, '`', '~'},
        {"Backslash", 51, '\\', '|'}, {"KeyZ", 52, 'z', 'Z'},        {"KeyX", 53, 'x', 'X'},
        {"KeyC", 54, 'c', 'C'},       {"KeyV", 55, 'v', 'V'},        {"KeyB", 56, 'b', 'B'},
        {"KeyN", 57, 'n', 'N'},       {"KeyM", 58, 'm', 'M'},        {"Comma", 59, ',', '<'},
        {"Period", 60, '.', '>'},     {"Slash", 61, '/', '?'},       {"Space", 65, ' ', ' '},
    };
    for (const Row& row : rows) {
        // The unshifted column is compared first, which matters for space: its row holds the same
        // character twice and must come out without Shift. '!' fails here against '1' and matches
        // the next test, giving Digit1, 10 and Shift.
        if (row.plain == c)
            return UsKey{row.code, row.keycode, false};
        if (row.shifted == c)
            return UsKey{row.code, row.keycode, true};
    }
    // Control characters, DEL and anything outside ASCII have no row.
    return std::nullopt;
}

// Every printable ASCII character, space first.
inline std::string_view printableAscii()
{
    // Built on the first call and kept until the program ends, since the returned view points into
    // it.
    static const std::string all = [] {
        std::string s;
        // The last character is 0x7e, '~'; 0x7f is DEL, which prints nothing.
        for (char c = 0x20; c < 0x7f; ++c)
            s += c;
        return s;
    }();
    return all;
}

} // namespace fvtest
