#pragma once
// The X11 facts of a Qt key event that remote key translation works on. The remote surface
// turns input methods off (Qt::WA_InputMethodEnabled false), so dead keys arrive as their
// own keysyms and compose in the translator.
#include "media/key_translation.h"

class QKeyEvent;

namespace fv {

LocalKeyEvent localKeyEvent(const QKeyEvent& event);

} // namespace fv
