#pragma once
// Turns the local key events of the controller's remote surface into remote key events:
// auto-repeats are dropped, a dead key is composed with the following letter here and sent as
// the accented character, and every key-up matches what was sent for its key-down.
#include "media/remote_input_event.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace fv {

// One key event as the window system delivers it on X11.
struct LocalKeyEvent {
    bool down = true; // key-down, else key-up
    bool autoRepeat = false;
    quint32 keycode = 0;         // the X keycode of the physical key
    quint32 keysym = 0;          // the X11 keysym of the logical key
    QString text;                // the character the key produces, if any
    QString label;               // the printable label of the logical key, if any
    quint32 nativeModifiers = 0; // the X11 modifier state
};

bool numLockOn(const LocalKeyEvent& event);
// "key_down" or "key_up" with the W3C code and key value; none for a repeat or a physical
// key without a code.
std::optional<InputEvent> keyInputEvent(const LocalKeyEvent& event);

class RemoteKeyTranslator {
public:
    std::vector<InputEvent> translate(const LocalKeyEvent& event);
    // Forgets a pending dead key and what was sent for held keys.
    void reset();

    std::optional<char32_t> pendingMark() const { return m_pendingMark; }

private:
    std::optional<char32_t> m_pendingMark;
    QHash<QString, InputEvent> m_composed;
    QSet<QString> m_swallowed;
};

} // namespace fv
