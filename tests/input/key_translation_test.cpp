/*
 * Checks how local key presses become the JSON key events sent to the remote side.
 * RemoteKeyTranslator carries state from one translate() call to the next, so its tests feed one
 * translator a sequence of presses and releases and look at what each call returns. The KeyValue
 * and KeyCodes tests cover the stateless parts: the key name chosen for a single event, the
 * keycode table, and the joining of an accent with a letter. The small builders fill a
 * LocalKeyEvent, and describe() flattens the result into strings that can be compared as lists.
 */
#include "media/key_codes.h"
#include "media/key_translation.h"

#include <gtest/gtest.h>

#include <map>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// X keycodes and keysyms of a US layout with a dead-key variant.
constexpr quint32 kcE = 26, kcX = 53, kcA = 38, kcSpace = 65, kcShiftL = 50, kcEnter = 36, kcNum4 = 83, kcQuote = 48,
                  kcBackquote = 49, kcSix = 15, kcUnknown = 248;
// These are X keysyms for dead keys, not the combining marks (U+0300 and up) that composeAccent()
// takes. The translator must map one to the other; the "combining mark as text" case reaches the
// same é with keysym 0 and U+0301 as the text.
constexpr quint32 deadGrave = 0xFE50, deadAcute = 0xFE51, deadCircumflex = 0xFE52, deadDiaeresis = 0xFE57;

// Leaves autoRepeat at the struct's default, so a test that needs a repeat sets it on the returned
// copy. The modifiers default to 0, which means NumLock is off unless numLockModifierMask is
// passed.
LocalKeyEvent key(bool down, quint32 keycode, quint32 keysym, const QString& text, const QString& label = {},
                  quint32 modifiers = 0)
{
    LocalKeyEvent e;
    e.down = down;
    e.keycode = keycode;
    e.keysym = keysym;
    e.text = text;
    e.label = label;
    e.nativeModifiers = modifiers;
    return e;
}
LocalKeyEvent down(quint32 kc, quint32 sym, const QString& text = {})
{
    return key(true, kc, sym, text);
}
LocalKeyEvent up(quint32 kc, quint32 sym, const QString& text = {})
{
    return key(false, kc, sym, text);
}

// "down KeyE é" per event.
std::vector<std::string> describe(const std::vector<InputEvent>& events)
{
    // An empty list means the translator sent nothing. The kind is compared with "key_down" only,
    // so another kind would print as "up", and get<std::string>() throws if code or key is not a
    // string.
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back((e["kind"] == "key_down" ? "down " : "up ") + e["code"].get<std::string>() + " "
                      + e["key"].get<std::string>());
    return out;
}

using Lines = std::vector<std::string>;

} // namespace

// Qt reports an X11 auto-repeat as a release followed by a press, both flagged. Both halves must
// vanish, or the remote key would bounce up and down while the local key is held. Ten flagged
// events give nothing here, and the real release afterwards still goes out.
TEST(KeyTranslation, AutoRepeatIsDropped)
{
    RemoteKeyTranslator t;
    EXPECT_EQ(describe(t.translate(down(kcA, 'a', QStringLiteral("a")))), Lines{"down KeyA a"});
    for (int i = 0; i < 5; ++i) {
        auto repeat = down(kcA, 'a', QStringLiteral("a"));
        repeat.autoRepeat = true;
        EXPECT_TRUE(t.translate(repeat).empty());
        repeat.down = false;
        EXPECT_TRUE(t.translate(repeat).empty());
    }
    EXPECT_EQ(describe(t.translate(up(kcA, 'a', QStringLiteral("a")))), Lines{"up KeyA a"});
}

