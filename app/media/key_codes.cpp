/*
 * Static tables and pure lookups between X11 key input and W3C key names, plus the composing of
 * dead keys. A keycode indexes an array of code names; the code, the typed character, the keysym
 * and the label then go through keyValueFor, where the first source that yields a value wins. The
 * dead-key functions share one table of marks: a keysym or a character gives a mark, and the mark
 * then gives a composed letter or a stand-alone character. No call leaves state behind for the
 * next one, apart from name tables built on first use and only read afterwards.
 */
#include "media/key_codes.h"

#include <QHash>
#include <array>
#include <cstring>
#include <initializer_list>

namespace fv {

namespace {

// X keycodes are one byte.
constexpr quint32 keycodeCount = 256;

// X keycodes of the evdev keymap (Linux input event code + 8). Keys of one row of the
// keyboard follow one another: each run names the keycode of its first key.
const std::array<QString, keycodeCount>& keycodeNames()
{
    // Built on first use; C++ guards the initialisation of a local static against concurrent
    // callers. Slots that no run below fills keep an empty string, which physicalKeyCode takes as
    // "no code".
    static const std::array<QString, keycodeCount> table = [] {
        std::array<QString, keycodeCount> t;
        // `first` is a copy that moves on with each name, so a run of four names from 20 fills 20
        // to 23, and the next run has to state its own start.
        const auto names = [&t](quint32 first, std::initializer_list<const char*> run) {
            for (const char* name : run)
                t[first++] = QString::fromLatin1(name);
        };
        // A run of keys named by a prefix and one character each ("Key" and "QWERTY...").
        const auto lettered = [&t](quint32 first, const char* prefix, const char* characters) {
            for (const char* c = characters; *c; ++c)
                t[first++] = QString::fromLatin1(prefix) + QLatin1Char(*c);
        };
        // A run of numbered keys ("F" from 1 to 10).
        const auto numbered = [&t](quint32 first, const char* prefix, int from, int to) {
            for (int n = from; n <= to; ++n)
                t[first++] = QString::fromLatin1(prefix) + QString::number(n);
        };
        names(9, {"Escape"});
        lettered(10, "Digit", "1234567890");
        names(20, {"Minus", "Equal", "Backspace", "Tab"});
        // Ten letters fill 24 to 33. A character added or dropped inside a run would shift the
        // keys after it.
        lettered(24, "Key", "QWERTYUIOP");
        names(34, {"BracketLeft", "BracketRight", "Enter", "ControlLeft"});
        lettered(38, "Key", "ASDFGHJKL");
        names(47, {"Semicolon", "Quote", "Backquote", "ShiftLeft", "Backslash"});
        lettered(52, "Key", "ZXCVBNM");
        names(59, {"Comma", "Period", "Slash", "ShiftRight", "NumpadMultiply", "AltLeft", "Space", "CapsLock"});
        numbered(67, "F", 1, 10);
        names(77, {"NumLock", "ScrollLock"});
        lettered(79, "Numpad", "789");
        names(82, {"NumpadSubtract"});
        lettered(83, "Numpad", "456");
        names(86, {"NumpadAdd"});
        // The keypad is numbered by its rows, so 0 comes after 3: 87 is Numpad1 and 90 is Numpad0.
        lettered(87, "Numpad", "1230");
        names(91, {"NumpadDecimal"});
        // 92 and 93 stay without a name. F11 and F12 sit here at 95 and 96, apart from F1 to F10
        // at 67 to 76.
        names(94, {"IntlBackslash", "F11", "F12", "IntlRo"});
        names(104, {"NumpadEnter", "ControlRight", "NumpadDivide", "PrintScreen", "AltRight"});
        names(110,
              {"Home", "ArrowUp", "PageUp", "ArrowLeft", "ArrowRight", "End", "ArrowDown", "PageDown", "Insert",
               "Delete"});
        names(125, {"NumpadEqual"});
        names(127, {"Pause"});
        names(132, {"IntlYen", "MetaLeft", "MetaRight", "ContextMenu"});
        numbered(191, "F", 13, 24);
        return t;
    }();
    return table;
}

// Codes whose `key` value is fixed.
const QHash<QString, QString>& namedKeys()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const char* own :
             {"Enter",      "Escape",    "Backspace", "Tab",     "CapsLock", "PrintScreen", "ScrollLock",
              "Pause",      "Insert",    "Home",      "PageUp",  "Delete",   "End",         "PageDown",
              "ArrowRight", "ArrowLeft", "ArrowDown", "ArrowUp", "NumLock",  "ContextMenu"})
            t.insert(QString::fromLatin1(own), QString::fromLatin1(own));
        for (int i = 1; i <= 24; ++i)
            t.insert(QStringLiteral("F%1").arg(i), QStringLiteral("F%1").arg(i));
        t.insert(QStringLiteral("NumpadEnter"), QStringLiteral("Enter"));
        t.insert(QStringLiteral("Space"), QStringLiteral(" "));
        // The side survives only in the code: ShiftLeft and ShiftRight both get the key value
        // "Shift".
        for (const char* side : {"Left", "Right"}) {
            for (const char* modifier : {"Control", "Shift", "Alt", "Meta"})
                t.insert(QString::fromLatin1(modifier) + QString::fromLatin1(side), QString::fromLatin1(modifier));
        }
        return t;
    }();
    return table;
}

