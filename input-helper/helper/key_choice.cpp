/*
 * Plans how to type a symbol on a given keymap without pressing anything itself. For each key that
 * carries the symbol, chooseKey tries every reachable mix of modifiers to add and to let go of,
 * and levelOf tells which level each mix selects. The best-ranked match is kept, so the order of
 * the keymap does not matter.
 */
#include "helper/key_choice.h"

#include <bit>
#include <tuple>

namespace fv::input::keys {

namespace {

// Every subset of `mask`, the empty one included.
template <typename F> void forEachSubset(unsigned mask, F&& visit)
{
    unsigned subset = 0;
    do {
        visit(subset);
        // The borrow runs through the bits outside the mask, so this steps to the next subset and
        // returns to 0 after the full mask: mask 0b101 gives 0, 1, 4, 5.
        subset = (subset - mask) & mask;
    } while (subset != 0);
}

} // namespace

int levelOf(const KeyType& type, unsigned mods)
{
    const unsigned relevant = mods & type.mask;
    for (const KeyTypeEntry& entry : type.entries)
        if (entry.mods == relevant)
            return entry.level;
    return 0;
}

std::optional<KeyChoice> chooseKey(const std::vector<KeymapKey>& keymap, std::uint32_t symbol,
                                   const ModifierState& state)
{
    std::optional<KeyChoice> best;
    const auto rank = [](const KeyChoice& c) {
        return std::make_tuple(std::popcount(c.press) + std::popcount(c.release), std::popcount(c.release), c.keycode);
    };
    const unsigned addable = state.pressable & ~state.effective;
    const unsigned removable = state.releasable & state.effective;
    for (const KeymapKey& key : keymap) {
        bool onKey = false;
        for (std::uint32_t s : key.symbols)
            onKey = onKey || s == symbol;
        if (!onKey)
            continue;
        forEachSubset(addable, [&](unsigned press) {
            forEachSubset(removable, [&](unsigned release) {
                const unsigned mods = (state.effective | press) & ~release;
                const int level = levelOf(key.type, mods);
                // The range is checked before indexing, as a type may name a level this key has no
                // symbol for.
                if (level < 0 || static_cast<std::size_t>(level) >= key.symbols.size() || key.symbols[level] != symbol)
                    return;
                const KeyChoice choice{key.keycode, press, release};
                if (!best || rank(choice) < rank(*best))
                    best = choice;
            });
        });
    }
    return best;
}

} // namespace fv::input::keys
