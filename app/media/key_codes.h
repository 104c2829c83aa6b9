#pragma once
// Tables of remote key translation on X11: the X keycode of a physical key (the evdev code
// plus 8) to its W3C `KeyboardEvent.code` name, the `key` value of a key event, the combining
// marks of dead keys (X11 keysyms 0xFE50 to 0xFE5C) and the characters they compose with.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace fv {

// The W3C code name of an X keycode, none for a key outside the 120 known ones.
std::optional<QString> physicalKeyCode(quint32 keycode);
// Shift, Control, Alt and Meta on either side, and CapsLock: they leave a dead key waiting.
bool isModifierCode(const QString& code);

// The `key` value: the fixed name of a named key, else the character, else the name of the
// logical key (an X11 keysym), else the numpad's navigation key when NumLock is off, else the
// label lower-cased, else "Unidentified".
QString keyValueFor(const std::optional<QString>& code, const QString& character, quint32 keysym, const QString& label,
                    bool numLock);

// The text is exactly one code point and no control character (U+0000..U+001F, U+007F).
bool isSingleCharacter(const QString& text);

// The combining mark a dead key stands for: from its X11 keysym (0xFE50..0xFE5C), else from
// a character that is itself one of the 13 marks.
std::optional<char32_t> deadKeyMark(quint32 keysym, const QString& character);
// The precomposed character of a base letter and a mark, none unless the letter is one of the
// mark's base letters.
std::optional<QString> composeAccent(char32_t mark, const QString& text);
// The mark's spacing form (a dead key then space) and its doubled form (the dead key twice).
QString spacingForm(char32_t mark);
QString doubledForm(char32_t mark);

// The X11 modifier bit that carries NumLock in the usual keymaps (Mod2).
constexpr quint32 numLockModifierMask = 0x10;

} // namespace fv
