// Which key and which modifier changes make a press give the character asked for, under
// the modifiers already in effect: a keymap fixture with the keys where US and German
// layouts put a character on more than one key.
#include <gtest/gtest.h>

#include "helper/key_choice.h"

using namespace fv::input::keys;

namespace {

constexpr unsigned kShift = 1u << 0;
constexpr unsigned kLock = 1u << 1;
constexpr unsigned kControl = 1u << 2;
constexpr unsigned kLevel3 = 1u << 7; // Mod5, where the layouts put ISO_Level3_Shift

const KeyType kTwoLevel{kShift, {{kShift, 1}}};
const KeyType kAlphabetic{kShift | kLock, {{kShift, 1}, {kLock, 1}}};
const KeyType kFourLevel{kShift | kLevel3, {{kShift, 1}, {kLevel3, 2}, {kShift | kLevel3, 3}}};

// The keys of a US layout on a 105-key keyboard that the cases below need: the extra key
// between left Shift and Z (94) gives "<", ">", "|" and "¦" as well.
const std::vector<KeymapKey> kUs = {
    {10, kTwoLevel, {'1', '!'}},
    {11, kTwoLevel, {'2', '@'}},
    {38, kAlphabetic, {'a', 'A'}},
    {51, kTwoLevel, {'\\', '|'}},
    {59, kTwoLevel, {',', '<'}},
    {60, kTwoLevel, {'.', '>'}},
    {94, kFourLevel, {'<', '>', '|', 0xa6}},
};

// A German layout: "@" only with AltGr on Q, "<" and ">" only on key 94.
const std::vector<KeymapKey> kGerman = {
    {11, kFourLevel, {'2', '"', 0xb2, 0}},
    {24, kFourLevel, {'q', 'Q', '@', 0x7d9}},
    {59, kFourLevel, {',', ';', 0xb7, 0xd7}},
    {94, kFourLevel, {'<', '>', '|', 0xfe62}},
};

struct Case {
    const char* what;
    const std::vector<KeymapKey>* keymap;
    std::uint32_t symbol;
    ModifierState state;
    std::optional<KeyChoice> expected;
};

} // namespace

TEST(KeyChoice, GivesTheCharacterUnderTheModifiersInEffect)
{
    const ModifierState none{0, kShift | kLevel3, 0};
    const ModifierState ourShift{kShift, kShift | kLevel3, kShift};
    const ModifierState otherShift{kShift, kShift | kLevel3, 0};
    const ModifierState capsLock{kLock, kShift | kLevel3, 0};
    const ModifierState ourShiftNoLevel3{kShift, kShift, kShift};
    const Case cases[] = {
        {"< alone", &kUs, '<', none, KeyChoice{94, 0, 0}},
        {"< with Shift held", &kUs, '<', ourShift, KeyChoice{59, 0, 0}},
        {"< with a Shift held elsewhere", &kUs, '<', otherShift, KeyChoice{59, 0, 0}},
        {"> alone", &kUs, '>', none, KeyChoice{60, kShift, 0}},
        {"> with Shift held", &kUs, '>', ourShift, KeyChoice{60, 0, 0}},
        {"| with Shift held", &kUs, '|', ourShift, KeyChoice{51, 0, 0}},
        {"| alone", &kUs, '|', none, KeyChoice{51, kShift, 0}},
        {"1 with our Shift held", &kUs, '1', ourShift, KeyChoice{10, 0, kShift}},
        {"1 with a Shift held elsewhere", &kUs, '1', otherShift, std::nullopt},
        {"a with Caps Lock", &kUs, 'a', capsLock, KeyChoice{38, kShift, 0}},
        {"A with Caps Lock", &kUs, 'A', capsLock, KeyChoice{38, 0, 0}},
        {"a with Control held", &kUs, 'a', ModifierState{kControl, kShift | kLevel3, 0}, KeyChoice{38, 0, 0}},
        {"not on the keymap", &kUs, 0x2713, none, std::nullopt},
        {"German < with Shift held", &kGerman, '<', ourShift, KeyChoice{94, 0, kShift}},
        {"German > with Shift held", &kGerman, '>', ourShift, KeyChoice{94, 0, 0}},
        {"German | with Shift held", &kGerman, '|', ourShift, KeyChoice{94, kLevel3, kShift}},
        {"German @ with Shift held", &kGerman, '@', ourShift, KeyChoice{24, kLevel3, kShift}},
        {"German @ without a Level3 key", &kGerman, '@', ourShiftNoLevel3, std::nullopt},
        {"German < with a Shift held elsewhere", &kGerman, '<', otherShift, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto choice = chooseKey(*c.keymap, c.symbol, c.state);
        ASSERT_EQ(choice.has_value(), c.expected.has_value()) << c.what;
        if (!choice)
            continue;
        EXPECT_EQ(choice->keycode, c.expected->keycode) << c.what;
        EXPECT_EQ(choice->press, c.expected->press) << c.what;
        EXPECT_EQ(choice->release, c.expected->release) << c.what;
        // Whatever was chosen gives the symbol under the modifiers of the press.
        for (const KeymapKey& key : *c.keymap) {
            if (key.keycode == choice->keycode) {
                EXPECT_EQ(key.symbols[levelOf(key.type, (c.state.effective | choice->press) & ~choice->release)],
                          c.symbol)
                    << c.what;
            }
        }
    }
}
