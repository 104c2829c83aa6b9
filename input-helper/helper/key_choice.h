#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fv::input::keys {

// The part of a keymap that decides which symbol a key press gives, seen from the
// group in effect. Modifier masks are the core ones (ShiftMask, LockMask, Mod1Mask...).
struct KeyTypeEntry {
    unsigned mods = 0; // the modifiers, among the type's mask, that select `level`
    int level = 0;
};

struct KeyType {
    unsigned mask = 0; // the modifiers the type looks at; the others never change the level
    std::vector<KeyTypeEntry> entries;
};

struct KeymapKey {
    unsigned keycode = 0;
    KeyType type;
    std::vector<std::uint32_t> symbols; // by level
};

// The modifiers around a key press.
struct ModifierState {
    unsigned effective = 0;  // in effect now, whoever holds them (held, latched or locked)
    unsigned pressable = 0;  // can be added for one press by pressing a modifier key
    unsigned releasable = 0; // in effect only through keys this program holds down
};

// Which key to press and how to bend the modifiers for the press alone.
struct KeyChoice {
    unsigned keycode = 0;
    unsigned press = 0;   // modifiers to add
    unsigned release = 0; // modifiers to let go of, and take again afterwards
    bool operator==(const KeyChoice&) const = default;
};

// The level a key of this type gives under these modifiers.
int levelOf(const KeyType& type, unsigned mods);

// The key and modifier changes under which a press gives `symbol`: the fewest changes,
// then the fewest modifiers let go of, then the lowest keycode. None when no key gives
// it under any modifiers that can be reached.
std::optional<KeyChoice> chooseKey(const std::vector<KeymapKey>& keymap, std::uint32_t symbol,
                                   const ModifierState& state);

} // namespace fv::input::keys