// A dead key sends nothing by itself; its mark waits for the next key. If that key can take the
// accent, its press carries the composed character and its release repeats it, so both halves name
// the same key value. If it can't, the mark goes out first as a down/up pair of its own with the
// code Unidentified.
TEST(KeyTranslation, DeadKeySequences)
{
    const QString e = QStringLiteral("e"), x = QStringLiteral("x"), space = QStringLiteral(" ");
    // sent is what this one call returns, not a running total. An empty list means the event is
    // swallowed.
    struct Step {
        LocalKeyEvent event;
        Lines sent;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The escapes are UTF-8: C3 A9 is é, C3 89 is É and C2 B4 is ´. Acute then x gives three
    // events, the pair for ' and then a normal KeyX press. Grave then acute sends ` and leaves the
    // acute waiting, so E still becomes é. Shift passes through without using up the mark, while
    // Enter discards it unsent, so the following a is plain. Without a physical code, a composed
    // letter sends its down and up together on the press, and the later release sends nothing.
    const std::vector<Case> cases = {
        {"acute then e",
         {{down(kcQuote, deadAcute), {}},
          {up(kcQuote, deadAcute), {}},
          {down(kcE, 'e', e), {"down KeyE \xC3\xA9"}},
          {up(kcE, 'e', e), {"up KeyE \xC3\xA9"}}}},
        {"acute twice",
         {{down(kcQuote, deadAcute), {}},
          {down(kcQuote, deadAcute), {"down Unidentified \xC2\xB4", "up Unidentified \xC2\xB4"}}}},
        {"acute then space",
         {{down(kcQuote, deadAcute), {}},
          {down(kcSpace, ' ', space), {"down Unidentified '", "up Unidentified '"}},
          {up(kcSpace, ' ', space), {}}}},
        {"diaeresis then space",
         {{down(kcQuote, deadDiaeresis), {}},
          {down(kcSpace, ' ', space), {"down Unidentified \"", "up Unidentified \""}}}},
        {"grave then acute",
         {{down(kcBackquote, deadGrave), {}},
          {down(kcQuote, deadAcute), {"down Unidentified `", "up Unidentified `"}},
          {down(kcE, 'e', e), {"down KeyE \xC3\xA9"}}}},
        {"acute, shift, E",
         {{down(kcQuote, deadAcute), {}},
          {down(kcShiftL, 0xFFE1), {"down ShiftLeft Shift"}},
          {down(kcE, 'E', QStringLiteral("E")), {"down KeyE \xC3\x89"}},
          {up(kcE, 'E', QStringLiteral("E")), {"up KeyE \xC3\x89"}},
          {up(kcShiftL, 0xFFE1), {"up ShiftLeft Shift"}}}},
        {"acute then x",
         {{down(kcQuote, deadAcute), {}},
          {down(kcX, 'x', x), {"down Unidentified '", "up Unidentified '", "down KeyX x"}},
          {up(kcX, 'x', x), {"up KeyX x"}}}},
        {"circumflex then enter",
         {{down(kcSix, deadCircumflex), {}},
          {down(kcEnter, 0xFF0D, QStringLiteral("\r")), {"down Enter Enter"}},
          {down(kcA, 'a', QStringLiteral("a")), {"down KeyA a"}}}},
        {"letter on a key without a code",
         {{down(kcQuote, deadAcute), {}},
          {down(kcUnknown, 'e', e), {"down Unidentified \xC3\xA9", "up Unidentified \xC3\xA9"}},
          {up(kcUnknown, 'e', e), {}}}},
        {"key without a code alone", {{down(kcUnknown, 'e', e), {}}, {up(kcUnknown, 'e', e), {}}}},
        {"combining mark as text",
         {{down(kcQuote, 0, QStringLiteral("\u0301")), {}}, {down(kcE, 'e', e), {"down KeyE \xC3\xA9"}}}},
    };
    for (const auto& c : cases) {
        // A fresh translator per case, because some cases end with keys still down: "diaeresis
        // then space" never releases either key.
        RemoteKeyTranslator t;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(describe(t.translate(c.steps[i].event)), c.steps[i].sent) << c.name << ", step " << i;
    }
}

TEST(KeyTranslation, ResetForgetsPendingState)
{
    RemoteKeyTranslator t;
    // Leaves two things behind: the waiting acute, and a swallowed press whose release would be
    // swallowed as well.
    t.translate(down(kcQuote, deadAcute));
    t.translate(down(kcShiftL, 0xFFE1));
    // Shift must not have used up the mark, otherwise the checks after reset() would pass without
    // proving anything.
    ASSERT_TRUE(t.pendingMark());
    t.reset();
    EXPECT_FALSE(t.pendingMark());
    EXPECT_EQ(describe(t.translate(down(kcE, 'e', QStringLiteral("e")))), Lines{"down KeyE e"});
    // The dead key's release after a reset is an ordinary release of its key.
    EXPECT_EQ(describe(t.translate(up(kcQuote, deadAcute))), Lines{"up Quote Unidentified"});
}

// Each row pins which source wins when keysym, text, label and NumLock disagree. Numpad Enter
// carries the text "\r" but is named by its keysym. Control+A carries the control character \x01,
// which must not be sent as the key; the result is a lower-case "a" although the label is "A".
// With keysym 0, keycode 83 and the NumLock bit decide: off gives ArrowLeft, on without text gives
// Unidentified rather than a guessed "4".
TEST(KeyValue, RulesInOrder)
{
    struct Case {
        const char* name;
        LocalKeyEvent event;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"numpad 4 without NumLock", key(true, kcNum4, 0xFF96, {}), "ArrowLeft"},
        {"numpad 4 with NumLock", key(true, kcNum4, 0xFFB4, QStringLiteral("4"), {}, numLockModifierMask), "4"},
        {"numpad 4 without NumLock, no keysym", key(true, kcNum4, 0, {}), "ArrowLeft"},
        {"numpad 4 with NumLock, no text", key(true, kcNum4, 0, {}, {}, numLockModifierMask), "Unidentified"},
        {"space", key(true, kcSpace, ' ', QStringLiteral(" ")), " "},
        {"right control", key(true, 105, 0xFFE4, {}), "Control"},
        {"numpad enter", key(true, 104, 0xFF8D, QStringLiteral("\r")), "Enter"},
        {"control+a takes the label", key(true, kcA, 'a', QStringLiteral("\x01"), QStringLiteral("A")), "a"},
        {"no text, no label", key(true, kcA, 0, {}), "Unidentified"},
        {"F24", key(true, 202, 0xFFD5, {}), "F24"},
    };
    for (const auto& c : cases) {
        auto event = keyInputEvent(c.event);
        // ASSERT because the optional is dereferenced next; a failure ends the test and skips the
        // remaining rows.
        ASSERT_TRUE(event) << c.name;
        EXPECT_EQ((*event)["key"], c.key) << c.name;
    }
}

