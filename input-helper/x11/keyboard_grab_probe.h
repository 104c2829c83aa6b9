#pragma once

#include "x11/x11_connection.h"

#include <X11/extensions/sync.h>

#include <memory>
#include <optional>

namespace fv::input::x11 {

// Tells whether another client holds the keyboard, as screen lockers and
// password prompts do, without taking the keyboard even for a moment.
//
// It asks for a keyboard grab dated about twelve days after the server's
// clock. The server refuses a grab with AlreadyGrabbed while another client
// holds the keyboard before it looks at the time, and with GrabInvalidTime
// otherwise, so the probe never becomes an active grab and the focused window
// sees no FocusOut/FocusIn pair. The server's clock is read from the SYNC
// extension's SERVERTIME counter, which sends no event. Where that counter is
// missing, or the reading was off so that the grab succeeded, the probe falls
// back to grabbing and releasing at once: still correct, but the focused
// window then loses and regains the focus.
//
// The answer holds for the moment of the probe: a prompt that grabs between
// the probe and the key's arrival at the server (the round trip of one
// request, well under a millisecond on a local display) receives that key.
// Probing right before each key press keeps that window this short.
//
// A keyboard frozen by another client's synchronous pointer grab is not seen:
// the server holds injected keys until that client thaws it and then sends
// them to the focus as usual.
class KeyboardGrabProbe {
public:
    explicit KeyboardGrabProbe(std::shared_ptr<Connection> connection);

    // True while another client holds an active keyboard grab.
    bool othersHoldKeyboard();

private:
    std::optional<Time> serverTime() const;

    std::shared_ptr<Connection> m_connection;
    std::optional<XSyncCounter> m_serverTime;
};

} // namespace fv::input::x11
