/*
 * Maps the keys of the input pipeline to X keysyms. keysymFor picks the path by what the variant
 * holds: named keys go through a table, characters through arithmetic on their code point.
 */
#include "x11/keysyms.h"

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

namespace fv::input::x11 {

using keys::NamedKey;

KeySym namedKeysym(NamedKey key)
{
    switch (key) {
    case NamedKey::Alt:
        return XK_Alt_L;
    case NamedKey::Backspace:
        return XK_BackSpace;
    case NamedKey::CapsLock:
        return XK_Caps_Lock;
    case NamedKey::Control:
        return XK_Control_L;
    case NamedKey::ForwardDelete:
        return XK_Delete;
    case NamedKey::DownArrow:
        return XK_Down;
    case NamedKey::End:
        return XK_End;
    case NamedKey::Escape:
        return XK_Escape;
    case NamedKey::Home:
        return XK_Home;
    case NamedKey::LeftArrow:
        return XK_Left;
    case NamedKey::Meta:
        // Meta is sent as the left Super key, not as X's own Meta keysym.
        return XK_Super_L;
    case NamedKey::PageDown:
        return XK_Next;
    case NamedKey::PageUp:
        return XK_Prior;
    case NamedKey::Return:
        return XK_Return;
    case NamedKey::RightArrow:
        return XK_Right;
    case NamedKey::Shift:
        return XK_Shift_L;
    case NamedKey::Space:
        return XK_space;
    case NamedKey::Tab:
        return XK_Tab;
    case NamedKey::UpArrow:
        return XK_Up;
    // Whatever has no case above is taken for a function key, so F5 gives XK_F1 + 4. A new named
    // key outside that row needs its own case.
    default:
        break;
    }
    // F1 to F20 follow one another in both tables.
    return XK_F1 + (static_cast<int>(key) - static_cast<int>(NamedKey::F1));
}

KeySym characterKeysym(char32_t c)
{
    // The gap from 0x7F to 0x9F holds control codes, which are not Latin-1 keysyms. The euro sign
    // U+20AC becomes 0x010020AC.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
        return static_cast<KeySym>(c);
    return 0x01000000 + static_cast<KeySym>(c);
}

KeySym keysymFor(const keys::NativeKey& key)
{
    if (const auto* named = std::get_if<NamedKey>(&key))
        return namedKeysym(*named);
    return characterKeysym(std::get<char32_t>(key));
}

} // namespace fv::input::x11