// Logical keys by X11 keysym, keypad forms included.
std::optional<QString> logicalName(quint32 keysym)
{
    switch (keysym) {
    case 0xFF50:
    case 0xFF95:
        return QStringLiteral("Home");
    case 0xFF57:
    case 0xFF9C:
        return QStringLiteral("End");
    case 0xFF55:
    case 0xFF9A:
        return QStringLiteral("PageUp");
    case 0xFF56:
    case 0xFF9B:
        return QStringLiteral("PageDown");
    case 0xFF51:
    case 0xFF96:
        return QStringLiteral("ArrowLeft");
    case 0xFF53:
    case 0xFF98:
        return QStringLiteral("ArrowRight");
    case 0xFF52:
    case 0xFF97:
        return QStringLiteral("ArrowUp");
    case 0xFF54:
    case 0xFF99:
        return QStringLiteral("ArrowDown");
    case 0xFF63:
    case 0xFF9E:
        return QStringLiteral("Insert");
    case 0xFFFF:
    case 0xFF9F:
        return QStringLiteral("Delete");
    case 0xFF0B:
    case 0xFF9D:
        return QStringLiteral("Clear");
    case 0xFF0D:
    case 0xFF8D:
        return QStringLiteral("Enter");
    default:
        return std::nullopt;
    }
}

// The navigation meaning of a keypad key by its code. Operators such as NumpadAdd have no entry
// and yield none, which sends keyValueFor on to the label.
std::optional<QString> numpadWithoutNumLock(const QString& code)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("Numpad0"), QStringLiteral("Insert")},
        {QStringLiteral("Numpad1"), QStringLiteral("End")},
        {QStringLiteral("Numpad2"), QStringLiteral("ArrowDown")},
        {QStringLiteral("Numpad3"), QStringLiteral("PageDown")},
        {QStringLiteral("Numpad4"), QStringLiteral("ArrowLeft")},
        {QStringLiteral("Numpad5"), QStringLiteral("Clear")},
        {QStringLiteral("Numpad6"), QStringLiteral("ArrowRight")},
        {QStringLiteral("Numpad7"), QStringLiteral("Home")},
        {QStringLiteral("Numpad8"), QStringLiteral("ArrowUp")},
        {QStringLiteral("Numpad9"), QStringLiteral("PageUp")},
        {QStringLiteral("NumpadDecimal"), QStringLiteral("Delete")},
    };
    auto it = table.find(code);
    return it == table.end() ? std::nullopt : std::optional<QString>(*it);
}

// One dead key: its combining mark, the keysym that announces it, the characters sent when space
// or the same key follows, and the letters it may join.
struct DeadMark {
    char32_t mark;
    quint32 keysym;
    char32_t spacing;
    // Differs from `spacing` in two rows only: 0x0301 has 0x0027 and 0x00B4, 0x0308 has 0x0022 and
    // 0x00A8.
    char32_t doubled;
    // Must stay ASCII, since composeAccent searches it one byte at a time.
    const char* bases;
};

// Marks and keysyms each occur in one row only; the lookups stop at the first match, so a second
// row with the same value would never be reached.
constexpr DeadMark deadMarks[] = {
    {0x0300, 0xFE50, 0x0060, 0x0060, "AEIOUaeiouNnWwYy"},
    {0x0301, 0xFE51, 0x0027, 0x00B4, "AEIOUYaeiouyCcNnSsZzGgKkLlRrWwMmPp"},
    {0x0302, 0xFE52, 0x005E, 0x005E, "AEIOUaeiouCcGgHhJjSsWwYyZz"},
    {0x0303, 0xFE53, 0x007E, 0x007E, "ANOanoIiUuEeYyVv"},
    {0x0304, 0xFE54, 0x00AF, 0x00AF, "AaEeIiOoUu"},
    {0x0306, 0xFE55, 0x02D8, 0x02D8, "AaGgUuEeIiOo"},
    {0x0307, 0xFE56, 0x02D9, 0x02D9, "CcEeGgIZz"},
    {0x0308, 0xFE57, 0x0022, 0x00A8, "AEIOUYaeiouyHhWwXxt"},
    {0x030A, 0xFE58, 0x00B0, 0x00B0, "AaUuwy"},
    {0x030B, 0xFE59, 0x02DD, 0x02DD, "OoUu"},
    {0x030C, 0xFE5A, 0x02C7, 0x02C7, "CcDdEeNnRrSsTtZzAaIiOoUuGgKkLl"},
    {0x0327, 0xFE5B, 0x00B8, 0x00B8, "CcSsTtGgKkLlNnRrEe"},
    {0x0328, 0xFE5C, 0x02DB, 0x02DB, "AaEeIiUuOo"},
};

