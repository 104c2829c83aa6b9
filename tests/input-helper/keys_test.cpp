// Key mapping without a display: which native key a remote key presses, the
// held-key bookkeeping, and the X keysyms of named keys and characters.
#include <gtest/gtest.h> // before the X headers, whose macros clash with it

#include "helper/keys.h"
#include "x11/keysyms.h"

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace fv::input;
using namespace fv::input::keys;

namespace {

// Together with named(), this keeps apart the two forms a NativeKey can take, a character or a
// named key. The space key below shows that they differ: the code "Space" gives the named key, an
// unidentified code gives the character.
NativeKey ch(char32_t c)
{
    return NativeKey(c);
}
NativeKey named(NamedKey k)
{
    return NativeKey(k);
}
// The first field of an Action is true for a press and false for a release.
Action press(NativeKey k)
{
    return {true, k};
}
Action release(NativeKey k)
{
    return {false, k};
}

} // namespace

TEST(KeyMapping, NativeKeyTable)
{
    // The modifier flag decides which string wins. With it set, the physical code does, so KeyA
    // with "å" gives "a" and a shortcut still works; without it the typed character does. Left,
    // right and numpad variants fall together on one named key, and control characters or unknown
    // names give nothing.
    const struct {
        const char* code;
        const char* key;
        bool modifier;
        std::optional<NativeKey> expected;
    } cases[] = {
        {"KeyA", "a", false, ch(U'a')},
        {"KeyA", "a", true, ch(U'a')},
        {"KeyA", "\xc3\xa5", true, ch(U'a')}, // å with Option held
        {"KeyA", "\xc3\xa5", false, ch(U'\u00e5')},
        {"Digit1", "", true, ch(U'1')},
        {"Digit1", "", false, std::nullopt},
        {"ShiftRight", "Shift", false, named(NamedKey::Shift)},
        {"NumpadEnter", "Enter", false, named(NamedKey::Return)},
        {"", "Enter", false, named(NamedKey::Return)},
        {"", "Insert", false, std::nullopt},
        {"Numpad5", "5", false, ch(U'5')},
        {"IntlBackslash", "\xc2\xa7", false, ch(U'\u00a7')},
        {"OSLeft", "", false, named(NamedKey::Meta)},
        {"", "OS", false, named(NamedKey::Meta)},
        {"", "Super", false, named(NamedKey::Meta)},
        {"", "Alt", false, named(NamedKey::Alt)},
        {"", "Control", false, named(NamedKey::Control)},
        {"", "F12", false, named(NamedKey::F12)},
        {"", "ArrowLeft", false, named(NamedKey::LeftArrow)},
        {"", "KeyA", false, std::nullopt},
        {"", "\x7f", false, std::nullopt},
        {"", "\xc2\x85", false, std::nullopt}, // U+0085, a C1 control
        {"", "ab", false, std::nullopt},
        {"", "\xe2\x82\xac", false, ch(U'\u20ac')},
        {"Space", " ", false, named(NamedKey::Space)},
        {"Unidentified", " ", false, ch(U' ')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nativeKey(c.code, c.key, c.modifier), c.expected) << c.code << " / " << c.key;
}

TEST(KeyMapping, RepeatsAndSharedNativeKeys)
{
    Keyboard keyboard;
    // A repeated press is sent on again but does not add a second held entry. One release
    // therefore ends it, and a second release has nothing left to do.
    EXPECT_EQ(keyboard.down("KeyA", "a"), std::vector<Action>{press(ch(U'a'))});
    EXPECT_EQ(keyboard.down("KeyA", "a"), std::vector<Action>{press(ch(U'a'))});
    EXPECT_EQ(keyboard.held().size(), 1u);
    EXPECT_EQ(keyboard.up("KeyA", "a"), std::vector<Action>{release(ch(U'a'))});
    EXPECT_TRUE(keyboard.up("KeyA", "a").empty());

    // Both Shift keys map to the same native key. Letting go of the left one must produce nothing
    // while the right one is still down, or Shift would be lost too early; the last one up sends
    // the release.
    keyboard.down("ShiftLeft", "Shift");
    keyboard.down("ShiftRight", "Shift");
    EXPECT_TRUE(keyboard.up("ShiftLeft", "Shift").empty());
    EXPECT_EQ(keyboard.up("ShiftRight", "Shift"), std::vector<Action>{release(named(NamedKey::Shift))});
}

TEST(KeyMapping, AltGraphCancelsTheControlBeforeIt)
{
    Keyboard keyboard;
    // Windows layouts report AltGr as Control followed by AltGraph. Left in place, that Control
    // would turn the next character into a shortcut, and KeyQ would give "q" instead of "@".
    keyboard.down("ControlLeft", "Control");
    EXPECT_EQ(keyboard.down("AltRight", "AltGraph"), std::vector<Action>{release(named(NamedKey::Control))});
    // AltGraph with Control no longer counted: "q" with AltGraph's character.
    EXPECT_EQ(keyboard.down("KeyQ", "@"), std::vector<Action>{press(ch(U'@'))});
    // Control was already released when AltGraph arrived, and AltGraph itself pressed no native
    // key, so neither has anything to send now.
    EXPECT_TRUE(keyboard.up("ControlLeft", "Control").empty());
    EXPECT_TRUE(keyboard.up("AltRight", "AltGraph").empty());
}

TEST(KeyMapping, UnidentifiedReleasesEveryKeyWithThatCode)
{
    Keyboard keyboard;
    // The code "Unidentified" cannot tell keys apart, and the text may differ between press and
    // release, as "A" does here. Both held keys are released, in the order they were pressed, so
    // that none stays stuck.
    keyboard.down("Unidentified", "a");
    keyboard.down("Unidentified", "b");
    EXPECT_EQ(keyboard.up("Unidentified", "A"), (std::vector<Action>{release(ch(U'a')), release(ch(U'b'))}));
    EXPECT_TRUE(keyboard.held().empty());
}

TEST(KeyMapping, ThirtyTwoHeldKeysAtMost)
{
    Keyboard keyboard;
    // With no code, the characters tell the keys apart: "!" is 33, so the loop holds the 32
    // distinct characters from "!" to "@".
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(keyboard.down("", std::string(1, static_cast<char>('!' + i))));
    // The 33rd key is refused with an empty optional rather than an empty list, yet its code is
    // still recorded as the last one. A repeat of a held key needs no new entry and works even
    // when the table is full.
    EXPECT_FALSE(keyboard.down("KeyZ", "z"));
    EXPECT_EQ(keyboard.lastCode(), "KeyZ");
    EXPECT_EQ(keyboard.down("", "!"), std::vector<Action>{press(ch(U'!'))});
    // Releasing everything also forgets the last code.
    EXPECT_EQ(keyboard.releaseAll().size(), 32u);
    EXPECT_FALSE(keyboard.lastCode());
}

TEST(KeyMapping, X11Keysyms)
{
    using x11::keysymFor;
    // The XK_ macros are plain int constants while KeySym is unsigned, hence the casts.
    EXPECT_EQ(keysymFor(named(NamedKey::Backspace)), static_cast<KeySym>(XK_BackSpace));
    EXPECT_EQ(keysymFor(named(NamedKey::Meta)), static_cast<KeySym>(XK_Super_L));
    EXPECT_EQ(keysymFor(named(NamedKey::PageDown)), static_cast<KeySym>(XK_Next));
    EXPECT_EQ(keysymFor(named(NamedKey::PageUp)), static_cast<KeySym>(XK_Prior));
    EXPECT_EQ(keysymFor(named(NamedKey::ForwardDelete)), static_cast<KeySym>(XK_Delete));
    EXPECT_EQ(keysymFor(named(NamedKey::Alt)), static_cast<KeySym>(XK_Alt_L));
    EXPECT_EQ(keysymFor(named(NamedKey::F1)), static_cast<KeySym>(XK_F1));
    EXPECT_EQ(keysymFor(named(NamedKey::F20)), static_cast<KeySym>(XK_F20));
    // Latin-1 characters have keysyms equal to their code points, so U+00E9 is 0xE9. Characters
    // beyond that range use 0x01000000 plus the code point: U+20AC gives 0x010020AC and U+1F600
    // gives 0x0101F600.
    EXPECT_EQ(keysymFor(ch(U'a')), static_cast<KeySym>(XK_a));
    EXPECT_EQ(keysymFor(ch(U'~')), static_cast<KeySym>(XK_asciitilde));
    EXPECT_EQ(keysymFor(ch(U'\u00e9')), static_cast<KeySym>(XK_eacute));
    EXPECT_EQ(keysymFor(ch(U'\u00ff')), static_cast<KeySym>(XK_ydiaeresis));
    EXPECT_EQ(keysymFor(ch(U'\u20ac')), 0x10020acul);
    EXPECT_EQ(keysymFor(ch(U'\U0001F600')), 0x101F600ul);
}