TEST(KeyCodes, TableCoversTheKnownKeysOnly)
{
    EXPECT_EQ(physicalKeyCode(38), QStringLiteral("KeyA"));
    EXPECT_EQ(physicalKeyCode(19), QStringLiteral("Digit0"));
    EXPECT_EQ(physicalKeyCode(135), QStringLiteral("ContextMenu"));
    EXPECT_EQ(physicalKeyCode(94), QStringLiteral("IntlBackslash"));
    EXPECT_EQ(physicalKeyCode(8), std::nullopt);
    EXPECT_EQ(physicalKeyCode(248), std::nullopt);
    // Counts the keycodes that have a name, each has_value() adding 0 or 1. Adding or removing a
    // table entry changes the total, so 120 has to change with it, as does the written-out map in
    // the next test.
    int known = 0;
    for (quint32 kc = 0; kc < 256; ++kc)
        known += physicalKeyCode(kc).has_value();
    EXPECT_EQ(known, 120);
}

TEST(KeyCodes, RowsGiveTheWrittenOutTable)
{
    // The table as it was written out key by key before its rows were generated.
    const std::map<quint32, const char*> written{
        {9, "Escape"},
        {10, "Digit1"},
        {11, "Digit2"},
        {12, "Digit3"},
        {13, "Digit4"},
        {14, "Digit5"},
        {15, "Digit6"},
        {16, "Digit7"},
        {17, "Digit8"},
        {18, "Digit9"},
        {19, "Digit0"},
        {20, "Minus"},
        {21, "Equal"},
        {22, "Backspace"},
        {23, "Tab"},
        {24, "KeyQ"},
        {25, "KeyW"},
        {26, "KeyE"},
        {27, "KeyR"},
        {28, "KeyT"},
        {29, "KeyY"},
        {30, "KeyU"},
        {31, "KeyI"},
        {32, "KeyO"},
        {33, "KeyP"},
        {34, "BracketLeft"},
        {35, "BracketRight"},
        {36, "Enter"},
        {37, "ControlLeft"},
        {38, "KeyA"},
        {39, "KeyS"},
        {40, "KeyD"},
        {41, "KeyF"},
        {42, "KeyG"},
        {43, "KeyH"},
        {44, "KeyJ"},
        {45, "KeyK"},
        {46, "KeyL"},
        {47, "Semicolon"},
        {48, "Quote"},
        {49, "Backquote"},
        {50, "ShiftLeft"},
        {51, "Backslash"},
        {52, "KeyZ"},
        {53, "KeyX"},
        {54, "KeyC"},
        {55, "KeyV"},
        {56, "KeyB"},
        {57, "KeyN"},
        {58, "KeyM"},
        {59, "Comma"},
        {60, "Period"},
        {61, "Slash"},
        {62, "ShiftRight"},
        {63, "NumpadMultiply"},
        {64, "AltLeft"},
        {65, "Space"},
        {66, "CapsLock"},
        {67, "F1"},
        {68, "F2"},
        {69, "F3"},
        {70, "F4"},
        {71, "F5"},
        {72, "F6"},
        {73, "F7"},
        {74, "F8"},
        {75, "F9"},
        {76, "F10"},
        {77, "NumLock"},
        {78, "ScrollLock"},
        {79, "Numpad7"},
        {80, "Numpad8"},
        {81, "Numpad9"},
        {82, "NumpadSubtract"},
        {83, "Numpad4"},
        {84, "Numpad5"},
        {85, "Numpad6"},
        {86, "NumpadAdd"},
        {87, "Numpad1"},
        {88, "Numpad2"},
        {89, "Numpad3"},
        {90, "Numpad0"},
        {91, "NumpadDecimal"},
        {94, "IntlBackslash"},
        {95, "F11"},
        {96, "F12"},
        {97, "IntlRo"},
        {104, "NumpadEnter"},
        {105, "ControlRight"},
        {106, "NumpadDivide"},
        {107, "PrintScreen"},
        {108, "AltRight"},
        {110, "Home"},
        {111, "ArrowUp"},
        {112, "PageUp"},
        {113, "ArrowLeft"},
        {114, "ArrowRight"},
        {115, "End"},
        {116, "ArrowDown"},
        {117, "PageDown"},
        {118, "Insert"},
        {119, "Delete"},
        {125, "NumpadEqual"},
        {127, "Pause"},
        {132, "IntlYen"},
        {133, "MetaLeft"},
        {134, "MetaRight"},
        {135, "ContextMenu"},
        {191, "F13"},
        {192, "F14"},
        {193, "F15"},
        {194, "F16"},
        {195, "F17"},
        {196, "F18"},
        {197, "F19"},
        {198, "F20"},
        {199, "F21"},
        {200, "F22"},
        {201, "F23"},
        {202, "F24"},
    };
    // Runs well past 255, the highest X keycode, to catch a lookup that wraps or reads beyond its
    // table: 294 is 38 + 256 and must give nothing, not KeyA.
    for (quint32 kc = 0; kc < 1024; ++kc) {
        const auto it = written.find(kc);
        EXPECT_EQ(physicalKeyCode(kc),
                  it == written.end() ? std::nullopt : std::optional(QString::fromLatin1(it->second)))
            << "keycode " << kc;
    }
}

// Composition needs a known mark and exactly one letter that this mark accepts; otherwise the
// result is nullopt and the caller has to send the two separately or drop the mark.
TEST(KeyCodes, ComposeOnlyWithTheMarksBaseLetters)
{
    EXPECT_EQ(composeAccent(0x0300, QStringLiteral("A")), QStringLiteral("\u00C0"));
    EXPECT_EQ(composeAccent(0x030C, QStringLiteral("z")), QStringLiteral("\u017E"));
    EXPECT_EQ(composeAccent(0x0307, QStringLiteral("i")), std::nullopt); // not a base letter of dot above
    EXPECT_EQ(composeAccent(0x0301, QStringLiteral("ee")), std::nullopt);
    // The letter is fine for other marks, but U+0305 is not a mark the function composes.
    EXPECT_EQ(composeAccent(0x0305, QStringLiteral("a")), std::nullopt);
    // A string of one NUL character has length 1, so a length check alone would let it through to
    // the letter lookup.
    EXPECT_EQ(composeAccent(0x0301, QString(QChar(0))), std::nullopt);
}
