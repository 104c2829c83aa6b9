#include "ui/remote_key_event.h"

#include <QKeyEvent>

namespace fv {

LocalKeyEvent localKeyEvent(const QKeyEvent& event)
{
    LocalKeyEvent local;
    local.down = event.type() != QEvent::KeyRelease;
    local.autoRepeat = event.isAutoRepeat();
    local.keycode = event.nativeScanCode();
    local.keysym = event.nativeVirtualKey();
    local.text = event.text();
    local.nativeModifiers = event.nativeModifiers();
    // Below Qt's special keys, a key's value is the (upper-case) character it is labelled with.
    const int key = event.key();
    if (key > 0 && key < Qt::Key_Escape) {
        const char32_t c = char32_t(key);
        local.label = QString::fromUcs4(&c, 1);
    }
    return local;
}

} // namespace fv