// Points into the static table, so the result stays valid and needs no release; null for a mark
// without a row.
const DeadMark* findMark(char32_t mark)
{
    for (const auto& m : deadMarks)
        if (m.mark == mark)
            return &m;
    return nullptr;
}

QString fromCodePoint(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// Counts code points, not UTF-16 units: a character stored as a surrogate pair is one, while a
// letter followed by a separate combining mark is two and yields none.
std::optional<char32_t> singleCodePoint(const QString& text)
{
    const auto points = text.toUcs4();
    if (points.size() != 1)
        return std::nullopt;
    return char32_t(points.front());
}

} // namespace

std::optional<QString> physicalKeyCode(quint32 keycode)
{
    // The range test has to come first, because operator[] of std::array does not check its index.
    if (keycode >= keycodeCount || keycodeNames()[keycode].isEmpty())
        return std::nullopt;
    return keycodeNames()[keycode];
}

bool isModifierCode(const QString& code)
{
    static const QStringList modifiers = {
        QStringLiteral("ShiftLeft"),    QStringLiteral("ShiftRight"), QStringLiteral("ControlLeft"),
        QStringLiteral("ControlRight"), QStringLiteral("AltLeft"),    QStringLiteral("AltRight"),
        QStringLiteral("MetaLeft"),     QStringLiteral("MetaRight"),  QStringLiteral("CapsLock")};
    return modifiers.contains(code);
}

bool isSingleCharacter(const QString& text)
{
    auto c = singleCodePoint(text);
    // Space (0x20) passes. A control character such as 0x01 fails, which lets keyValueFor go on to
    // the keysym and the label.
    return c && *c > 0x1F && *c != 0x7F;
}

QString keyValueFor(const std::optional<QString>& code, const QString& character, quint32 keysym, const QString& label,
                    bool numLock)
{
    // A fixed name beats both character and keysym, so the key with code Home gives "Home"
    // whatever the layout puts on it. Codes such as KeyA or Numpad7 have no fixed name and go on.
    if (code) {
        auto named = namedKeys().find(*code);
        if (named != namedKeys().end())
            return *named;
    }
    if (isSingleCharacter(character))
        return character;
    // For example, Numpad7 without a character but with keysym 0xFF95 becomes "Home" here.
    if (auto logical = logicalName(keysym))
        return *logical;
    if (!numLock && code) {
        if (auto navigation = numpadWithoutNumLock(*code))
            return *navigation;
    }
    // Lower-cased before the test: text 0x01 with label "A" ends as "a". A label of several
    // characters fails and leaves "Unidentified".
    const QString lower = label.toLower();
    if (isSingleCharacter(lower))
        return lower;
    return QStringLiteral("Unidentified");
}

std::optional<char32_t> deadKeyMark(quint32 keysym, const QString& character)
{
    for (const auto& m : deadMarks)
        if (m.keysym == keysym)
            return m.mark;
    // An ordinary letter is a single code point too; the table lookup is what keeps it from being
    // taken for a mark.
    if (auto c = singleCodePoint(character); c && findMark(*c))
        return *c;
    return std::nullopt;
}

std::optional<QString> composeAccent(char32_t mark, const QString& text)
{
    const DeadMark* m = findMark(mark);
    auto base = singleCodePoint(text);
    // strchr also finds the terminating NUL, so a zero base has to be turned down by itself. The
    // 0x7F limit keeps the cast from cutting a larger code point down to an ASCII letter: U+0141
    // would become 0x41, "A".
    if (!m || !base || *base == 0 || *base > 0x7F || !std::strchr(m->bases, char(*base)))
        return std::nullopt;
    // NFC joins letter and mark where Unicode has a character for the pair: "e" and U+0301 become
    // U+00E9. A pair without one would stay two code points and be refused below.
    const QString composed = QString(text + fromCodePoint(mark)).normalized(QString::NormalizationForm_C);
    if (!singleCodePoint(composed))
        return std::nullopt;
    return composed;
}

QString spacingForm(char32_t mark)
{
    const DeadMark* m = findMark(mark);
    // An unknown mark gives an empty string, which tap() in the key translator turns into no
    // events.
    return m ? fromCodePoint(m->spacing) : QString();
}

QString doubledForm(char32_t mark)
{
    const DeadMark* m = findMark(mark);
    return m ? fromCodePoint(m->doubled) : QString();
}

} // namespace fv
