#pragma once

#include "helper/keys.h"

#include <X11/X.h>

namespace fv::input::x11 {

// The X keysym a named key is pressed by.
KeySym namedKeysym(keys::NamedKey key);
// The keysym of a character: Latin-1 characters are their own keysym, every
// other one is 0x01000000 plus its code point.
KeySym characterKeysym(char32_t character);
KeySym keysymFor(const keys::NativeKey& key);

} // namespace fv::input::x11
